// Test support: a GameWorld held in memory, for the client's logic without
// the game or its stand-in. It keeps a small world of characters (which exist,
// are on screen, sit in a car, where they stand), answers the local player
// from fields the test sets, and records what the logic did: every order to
// the game (and the box asked about) as one line ("WalkTo 30 9.5 -9.5 9.9",
// numbers as %g, a model in hex), the texts drawn with the scale and colour
// they took, and the status lines printed; questions are answered from the
// world and not recorded. KeptLog keeps the log lines written meanwhile.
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
  std::string text;
};

class TestWorld final : public GameWorld {
 public:
  Ped LocalCharacter() override;
  void SetLocalControl(bool enable) override;
  LocalSample SampleLocalPlayer() override;

  bool CharacterExists(Ped ped) override;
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
  std::int32_t CarOf(Ped ped) override;
  void DriveTo(Ped ped, std::int32_t car, Position at, float speed) override;
  void ToggleDuck(Ped ped, bool ducking) override;
  void Jump(Ped ped) override;

  void SetWorldForMultiplayer() override;
  const char* FirstMissingNative() override;

  void SetTextScale(float xScale, float yScale) override;
  void SetTextColour(Colour colour) override;
  void DrawText(float x, float y, const char* text) override;
  void PrintNow(const char* text) override;

  // A live character standing at `at`.
  Ped Place(Ped ped, Position at = {});
  // The recorded operations named `name`, each as its line.
  std::vector<std::string> Ops(const std::string& name) const;
  std::size_t Count(const std::string& name) const { return Ops(name).size(); }
  // Forgets what was recorded (operations, texts, prints), not the world.
  void ClearRecord();

  // The world.
  std::set<Ped> live, onScreen, inCar;
  std::map<Ped, Position> positions;
  Ped nextHandle = 100;
  Ped localPed = 7;
  LocalSample local;  // what SampleLocalPlayer answers
  // ModelLoaded answers false this many times first; negative: never loads.
  int modelLoadsAfter = 0;
  bool createsCharacters = true;  // false: CreateCharacter hands out a handle that does not exist
  std::string missingNative;      // what FirstMissingNative names; empty: nothing
  std::int32_t carOfAnyone = 77;  // what CarOf answers

  // The record.
  std::vector<std::string> ops;
  std::vector<DrawnText> drawn;
  std::vector<std::string> printed;
  Ped* lastDeleted = nullptr;  // the handle variable the last DeleteCharacter was given

 private:
  void Record(const std::string& line) { ops.push_back(line); }
  float scale_[2] = {};
  Colour colour_;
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
