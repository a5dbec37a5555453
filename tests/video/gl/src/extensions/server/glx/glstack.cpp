/*
 * Brings the linked driver up on the emulated board and drives it through the engine's calls as a
 * client would. The constructor enables a display in the requested mode, and start then describes
 * a pixel format, which gives the device its GL slots. Windows, contexts and request halves are
 * made on top of that. A mode change takes down the surface before the device record and builds
 * both anew, while the mode in force is kept apart from the stack's own so that it can be
 * restored.
 */
#include "glstack.h"

#include <stdexcept>
#include <thread>

namespace gltest {

Stack::Stack(ULONG width, ULONG height, ULONG bpp, bool logPackets)
    : hw(config(logPackets)), ownWidth_(width), ownHeight_(height), ownBpp_(bpp), width_(width), height_(height),
      bpp_(bpp) {
  image_ = engine::DriverImage::linked(DrvEnableDriver);
  if (!image_) throw std::runtime_error("driver refused");
  display_ = std::make_unique<engine::Display>(*image_, hw);
  if (!display_->enable(engine::makeDevMode(width, height, bpp))) throw std::runtime_error("enable failed");
}

// The display goes first, while the driver image and the board it was built on still exist.
Stack::~Stack() { display_.reset(); }

LONG Stack::start() {
  engine::Hdc dc = engine::getDisplayDC(*display_);
  // With no descriptor to fill in, the call just returns the number of formats.
  LONG n = engine::describePixelFormat(dc, 1, 0, nullptr);
  engine::releaseDC(dc);
  return n;
}

uint32_t Stack::createContext(engine::Hdc dc, int32_t format) {
  uint32_t handle = 0;
  GLCommand c = cmd(GLCMD_CREATE_CONTEXT, 0, uint32_t(format));
  if (command(dc, c, kCmdBytesWord5, &handle, 4) != 1) return 0;
  return handle;
}

Stack::Window Stack::glWindow(const RECTL& rect, LONG format) {
  Window w;
  w.hwnd = display_->createWindow(rect);
  w.dc = engine::getDC(*display_, w.hwnd);
  if (engine::setPixelFormat(w.dc, format) != 1) throw std::runtime_error("no pixel format");
  return w;
}

uint32_t Stack::boundContext(const Window& w, int32_t format) {
  uint32_t ctx = createContext(w.dc, format);
  if (!ctx) return 0;
  GLCommand c = cmd(GLCMD_SET_CONTEXT, ctx);
  return command(w.dc, c, kCmdBytesWord5) == 1 ? ctx : 0;
}

Half Stack::half() {
  Half h;
  h.base = static_cast<uint8_t*>(engine::clientAlloc(kHalfBytes));
  if (!h.base) throw std::runtime_error("no client memory");
  h.reset();
  return h;
}

std::vector<uint32_t> Stack::screen(const RECTL& r) {
  std::vector<uint32_t> px(size_t(r.right - r.left) * size_t(r.bottom - r.top));
  // Drawing still queued on the board must finish before its memory is read.
  hw.waitIdle();
  hw.readRegion(0, r.left, r.top, r.right - r.left, r.bottom - r.top, px.data());
  return px;
}

bool Stack::reenableSurface() {
  display_->disableSurface();
  return display_->enableSurface();
}

bool Stack::changeMode(ULONG width, ULONG height, ULONG bpp) {
  display_->disableSurface();
  display_->disablePDEV();
  if (!display_->enable(engine::makeDevMode(width, height, bpp))) return false;
  // Recorded only once the enable has succeeded, so a failure leaves the previous mode's numbers
  // in place.
  width_ = width, height_ = height, bpp_ = bpp;
  // A new device record's GL slots are the defaults until its first description. At an
  // unchanged depth the count of formats offered stays what a client last set, none
  // included.
  return start() > 0 || gGl.formatsOffered == 0;
}

bool Stack::deviceStep(uint32_t step) {
  switch (step % kDeviceSteps) {
    case 0: return reenableSurface();
    case 1: return changeMode(width_, height_, bpp_);
    case 2: return changeMode(1024, 768, 8);
    case 3: return changeMode(1024, 768, 32);
    default: return changeMode(ownWidth_, ownHeight_, ownBpp_);
  }
}

bool Stack::restoreMode() {
  // Matching numbers are not enough: without a screen surface the mode is set again.
  if (width_ == ownWidth_ && height_ == ownHeight_ && bpp_ == ownBpp_ && display_->screen()) return true;
  return changeMode(ownWidth_, ownHeight_, ownBpp_);
}

}  // namespace gltest
