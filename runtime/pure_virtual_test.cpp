#include <gtest/gtest.h>

#include "runtime/logger_ods.h"
#include "vantor/log.h"
#include "vantor/native_thread.h"

// The layer's handler (taking its address also links it in here, as the
// layer's module links it whole), and NativeThread's own virtual table, in
// the g++ form: offset to top, type information, then slot 0.
extern "C" void __cxa_pure_virtual();
extern "C" void* _ZTV12NativeThread[];

namespace {

constexpr int kFirstSlot = 2;
constexpr int kRunTickSlot = 5;  // pure in NativeThread

using PureEntry = void (*)();

PureEntry NativeThreadSlot(int slot) { return reinterpret_cast<PureEntry>(_ZTV12NativeThread[kFirstSlot + slot]); }

TEST(PureVirtualDeathTest, APureSlotReachesTheHandlerWhichLogsAFatalLineAndStops) {
  const PureEntry entry = NativeThreadSlot(kRunTickSlot);
  ASSERT_EQ(entry, &__cxa_pure_virtual);
  // The child is a fork of this process, never a fresh start of this
  // program: where 32-bit programs run only under an emulator, a program
  // started anew from inside the emulator is handed to the kernel, which
  // cannot run it.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_DEATH(
      {
        // The debugger-output logger writes to standard error on POSIX.
        static vantor::LoggerODS debugOutput;
        Log::m_pLogger = nullptr;
        Log::AddLogger(&debugOutput);
        entry();
      },
      "FATAL: A pure virtual function was called");
}

}  // namespace
