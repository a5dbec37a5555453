// A test escape-extension image, built in variants (see CMakeLists.txt): each answers
// its own codes with its tag so that tests see which image took a call.
#include "escape.h"

#ifndef EXT_FIRST
#define EXT_FIRST 0
#define EXT_LAST -1
#endif
#ifndef EXT_TAG
#define EXT_TAG 0
#endif
#ifndef EXT_ESCAPE
#define EXT_ESCAPE 0
#endif
#ifndef EXT_DRAW
#define EXT_DRAW 0
#endif
#ifndef EXT_REFUSE
#define EXT_REFUSE 0
#endif
#ifndef EXT_NOENTRY
#define EXT_NOENTRY 0
#endif

namespace {

ULONG gUnloads = 0;
ULONG gEnables = 0;

#if EXT_ESCAPE
ULONG escape(SURFOBJ*, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  // Echoes the first input word plus one when both buffers hold a word.
  if (pvIn && pvOut && cjIn >= 4 && cjOut >= 4) *static_cast<ULONG*>(pvOut) = *static_cast<ULONG*>(pvIn) + 1;
  return EXT_TAG | (iEsc & 0xFFFF);
}
#endif

#if EXT_DRAW
ULONG drawEscape(SURFOBJ*, ULONG iEsc, CLIPOBJ*, RECTL*, ULONG, PVOID) { return EXT_TAG | 0x8000 | (iEsc & 0xFFF); }
#endif

[[maybe_unused]] void unload(PDEV*) { ++gUnloads; }

}  // namespace

#if !EXT_NOENTRY
QX_EXPORT BOOL DrvEnableEscape(ULONG version, PDEV*, EscapeExtension* node) {
  ++gEnables;
  if (EXT_REFUSE || version != ESCAPE_EXTENSION_VERSION) return FALSE;
  node->unload = unload;
#if EXT_ESCAPE
  node->escape = escape;
#endif
#if EXT_DRAW
  node->drawEscape = drawEscape;
#endif
  node->first = EXT_FIRST;
  node->last = EXT_LAST;
  return TRUE;
}
#endif

// For tests: how often the driver enabled and unloaded this image.
QX_EXPORT ULONG QxTestUnloadCalls() { return gUnloads; }
QX_EXPORT ULONG QxTestEnableCalls() { return gEnables; }
