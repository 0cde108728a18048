// Test support: a GameWorld held in memory, for the client's logic without
// the game or its stand-in. It keeps a small world of characters (which exist,
// are on screen, sit in a car, where they stand), answers the local player
// from fields the test sets, and records what the logic did: every order to
// the game (and the box asked about) as one line ("WalkTo 30 9.5 -9.5 9.9",
// numbers as %g, a model in hex), the texts drawn with the scale and colour
// they took, and the status lines printed; questions are answered from the
// world and not recorded. Its cars are strict: an order about a car or a
// character the world does not have, a second driver, a driver deleted before
// its car, is a fault, and EndCheck (which every test that makes cars calls
// at its end) names the faults and every car left in the world. KeptLog keeps
// the log lines written meanwhile.
//
// Threading: TestWorld is for the test's thread only, as the script fiber it
// stands for. KeptLog takes lines from any thread (the network threads log
// too) and may be read while they write: it keeps them under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/game_world.h"
#include "vantor/log.h"

namespace orv::client::testing {

// One text drawn, with the scale set before it and the colour set just
// before it ({0, 0, 0, 0} when none was).
struct DrawnText {
  float x = 0, y = 0, xScale = 0, yScale = 0;
  Colour colour;
  bool centre = false;  // SetTextCentre(true) came just before it
  std::string text;
};

// A map marker at a place.
struct TestMarker {
  Position at;
  int colour = 0;
};

// A car of the test world.
struct TestCar {
  std::uint32_t model = 0;
  Position at;
  float heading = 0;
  Ped driver = 0;  // 0: nobody in it
};

class TestWorld final : public GameWorld {
 public:
  Ped LocalCharacter() override;
  void SetLocalControl(bool enable) override;
  LocalSample SampleLocalPlayer() override;
  protocol::CarPose LocalPose() override;

  bool FeatureAvailable(const char* feature) override;

  bool CharacterExists(Ped ped) override;
  Position CharacterPosition(Ped ped) override;
  bool CharacterOnScreen(Ped ped) override;
  bool CharacterInAnyCar(Ped ped) override;
  bool CharacterInBox(Ped ped, Position low, Position high) override;

  void RequestModel(std::uint32_t model) override;
  bool ModelLoaded(std::uint32_t model) override;
  Ped CreateCharacter(Position at) override;
  void MarkOnMap(Ped ped) override;
  void DeleteCharacter(Ped* ped) override;
  void PlaceCharacter(Ped ped, Position at) override;
  void WalkTo(Ped ped, Position at) override;
  Car CarOf(Ped ped) override;
  void DriveTo(Ped ped, Car car, Position at, float speed) override;
  void ToggleDuck(Ped ped, bool ducking) override;
  void Jump(Ped ped) override;
  void SetCharacterHeading(Ped ped, float degrees) override;

  Car CreateCar(std::uint32_t model, Position at) override;
  bool CarExists(Car car) override;
  void WarpIntoCar(Ped ped, Car car) override;
  bool CharacterInCar(Ped ped, Car car) override;
  void LeaveCar(Ped ped, Car car) override;
  void DeleteCar(Car* car) override;
  void SetCarHeading(Car car, float degrees) override;
  void PlaceCar(Car car, Position at) override;

  Blip AddPlaceMarker(Position at) override;
  void SetMarkerColour(Blip blip, int colour) override;
  void RemoveMarker(Blip blip) override;

  void SetWorldForMultiplayer() override;
  const char* FirstMissingNative() override;

  void SetTextScale(float xScale, float yScale) override;
  void SetTextColour(Colour colour) override;
  void DrawText(float x, float y, const char* text) override;
  void SetTextCentre(bool centre) override;
  void PrintNow(const char* text) override;

  // A live character standing at `at`.
  Ped Place(Ped ped, Position at = {});
  // The recorded operations named `name`, each as its line.
  std::vector<std::string> Ops(const std::string& name) const;
  std::size_t Count(const std::string& name) const { return Ops(name).size(); }
  // Forgets what was recorded (operations, texts, prints), not the world.
  void ClearRecord();
  // The faults so far and the cars and map markers still in the world, one
  // "; " apart; empty when the logic did no wrong and left nothing behind.
  std::string EndCheck() const;
  // The car the character sits in (0: none).
  Car CarDrivenBy(Ped ped) const;

  // The world.
  std::set<Ped> live, onScreen, inCar;
  std::map<Ped, Position> positions;
  Ped nextHandle = 100;
  Ped localPed = 7;
  LocalSample local;  // what SampleLocalPlayer answers
  protocol::CarPose localPose;  // what LocalPose answers
  std::map<Ped, float> headings;  // as SetCharacterHeading left them
  // ModelLoaded answers false this many times first; negative: never loads.
  // For any model not in loadsAfter, which counts for its own.
  int modelLoadsAfter = 0;
  std::map<std::uint32_t, int> loadsAfter;
  std::set<std::string> features;  // FeatureAvailable answers true for these only
  std::map<Car, TestCar> cars;
  Car nextCar = 900;
  bool createsCars = true;  // false: CreateCar hands out a handle that does not exist
  bool createsCharacters = true;  // false: CreateCharacter hands out a handle that does not exist
  std::string missingNative;      // what FirstMissingNative names; empty: nothing
  Car carOfAnyone = 77;  // what CarOf answers
  // The map markers at places; a marker order about another handle is a fault.
  std::map<Blip, TestMarker> markers;
  Blip nextMarker = 500;

  // The record.
  std::vector<std::string> ops;
  std::vector<DrawnText> drawn;
  std::vector<std::string> printed;
  Ped* lastDeleted = nullptr;  // the handle variable the last DeleteCharacter was given
  std::vector<std::string> faults;

 private:
  void Record(const std::string& line) { ops.push_back(line); }
  // False, with a fault naming `order`, for a car the world does not have.
  bool HasCar(const std::string& order, Car car);
  float scale_[2] = {};
  Colour colour_;
  bool centre_ = false;
};

using LogLine = std::pair<std::string, std::string>;  // level, message

// The log lines written while it lives, by level and text, from any thread.
class KeptLog {
 public:
  KeptLog();
  ~KeptLog();
  KeptLog(const KeptLog&) = delete;
  KeptLog& operator=(const KeptLog&) = delete;
  // The lines at level `level` whose message is `text` (any message when empty).
  int Count(const std::string& level, const std::string& text = "") const;
  // A copy of the lines kept so far, oldest first.
  std::vector<LogLine> Lines() const;
  // Forgets the lines kept so far.
  void Clear();
  // Keeps one line; the logger it installed calls this.
  void Keep(const char* level, const char* message);

 private:
  mutable std::mutex lock_;
  std::vector<LogLine> lines_;  // under lock_
  GenericLogger* saved_;
  std::unique_ptr<GenericLogger> logger_;
};

}  // namespace orv::client::testing
