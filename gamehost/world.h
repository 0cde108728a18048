// A small game world for the stand-in: the local player and its character,
// characters created from models that load a few frames after they are
// requested, vehicles, blips, the world switches, and the texts and prints
// drawn in the current frame. Its natives (world_natives.cpp) give the
// client plug-in the effects it relies on; this class holds those effects.
//
// Motion runs on the game clock: Step(ms) moves every walking or driving
// character towards its target (walk 4 units/s, drive 16 units/s), ends jumps
// (a jump keeps a character in the air 800 ms) and finishes model loads (3
// steps after the request). The local player's own steering (the script's
// path) moves only while the player has control. Whatever moves faces where it
// goes: headings are the game's degrees, 0 north (+y), 90 west, in [0, 360).
//
// Cars: a driver and its car share one place; the car goes where its driver
// is driven and the driver where its car is put. A car is the caller's to
// delete: deleting one under its driver, using or deleting a deleted one, and
// leaving one a caller made in the world once no script of the game runs any
// more (the game ended its scripts, ScriptsEnded, or the run ends without
// them, EndRun) are faults, as is any use of a handle that names no car. While
// the game's scripts run, a plug-in's cars are its live state (the drivers it
// shows) and the run may end with them: whether they go when they should is
// for its own checks (a driver who left, say).
//
// Blips: one on a character goes with it; one at a place (ADD_BLIP_FOR_COORD)
// is the caller's to remove. Removing a blip that does not exist, or leaving
// one at a place in the world when the run ends, is a fault.
//
// Text state: SET_TEXT_SCALE, SET_TEXT_COLOUR and SET_TEXT_CENTRE apply to the
// next text drawn and then fall back to the defaults, colour 255,255,255,255,
// scale 0.48,1.0, not centred.
//
// Handles: characters, vehicles and blips count from 1 in one sequence, so a
// handle names one thing; 0 is none. The local character is handle 1.
//
// One World exists at a time (Current()). Threading: the game's main thread
// only (natives, frame steps and the record all run there). Misuse by a
// caller (a handle that names nothing) changes nothing and is noted in the
// frame's faults.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gamehost/game_host.h"

namespace gamehost {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

constexpr Vec3 kDefaultStart{880.0f, -590.0f, 14.0f};
constexpr float kWalkUnitsPerSecond = 4.0f;
constexpr float kDriveUnitsPerSecond = 16.0f;
constexpr std::uint32_t kJumpAirMs = 800;
constexpr int kModelLoadSteps = 3;
constexpr float kDefaultOnScreenDistance = 60.0f;
// The model of a car the stand-in's player takes without naming one ("admiral").
constexpr std::uint32_t kDefaultCarModel = 0x4B5C5320;
// The model of the local player's character.
constexpr std::uint32_t kPlayerModel = 0x6F0783F5;

struct WorldOptions {
  int playerId = 0;        // GET_PLAYER_ID
  int playerIndex = 0;     // CONVERT_INT_TO_PLAYERINDEX of that id
  Vec3 start = kDefaultStart;
  float onScreenDistance = kDefaultOnScreenDistance;  // IS_CHAR_ON_SCREEN: within this of the local character
  std::set<std::string> missingNatives;               // natives this game leaves out
};

struct Character {
  enum class Task { None, Walk, Drive };
  int handle = 0;
  bool local = false;
  std::uint32_t model = 0;
  Vec3 pos;
  float heading = 0;  // degrees
  bool ducking = false;
  std::uint32_t airMsLeft = 0;  // in the air while non-zero
  int vehicle = 0;
  int blip = 0;                 // the newest blip on it, or 0
  Task task = Task::None;
  Vec3 target;
  bool InAir() const { return airMsLeft > 0; }
};

struct Vehicle {
  int handle = 0;
  std::uint32_t model = 0;
  Vec3 pos;
  float heading = 0;      // degrees
  int driver = 0;         // the character at the wheel, or 0
  bool byCaller = false;  // made through CREATE_CAR: the caller must delete it before its scripts end
  bool leftNoted = false; // a fault named it as left behind already
};

struct Blip {
  int handle = 0;
  int character = 0;     // the character it marks; 0 for one at a place
  Vec3 pos;              // its place, when it marks no character
  int colour = 0;        // the game's blip colour (CHANGE_BLIP_COLOUR); 0 until set
};

struct TextDraw {
  float x = 0, y = 0, sx = 0, sy = 0;
  int r = 0, g = 0, b = 0, a = 0;
  bool centre = false;  // centred on x (SET_TEXT_CENTRE)
  std::string text;     // the game's bytes
};

struct PrintedText {
  std::string text;
  int ms = 0;
};

class World {
 public:
  // Registers every native of world_natives.cpp with the host, except the
  // missing ones; aborts the program when another World exists.
  World(GameHost& host, const WorldOptions& options);
  ~World();  // unregisters the natives
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  static World* Current();

  // --- the frame --------------------------------------------------------------
  void BeginFrame();  // forgets the last frame's texts, prints, faults and notices
  // The run is over: while no script of the game runs, each car a caller
  // made and left in the world is a fault (once per car); each blip at a
  // place left in the world is a fault.
  void EndRun();
  // The game has just ended its scripts: each car a caller made and left in
  // the world is a fault, since nothing can delete it now (once per car).
  void ScriptsEnded();
  void Step(std::uint32_t ms);    // motion, jumps and model loads over ms of game clock

