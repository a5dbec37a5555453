// State entry points of the current context.
#include "../../3d/shared/ninternal.h"

// Returns 0 when there is no current context. An id above kAttrLast aborts; ids from kAttrFirst up
// go to _NSetAttr with their table location and dirty mask. Lower ids take the stack path, with
// dirty mask 0 from 24 up.
int N_SetAttr(uint32_t id, const void* data) {
  NContext* c = nLib.currentNContext;
  if (!c) return 0;
  if (id > kAttrLast) {
    _NDebugPrint("N_SetAttr: ERROR: invalid attribute: %d\n", id);
    _NAbort(c, nullptr);
    return 0;
  }
  if (id >= kAttrFirst) return int(_NSetAttr(c, id, attrLocationTable[id], attrDirtyMaskTable[id], data));
  return int(_NSetSBStackAttr(c, id, id < 24 ? attrDirtyMaskTable[_NStackAttrId(id)] : 0, data));
}

int N_SetAttrWord(uint32_t id, uint32_t value) { return N_SetAttr(id, &value); }

int N_GetAttr(uint32_t id, void* destination) {
  NContext* c = nLib.currentNContext;
  if (c && id >= kAttrFirst && id <= kAttrLast)
    _NCopyWords(attrPtr(c, id), destination, attrWords(id));
  return -1;
}
