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
};

struct ZebSeams {
  static std::string messages;
  static std::vector<RecordedRun> runs;
  static int captureMessage(const char* format, va_list args);
  static void recordStage(NContext* c, NPipeStage* node);
};

class ZebTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  NContext* ctx = nullptr;
};

inline uint32_t W(float f) { return asWord(f); }
