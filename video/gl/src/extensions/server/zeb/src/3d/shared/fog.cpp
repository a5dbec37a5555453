// Per-vertex fog and the raster-position stage.
#include <cmath>

#include "ninternal.h"
#include "nmath.h"
#include "runwalk.h"

namespace {

float clampFactor(float f) {
  // Tests the bits so that -0 is returned as it is, while other values with the sign bit set
  // become 0.
  uint32_t w = asWord(f);
  if ((w & 0x80000000u) && w != 0x80000000u) return 0.0f;
  if (f > 1.0f) return 1.0f;
  return f;
}

// The four floats from index 8 serve as a plane that maps clip coordinates to eye depth.
const float* fogPlane(const NContext* c) { return c->d.fogMatrix + 8; }

float eyeDistance(const NContext* c, const float* clip) {
  const float* p = fogPlane(c);
  return std::fabs(p[0] * clip[0] + p[1] * clip[1] + p[2] * clip[2] + p[3] * clip[3]);
}

template <typename F>
void fogRuns(NContext* c, NPipeStage* node, F apply) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  float (*out)[4] = arenaBuffer<float[4]>(AB_FOG);
  float (*in)[4] = cpd.vertexColors;
  // Results go to a separate buffer that replaces the colours just while the next stage runs; the
  // input pointer is put back afterwards. Skipped runs of type 4 leave their output entries
  // unwritten. Positions and colours have separate indices.
  forEachRun(cpd, [&](const NRunStep& r) {
    if (r.type == 4) return;
    for (uint32_t j = 0; j < r.n; ++j)
      apply(cpd.clipCoords[r.vertexIndex + j], in[r.colorIndex + j], out[r.colorIndex + j]);
  });
  cpd.vertexColors = out;
  node->next[17](c, node);
  cpd.vertexColors = in;
}

}  // namespace

// Mode 2 is linear, 0 exponential and 1 exponential squared; another mode keeps 1, no fog. Linear
// fog from 10 to 20 at depth 15 gives (20 - 15) / 10 = 0.5.
float _NFogFactor(NContext* c, const float* clip) {
  float f = 1.0f;
  float density = attrFloat(c, 112);
  switch (attrWord(c, 111)) {
    case 2: {
      float z = clip[2], w = clip[3];
      float zp = (w != 0.0f && asWord(w) != 0x3f800000u) ? z / w : z;
      float start = c->d.fog[0], end = c->d.fog[1];
      float range = end - start;
      // Equal start and end would divide by zero, so the factor stays 1.
      if (range != 0.0f) f = (end - std::fabs(zp)) / range;
      break;
    }
    case 0: f = std::exp(-(density * eyeDistance(c, clip))); break;
    case 1: {
      float t = density * eyeDistance(c, clip);
      f = std::exp(-(t * t));
      break;
    }
  }
  return clampFactor(f);
}

void _NvpFogRGBA(NContext* c, NPipeStage* node) {
  const float* fog = attrFloats(c, 115);
  fogRuns(c, node, [&](const float* clip, const float* in, float* out) {
    float f = _NFogFactor(c, clip);
    // The sign bit is masked because clampFactor can return -0. The copies for 0 and 1 give exact
    // colours without arithmetic.
    if ((asWord(f) & 0x7fffffffu) == 0) {
      std::memcpy(out, fog, 16);
    } else if (asWord(f) == 0x3f800000u) {
      std::memcpy(out, in, 16);
    } else {
      float g = 1.0f - f;
      for (int i = 0; i < 4; ++i) out[i] = in[i] * f + fog[i] * g;
    }
  });
}

void _NvpFogIndex(NContext* c, NPipeStage* node) {
  float index = attrFloat(c, 116);
  fogRuns(c, node, [&](const float* clip, const float* in, float* out) {
    float f = _NFogFactor(c, clip);
    // Adds the fogged share of the index: colour 3, f 0.25 and fog index 8 give 3 + 0.75 x 8 = 9.
    out[0] = in[0] + (1.0f - f) * index;
  });
}

NStageProc _NValRasterPosRenderFcn(NContext*, NPipeStage*, uint32_t) { return _NvpXformRasterPos; }

// Stores the raster position from vertex 0 and passes nothing on. A clipped vertex clears the
// valid flag and leaves the other attributes alone.
void _NvpXformRasterPos(NContext* c, NPipeStage* node) {
  CommonPipeData& cpd = *node->pCommonPipeData;
  uint32_t* valid = attrPtr(c, 107);
  if (cpd.clipCodes[0] != 0) {
    *valid = 0;
    return;
  }
  *valid = 1;
  if (cpd.runVertexCount == 0) return;
  const float* clip = cpd.clipCoords[0];
  std::memcpy(c->d.rasterClipCoords, clip, 16);
  if (colorIndexMode(c))
    std::memcpy(attrPtr(c, 105), cpd.vertexColors[0], 4);
  else
    std::memcpy(attrPtr(c, 104), cpd.vertexColors[0], 16);
  // Without texturing no stage wrote the array: the current coordinate stands.
  bool textured = attrWord(c, 152) == 1 || attrWord(c, 34) == 2;
  std::memcpy(attrPtr(c, 106), textured ? cpd.texCoords[0] : reinterpret_cast<const float*>(attrPtr(c, 57)), 16);
  GLBuffer* b = nullptr;
  if (c->d.drawTargetCount) {
    NBufferSlot* s = c->d.drawTargets[c->d.currentDrawTarget & 3];
    b = s ? s->buffer : nullptr;
  }
  // In 64 bits: a vertex at the end of the window range (a NaN maps there) takes no
  // overflow from the buffer's origin.
  const int64_t bx = b ? b->xOrigin : 0, by = b ? b->yOrigin : 0, h = b ? b->height : 0;
  const NWindowVertex& w = cpd.windowVertices[0];
  // Window coordinates are in eighths of a pixel, and adding 4 rounds to the nearest: 83 gives 10
  // and 84 gives 11.
  const int64_t col = (int64_t(w.x) - 8 * bx + 4) >> 3;
  if (col < 0) {
    *valid = 0;
    return;
  }
  const int64_t rb = int64_t(w.y) - 8 * by;
  // Turns y over against the buffer height and truncates the eighths: height 100 and rb 84 give
  // 100 - 10 = 90.
  const int64_t row = h - (rb >> 3);
  if (row < 0) {
    *valid = 0;
    return;
  }
  float pos[4] = {float(col), float(row), float(w.z), clip[3]};
  std::memcpy(attrPtr(c, 102), pos, 16);
  // The same row with rounding: rb 84 gives 100 - 11 = 89, where the truncated row was 90.
  float rounded = float(h - ((rb + 4) >> 3));
  std::memcpy(attrPtr(c, 103), &rounded, 4);
  std::memcpy(attrPtr(c, 108), &cpd.eyeCoords[0][2], 4);
}
