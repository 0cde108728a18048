// Calls the game routines' entries the way the layer does: inline assembly
// with the game's register conventions, checking the registers the game
// preserves.
#include <gtest/gtest.h>

#include <cstring>

#include "gamehost/game_host.h"
#include "gamehost/game_places.h"
#include "gamehost/host_thread.h"

namespace gamehost {
namespace {

// Values loaded into the registers the entries must keep; Preserved reads them back after the
// call.
constexpr std::uint32_t kSentinelEsi = 0x5E5E5E5E;
constexpr std::uint32_t kSentinelEbx = 0xB0B0B0B0;
constexpr std::uint32_t kSentinelEdi = 0xD1D1D1D1;
constexpr std::uint32_t kTickValue = 777;

struct Preserved {
  std::uint32_t esi, ebx, edi;
};

std::uint32_t CallHashEntry(void* entry, const char* text, Preserved* after) {
  // The text address enters in EAX, since "0"(text) ties the input to the first output; ECX and
  // EDX are outputs only so the compiler expects them changed.
  std::uint32_t result, ecx, edx, esi = kSentinelEsi, ebx = kSentinelEbx, edi = kSentinelEdi;
  asm volatile("call *%[fn]"
               : "=a"(result), "=c"(ecx), "=d"(edx), "+S"(esi), "+b"(ebx), "+D"(edi)
               : "0"(text), [fn] "m"(entry)
               : "memory", "cc");
  *after = {esi, ebx, edi};
  return result;
}

void* CallLookupEntry(void* entry, std::uint32_t hash, Preserved* after) {
  // The hash enters in ESI, which the game expects back unchanged, so ESI is both the input and
  // the value checked afterwards.
  std::uint32_t ecx, edx, esi = hash, ebx = kSentinelEbx, edi = kSentinelEdi;
  void* result;
  asm volatile("call *%[fn]"
               : "=a"(result), "=c"(ecx), "=d"(edx), "+S"(esi), "+b"(ebx), "+D"(edi)
               : [fn] "m"(entry)
               : "memory", "cc");
  *after = {esi, ebx, edi};
  return result;
}

std::uint32_t CallMethodEntry(void* entry, void* thread, Preserved* after) {
  std::uint32_t result, edx, esi = kSentinelEsi, ebx = kSentinelEbx, edi = kSentinelEdi;
  // The thread goes in ECX, as thiscall passes it; "+c" lets the entry change it.
  void* ecx = thread;
  asm volatile("call *%[fn]"
               : "=a"(result), "+c"(ecx), "=d"(edx), "+S"(esi), "+b"(ebx), "+D"(edi)
               : [fn] "m"(entry)
               : "memory", "cc");
  *after = {esi, ebx, edi};
  return result;
}

// The stack pointer is taken before the argument is pushed and after the call:
// equal values mean the routine removed its argument (and kept the register
// holding the first value).
std::uint32_t CallTickEntry(void* entry, void* thread, std::uintptr_t* espBefore, std::uintptr_t* espAfter) {
  // before is early-clobber so it cannot share a register with the entry address, which is read
  // after before is written; kTickValue is the one stack argument.
  std::uint32_t result, edx;
  void* ecx = thread;
  std::uintptr_t before, after;
  asm volatile(
      "mov %%esp, %[before]\n\t"
      "push %[value]\n\t"
      "call *%[fn]\n\t"
      "mov %%esp, %[after]"
      : "=a"(result), "+c"(ecx), "=d"(edx), [before] "=&r"(before), [after] "=r"(after)
      : [value] "i"(kTickValue), [fn] "r"(entry)
      : "memory", "cc");
  *espBefore = before;
  *espAfter = after;
  return result;
}

void ExpectPreserved(const Preserved& after, std::uint32_t esi) {
  EXPECT_EQ(after.esi, esi);
  EXPECT_EQ(after.ebx, kSentinelEbx);
  EXPECT_EQ(after.edi, kSentinelEdi);
}

// Counts CountingNative's calls; a test resets it before use.
std::uint32_t g_nNativeCalls;
void CountingNative(NativeCallContext* context) {
  ++g_nNativeCalls;
  // A distinctive value in result slot 0 shows that this handler ran.
  static_cast<std::uint32_t*>(context->result)[0] = 0xC0FFEE;
}

std::uint32_t CallNative(void* handler) {
  NativeCallContext context;
  // Every byte a handler leaves alone stays 0xAB, and result points at argArea, so argArea[0] is
  // the result slot: a boolean handler writing only the low byte would give 0xABABAB01 instead of
  // 1.
  std::memset(&context, 0xAB, sizeof context);
  context.result = context.argArea;
  context.args = context.argArea;
  context.argCount = 0;
  context.vectorCount = 0;
  reinterpret_cast<NativeHandler>(handler)(&context);
  return context.argArea[0];
}

struct VersionCase {
  GameVersion version;
  // Where the image region lies above the preferred base: 0 or 0x10000 in the cases below.
  std::uint32_t displacement;
};

class EntriesTest : public ::testing::TestWithParam<VersionCase> {
 protected:
  // The host and the place table come from the same version, so each place names one of that
  // host's entries.
  EntriesTest() : m_Host(OptionsFor(GetParam())), m_Places(PlacesOf(GetParam().version)) {}
  static HostOptions OptionsFor(const VersionCase& c) {
    HostOptions o;
    o.version = c.version;
    o.displacement = c.displacement;
    return o;
  }
  // At maps the game address into the region wherever the displacement put it.
  void* Entry(std::uint32_t place) { return m_Host.At(place); }

