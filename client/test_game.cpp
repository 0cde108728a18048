#include "client/test_game.h"

#include <gtest/gtest.h>

#include <utility>

#include "client/native_table.h"
#include "vantor/game.h"

namespace orv::client::testing {
namespace {

// Set by the constructor and cleared by the destructor; every handler dereferences it, so a native
// called with no FakeGame alive has nothing to forward to.
FakeGame* g_current = nullptr;

constexpr int kNameCount = static_cast<int>(kNativeCount);

// One instantiation per row index, so the host's plain function pointer still tells Handle which
// row was called.
template <int N>
void Handler(NativeCallContext* context) {
  g_current->Handle(N, context);
}

// Every native of the table, each behind a handler of its own.
template <int... N>
void RegisterAll(gamehost::GameHost& host, std::integer_sequence<int, N...>) {
  (host.RegisterNative(kNativeRows[N].name, &Handler<N>), ...);
}

// A call whose slots could not be what the native's row says: another count,
// a boolean beyond its lowest bit, a null address.
void ExpectSlotsFitTheRow(const NativeRow& row, const NativeCallContext& context) {
  // The count comes from the row's argument string, checked before the loop so the loop never
  // reads slots beyond those the caller passed.
  const std::size_t count = ArgumentCount(row);
  if (context.argCount != count) {
    ADD_FAILURE() << row.name << ": " << context.argCount << " arguments, its row has " << count;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t slot = context.argArea[i];
    if (row.args[i] == 'b' && slot > 1) ADD_FAILURE() << row.name << ": argument " << i << " is no boolean: " << slot;
    if (IsAddress(row.args[i]) && slot == 0) ADD_FAILURE() << row.name << ": argument " << i << " is a null address";
  }
}

// The result slot is written as 32 bits, whatever the native returns; booleans go in as 0 or 1.
void SetResult(NativeCallContext& c, std::uint32_t value) { *static_cast<std::uint32_t*>(c.result) = value; }
std::int32_t Arg(const NativeCallContext& c, int i) { return static_cast<std::int32_t>(c.argArea[i]); }

}  // namespace

FakeGame* FakeGame::Current() { return g_current; }

FakeGame::FakeGame() {
  g_current = this;
  host_ = std::make_unique<gamehost::GameHost>(gamehost::HostOptions{});
  // The Game statics are reset before Initialize so that each FakeGame starts from the same state,
  // whatever an earlier one left.
  Game::m_Version = Game::VersionAutoDetect;
  Game::m_pInstance = nullptr;
  Game::Initialize(Game::VersionAutoDetect);
  // Registration comes before InstallWorld, whose On calls only fill the behaviour map that Handle
  // looks up at call time.
  RegisterAll(*host_, std::make_integer_sequence<int, kNameCount>{});
  InstallWorld();
}

FakeGame::~FakeGame() {
  // The host goes first, while g_current still points here, so a handler run during its teardown
  // still finds this FakeGame.
  host_.reset();
  g_current = nullptr;
}

void FakeGame::On(const std::string& name, std::function<void(NativeCallContext&)> behaviour) {
  behaviours_[name] = std::move(behaviour);
}

// The name is registered again with a null handler; its behaviour entry stays in the map but is no
// longer reached through the host.
void FakeGame::Remove(const std::string& name) { host_->RegisterNative(name.c_str(), nullptr); }

void FakeGame::Handle(int index, NativeCallContext* context) {
  const NativeRow& row = kNativeRows[index];
  ExpectSlotsFitTheRow(row, *context);
  NativeCallRecord record;
  record.name = row.name;
  record.args.assign(context->argArea, context->argArea + context->argCount);
  // The caller's text may live on its stack: keep a copy of the last string.
  for (std::size_t i = 0; i < record.args.size() && row.args[i] != '\0'; ++i) {
    if (row.args[i] == 's' && record.args[i] != 0) record.text = PointerIn<const char>(record.args[i]);
  }
  calls.push_back(record);
  auto it = behaviours_.find(record.name);
  // A native without a behaviour is only recorded and leaves its result slot as the caller set it.
  if (it != behaviours_.end() && it->second) it->second(*context);
}

std::vector<NativeCallRecord> FakeGame::CallsOf(const std::string& name) const {
  std::vector<NativeCallRecord> found;
  for (const auto& call : calls) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}

std::vector<std::string> FakeGame::Names() const {
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.name);
  return names;
}

void FakeGame::InstallWorld() {
  FakeWorld& w = world;
  // Each closure holds a reference to a set inside `world`, so a test's later changes to that set
  // are seen by the next call.
  auto test = [](const std::set<std::int32_t>& set) {
    return [&set](NativeCallContext& c) { SetResult(c, set.count(Arg(c, 0)) != 0 ? 1 : 0); };
  };
  On("DOES_CHAR_EXIST", test(w.live));
  On("IS_CHAR_ON_SCREEN", test(w.onScreen));
  On("IS_CHAR_IN_ANY_CAR", test(w.inCar));
  On("HAS_MODEL_LOADED", [&w](NativeCallContext& c) { SetResult(c, w.modelLoaded ? 1 : 0); });
  On("CREATE_CHAR", [&w](NativeCallContext& c) {
    const std::int32_t handle = w.nextHandle++;
    w.live.insert(handle);
    // Slots 2 to 4 carry x, y and z as float bits, and slot 5 the address of the caller's handle;
    // with nextHandle at 100 the first character is 100 and the next 101.
    for (int axis = 0; axis < 3; ++axis) w.position[axis][handle] = AsFloat(c.argArea[2 + axis]);
    *PointerIn<std::int32_t>(c.argArea[5]) = handle;
  });
  On("DELETE_CHAR", [&w](NativeCallContext& c) { w.live.erase(*PointerIn<std::int32_t>(c.argArea[0])); });
  On("SET_CHAR_COORDINATES", [&w](NativeCallContext& c) {
    for (int axis = 0; axis < 3; ++axis) w.position[axis][Arg(c, 0)] = AsFloat(c.argArea[1 + axis]);
  });
  On("IS_CHAR_IN_AREA_3D", [&w](NativeCallContext& c) {
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis) {
      // A character with no position reads 0 on each axis, since operator[] inserts it; slots 1 to
      // 3 are the low corner and 4 to 6 the high, both inclusive.
      const float p = w.position[axis][Arg(c, 0)];
      inside = inside && p >= AsFloat(c.argArea[1 + axis]) && p <= AsFloat(c.argArea[4 + axis]);
    }
    SetResult(c, inside ? 1 : 0);
  });
  On("GET_PLAYER_CHAR", [&w](NativeCallContext& c) { *PointerIn<std::int32_t>(c.argArea[1]) = w.localPed; });
}

}  // namespace orv::client::testing
