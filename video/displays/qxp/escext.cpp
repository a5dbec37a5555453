// Escape-extension images and the per-process records of a device's escapes. A
// process holds its own references to extensions, so that it can drop only what it
// took, and at most one ClientBuf mapping; the engine releases both at process end.
#include <cstring>

#include "ddi/engimage.h"
#include "escape.h"

namespace {

EscapeExtension* findExtension(PDEV* ppdev, const char* name) {
  for (EscapeExtension* n = ppdev->extensions; n; n = n->next)
    if (std::strcmp(n->name, name) == 0) return n;
  return nullptr;
}

// The name in an escape input: up to its first zero byte, which must lie within
// the input; empty and over-long names are refused.
const char* parseName(ULONG cjIn, const void* pvIn, ULONG* length) {
  if (!pvIn) return nullptr;
  const char* name = static_cast<const char*>(pvIn);
  const void* end = std::memchr(name, 0, cjIn);
  if (!end) return nullptr;
  *length = ULONG(static_cast<const char*>(end) - name);
  if (*length == 0 || *length > ESCAPE_NAME_MAX) return nullptr;
  return name;
}

void freeNode(EscapeExtension* node) { EngFreeMem(node); }

// Drops n references; the last one unloads the image and frees the node.
void dropReferences(PDEV* ppdev, EscapeExtension* node, ULONG n) {
  node->references = node->references > n ? node->references - n : 0;
  if (node->references > 0) return;
  if (node->unload) node->unload(ppdev);
  EngUnloadImage(node->image);
  for (EscapeExtension** at = &ppdev->extensions; *at; at = &(*at)->next) {
    if (*at == node) {
      *at = node->next;
      break;
    }
  }
  freeNode(node);
}

EscapeClient::Reference* referenceOf(EscapeClient* c, EscapeExtension* node) {
  for (auto& r : c->refs)
    if (r.node == node) return &r;
  return nullptr;
}

void unlinkClient(EscapeClient* c) {
  for (EscapeClient** at = &c->ppdev->escapeClients; *at; at = &(*at)->next) {
    if (*at == c) {
      *at = c->next;
      return;
    }
  }
}

// The engine calls this when the process ends (with the process current) or when the
// device lets go of its records.
BOOL releaseClient(DRIVEROBJ* pdo) {
  auto* c = static_cast<EscapeClient*>(pdo->pvObj);
  if (c->clientBuf) EngUnmapUserMemory(c->clientBuf);
  for (auto& r : c->refs)
    if (r.node) dropReferences(c->ppdev, r.node, r.count);
  unlinkClient(c);
  EngFreeMem(c);
  return TRUE;
}

}  // namespace

EscapeClient* EscapeClientOf(PDEV* ppdev, BOOL create) {
  HANDLE process = EngGetCurrentProcessId();
  for (EscapeClient* c = ppdev->escapeClients; c; c = c->next)
    if (c->process == process) return c;
  if (!create) return nullptr;
  auto* c = static_cast<EscapeClient*>(EngAllocMem(FL_ZERO_MEMORY, sizeof(EscapeClient), QX_POOL_TAG));
  if (!c) return nullptr;
  c->process = process;
  c->ppdev = ppdev;
  c->hdo = EngCreateDriverObj(c, releaseClient, ppdev->hdev);
  if (!c->hdo) {
    EngFreeMem(c);
    return nullptr;
  }
  c->next = ppdev->escapeClients;
  ppdev->escapeClients = c;
  return c;
}

void EscapeClientTrim(EscapeClient* c) {
  if (!c || c->clientBuf) return;
  for (auto& r : c->refs)
    if (r.node) return;
  EngDeleteDriverObj(c->hdo, FALSE, FALSE);
  unlinkClient(c);
  EngFreeMem(c);
}

ULONG EscapeLoadExtension(PDEV* ppdev, ULONG cjIn, const void* pvIn) {
  ULONG length;
  const char* name = parseName(cjIn, pvIn, &length);
  if (!name) return 0;
  EscapeClient* client = EscapeClientOf(ppdev, TRUE);
  if (!client) return 0;
  EscapeExtension* node = findExtension(ppdev, name);
  auto* ref = referenceOf(client, node);  // with no node: a free slot
  if (!ref && !(ref = referenceOf(client, nullptr))) {
    EscapeClientTrim(client);
    return 0;
  }
  if (node) {
    ++node->references;
    ref->node = node;
    ++ref->count;
    return ULONG(-2);
  }

  ULONG bytes = ULONG(offsetof(EscapeExtension, name)) + length + 1;
  if (bytes < sizeof(EscapeExtension)) bytes = sizeof(EscapeExtension);
  node = static_cast<EscapeExtension*>(EngAllocMem(FL_ZERO_MEMORY, bytes, QX_POOL_TAG));
  if (!node) {
    EscapeClientTrim(client);
    return 0;
  }
  WCHAR wide[ESCAPE_NAME_MAX + 1];
  ULONG wideBytes = 0;
  EngMultiByteToUnicodeN(wide, ESCAPE_NAME_MAX * sizeof(WCHAR), &wideBytes, name, length);
  wide[wideBytes / sizeof(WCHAR)] = 0;
  node->image = EngLoadImage(wide);
  auto enable = node->image ? reinterpret_cast<PFN_DrvEnableEscape>(
                                  EngFindImageProcAddress(node->image, "DrvEnableEscape"))
                            : nullptr;
  if (!enable || !enable(ESCAPE_EXTENSION_VERSION, ppdev, node)) {
    if (node->image) EngUnloadImage(node->image);
    freeNode(node);
    EscapeClientTrim(client);
    return 0;
  }
  node->next = ppdev->extensions;
  ppdev->extensions = node;
  node->references = 1;
  std::memcpy(node->name, name, length + 1);
  ref->node = node;
  ref->count = 1;
  return 1;
}

ULONG EscapeUnloadExtension(PDEV* ppdev, ULONG cjIn, const void* pvIn) {
  ULONG length;
  const char* name = parseName(cjIn, pvIn, &length);
  if (!name) return 0;
  EscapeExtension* node = findExtension(ppdev, name);
  EscapeClient* client = EscapeClientOf(ppdev, FALSE);
  if (!node || !client) return 0;
  // Only a process that holds a reference may drop one.
  auto* ref = referenceOf(client, node);
  if (!ref) return 0;
  if (--ref->count == 0) ref->node = nullptr;
  dropReferences(ppdev, node, 1);
  EscapeClientTrim(client);
  return 1;
}

void EscapeDisableDevice(PDEV* ppdev) {
  while (ppdev->escapeClients) {
    EscapeClient* c = ppdev->escapeClients;
    if (!EngDeleteDriverObj(c->hdo, TRUE, FALSE)) {
      // The engine no longer knows the object: release the record here.
      DRIVEROBJ obj{c, releaseClient, ppdev->hdev, nullptr};
      releaseClient(&obj);
    }
  }
  while (ppdev->extensions) dropReferences(ppdev, ppdev->extensions, ppdev->extensions->references);
}
