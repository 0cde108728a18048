// The POSIX backend in a program that exports the host functions, as the game
// stand-in does: the host's clock and image region take the place of the
// operating system's.
#include <dlfcn.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/host_exports.h"
#include "platform/platform.h"

namespace {
std::uintptr_t g_hostImageBase = 0;
std::uint32_t g_hostTickCount = 0;
}  // namespace

extern "C" std::uintptr_t orv_host_image_base() { return g_hostImageBase; }
extern "C" std::uint32_t orv_host_tick_count() { return g_hostTickCount; }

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

}  // namespace
}  // namespace orv::platform
