// Direct3D devices of the viewers: creation failures retried on a timer
// with two WARN lines per run, a device lost at Present, sharing by size
// in a group, the one Direct3D object of the process and the scoped lock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/gfx/d3d/D3D9Faults.h"
#include "platform/gfx/window/Window.h"
#include "rerevuver/device/Nm_Device.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"
#include "testsupport/TestApartment.h"

namespace ks {
namespace {

using namespace win;

constexpr int kWarn = 30000;
constexpr int kError = 40000;

class Direct3DDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d9faults::clear();
    window = CreateWindowExW(0, nullptr, u"", WS_VISIBLE, 0, 0, 80, 60, 0, nullptr);
  }
  void TearDown() override {
    d3d9faults::clear();
    DestroyWindow(window);
  }
  test::TestApartment apartment;
  HWND window = 0;
};

TEST_F(Direct3DDevice, FailedCreationsAreRetriedAndLoggedTwicePerRun) {
  test::LogCapture log;
  d3d9faults::failCreateDevice(3);
  Nm_ComRef<Nm_Device> device = createDevice(window, 64, 48, nullptr);
  EXPECT_FALSE(device->ready());
  EXPECT_FALSE(device->createSurface(D3DPOOL_SYSTEMMEM, 8, 8, D3DFMT_X8R8G8B8));
  ASSERT_TRUE(test::pumpUntil([&] { return device->ready(); }));
  EXPECT_EQ(log.count(kWarn, "Calls to CreateDevice() failed: hRes: -2005530518, backBuffer: 64x48"), 2);
  EXPECT_TRUE(device->createSurface(D3DPOOL_SYSTEMMEM, 8, 8, D3DFMT_X8R8G8B8));
  EXPECT_EQ(device->backBufferFormat(), D3DFMT_X8R8G8B8);
  EXPECT_TRUE(device->stretchTarget());

  // A device lost at Present is reset; a new run of failures logs again.
  log.clear();
  d3d9faults::loseDeviceAtPresent(1);
  d3d9faults::failReset(3);
  const auto lost = std::chrono::steady_clock::now();
  device->present(0);
  EXPECT_FALSE(device->ready());
  EXPECT_FALSE(device->createSurface(D3DPOOL_SYSTEMMEM, 8, 8, D3DFMT_X8R8G8B8));
  ASSERT_TRUE(test::pumpUntil([&] { return device->ready(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - lost, std::chrono::milliseconds(450));
  EXPECT_EQ(log.count(kWarn, "Calls to CreateDevice() failed: "), 2);
}

TEST_F(Direct3DDevice, ViewersOfAGroupShareADevicePerSize) {
  const HWND other = CreateWindowExW(0, nullptr, u"", WS_VISIBLE, 0, 0, 80, 60, 0, nullptr);
  auto group = std::make_unique<Nm_DeviceGroup>();
  Nm_ComRef<Nm_Device> a = group->getDevice(window, 64, 48);
  Nm_ComRef<Nm_Device> b = group->getDevice(other, 64, 48);
  Nm_ComRef<Nm_Device> c = group->getDevice(window, 32, 32);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(a->window(), window);
  EXPECT_EQ(group->findDevice(32, 32), c.get());
  c.reset();
  EXPECT_EQ(group->findDevice(32, 32), nullptr);
  // A group that goes first is forgotten by its devices.
  group.reset();
  EXPECT_EQ(a->group(), nullptr);
  DestroyWindow(other);
}

TEST_F(Direct3DDevice, TheProcessHasOneDirect3DObject) {
  IDirect3D9* seen[2] = {nullptr, nullptr};
  std::thread t([&] { seen[1] = sharedDirect3D().get(); });
  seen[0] = sharedDirect3D().get();
  t.join();
  EXPECT_TRUE(seen[0]);
  EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(Direct3DDevice, AFailedLockRaisesTheDirectX9Assertion) {
  Nm_ComRef<Nm_Device> device = createDevice(window, 16, 16, nullptr);
  Nm_ComRef<IDirect3DSurface9> surface = device->createSurface(D3DPOOL_SYSTEMMEM, 16, 16, D3DFMT_X8R8G8B8);
  ASSERT_TRUE(surface);
  test::LogCapture log;
  d3d9faults::failLockRect(1);
  EXPECT_EQ(test::raisedText([&] { Nm_SurfaceLock lock(surface, nullptr); }),
            "0 && \"Calls to \"\"DirectX9\"\" failed.\"");
  EXPECT_TRUE(log.contains(kError, "d3backsurface->LockRect(&d3lock, rect, 0) failed, hRes: "));
  Nm_SurfaceLock lock(surface, nullptr);
  EXPECT_TRUE(lock.bits());
  EXPECT_EQ(lock.pitch(), 64);
}

}  // namespace
}  // namespace ks
