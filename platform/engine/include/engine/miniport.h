// The engine's view of a video miniport: EngDeviceIoControl on a miniport handle
// reaches ioctl() of the object behind it.
#pragma once
#include <cstdint>

namespace engine {

class Miniport {
 public:
  virtual ~Miniport() = default;
  // Returns 0 on success, else an error code; *returned gets the output bytes.
  virtual uint32_t ioctl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                         uint32_t* returned) = 0;
};

// The handle the engine passes to DrvEnablePDEV and DrvGetModes for a miniport.
inline void* miniportHandle(Miniport* m) { return m; }

}  // namespace engine
