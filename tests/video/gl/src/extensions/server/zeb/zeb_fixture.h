// Shared fixture: a started library, one current context and the test seams.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "3d/shared/ninternal.h"
#include "3d/shared/stagetable.h"

// Everything the recording render stage saw of one run.
struct RecordedRun {
  uint32_t opcode;
  uint32_t vertices;
  uint32_t primitives;
  std::vector<float> positions;  // x, y, z, w per vertex
  std::vector<float> colors;     // r, g, b, a per vertex (from the colour in use)
  std::vector<int32_t> window;   // x, y, z per vertex (1/8 pixel, depth units)
  std::vector<float> clip;       // X, Y, Z, W per vertex
  std::vector<float> vertexColors;  // r, g, b, a per colour entry, run by run
  std::vector<float> tex;        // s, t, r, q per vertex
  std::vector<uint32_t> flags;   // edge flag per vertex
  std::vector<uint32_t> runList; // primitive-list entries before the terminator
  std::vector<uint32_t> codes;   // view-volume code per vertex
  uint32_t clipOr = 0;
  uint32_t feature = 0;          // the node's feature word
  bool back = false;             // recorded on the back node
};

struct ZebSeams {
  static std::string messages;
  static std::vector<RecordedRun> runs;
  static int captureMessage(const char* format, va_list args);
  static void recordStage(NContext* c, NPipeStage* node);
  // Render-function selectors: the board draws (2), or the software path (-7).
  static NStageProc boardSelector(NContext* c, NPipeStage* node, uint32_t mask);
  static NStageProc softwareSelector(NContext* c, NPipeStage* node, uint32_t mask);
};

// The fixture's draw buffer: 640 x 480, 32 bits, at the screen origin, one clip rectangle.
constexpr int32_t kFixtureWidth = 640;
constexpr int32_t kFixtureHeight = 480;

class ZebTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Loads the top matrix of stack 0 (modelview) to 3 (texture).
  void loadMatrix(uint32_t stack, const float* m);
  // Takes the fixture's draw buffer out of its slot.
  void unbindDrawBuffer();
  NContext* ctx = nullptr;
  GLBuffer drawBuffer{};
};

inline uint32_t W(float f) { return asWord(f); }
