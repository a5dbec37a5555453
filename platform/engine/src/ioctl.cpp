/*
 * Forwards a device control request to the miniport whose address is the handle.
 */
#include "ddi/winddi.h"
#include "engine/miniport.h"
#include "state.h"

extern "C" DWORD EngDeviceIoControl(HANDLE hDevice, DWORD code, PVOID in, DWORD inSize,
                                    PVOID out, DWORD outSize, DWORD* returned) {
  DWORD dummy = 0;
  // Lets the code below write the count even when the caller passes null.
  if (!returned) returned = &dummy;
  *returned = 0;
  if (engine::detail::injectFault(engine::Fault::DeviceIoControl)) return 87;
  if (!hDevice) return 6;
  return static_cast<engine::Miniport*>(hDevice)->ioctl(code, in, inSize, out, outSize, returned);
}
