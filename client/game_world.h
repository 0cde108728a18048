// The game as the client's logic sees it: the local player, the characters
// of the other players, the world switches and the texts drawn over the game
// picture. The plug-in's NativeWorld answers through the game's natives; the
// tests answer with an in-memory world (client/test_world.h), so the remote
// players, the joins, the HUD, the chat box and the script loop are tested
// without the game or its stand-in.
//
// Threading: the game's main thread (the script fiber) only, as the natives
// under it. Failures: what the game cannot do is skipped and answers 0 or
// false (no character, not on screen, model not loaded); FirstMissingNative
// names the first thing the mode cannot do without.
#pragma once

#include <cstdint>

#include "client/client_state.h"
#include "protocol/car_pose.h"

namespace orv::client {

// The status line shown when multiplayer mode starts.
constexpr char kStartingText[] = "MultiPlayer starting";

// The character model of every remote player, the one CreateCharacter makes.
constexpr std::uint32_t kRemotePlayerModel = 0x98E29920;

// The model of a remote driver's car when its player's pose (the extension's
// "car" feature) names none, or one that would not load: the game's name hash
// of "admiral", a saloon, as the game's script community documents model
// hashes (assumed: it cannot be checked here).
constexpr std::uint32_t kDefaultCarModel = 0x4B5C5320;

// A game character's handle; 0 is no character.
using Ped = std::int32_t;
// A vehicle's handle; 0 is no vehicle.
using Car = std::int32_t;
// A map marker's handle; 0 is no marker.
using Blip = std::int32_t;

struct Position {
  float x = 0, y = 0, z = 0;
};

// A text colour: red, green, blue, alpha, each 0 to 255.
struct Colour {
  int r = 0, g = 0, b = 0, a = 0;
};

class GameWorld {
 public:
  virtual ~GameWorld() = default;

  // The local player's character, looked up afresh each time.
  virtual Ped LocalCharacter() = 0;
  // Whether the player steers the local character.
  virtual void SetLocalControl(bool enable) = 0;
  // The local character's position, then ducking, on foot and in the air.
  virtual LocalSample SampleLocalPlayer() = 0;
  // The local player's car pose: the model and heading of the car it sits in,
  // or kOnFootModel and the character's heading on foot. Asked only while a
  // server took "car": it costs a few more natives.
  virtual protocol::CarPose LocalPose() = 0;

  // True while the game has every native `feature` needs (client/native_table.h
  // names the features: kCars, ...).
  virtual bool FeatureAvailable(const char* feature) = 0;

  virtual bool CharacterExists(Ped ped) = 0;
  virtual Position CharacterPosition(Ped ped) = 0;
  virtual bool CharacterOnScreen(Ped ped) = 0;
  virtual bool CharacterInAnyCar(Ped ped) = 0;
  // True when the character lies inside the box between the two corners.
  virtual bool CharacterInBox(Ped ped, Position low, Position high) = 0;

  // Loading of the model begins; ModelLoaded says when CreateCharacter may use it.
  virtual void RequestModel(std::uint32_t model) = 0;
  virtual bool ModelLoaded(std::uint32_t model) = 0;
  // A new character of the remote players' model at `at`; its handle, which
  // CharacterExists confirms when the game made it.
  virtual Ped CreateCharacter(Position at) = 0;
  // Gives the character a map marker.
  virtual void MarkOnMap(Ped ped) = 0;
  // Takes the caller's own handle variable, as the game does.
  virtual void DeleteCharacter(Ped* ped) = 0;
  // The character stands at `at` at once.
  virtual void PlaceCharacter(Ped ped, Position at) = 0;
  virtual void WalkTo(Ped ped, Position at) = 0;
  // The vehicle the character uses (0: none).
  virtual Car CarOf(Ped ped) = 0;
  virtual void DriveTo(Ped ped, Car car, Position at, float speed) = 0;
  // Toggles ducking; `ducking` is the state the other player reported.
  virtual void ToggleDuck(Ped ped, bool ducking) = 0;
  virtual void Jump(Ped ped) = 0;
  // The way the character faces: degrees, as the game counts them (feature
  // kHeadings).
  virtual void SetCharacterHeading(Ped ped, float degrees) = 0;

  // The cars (feature kCars). A new car of `model`, loaded (ModelLoaded), at
  // `at`; its handle, which CarExists confirms when the game made it.
  virtual Car CreateCar(std::uint32_t model, Position at) = 0;
  virtual bool CarExists(Car car) = 0;
  // The character sits in the car as its driver at once.
  virtual void WarpIntoCar(Ped ped, Car car) = 0;
  virtual bool CharacterInCar(Ped ped, Car car) = 0;
  // The character gets out of the car.
  virtual void LeaveCar(Ped ped, Car car) = 0;
  // Takes the caller's own handle variable, as the game does.
  virtual void DeleteCar(Car* car) = 0;
  // The way the car faces: degrees, as the game counts them.
  virtual void SetCarHeading(Car car, float degrees) = 0;
  // The car stands at `at` at once, with whoever sits in it.
  virtual void PlaceCar(Car car, Position at) = 0;

  // Map markers at places (feature kMapMarkers): a new one at `at` and its
  // handle (0: none was made); its colour, one of the game's marker colours;
  // its removal (a handle that names no marker is the caller's fault).
  virtual Blip AddPlaceMarker(Position at) = 0;
  virtual void SetMarkerColour(Blip blip, int colour) = 0;
  virtual void RemoveMarker(Blip blip) = 0;

  // Random trains, boats and planes, pickup arrows, emergency services and
  // resprays off, the areas without characters lifted.
  virtual void SetWorldForMultiplayer() = 0;
  // The first thing multiplayer mode cannot do without that the game lacks,
  // or null when it has them all. The game's world also names in its log each
  // native it found and each it lacks, and which features are off for it.
  virtual const char* FirstMissingNative() = 0;

  // A text drawn this frame takes the scale set before it and the colour set
  // just before it.
  virtual void SetTextScale(float xScale, float yScale) = 0;
  virtual void SetTextColour(Colour colour) = 0;
  virtual void DrawText(float x, float y, const char* text) = 0;
  // The next text drawn is centred on its x (feature kCentredTexts); like
  // the scale, it holds for that one text.
  virtual void SetTextCentre(bool centre) = 0;
  // A status line shown at once, for a few seconds.
  virtual void PrintNow(const char* text) = 0;
};

}  // namespace orv::client