  // --- the player ------------------------------------------------------------
  const WorldOptions& Options() const { return m_Options; }
  int LocalCharacter() const { return m_nLocal; }
  bool PlayerControl() const { return m_bControl; }
  void SetPlayerControl(bool on) { m_bControl = on; }
  // The script's path: the player steers the local character towards the
  // point (at walking or, in a vehicle, driving speed) while it has control.
  void SteerLocal(const Vec3& target);
  bool Steering() const { return m_bSteering; }
  // True when the player's steering moved the character in the last Step.
  bool SteeredLastStep() const { return m_bSteeredLastStep; }

  // --- characters and vehicles -------------------------------------------------
  void RequestModel(std::uint32_t model);
  bool ModelLoaded(std::uint32_t model) const;
  int CreateCharacter(std::uint32_t model, const Vec3& pos);  // 0 while the model has not loaded
  bool DeleteCharacter(int handle);  // false when it names no character
  Character* FindCharacter(int handle);
  const Character* FindCharacter(int handle) const;
  bool OnScreen(const Character& c) const;
  void Place(Character& c, const Vec3& pos);  // stands there at once (its car with it); its task ends
  void SetHeading(Character& c, float degrees);  // its car turns with it
  void Walk(Character& c, const Vec3& target);
  void Drive(Character& c, const Vec3& target);  // only in a vehicle
  void SetDucking(Character& c, bool ducking);    // not in a vehicle
  void Jump(Character& c);                        // on foot and on the ground
  // A new vehicle where the character stands, with it at the wheel; false when
  // it already sits in one. Getting out leaves the vehicle where it is.
  bool EnterNewVehicle(Character& c, std::uint32_t model = kDefaultCarModel);
  bool ExitVehicle(Character& c);

  // A car a caller makes (CREATE_CAR): 0 while the model has not loaded.
  int CreateCar(std::uint32_t model, const Vec3& pos);
  // False when it names no car. A driver still in it is a fault: it is left
  // standing where the car was.
  bool DeleteCar(int handle);
  Vehicle* FindCar(int handle);
  const Vehicle* FindCar(int handle) const;
  // The character takes the wheel of the car at once, leaving the one it was
  // in; a driver already there gets out. False when it names no car.
  bool WarpIntoCar(Character& c, int car);
  void PlaceCar(Vehicle& v, const Vec3& pos);  // its driver with it; the drive ends
  void SetCarHeading(Vehicle& v, float degrees);  // its driver turns with it
  int AddBlip(int character);  // 0 when it names no character
  int AddPlaceBlip(const Vec3& pos);
  bool RemoveBlip(int handle);  // false when it names no blip
  Blip* FindBlip(int handle);

  // --- texts, prints and switches ---------------------------------------------
  void SetTextScale(float sx, float sy);
  void SetTextColour(int r, int g, int b, int a);
  void SetTextCentre(bool centre) { m_NextStyle.centre = centre; }
  void DrawText(float x, float y, const std::string& text);
  void PrintNow(const std::string& text, int ms) { m_Prints.push_back({text, ms}); }
  void SetSwitch(const std::string& name, bool value) { m_Switches[name] = value; }
  void Fault(const std::string& what) { m_Faults.push_back(what); }
  // A notice the system put up over the game in this frame (the session
  // moves the host's notices here before the record line).
  void AddNotice(const HostNotice& notice) { m_Notices.push_back(notice); }

  // --- what the record shows ----------------------------------------------------
  const std::map<int, Character>& Characters() const { return m_Characters; }
  const std::map<int, Vehicle>& Vehicles() const { return m_Vehicles; }
  const std::map<int, Blip>& Blips() const { return m_Blips; }
  const std::vector<TextDraw>& Texts() const { return m_Texts; }
  const std::vector<PrintedText>& Prints() const { return m_Prints; }
  const std::map<std::string, bool>& Switches() const { return m_Switches; }
  const std::vector<std::string>& Faults() const { return m_Faults; }
  const std::vector<HostNotice>& Notices() const { return m_Notices; }

 private:
  struct TextStyle {
    float sx, sy;
    int r, g, b, a;
    bool centre;
  };
  static const TextStyle kDefaultStyle;

  int NextHandle() { return m_nNextHandle++; }
  bool MoveTowards(Character& c, const Vec3& target, float units);
  void Carry(Character& c);  // its vehicle goes where it goes and faces its way
  void FaultLeftCars(const char* when);  // each caller's car not named yet
  Character* DriverOf(const Vehicle& v);

  GameHost& m_Host;
  WorldOptions m_Options;
  int m_nNextHandle = 1;
  int m_nLocal = 0;
  bool m_bControl = true;
  bool m_bSteering = false;
  bool m_bSteeredLastStep = false;
  Vec3 m_SteerTarget;
  std::map<std::uint32_t, int> m_ModelSteps;  // requested models: steps since the request
  std::map<int, Character> m_Characters;
  std::map<int, Vehicle> m_Vehicles;
  std::map<int, Blip> m_Blips;
  TextStyle m_NextStyle = kDefaultStyle;
  std::vector<TextDraw> m_Texts;
  std::vector<PrintedText> m_Prints;
  std::map<std::string, bool> m_Switches;
  std::vector<std::string> m_Faults;
  std::vector<HostNotice> m_Notices;
};

}  // namespace gamehost
