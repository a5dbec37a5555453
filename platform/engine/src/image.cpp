// Kernel images loaded by name. The engine knows a fixed set of images built with
// the project; a caller's name only selects a row of that set and never reaches
// the loader itself.
#include <dlfcn.h>

#include <mutex>
#include <set>
#include <string>

#include "ddi/engimage.h"
#include "engine/process.h"

namespace engine {
namespace {

struct KnownImage {
  const char16_t* name;  // as callers name it
  const char* file;      // in the image directory
};

// Escape-extension images built with the tests.
constexpr KnownImage KNOWN_IMAGES[] = {
    {u"qxescext", "libqxescext.so"},
    {u"qxescext2", "libqxescext2.so"},
    {u"qxescdraw", "libqxescdraw.so"},
    {u"qxescrefuse", "libqxescrefuse.so"},
    {u"qxescnoentry", "libqxescnoentry.so"},
};

std::string imageDirectory() {
#ifdef QX_IMAGE_DIR
  return QX_IMAGE_DIR;
#else
  return ".";
#endif
}

struct Image {
  void* handle;
};

struct Images {
  std::mutex lock;
  std::set<Image*> live;
};

Images& images() {
  static Images* i = new Images;
  return *i;
}

bool sameName(const WCHAR* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != WCHAR(*b)) return false;
    if (*a == 0) return true;
  }
}

}  // namespace

size_t loadedImages() {
  std::lock_guard g(images().lock);
  return images().live.size();
}

}  // namespace engine

extern "C" {

HANDLE EngLoadImage(const WCHAR* pwszDriver) {
  if (!pwszDriver) return nullptr;
  for (const auto& known : engine::KNOWN_IMAGES) {
    if (!engine::sameName(pwszDriver, known.name)) continue;
    std::string path = engine::imageDirectory() + "/" + known.file;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    auto* img = new engine::Image{h};
    std::lock_guard g(engine::images().lock);
    engine::images().live.insert(img);
    return img;
  }
  return nullptr;
}

PVOID EngFindImageProcAddress(HANDLE hModule, const char* lpProcName) {
  auto* img = static_cast<engine::Image*>(hModule);
  {
    std::lock_guard g(engine::images().lock);
    if (!img || !engine::images().live.count(img) || !lpProcName) return nullptr;
  }
  return dlsym(img->handle, lpProcName);
}

void EngUnloadImage(HANDLE hModule) {
  auto* img = static_cast<engine::Image*>(hModule);
  {
    std::lock_guard g(engine::images().lock);
    if (!img || !engine::images().live.erase(img)) return;
  }
  dlclose(img->handle);
  delete img;
}

void EngMultiByteToUnicodeN(WCHAR* out, ULONG maxBytes, ULONG* bytesOut, const char* in,
                            ULONG inBytes) {
  ULONG n = 0;
  if (out && in) {
    for (; n < inBytes && (n + 1) * sizeof(WCHAR) <= maxBytes; ++n)
      out[n] = WCHAR(static_cast<unsigned char>(in[n]));  // ANSI code page: Latin-1
  }
  if (bytesOut) *bytesOut = ULONG(n * sizeof(WCHAR));
}
}
