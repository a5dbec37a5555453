// The one walk of a primitive list: run by run, with the entry index of the colour
// layout (runs back to back) and the vertex index of the vertex layout (runs of one
// strip share the overlap; each strip restarts at its own length).
#pragma once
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
