// The main job's desktop scene, drawn through the driver on the board and by the
// engine's own drawing on a host bitmap, must come out the same pixel for pixel.
#include <gtest/gtest.h>

#include "blit_fixture.h"
#include "tools/scene.h"

namespace {

struct SceneTest : ::testing::TestWithParam<ULONG> {};

TEST_P(SceneTest, BoardAndSoftwareAgree) {
  const ULONG bpp = GetParam();
  qxtest::BlitRig rig(bpp, false, 640, 480);
  ASSERT_TRUE(rig.ok);
  DHPDEV dhpdev = rig.dev->dhpdev;
  const ULONG format = rig.format;

  scene::Painter board;
  board.target = rig.screen.so;
  board.bitBlt = DrvBitBlt;
  board.copyBits = DrvCopyBits;
  board.textOut = DrvTextOut;
  board.strokePath = DrvStrokePath;
  board.realize = DrvRealizeBrush;
  board.createBitmap = [&](LONG cx, LONG cy) -> SURFOBJ* {
    HBITMAP h = DrvCreateDeviceBitmap(dhpdev, SIZEL{cx, cy}, format);
    return h ? EngLockSurface(reinterpret_cast<HSURF>(h)) : nullptr;
  };
  board.deleteBitmap = [](SURFOBJ* so) {
    DHSURF d = so->dhsurf;
    EngUnlockSurface(so);
    DrvDeleteDeviceBitmap(d);
  };
  EXPECT_EQ(scene::draw(board), 0u);

  engine::Bitmap host(format, 640, 480);
  EXPECT_EQ(scene::draw(scene::softwarePainter(host)), 0u);
  // The mirror holds what the board shows.
  rig.screen.host = std::move(host);
  EXPECT_EQ(rig.diff(rig.screen), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, SceneTest, ::testing::Values(8u, 32u),
                         [](const auto& info) { return std::to_string(info.param) + "bpp"; });

}  // namespace
