// The game world of the plug-in: every question and order of the client's
// logic as the game's natives (client/natives.h), one or a few calls each, in
// the order the game has always seen them.
//
// Threading: the game's main thread (the script fiber) only. Failures: as the
// bindings, a native the game lacks is skipped and answers 0 or false. No
// state: any number of NativeWorld objects see the same game.
#pragma once

#include "client/game_world.h"

namespace orv::client {

class NativeWorld final : public GameWorld {
 public:
  Ped LocalCharacter() override;
  void SetLocalControl(bool enable) override;
  LocalSample SampleLocalPlayer() override;
  protocol::CarPose LocalPose() override;

  // Looks each native of the feature up in the game: ask it seldom (the
  // script loop asks at F1).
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
  // Also logs each native of the table as found or lacking (CheckNatives of
  // client/natives.h): multiplayer mode asks it at every F1.
  const char* FirstMissingNative() override;

  void SetTextScale(float xScale, float yScale) override;
  void SetTextColour(Colour colour) override;
  void DrawText(float x, float y, const char* text) override;
  void SetTextCentre(bool centre) override;
  void PrintNow(const char* text) override;
};

}  // namespace orv::client
