// The virtual tables that code built by another compiler lays out from the
// same class descriptions: one slot per destructor, the rest in declaration
// order. A logger laid out that way by hand must get each level at its slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/vantor_controller.h"
#include "vantor/log.h"

namespace {

// A logger object as a plug-in's compiler builds it: a table pointer, then the
// chain link. Each slot records its own number (members take the object as
// their first argument here, as g++ calls them on Linux).
struct ForeignLogger {
  void* const* table;
  GenericLogger* next;
};

constexpr int kLoggerSlots = 7;
std::vector<int> g_reached;

template <int Slot>
void Record(ForeignLogger*, const char*) {
  g_reached.push_back(Slot);
}

void* const kForeignTable[kLoggerSlots] = {
    reinterpret_cast<void*>(&Record<0>), reinterpret_cast<void*>(&Record<1>), reinterpret_cast<void*>(&Record<2>),
    reinterpret_cast<void*>(&Record<3>), reinterpret_cast<void*>(&Record<4>), reinterpret_cast<void*>(&Record<5>),
    reinterpret_cast<void*>(&Record<6>)};

TEST(VirtualSlots, EachLevelReachesItsSlotOfAForeignLogger) {
  GenericLogger* saved = Log::m_pLogger;
  Log::m_pLogger = nullptr;
  ForeignLogger foreign{kForeignTable, nullptr};
  Log::AddLogger(reinterpret_cast<GenericLogger*>(&foreign));
  g_reached.clear();
  Log::Debug("d");
  Log::Info("i");
  Log::Warn("w");
  Log::Error("e");
  Log::Fatal("f");
  Log::m_pLogger = saved;
  EXPECT_EQ(g_reached, (std::vector<int>{2, 3, 4, 5, 6}));
}

// A virtual member pointer holds 1 + the slot's byte offset in the table.
template <class Member>
int SlotOf(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(std::uintptr_t), "virtual member pointer layout");
  std::uintptr_t words[2];
  std::memcpy(words, &member, sizeof words);
  return static_cast<int>((words[0] - 1) / sizeof(void*));
}

TEST(VirtualSlots, LoggerAndControllerTablesHaveOneDestructorSlot) {
  struct Case {
    const char* name;
    int slot;
    int expected;
  };
  const Case cases[] = {
      {"GenericLogger::Destroy", SlotOf(&GenericLogger::Destroy), 1},
      {"GenericLogger::Debug", SlotOf(&GenericLogger::Debug), 2},
      {"GenericLogger::Info", SlotOf(&GenericLogger::Info), 3},
      {"GenericLogger::Warn", SlotOf(&GenericLogger::Warn), 4},
      {"GenericLogger::Error", SlotOf(&GenericLogger::Error), 5},
      {"GenericLogger::Fatal", SlotOf(&GenericLogger::Fatal), 6},
      {"IVantorController::Destroy", SlotOf(&IVantorController::Destroy), 0},
      {"IVantorController::StartInstallerThread", SlotOf(&IVantorController::StartInstallerThread), 1},
      {"IVantorController::AddThread", SlotOf(&IVantorController::AddThread), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

}  // namespace
