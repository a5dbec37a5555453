// The one walk of a primitive list: run by run, with the entry index of the colour
// layout (runs back to back) and the vertex index of the vertex layout (runs of one
// strip share the overlap; each strip restarts at its own length).
#pragma once
#include <cstring>

#include "ninternal.h"

struct NRunStep {
  uint32_t type;
  uint32_t n;            // vertices of the run
  uint32_t colorIndex;   // first entry in the colour layout
  uint32_t vertexIndex;  // first vertex in the vertex layout
};

// Vertices covered by a run of count triangles (quad strips: two per quad), quads or
// vertices.
inline uint32_t runVertexSpan(uint32_t nextVertex, uint32_t count) {
  switch (nextVertex) {
    case 1:
    case 2: return count + 2;
    case 3: return 3 * count;
    case 4: return 4 * count;
  }
  return count;
}

template <typename F>
void forEachRun(const CommonPipeData& cpd, F step) {
  uint32_t strips = cpd.stripCount ? cpd.stripCount : 1;
  uint32_t strip = 0;
  uint32_t remaining = cpd.stripLengths ? cpd.stripLengths[0] : cpd.runVertexCount;
  uint32_t color = 0, vertex = 0;
  for (const uint32_t* e = cpd.primitiveList; primEntryCount(*e) > 0; ++e) {
    uint32_t n = runVertexSpan(cpd.nextVertex, uint32_t(primEntryCount(*e)));
    if (color + n > kChunkEntries) n = kChunkEntries - color;
    step(NRunStep{primEntryType(*e), n, color, vertex});
    color += n;
    vertex += n;
    if (n != remaining && cpd.overlap != 0 && n < remaining) {
      vertex -= cpd.overlap;
      remaining = remaining - n + cpd.overlap;
    } else {
      ++strip;
      remaining = (strip < strips && cpd.stripLengths) ? cpd.stripLengths[strip] : 0;
    }
    if (color >= kChunkEntries) break;
  }
}

// The primitive list of a front node whose faces are drawn apart (face-state bit 0x1):
// its entries saved, then one face's runs kept while the other's become skipped runs
// (type 4), which every member steps over as if drawn. `apart` is false when the node is
// not the front of such a pair or no run is a back face's; the list is then untouched.
struct NFaceRuns {
  NFaceRuns(NContext* c, NPipeStage* front) {
    NPipeStage* back = front->backNode;
    if (front != front->frontNode || !back || back == front || !(c->d.faceState & 1)) return;
    list = front->pCommonPipeData->primitiveList;
    bool anyBack = false;
    for (; n < kChunkEntries && primEntryCount(list[n]) > 0; ++n) anyBack |= primEntryType(list[n]) == 1;
    if (!anyBack) return;
    std::memcpy(saved, list, 4 * n);
    apart = true;
  }
  // Keeps the runs of type (2 front, 1 back).
  void keep(uint32_t type) {
    for (uint32_t i = 0; i < n; ++i)
      list[i] = primEntry(primEntryType(saved[i]) == type ? type : 4, primEntryCount(saved[i]));
  }
  void restore() { std::memcpy(list, saved, 4 * n); }

  bool apart = false;
  uint32_t* list = nullptr;
  uint32_t n = 0;
  uint32_t saved[kChunkEntries];
};
