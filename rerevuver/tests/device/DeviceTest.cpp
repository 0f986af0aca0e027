// Direct3D devices of the live-view engine on the software Direct3D: a
// picture stretched and converted into a window, a device lost at Present
// or failing to be made that comes back after its retry, and the sharing of
// devices per size within a group.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include "platform/gfx/d3d/D3D9Faults.h"
#include "platform/gfx/display/Display.h"
#include "rerevuver/device/Nm_Device.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

using test::kWarn;
constexpr char kCreateFailed[] = "Calls to CreateDevice() failed: hRes: ";

// BT.601 studio swing: red and blue as YCbCr, and their RGB values.
struct Yuv {
  int y, cb, cr;
};
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kBlue{41, 240, 110};

std::uint32_t rgbOf(Yuv c) {
  auto clamp = [](double v) { return static_cast<std::uint32_t>(std::lround(std::min(255.0, std::max(0.0, v)))); };
  const double l = 1.164383 * (c.y - 16);
  return (clamp(l + 1.596027 * (c.cr - 128)) << 16) |
         (clamp(l - 0.391762 * (c.cb - 128) - 0.812968 * (c.cr - 128)) << 8) | clamp(l + 2.017232 * (c.cb - 128));
}

bool near(std::uint32_t a, std::uint32_t b) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 2) return false;
  return true;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZUR_DEVICE_RETRY_MS", "30", 1);
    win::d3d9faults::clear();
    window_ = win::CreateWindowExW(0, nullptr, u"", win::WS_VISIBLE, 0, 0, 64, 48, 0);
  }
  void TearDown() override {
    win::DestroyWindow(window_);
    win::d3d9faults::clear();
  }
  lvtest::TestApartment apartment_;
  win::HWND window_ = 0;
};

TEST_F(DeviceTest, ConvertsAYuvPictureAndPresentsItScaledIntoTheWindow) {
  // The back buffer has the picture's size; Present scales it to the window.
  Nm_ComRef<Nm_Device> device = createDevice(window_, 32, 24, nullptr);
  ASSERT_TRUE(device->ready());
  ASSERT_TRUE(device->stretchTarget());
  EXPECT_EQ(device->backBufferFormat(), win::D3DFMT_X8R8G8B8);
  // A 32x24 picture, red on the left half and blue on the right.
  Nm_ComRef<win::IDirect3DSurface9> picture = device->createSurface(win::D3DPOOL_SYSTEMMEM, 32, 24, win::D3DFMT_YUY2);
  ASSERT_TRUE(picture);
  {
    Nm_SurfaceLock lock(picture, nullptr);
    for (int row = 0; row < 24; ++row) {
      std::uint8_t* p = lock.bits() + row * lock.pitch();
      for (int x = 0; x < 32; x += 2, p += 4) {
        const Yuv c = x < 16 ? kRed : kBlue;
        p[0] = p[2] = static_cast<std::uint8_t>(c.y);
        p[1] = static_cast<std::uint8_t>(c.cb);
        p[3] = static_cast<std::uint8_t>(c.cr);
      }
    }
  }
  device->stretchSurface(picture, Nm_ComRef<win::IDirect3DSurface9>::share(device->stretchTarget()));
  device->present(0);
  win::WindowImage image;
  ASSERT_TRUE(win::SnapshotWindow(window_, &image));
  ASSERT_EQ(image.width, 64);
  EXPECT_TRUE(near(image.pixels[20 * 64 + 10], rgbOf(kRed))) << std::hex << image.pixels[20 * 64 + 10];
  EXPECT_TRUE(near(image.pixels[20 * 64 + 50], rgbOf(kBlue))) << std::hex << image.pixels[20 * 64 + 50];
  // The same surface as source and target is only stretched.
  device->stretchSurface(Nm_ComRef<win::IDirect3DSurface9>::share(device->stretchTarget()),
                         Nm_ComRef<win::IDirect3DSurface9>::share(device->stretchTarget()));
  device->present(0);
  ASSERT_TRUE(win::SnapshotWindow(window_, &image));
  EXPECT_TRUE(near(image.pixels[20 * 64 + 10], rgbOf(kRed)));
}