  GameHost m_Host;
  const VersionPlaces& m_Places;
};

TEST_P(EntriesTest, HashEntryHashesTheTextInEax) {
  Preserved after;
  EXPECT_EQ(CallHashEntry(Entry(m_Places.row->hashString), "CREATE_CHAR", &after), GameHost::Hash("CREATE_CHAR"));
  ExpectPreserved(after, kSentinelEsi);
  // The empty text hashes to 0.
  EXPECT_EQ(CallHashEntry(Entry(m_Places.row->hashString), "", &after), GameHost::Hash(""));
}

TEST_P(EntriesTest, LookupEntryFindsNativesByTheHashInEsiAndKeepsEsi) {
  m_Host.RegisterNative("COUNTED", &CountingNative);
  Preserved after;
  void* found = CallLookupEntry(Entry(m_Places.row->findNative), GameHost::Hash("COUNTED"), &after);
  EXPECT_EQ(found, reinterpret_cast<void*>(&CountingNative));
  ExpectPreserved(after, GameHost::Hash("COUNTED"));

  // An unregistered hash gives null, and ESI is still kept.
  EXPECT_EQ(CallLookupEntry(Entry(m_Places.row->findNative), 0x12345678, &after), nullptr);
  ExpectPreserved(after, 0x12345678u);
}

TEST_P(EntriesTest, TickEntryRunsTheThreadInEcxAndRemovesItsArgument) {
  // Thread 0 runs a script from construction, so its tick steps it once.
  GameTypes::GtaThread* thread = m_Host.OwnThread(0);  // running from the start
  auto* own = reinterpret_cast<HostThread*>(thread);
  const std::uint32_t stepsBefore = own->Steps();
  std::uintptr_t before = 0, after = 1;
  std::uint32_t state = CallTickEntry(Entry(m_Places.row->tickThread), thread, &before, &after);
  EXPECT_EQ(state, GameTypes::ThreadStateRunning);
  EXPECT_EQ(own->Steps(), stepsBefore + 1);
  // Equal values: ret 4 removed the pushed argument.
  EXPECT_EQ(before, after);
}

TEST_P(EntriesTest, ThreadMethodEntryTakesTheThreadInEcxAndCountsCalls) {
  GameTypes::GtaThread* thread = m_Host.OwnThread(1);
  Preserved after;
  // The method entry returns the thread's id.
  EXPECT_EQ(CallMethodEntry(Entry(m_Places.row->threadMethod), thread, &after), thread->m_Context.ThreadId);
  ExpectPreserved(after, kSentinelEsi);
  CallMethodEntry(Entry(m_Places.row->threadMethod), thread, &after);
  // Both calls counted.
  EXPECT_EQ(m_Host.ThreadMethodCalls(), 2);
}

INSTANTIATE_TEST_SUITE_P(Versions, EntriesTest,
                         ::testing::Values(VersionCase{GameVersion::V101, 0}, VersionCase{GameVersion::V102, 0x10000},
                                           VersionCase{GameVersion::V103, 0},
                                           VersionCase{GameVersion::V104, 0x10000}));

TEST(GateNatives, AnswerAsChosenAndCanChangeBetweenPasses) {
  HostOptions o;
  o.gate1 = true;
  o.gate2 = false;
  // The gates answer with the values chosen at construction until SetGateResults changes them.
  o.gate3 = 16;
  GameHost host(o);
  void* lookup = host.At(PlacesOf(GameVersion::V104).row->findNative);
  Preserved after;
  void* gate1 = CallLookupEntry(lookup, kGateNative1, &after);
  void* gate2 = CallLookupEntry(lookup, kGateNative2, &after);
  void* gate3 = CallLookupEntry(lookup, kGateNative3, &after);
  ASSERT_TRUE(gate1 != nullptr && gate2 != nullptr && gate3 != nullptr);
  // Booleans fill the whole slot: the bytes above the lowest one are cleared.
  EXPECT_EQ(CallNative(gate1), 1u);
  EXPECT_EQ(CallNative(gate2), 0u);
  EXPECT_EQ(CallNative(gate3), 16u);
  host.SetGateResults(false, true, 8);
  EXPECT_EQ(CallNative(gate1), 0u);
  EXPECT_EQ(CallNative(gate2), 1u);
  EXPECT_EQ(CallNative(gate3), 8u);
  // Only the three gate hashes count as gate lookups.
  EXPECT_EQ(host.GateLookups(), 3);
}

TEST(GateNatives, AbsentOnesAreNotFoundButTheLookupsCount) {
  HostOptions o;
  o.gateNativesPresent = false;
  GameHost host(o);
  Preserved after;
  for (std::uint32_t hash : {kGateNative1, kGateNative2, kGateNative3})
    EXPECT_EQ(CallLookupEntry(host.At(PlacesOf(GameVersion::V104).row->findNative), hash, &after), nullptr);
  EXPECT_EQ(host.GateLookups(), 3);
  // Any other native's lookup counts among all lookups, not among the gate's.
  CallLookupEntry(host.At(PlacesOf(GameVersion::V104).row->findNative), GameHost::Hash("SOME_NATIVE"), &after);
  EXPECT_EQ(host.GateLookups(), 3);
  EXPECT_EQ(host.NativeLookups(), 4);
}

TEST(Natives, ALaterRegistrationReplacesAndANullOneRemoves) {
  GameHost host{HostOptions{}};
  void* lookup = host.At(PlacesOf(GameVersion::V104).row->findNative);
  Preserved after;
  host.RegisterNative("SOME_NATIVE", &CountingNative);
  g_nNativeCalls = 0;
  // Found by the lower-case name: the hash folds case.
  EXPECT_EQ(CallNative(CallLookupEntry(lookup, GameHost::Hash("some_native"), &after)), 0xC0FFEEu);
  EXPECT_EQ(g_nNativeCalls, 1u);
  // A null handler removes the registration, so the lookup gives null.
  host.RegisterNative("SOME_NATIVE", nullptr);
  EXPECT_EQ(CallLookupEntry(lookup, GameHost::Hash("SOME_NATIVE"), &after), nullptr);
}

}  // namespace
}  // namespace gamehost
