// The POSIX backend in a program that exports the host functions, as the game
// stand-in does: the host's clock and image region take the place of the
// operating system's.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/host_exports.h"
#include "platform/platform.h"

namespace {
std::uintptr_t g_hostImageBase = 0;
std::uint32_t g_hostTickCount = 0;
}  // namespace

extern "C" std::uintptr_t orv_host_image_base() { return g_hostImageBase; }
extern "C" std::uint32_t orv_host_tick_count() { return g_hostTickCount; }

namespace {
int g_pressedKey = -1;  // consumed by its first query
int g_inputPending = 0;
const char* g_layout = "00000419";
}  // namespace

extern "C" std::uint16_t orv_host_async_key_state(int virtualKey) {
  if (virtualKey != g_pressedKey) return 0;
  g_pressedKey = -1;
  return 0x8001;
}
extern "C" int orv_host_input_state() { return g_inputPending; }
extern "C" int orv_host_keyboard_layout_name(char* out, std::size_t capacity) {
  if (g_layout == nullptr || capacity <= std::strlen(g_layout)) return 0;
  std::strcpy(out, g_layout);
  return 1;
}

namespace orv::platform {
namespace {

TEST(HostExports, TickCountIsTheHostsClockThroughTheWrap) {
  for (std::uint32_t ms : {1000u, 0xFFFFFFF0u, 0xFFFFFFFFu, 0u, 15u}) {
    g_hostTickCount = ms;
    EXPECT_EQ(TickCountMs(), ms);
  }
}

TEST(HostExports, ImageBaseIsTheHostsRegionWhileItHasOne) {
  g_hostImageBase = 0x12340000;
  EXPECT_EQ(ExecutableImageBase(), 0x12340000u);

  g_hostImageBase = 0;  // no region at the moment: the program's own load address
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&orv_host_image_base), &info), 0);
  EXPECT_EQ(ExecutableImageBase(), reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

TEST(HostExports, KeyboardAndInputAreTheHosts) {
  g_pressedKey = 0x70;
  EXPECT_EQ(AsyncKeyState(0x71), 0);
  EXPECT_EQ(AsyncKeyState(0x70) & kKeyPressedSinceLastQuery, kKeyPressedSinceLastQuery);
  EXPECT_EQ(AsyncKeyState(0x70), 0) << "the press is consumed by its query";
  EXPECT_EQ(AsyncKeyState(256), 0);
  EXPECT_EQ(AsyncKeyState(-1), 0);

  g_inputPending = 1;
  EXPECT_TRUE(InputPending());
  g_inputPending = 0;
  EXPECT_FALSE(InputPending());

  char name[kKeyboardLayoutNameSize];
  ASSERT_TRUE(KeyboardLayoutName(name, sizeof name));
  EXPECT_STREQ(name, "00000419");
  char small[4];
  EXPECT_FALSE(KeyboardLayoutName(small, sizeof small));
  EXPECT_STREQ(small, "");
  g_layout = nullptr;
  EXPECT_FALSE(KeyboardLayoutName(name, sizeof name));
  EXPECT_STREQ(name, "");
}

TEST(ScopedLock, ReleasesOnEveryWayOut) {
  Mutex* mutex = CreateMutex();
  auto leaveEarly = [mutex](bool early) {
    ScopedLock hold(mutex);
    if (early) return 1;
    return 2;
  };
  EXPECT_EQ(leaveEarly(true), 1);
  EXPECT_EQ(leaveEarly(false), 2);
  { ScopedLock again(mutex); }  // would hang if an earlier scope had kept it
  ScopedLock none(nullptr);
  DestroyMutex(mutex);
}

}  // namespace
}  // namespace orv::platform