TEST_F(DeviceTest, ADeviceLostAtPresentComesBackAfterItsRetry) {
  Nm_ComRef<Nm_Device> device = createDevice(window_, 64, 48, nullptr);
  ASSERT_TRUE(device->ready());
  win::d3d9faults::loseDeviceAtPresent(1);
  device->present(0);
  EXPECT_FALSE(device->ready());
  // While lost: no surfaces, presents do nothing.
  EXPECT_FALSE(device->createSurface(win::D3DPOOL_SYSTEMMEM, 8, 8, win::D3DFMT_YUY2));
  device->present(0);
  EXPECT_TRUE(lvtest::pumpUntil([&] { return device->ready(); }, 5000));
  EXPECT_TRUE(device->backBuffer());
  EXPECT_TRUE(device->createSurface(win::D3DPOOL_SYSTEMMEM, 8, 8, win::D3DFMT_YUY2));
}

TEST_F(DeviceTest, FailedCreationsRetryAndLogTheFirstTwoOfEachRun) {
  test::LogCapture log;
  win::d3d9faults::failCreateDevice(3);
  Nm_ComRef<Nm_Device> device = createDevice(window_, 64, 48, nullptr);
  EXPECT_FALSE(device->ready());
  ASSERT_TRUE(lvtest::pumpUntil([&] { return device->ready(); }, 5000));
  EXPECT_EQ(log.count(kWarn, kCreateFailed), 2);
  EXPECT_TRUE(log.contains(kWarn, ", backBuffer: 64x48"));
  // A success starts the count again: the next run logs anew.
  win::d3d9faults::loseDeviceAtPresent(1);
  win::d3d9faults::failReset(1);
  device->present(0);
  ASSERT_TRUE(lvtest::pumpUntil([&] { return device->ready(); }, 5000));
  EXPECT_EQ(log.count(kWarn, kCreateFailed), 3);
}

TEST_F(DeviceTest, GroupsShareOneDevicePerSize) {
  auto group = std::make_unique<Nm_DeviceGroup>();
  const win::HWND other = win::CreateWindowExW(0, nullptr, u"", 0, 0, 0, 32, 32, 0);
  Nm_ComRef<Nm_Device> a = group->getDevice(window_, 64, 48);
  Nm_ComRef<Nm_Device> b = group->getDevice(other, 64, 48);
  Nm_ComRef<Nm_Device> c = group->getDevice(other, 32, 32);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(a->window(), window_);
  EXPECT_EQ(group->findDevice(32, 32), c.get());
  // A device leaves its group when its last reference goes ...
  c.reset();
  EXPECT_EQ(group->findDevice(32, 32), nullptr);
  // ... and outlives a group that goes first.
  group.reset();
  EXPECT_EQ(a->group(), nullptr);
  win::DestroyWindow(other);
}

TEST_F(DeviceTest, LockFailuresRaiseTheDirectXAssertion) {
  test::LogCapture log;
  Nm_ComRef<Nm_Device> device = createDevice(window_, 16, 16, nullptr);
  Nm_ComRef<win::IDirect3DSurface9> s = device->createSurface(win::D3DPOOL_SYSTEMMEM, 16, 16, win::D3DFMT_YUY2);
  win::d3d9faults::failLockRect(1);
  EXPECT_EQ(test::raisedText([&] { Nm_SurfaceLock lock(s, nullptr); }),
            "0 && \"Calls to \"\"DirectX9\"\" failed.\"");
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "d3backsurface->LockRect(&d3lock, rect, 0) failed, hRes: "));
  win::d3d9faults::rejectSurfaceFormat(win::D3DFMT_NV12, true);
  EXPECT_FALSE(device->createSurface(win::D3DPOOL_SYSTEMMEM, 16, 16, win::D3DFMT_NV12));
  EXPECT_TRUE(log.contains(kWarn, "Creating surface failed..."));
}

}  // namespace
}  // namespace ks
