// Escapes: the OpenGL escapes go to the GL hook slots, private codes to the table
// below, any other code to the escape-extension image whose range holds it.
#include "escape.h"

#include <cstring>

#include "ddi.h"
#include "ddi/engimage.h"
#include "glhooks.h"

namespace {

typedef ULONG (*PFN_EscapeHandler)(SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);

// What QUERYESCSUPPORT answers for a code.
enum EscapeSupport { ESC_QUERY_NO, ESC_QUERY_YES, ESC_QUERY_GL_IMAGE };

struct EscapeRow {
  LONG code;
  PFN_EscapeHandler handler;
  EscapeSupport support;
};

ULONG escQuerySupport(SURFOBJ*, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG, PVOID);

ULONG escGlCommand(SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  return ppdev->glCommand(pso, cjIn, pvIn, cjOut, pvOut);
}
ULONG escGlGetInfo(SURFOBJ* pso, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  return ppdev->glGetInfo(pso, cjIn, pvIn, cjOut, pvOut);
}
ULONG escLoad(SURFOBJ*, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG, PVOID) {
  return EscapeLoadExtension(ppdev, cjIn, pvIn);
}
ULONG escUnload(SURFOBJ*, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG, PVOID) {
  return EscapeUnloadExtension(ppdev, cjIn, pvIn);
}
// Answers the old word; an input of at least 4 bytes replaces it.
ULONG escWord(SURFOBJ*, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG, PVOID) {
  ULONG old = ppdev->escapeWord;
  if (pvIn && cjIn >= 4) std::memcpy(&ppdev->escapeWord, pvIn, 4);
  return old;
}
ULONG escPresent(SURFOBJ*, PDEV*, ULONG, PVOID, ULONG, PVOID) { return 1; }
ULONG escGlShutdown(SURFOBJ*, PDEV* ppdev, ULONG, PVOID, ULONG, PVOID) { return EscapeUnloadGlImage(ppdev); }

constexpr EscapeRow ESCAPES[] = {
    {LONG(QUERYESCSUPPORT), escQuerySupport, ESC_QUERY_NO},
    {LONG(OPENGL_CMD), escGlCommand, ESC_QUERY_YES},
    {LONG(OPENGL_GETINFO), escGlGetInfo, ESC_QUERY_YES},
    {ESCAPE_LOAD_EXTENSION, escLoad, ESC_QUERY_YES},
    {ESCAPE_UNLOAD_EXTENSION, escUnload, ESC_QUERY_YES},
    {ESCAPE_WORD, escWord, ESC_QUERY_YES},
    {ESCAPE_PRESENT, escPresent, ESC_QUERY_NO},
    {ESCAPE_GL_SHUTDOWN, escGlShutdown, ESC_QUERY_GL_IMAGE},
    {ESCAPE_BOARD_INFO, EscapeBoardInfo, ESC_QUERY_YES},
    {ESCAPE_MAP_CLIENT_BUF, EscapeMiniportValue, ESC_QUERY_YES},
};

const EscapeRow* findEscape(ULONG code) {
  for (const EscapeRow& row : ESCAPES)
    if (row.code == LONG(code)) return &row;
  return nullptr;
}

ULONG support(PDEV* ppdev, const EscapeRow* row) {
  if (!row) return 0;
  switch (row->support) {
    case ESC_QUERY_YES: return 1;
    case ESC_QUERY_GL_IMAGE: return ppdev->glImage ? 1 : 0;
    default: return 0;
  }
}

ULONG escQuerySupport(SURFOBJ*, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG, PVOID) {
  if (!pvIn || cjIn < 4) return 0;
  ULONG asked;
  std::memcpy(&asked, pvIn, 4);
  return support(ppdev, findEscape(asked));
}

// The most recently loaded image whose range holds the code.
EscapeExtension* extensionFor(PDEV* ppdev, ULONG code) {
  for (EscapeExtension* n = ppdev->extensions; n; n = n->next)
    if (n->first <= LONG(code) && LONG(code) <= n->last) return n;
  return nullptr;
}

}  // namespace

ULONG EscapeUnloadGlImage(PDEV* ppdev) {
  if (ppdev->glImage) {
    if (ppdev->glShutdown) ppdev->glShutdown(ppdev);
    EngUnloadImage(ppdev->glImage);
    GlInstallDefaultHooks(ppdev);
    ppdev->glImage = nullptr;
  }
  return 1;
}

// Reading is open to every caller; replacing the block changes the vendor strings and
// the texture-blend pass, so only a caller the platform marks as privileged may.
ULONG EscapeBoardInfo(SURFOBJ*, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (!pvIn || !pvOut || cjIn < sizeof(qxhw::BoardInfo) || cjOut < sizeof(qxhw::BoardInfo)) return 0;
  ULONG word0;
  std::memcpy(&word0, pvIn, 4);
  if (word0 == BOARD_INFO_REPLACE) {
    if (!EngIsCallerPrivileged()) return 0;
    std::memcpy(&ppdev->boardInfo, pvIn, sizeof ppdev->boardInfo);
  } else {
    std::memcpy(pvOut, &ppdev->boardInfo, sizeof ppdev->boardInfo);
  }
  return 1;
}

// ClientBuf: the GL staging area mapped into the calling process once; the mapping
// goes when the process ends (or the device's records are released).
ULONG EscapeMiniportValue(SURFOBJ*, PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (!pvIn || !pvOut || cjIn < 4 || cjOut < sizeof(ClientBufInfo)) return 0;
  if (!ppdev->glStaging) return 0;
  EscapeClient* client = EscapeClientOf(ppdev, TRUE);
  if (!client) return 0;
  if (client->clientBuf && client->clientBufSource != ppdev->glStaging) {
    // The surface was enabled again: the old staging area is gone.
    EngUnmapUserMemory(client->clientBuf);
    client->clientBuf = nullptr;
  }
  if (!client->clientBuf) {
    client->clientBuf = EngMapUserMemory(ppdev->glStaging, ppdev->glStagingSize);
    client->clientBufSource = ppdev->glStaging;
    if (!client->clientBuf) {
      EscapeClientTrim(client);
      return 0;
    }
  }
  ClientBufInfo info{client->clientBuf, CLIENT_BUF_SIZE};
  std::memcpy(pvOut, &info, sizeof info);
  return 1;
}

ULONG DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  PDEV* ppdev = pdevOf(pso->dhpdev);
  if (const EscapeRow* row = findEscape(iEsc)) return row->handler(pso, ppdev, cjIn, pvIn, cjOut, pvOut);
  EscapeExtension* ext = extensionFor(ppdev, iEsc);
  if (!ext) return 0;
  return ext->escape ? ext->escape(pso, iEsc, cjIn, pvIn, cjOut, pvOut) : ULONG(-1);
}

ULONG DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  PDEV* ppdev = pdevOf(pso->dhpdev);
  if (iEsc == QUERYESCSUPPORT) {
    if (!pvIn || cjIn < 4) return 0;
    ULONG asked;
    std::memcpy(&asked, pvIn, 4);
    if (LONG(asked) == ESCAPE_GL_SHUTDOWN) return ppdev->glImage ? 1 : 0;
    return asked == OPENGL_CMD || asked == OPENGL_GETINFO ? 1 : 0;
  }
  EscapeExtension* ext = extensionFor(ppdev, iEsc);
  if (!ext || !ext->drawEscape) return ULONG(-1);
  return ext->drawEscape(pso, iEsc, pco, prcl, cjIn, pvIn);
}
