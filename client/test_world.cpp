/*
 * Implements TestWorld, a GameWorld held in memory, and KeptLog. Each order to the world is turned
 * into one text line by Line, streamed with default formatting, e.g. Line("WalkTo", 30, {9.5,
 * -9.5, 9.9}) gives "WalkTo 30 9.5 -9.5 9.9". That line goes to `ops` before the world changes.
 * Car orders go through HasCar and CarDrivenBy, which push text onto `faults` instead of failing,
 * and EndCheck joins those with whatever cars and markers remain. KeptLog swaps its own logger
 * into Log::m_pLogger for as long as it lives and restores the previous one on destruction.
 */
#include "client/test_world.h"

#include <sstream>

namespace orv::client::testing {
namespace {

std::string Line(const std::string& name, std::initializer_list<double> values) {
  std::ostringstream line;
  line << name;
  for (double value : values) line << ' ' << value;
  return line.str();
}

// The handle is printed as a double, so handles print as plain integers like 100.
std::string Line(const std::string& name, Ped ped, Position at) { return Line(name, {double(ped), at.x, at.y, at.z}); }

// Log is called from several threads at once (the layer's facade takes no
// lock): KeptLog::Keep guards the lines.
class KeepingLogger : public GenericLogger {
 public:
  explicit KeepingLogger(KeptLog* kept) : kept_(kept) {}

