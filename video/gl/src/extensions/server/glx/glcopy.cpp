// Every byte the server reads from or writes to client memory goes through here.
#include "ddi/engmem.h"
#include "glserver.h"

int glCopyFromUser(void* kernelDestination, uint64_t clientSource, uint64_t bytes) {
  if (bytes == 0) return 1;
  if (!kernelDestination || !clientSource) return 0;
  return EngCopyFromClient(kernelDestination, reinterpret_cast<const void*>(uintptr_t(clientSource)), SIZE_T(bytes))
             ? 1
             : 0;
}

int glCopyToUser(uint64_t clientDestination, const void* kernelSource, uint64_t bytes) {
  if (bytes == 0) return 1;
  if (!kernelSource || !clientDestination) return 0;
  return EngCopyToClient(reinterpret_cast<void*>(uintptr_t(clientDestination)), kernelSource, SIZE_T(bytes)) ? 1 : 0;
}
