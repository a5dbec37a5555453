// Feeds a primitive's strip list to a procedure one strip at a time.
#include "ninternal.h"

// Hands each strip to the procedure as if it were a whole one-strip primitive. It rewrites the
// shared CommonPipeData and moves its array pointers on after each call, then restores the saved
// struct so the caller finds it unchanged.
void _NBreakUpListOfStrips(NContext* c, NPipeStage* node, NStripProc proc, uint32_t a, uint32_t b) {
  CommonPipeData& d = *node->pCommonPipeData;
  CommonPipeData saved = d;
  uint32_t strips = d.stripCount > kChunkEntries ? kChunkEntries : d.stripCount;
  uint32_t lengths[kChunkEntries];
  for (uint32_t i = 0; i < strips; ++i) lengths[i] = d.stripLengths[i];
  d.stripCount = 1;
  d.stripLengths = &d.runVertexCount;
  uint32_t* entry = d.primitiveList;
  for (uint32_t s = 0; s < strips; ++s) {
    uint32_t m = lengths[s];
    d.runVertexCount = m;
    uint32_t* next = entry + 1;
    uint32_t r = 0;
    uint32_t savedEntry = *entry;
    if (d.opcode < 66) {
      *entry = primEntry(primEntryType(*entry), m);
    } else {
      // The runs of one strip share their overlap: only the first adds it.
      int32_t rem = int32_t(m);
      // Walks the strip's runs: with overlap 2, 200 vertices in entries of 166 and 32 leave 200 -
      // 168 - 32 = 0 and r = 1.
      uint32_t* e = entry;
      while (rem > 0 && primEntryCount(*e) != 0) {
        rem -= int32_t(primEntryCount(*e) + (e == entry ? d.overlap : 0));
        ++e;
        if (rem > 0) ++r;
      }
      if (rem < 0) _NDebugPrint("_NBreakUpListOfStrips: bogus nVerts (%d)???\n", rem);
      next = e;
    }
    uint32_t savedTerm = *next;
    // A zero entry ends the list after this strip. It overwrites the next strip's first entry, so
    // it is put back after the call.
    if (d.opcode >= 66) *next = 0;
    d.primitiveList = entry;
    proc(c, node, a, b);
    if (d.opcode >= 66) *next = savedTerm;
    if (d.opcode < 66) *entry = savedEntry;
    d.clipCoords += m;
    d.eyeCoords += m;
    d.windowVertices += m;
    d.eyeNormals += m;
    d.texCoords += m;
    d.edgeFlags += m;
    d.clipCodes += m;
    if (!d.directColor) {
      // Colours repeat the overlap for each further run: the example above advances 202.
      uint32_t step = node->singleColor ? 1 : m + d.overlap * r;
      d.vertexColors += step;
      d.packedColors += step;
    }
    entry = next;
    c->d.stripParity = 0;
  }
  d = saved;
}
