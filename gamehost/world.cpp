#include "gamehost/world.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gamehost/game_host.h"
#include "gamehost/world_natives.h"

namespace gamehost {
namespace {

std::atomic<World*> g_pCurrentWorld{nullptr};

constexpr float kMsPerSecond = 1000.0f;
constexpr float kFullTurnDegrees = 360.0f;
constexpr float kRadiansToDegrees = 57.29577951308232f;

float Distance(const Vec3& a, const Vec3& b) {
  const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Distance covered in ms at a speed: 50 ms walking at 4 units/s gives 4 * 50 / 1000 = 0.2 units.
float UnitsIn(std::uint32_t ms, float unitsPerSecond) { return unitsPerSecond * static_cast<float>(ms) / kMsPerSecond; }

// Folds any angle into [0, 360): -90 gives 270 and 725 gives 5. A NaN or infinite angle becomes 0,
// since fmod would yield NaN.
float NormalHeading(float degrees) {
  if (!std::isfinite(degrees)) return 0;
  const float h = std::fmod(degrees, kFullTurnDegrees);
  return h < 0 ? h + kFullTurnDegrees : h;
}

// The heading of a step in the ground plane; 0 north (+y), 90 west (-x).
float HeadingOf(float dx, float dy) { return NormalHeading(std::atan2(-dx, dy) * kRadiansToDegrees); }

}  // namespace

const World::TextStyle World::kDefaultStyle = {0.48f, 1.0f, 255, 255, 255, 255, false};

World::World(GameHost& host, const WorldOptions& options) : m_Host(host), m_Options(options) {
  World* none = nullptr;
  // Only the World that swaps the pointer from null goes on. A second one aborts before touching
  // any state, so the first keeps its natives.
  if (!g_pCurrentWorld.compare_exchange_strong(none, this)) {
    std::fputs("gamehost: only one World may exist at a time\n", stderr);
    std::abort();
  }
  // Made before anything else, so the local character takes handle 1 from the counter that starts
  // at 1.
  Character local;
  local.handle = m_nLocal = NextHandle();
  local.local = true;
  local.model = kPlayerModel;
  local.pos = options.start;
  m_Characters[local.handle] = local;
  RegisterWorldNatives(m_Host, options.missingNatives);
}

World::~World() {
  UnregisterWorldNatives(m_Host);
  g_pCurrentWorld = nullptr;
}

World* World::Current() { return g_pCurrentWorld.load(); }

void World::EndRun() {
  // While the game's trigger scripts still run, caller-made cars are live state and nothing is
  // faulted here.
  if (!m_Host.TriggerScriptsRunning()) FaultLeftCars("at the end of the run");
}

void World::ScriptsEnded() { FaultLeftCars("when the scripts ended"); }

// leftNoted keeps each car to one fault even when ScriptsEnded and then EndRun both run. Cars from
// EnterNewVehicle have byCaller false and are never named. Only blips at a place (character 0) are
// reported.
void World::FaultLeftCars(const char* when) {
  for (auto& [handle, v] : m_Vehicles) {
    if (!v.byCaller || v.leftNoted) continue;
    v.leftNoted = true;
    Fault("car " + std::to_string(handle) + " left in the world " + when);
  }
  for (const auto& [handle, b] : m_Blips) {
    if (b.character == 0) Fault("blip " + std::to_string(handle) + " left in the world at the end of the run");
  }
}

void World::BeginFrame() {
  // Only the record of each frame is cleared; characters, vehicles, blips, switches and the
  // pending text style carry over.
  m_Texts.clear();
  m_Prints.clear();
  m_Faults.clear();
  m_Notices.clear();
}

void World::Step(std::uint32_t ms) {
  for (auto& [handle, c] : m_Characters) {
    // Counts air time down without wrapping the unsigned value: 30 ms left and a 50 ms step gives
    // 0.
    c.airMsLeft = c.airMsLeft > ms ? c.airMsLeft - ms : 0;
    // A task runs only in the state it needs, a walk on foot and a drive in a vehicle. Any other
    // mix, such as a walker warped into a car, drops the task, and reaching the target ends it.
    if (c.task == Character::Task::Walk && c.vehicle == 0) {
      if (MoveTowards(c, c.target, UnitsIn(ms, kWalkUnitsPerSecond))) c.task = Character::Task::None;
    } else if (c.task == Character::Task::Drive && c.vehicle != 0) {
      if (MoveTowards(c, c.target, UnitsIn(ms, kDriveUnitsPerSecond))) c.task = Character::Task::None;
    } else {
      c.task = Character::Task::None;
    }
  }
  // Reset on every step, so SteeredLastStep reports only this step.
  m_bSteeredLastStep = false;
  Character* local = FindCharacter(m_nLocal);
  // Without control the target is kept and m_bSteering stays set, so steering resumes when control
  // returns. It clears once MoveTowards arrives.
  if (m_bSteering && m_bControl && local != nullptr) {
    const float speed = local->vehicle != 0 ? kDriveUnitsPerSecond : kWalkUnitsPerSecond;
    m_bSteering = !MoveTowards(*local, m_SteerTarget, UnitsIn(ms, speed));
    m_bSteeredLastStep = true;
  }
  // Each Step counts every requested model up, stopping at kModelLoadSteps: a model requested
  // before three Steps reports loaded after the third.
  for (auto& [model, steps] : m_ModelSteps) {
    if (steps < kModelLoadSteps) ++steps;
  }
}

void World::SteerLocal(const Vec3& target) {
  m_SteerTarget = target;
  m_bSteering = true;
}

// Moves at most units along the straight 3D line and returns whether it arrived. From (0,0,0)
// towards (10,0,0) with 4 units, part is 0.4, so it ends at (4,0,0) facing 270 (east) and returns
// false.
bool World::MoveTowards(Character& c, const Vec3& target, float units) {
  const float left = Distance(c.pos, target);
  // Only ground-plane movement turns it: a purely vertical step, or a target already reached,
  // keeps the old heading instead of atan2(0, 0) turning it north.
  if (target.x != c.pos.x || target.y != c.pos.y) c.heading = HeadingOf(target.x - c.pos.x, target.y - c.pos.y);
  // Within reach it snaps exactly onto the target, so the next call finds it there.
  if (left <= units) {
    c.pos = target;
  } else {
    const float part = units / left;
    c.pos.x += (target.x - c.pos.x) * part;
    c.pos.y += (target.y - c.pos.y) * part;
    c.pos.z += (target.z - c.pos.z) * part;
  }
  Carry(c);
  return left <= units;
}

void World::Carry(Character& c) {
  auto it = m_Vehicles.find(c.vehicle);
  if (it == m_Vehicles.end()) return;
  it->second.pos = c.pos;
  it->second.heading = c.heading;
}

Character* World::DriverOf(const Vehicle& v) {
  Character* driver = FindCharacter(v.driver);
  // Both sides must agree: the car's driver handle must name a live character who in turn sits in
  // this car.
  return driver != nullptr && driver->vehicle == v.handle ? driver : nullptr;
}

// emplace leaves an existing count alone, so a repeated request does not restart the load.
void World::RequestModel(std::uint32_t model) { m_ModelSteps.emplace(model, 0); }

bool World::ModelLoaded(std::uint32_t model) const {
  auto it = m_ModelSteps.find(model);
  return it != m_ModelSteps.end() && it->second >= kModelLoadSteps;
}

int World::CreateCharacter(std::uint32_t model, const Vec3& pos) {
  if (!ModelLoaded(model)) return 0;
  Character c;
  c.handle = NextHandle();
  c.model = model;
  c.pos = pos;
  m_Characters[c.handle] = c;
  return c.handle;
}

bool World::DeleteCharacter(int handle) {
  auto it = m_Characters.find(handle);
  if (it == m_Characters.end()) return false;
  // Leaves its car first, so the car no longer names a driver that is about to be erased.
  ExitVehicle(it->second);
  m_Characters.erase(it);
  // Its markers go with it.
  for (auto b = m_Blips.begin(); b != m_Blips.end();) b = b->second.character == handle ? m_Blips.erase(b) : ++b;
  return true;
}

Character* World::FindCharacter(int handle) {
  auto it = m_Characters.find(handle);
  return it == m_Characters.end() ? nullptr : &it->second;
}

const Character* World::FindCharacter(int handle) const {
  auto it = m_Characters.find(handle);
  return it == m_Characters.end() ? nullptr : &it->second;
}

bool World::OnScreen(const Character& c) const {
  const Character* local = FindCharacter(m_nLocal);
  // A 3D distance test from the local character: with the default 60, a character 59 units away
  // counts. False when the local character is gone.
  return local != nullptr && Distance(local->pos, c.pos) <= m_Options.onScreenDistance;
}

void World::Place(Character& c, const Vec3& pos) {
  c.pos = pos;
  // Ending the task stops Step from pulling it back towards an old target.
  c.task = Character::Task::None;
  Carry(c);
}

void World::SetHeading(Character& c, float degrees) {
  c.heading = NormalHeading(degrees);
  Carry(c);
}

void World::Walk(Character& c, const Vec3& target) {
  c.task = Character::Task::Walk;
  c.target = target;
}

void World::Drive(Character& c, const Vec3& target) {
  if (c.vehicle == 0) return;
  c.task = Character::Task::Drive;
  c.target = target;
}

void World::SetDucking(Character& c, bool ducking) {
  if (c.vehicle == 0) c.ducking = ducking;
}

void World::Jump(Character& c) {
  // Ignored in a vehicle or while still in the air, so repeating a jump cannot stretch it.
  if (c.vehicle == 0 && !c.InAir()) c.airMsLeft = kJumpAirMs;
}

bool World::EnterNewVehicle(Character& c, std::uint32_t model) {
  // The new car starts at the character's place and heading, with byCaller false, so it is never
  // reported as left behind.
  if (c.vehicle != 0) return false;
  Vehicle v;
  v.handle = NextHandle();
  v.model = model;
  v.pos = c.pos;
  v.heading = c.heading;
  m_Vehicles[v.handle] = v;
  return WarpIntoCar(c, v.handle);
}

int World::CreateCar(std::uint32_t model, const Vec3& pos) {
  if (!ModelLoaded(model)) return 0;
  Vehicle v;
  v.handle = NextHandle();
  v.model = model;
  v.pos = pos;
  v.byCaller = true;
  m_Vehicles[v.handle] = v;
  return v.handle;
}

bool World::DeleteCar(int handle) {
  auto it = m_Vehicles.find(handle);
  if (it == m_Vehicles.end()) return false;
  // The driver gets out first, so no character keeps the erased car's handle.
  if (Character* driver = DriverOf(it->second)) {
    Fault("car " + std::to_string(handle) + " deleted under its driver, character " + std::to_string(driver->handle));
    ExitVehicle(*driver);
  }
  m_Vehicles.erase(handle);
  return true;
}

Vehicle* World::FindCar(int handle) {
  auto it = m_Vehicles.find(handle);
  return it == m_Vehicles.end() ? nullptr : &it->second;
}

const Vehicle* World::FindCar(int handle) const {
  auto it = m_Vehicles.find(handle);
  return it == m_Vehicles.end() ? nullptr : &it->second;
}

bool World::WarpIntoCar(Character& c, int car) {
  Vehicle* v = FindCar(car);
  if (v == nullptr) return false;
  if (c.vehicle == car) return true;
  // Order matters: it leaves its own car, the current driver of this one gets out, then it takes
  // the wheel. Each car then names at most one driver.
  ExitVehicle(c);
  if (Character* before = DriverOf(*v)) ExitVehicle(*before);
  v->driver = c.handle;
  c.vehicle = car;
  c.pos = v->pos;
  c.heading = v->heading;
  c.ducking = false;
  c.task = Character::Task::None;
  return true;
}

void World::PlaceCar(Vehicle& v, const Vec3& pos) {
  v.pos = pos;
  // Place also ends the driver's task and carries the car, which lands on the same point.
  if (Character* driver = DriverOf(v)) Place(*driver, pos);
}

void World::SetCarHeading(Vehicle& v, float degrees) {
  v.heading = NormalHeading(degrees);
  if (Character* driver = DriverOf(v)) driver->heading = v.heading;
}

bool World::ExitVehicle(Character& c) {
  auto it = m_Vehicles.find(c.vehicle);
  // On foot there is nothing to leave, so the result is false. The car stays put; only a drive
  // task ends, and a walk task survives.
  if (it == m_Vehicles.end()) return false;
  it->second.driver = 0;
  c.vehicle = 0;
  if (c.task == Character::Task::Drive) c.task = Character::Task::None;
  return true;
}

int World::AddBlip(int character) {
  Character* c = FindCharacter(character);
  if (c == nullptr) return 0;
  Blip b;
  b.handle = NextHandle();
  b.character = character;
  m_Blips[b.handle] = b;
  // Only the newest blip is kept on the character; older ones stay in the blip map until removed
  // or until DeleteCharacter takes them.
  c->blip = b.handle;
  return b.handle;
}

int World::AddPlaceBlip(const Vec3& pos) {
  Blip b;
  b.handle = NextHandle();
  b.pos = pos;
  m_Blips[b.handle] = b;
  return b.handle;
}

bool World::RemoveBlip(int handle) {
  auto it = m_Blips.find(handle);
  if (it == m_Blips.end()) return false;
  // The field is cleared only when it names this blip, so removing an older blip keeps the newest.
  // A blip at a place has character 0, which finds no character.
  if (Character* c = FindCharacter(it->second.character); c != nullptr && c->blip == handle) c->blip = 0;
  m_Blips.erase(it);
  return true;
}

Blip* World::FindBlip(int handle) {
  auto it = m_Blips.find(handle);
  return it == m_Blips.end() ? nullptr : &it->second;
}

void World::SetTextScale(float sx, float sy) {
  m_NextStyle.sx = sx;
  m_NextStyle.sy = sy;
}

void World::SetTextColour(int r, int g, int b, int a) {
  m_NextStyle.r = r;
  m_NextStyle.g = g;
  m_NextStyle.b = b;
  m_NextStyle.a = a;
}

void World::DrawText(float x, float y, const std::string& text) {
  const TextStyle& s = m_NextStyle;
  // The style is read once and then reset, so a scale, colour or centring set before a draw
  // applies to that draw only.
  m_Texts.push_back({x, y, s.sx, s.sy, s.r, s.g, s.b, s.a, s.centre, text});
  m_NextStyle = kDefaultStyle;
}

}  // namespace gamehost