 private:
  void Log(const char* level, const char* message) override { kept_->Keep(level, message); }
  KeptLog* kept_;
};

}  // namespace

Ped TestWorld::LocalCharacter() { return localPed; }

void TestWorld::SetLocalControl(bool enable) { Record(Line("SetLocalControl", {double(enable)})); }

LocalSample TestWorld::SampleLocalPlayer() { return local; }

protocol::CarPose TestWorld::LocalPose() { return localPose; }

bool TestWorld::FeatureAvailable(const char* feature) { return features.count(feature) != 0; }

bool TestWorld::CharacterExists(Ped ped) { return live.count(ped) != 0; }

Position TestWorld::CharacterPosition(Ped ped) { return positions[ped]; }

bool TestWorld::CharacterOnScreen(Ped ped) { return onScreen.count(ped) != 0; }

bool TestWorld::CharacterInAnyCar(Ped ped) { return inCar.count(ped) != 0; }

bool TestWorld::CharacterInBox(Ped ped, Position low, Position high) {
  Record(Line("CharacterInBox", {double(ped), low.x, low.y, low.z, high.x, high.y, high.z}));
  const Position p = positions[ped];
  return p.x >= low.x && p.x <= high.x && p.y >= low.y && p.y <= high.y && p.z >= low.z && p.z <= high.z;
}

void TestWorld::RequestModel(std::uint32_t model) {
  std::ostringstream line;
  line << "RequestModel 0x" << std::hex << model;
  Record(line.str());
}

bool TestWorld::ModelLoaded(std::uint32_t model) {
  const auto own = loadsAfter.find(model);
  // A reference, so the decrement below persists: in the model's own entry, or in the counter
  // shared by all unlisted models; with a count of 2 the calls answer false, false, then true from
  // then on.
  int& after = own != loadsAfter.end() ? own->second : modelLoadsAfter;
  if (after < 0) return false;
  if (after == 0) return true;
  --after;
  return false;
}

Ped TestWorld::CreateCharacter(Position at) {
  // The handle is taken even when createsCharacters is false, so the next one still advances.
  const Ped ped = nextHandle++;
  Record(Line("CreateCharacter", ped, at));
  if (createsCharacters) {
    live.insert(ped);
    positions[ped] = at;
  }
  return ped;
}

void TestWorld::MarkOnMap(Ped ped) { Record(Line("MarkOnMap", {double(ped)})); }

void TestWorld::DeleteCharacter(Ped* ped) {
  Record(Line("DeleteCharacter", {double(*ped)}));
  // Keeps the caller's handle variable (left unchanged here), so a test can check which variable
  // the logic passed.
  lastDeleted = ped;
  // Deleting a driver is a fault; the car is left empty, so a later DeleteCar of it records no
  // second fault.
  if (const Car car = CarDrivenBy(*ped)) {
    faults.push_back(Line("DeleteCharacter of the driver of car", {double(car)}));
    cars[car].driver = 0;
    inCar.erase(*ped);
  }
  live.erase(*ped);
}

void TestWorld::PlaceCharacter(Ped ped, Position at) {
  Record(Line("PlaceCharacter", ped, at));
  positions[ped] = at;
  // A driver moved by hand takes its car along, matching PlaceCar moving the driver.
  if (const Car car = CarDrivenBy(ped)) cars[car].at = at;
}

void TestWorld::WalkTo(Ped ped, Position at) { Record(Line("WalkTo", ped, at)); }

Car TestWorld::CarOf(Ped) { return carOfAnyone; }

// A car the game put the character in (not one of the world's cars) is
// driven as it is; one of the world's must have this driver.
void TestWorld::DriveTo(Ped ped, Car car, Position at, float speed) {
  Record(Line("DriveTo", {double(ped), double(car), at.x, at.y, at.z, speed}));
  // A handle not among the world's cars, such as carOfAnyone, is driven without a check.
  const auto it = cars.find(car);
  if (it != cars.end() && it->second.driver != ped) {
    faults.push_back(Line("DriveTo by another than the driver", {double(ped), double(car)}));
  }
}

Car TestWorld::CreateCar(std::uint32_t model, Position at) {
  const Car car = nextCar++;
  std::ostringstream line;
  // std::dec is restored after the model so the coordinates print in decimal.
  line << Line("CreateCar", {double(car)}) << " 0x" << std::hex << model << std::dec << ' ' << at.x << ' ' << at.y
       << ' ' << at.z;
  Record(line.str());
  if (createsCars) cars[car] = TestCar{model, at, 0, 0};
  return car;
}

bool TestWorld::CarExists(Car car) { return cars.count(car) != 0; }

void TestWorld::WarpIntoCar(Ped ped, Car car) {
  Record(Line("WarpIntoCar", {double(ped), double(car)}));
  if (!HasCar("WarpIntoCar", car)) return;
  if (live.count(ped) == 0) return faults.push_back(Line("WarpIntoCar of no character", {double(ped)}));
  TestCar& entered = cars[car];
  if (entered.driver != 0 && entered.driver != ped) {
    return faults.push_back(Line("WarpIntoCar of a second driver", {double(ped), double(car)}));
  }
  // A character already driving another car leaves it empty, so no car keeps a driver who has
  // moved on.
  if (const Car other = CarDrivenBy(ped); other != 0 && other != car) cars[other].driver = 0;
  entered.driver = ped;
  inCar.insert(ped);
  // The character takes the car's place, so CharacterPosition follows the car it entered.
  positions[ped] = entered.at;
}

bool TestWorld::CharacterInCar(Ped ped, Car car) {
  const auto it = cars.find(car);
  // Handle 0 is refused because an empty car's driver is 0 too.
  return ped != 0 && it != cars.end() && it->second.driver == ped;
}

void TestWorld::LeaveCar(Ped ped, Car car) {
  Record(Line("LeaveCar", {double(ped), double(car)}));
  if (!HasCar("LeaveCar", car)) return;
  if (cars[car].driver != ped) return faults.push_back(Line("LeaveCar by one not in it", {double(ped), double(car)}));
  cars[car].driver = 0;
  inCar.erase(ped);
}

// A car deleted under its driver is a fault, as in the game; the driver
// stays, on foot.
void TestWorld::DeleteCar(Car* car) {
  Record(Line("DeleteCar", {double(*car)}));
  if (!HasCar("DeleteCar", *car)) return;
  const Ped driver = cars[*car].driver;
  // A driver already deleted, or no driver, is no fault; erasing 0 from inCar changes nothing.
  if (driver != 0 && live.count(driver) != 0) {
    faults.push_back(Line("DeleteCar under its driver", {double(*car), double(driver)}));
  }
  inCar.erase(driver);
  cars.erase(*car);
  *car = 0;
}

void TestWorld::SetCarHeading(Car car, float degrees) {
  Record(Line("SetCarHeading", {double(car), degrees}));
  if (HasCar("SetCarHeading", car)) cars[car].heading = degrees;
}

void TestWorld::PlaceCar(Car car, Position at) {
  Record(Line("PlaceCar", car, at));
  if (!HasCar("PlaceCar", car)) return;
  cars[car].at = at;
  // Moving a car moves its driver too, so their positions stay the same.
  if (const Ped driver = cars[car].driver) positions[driver] = at;
}

bool TestWorld::HasCar(const std::string& order, Car car) {
  if (cars.count(car) != 0) return true;
  faults.push_back(Line(order + " of no car", {double(car)}));
  return false;
}

Car TestWorld::CarDrivenBy(Ped ped) const {
  for (const auto& [car, state] : cars) {
    // Without the check for 0, asking about ped 0 would return any empty car; with several matches
    // the lowest handle wins.
    if (ped != 0 && state.driver == ped) return car;
  }
  return 0;
}

std::string TestWorld::EndCheck() const {
  std::vector<std::string> problems = faults;
  for (const auto& [car, state] : cars) problems.push_back(Line("car left in the world", {double(car)}));
  for (const auto& [blip, marker] : markers) problems.push_back(Line("marker left in the world", {double(blip)}));
  std::string joined;
  // Joins the problems with "; " between them and nothing after the last, so an empty result means
  // no faults and nothing left.
  for (const auto& problem : problems) joined += (joined.empty() ? "" : "; ") + problem;
  return joined;
}

void TestWorld::ToggleDuck(Ped ped, bool ducking) { Record(Line("ToggleDuck", {double(ped), double(ducking)})); }

void TestWorld::Jump(Ped ped) { Record(Line("Jump", {double(ped)})); }

void TestWorld::SetCharacterHeading(Ped ped, float degrees) {
  Record(Line("SetCharacterHeading", {double(ped), degrees}));
  // The local character counts even when it is not among `live`, since tests seldom Place it.
  if (ped != localPed && live.count(ped) == 0) {
    return faults.push_back(Line("SetCharacterHeading of no character", {double(ped)}));
  }
  headings[ped] = degrees;
}

Blip TestWorld::AddPlaceMarker(Position at) {
  const Blip blip = nextMarker++;
  Record(Line("AddPlaceMarker", blip, at));
  // A new marker starts with colour 0; EndCheck names it until RemoveMarker takes it away.
  markers[blip] = TestMarker{at, 0};
  return blip;
}

void TestWorld::SetMarkerColour(Blip blip, int colour) {
  Record(Line("SetMarkerColour", {double(blip), double(colour)}));
  if (markers.count(blip) == 0) return faults.push_back(Line("SetMarkerColour of no marker", {double(blip)}));
  markers[blip].colour = colour;
}

void TestWorld::RemoveMarker(Blip blip) {
  Record(Line("RemoveMarker", {double(blip)}));
  // erase returns the number removed, so 0 means no such marker.
  if (markers.erase(blip) == 0) faults.push_back(Line("RemoveMarker of no marker", {double(blip)}));
}

void TestWorld::SetWorldForMultiplayer() { Record("SetWorldForMultiplayer"); }

// The pointer aims into missingNative and lasts only until that string changes.
const char* TestWorld::FirstMissingNative() { return missingNative.empty() ? nullptr : missingNative.c_str(); }

void TestWorld::SetTextScale(float xScale, float yScale) {
  scale_[0] = xScale;
  scale_[1] = yScale;
}

void TestWorld::SetTextColour(Colour colour) { colour_ = colour; }

void TestWorld::DrawText(float x, float y, const char* text) {
  drawn.push_back({x, y, scale_[0], scale_[1], colour_, centre_, text});
  // The scale stays set for later texts; colour and centring are reset, so DrawnText shows {0, 0,
  // 0, 0} and false unless they were set again.
  colour_ = Colour{};  // a colour and the centring count for the next text only
  centre_ = false;
}

void TestWorld::SetTextCentre(bool centre) { centre_ = centre; }

void TestWorld::PrintNow(const char* text) { printed.emplace_back(text); }

// Sets up the world without recording, so `ops` holds only what the logic did.
Ped TestWorld::Place(Ped ped, Position at) {
  live.insert(ped);
  positions[ped] = at;
  return ped;
}

std::vector<std::string> TestWorld::Ops(const std::string& name) const {
  std::vector<std::string> found;
  for (const auto& line : ops) {
    // The name must be followed by a space or end the line, so "Place" does not match "PlaceCar
    // 900 1 2 3".
    if (line.compare(0, name.size(), name) == 0 && (line.size() == name.size() || line[name.size()] == ' ')) {
      found.push_back(line);
    }
  }
  return found;
}

// Faults, lastDeleted and the world itself are kept, so EndCheck still sees them.
void TestWorld::ClearRecord() {
  ops.clear();
  drawn.clear();
  printed.clear();
}

// saved_ is declared before logger_, so the old logger is read before this one replaces it;
// KeptLogs must be destroyed in reverse order of creation, or an older one's logger gets put back.
KeptLog::KeptLog() : saved_(Log::m_pLogger), logger_(std::make_unique<KeepingLogger>(this)) {
  Log::m_pLogger = logger_.get();
}

KeptLog::~KeptLog() { Log::m_pLogger = saved_; }

int KeptLog::Count(const std::string& level, const std::string& text) const {
  int n = 0;
  // Counts on a copy taken under the lock, so writers are held up only for the copy; a bool adds 0
  // or 1.
  for (const auto& [l, t] : Lines()) n += l == level && (text.empty() || t == text);
  return n;
}

std::vector<LogLine> KeptLog::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

void KeptLog::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
}

void KeptLog::Keep(const char* level, const char* message) {
  std::lock_guard<std::mutex> hold(lock_);
  // Level and message are copied into strings under the lock, so the caller's buffers need not
  // outlive the call.
  lines_.emplace_back(level, message);
}

}  // namespace orv::client::testing
