// For tests that play our client plug-in in the stand-in game: the game set
// up with the layer and the client where the client looks for the layer, and
// the questions such a test asks of a frame of the record (the characters,
// the centred text, the map markers at places, what stays on the screen).
//
// The test's build gives ORV_ORVGAME_PATH, ORV_VANTOR_PATH, ORV_CLIENT_PATH
// and ORV_TEST_EMULATOR. Threading: one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gamehost/play_harness.h"

#if !defined(ORV_ORVGAME_PATH) || !defined(ORV_VANTOR_PATH) || !defined(ORV_CLIENT_PATH)
#error "a test of the client in the stand-in game needs the paths of orvgame, the layer and the client"
#endif

namespace gamehost::play {

// A game ends by itself after this many frames (about 100 s), so one that
// outlives a crashed test does not run on.
constexpr const char* kGameFrames = "6000";

// Screen columns (of 0..1) where the client draws its lines.
constexpr double kChatX = 0.02;        // the chat box's lines
constexpr double kChatTitleX = 0.01;   // the chat box's title
constexpr double kListX = 0.895;       // the on-screen list's names
constexpr double kHudX = 0.015;        // the HUD lines a game mode sets

// mp.ini that joins the server at 127.0.0.1:port as `name`.
inline std::string MpIni(std::uint16_t port, const std::string& name) {
  return "Port=" + std::to_string(port) + "\nServerIP=127.0.0.1\nPlayerName=" + name + "\n";
}

// A game with the client that reads `mpIni` (empty: the game has none) and
// plays `script` in real time (16 ms frames) for at most kGameFrames.
inline GameSetup ClientGame(const std::string& mpIni, const std::string& script) {
  GameSetup setup;
  setup.orvgame = ORV_ORVGAME_PATH;
  setup.emulator = ORV_TEST_EMULATOR;
  setup.files = {{ORV_VANTOR_PATH, "runtime/Vantor.so"}, {ORV_CLIENT_PATH, "client/orvclient.so"}};
  setup.plugin = "client/orvclient.so";
  setup.log = "runtime/Vantor.log";
  setup.mpIni = mpIni;
  setup.script = script;
  setup.options = {"--frame-sleep-ms", "16", "--frames", kGameFrames};
  return setup;
}

// The character with this handle in the frame; null when there is none.
inline const nlohmann::json* Char(const Frame& f, int handle) {
  for (const auto& c : f["chars"]) {
    if (c["handle"] == handle) return &c;
  }
  return nullptr;
}

// The player's own character in the frame; null when there is none.
inline const nlohmann::json* Local(const Frame& f) {
  for (const auto& c : f["chars"]) {
    if (c["local"] == true) return &c;
  }
  return nullptr;
}

// The big centred texts of the frame.
inline std::vector<std::string> Centred(const Frame& f) {
  std::vector<std::string> texts;
  for (const auto& t : f["texts"]) {
    if (t.contains("centre") && t["centre"] == true) texts.push_back(t["text"].get<std::string>());
  }
  return texts;
}

// The frame's map markers at places (not on characters).
inline std::vector<nlohmann::json> PlaceMarkers(const Frame& f) {
  std::vector<nlohmann::json> markers;
  for (const auto& b : f["blips"]) {
    if (b["char"] == 0) markers.push_back(b);
  }
  return markers;
}

// Nothing a game mode put on the player's screen is left: no marker at a
// place, the control the player's, no centred text, no HUD line.
inline bool NothingOfTheScreenStays(const Frame& f) {
  return PlaceMarkers(f).empty() && f["player"]["control"] == true && Centred(f).empty() && TextsAt(f, kHudX).empty();
}

// No frame names a fault the stand-in found in what the client did.
inline void ExpectNoFaults(const std::vector<Frame>& frames) {
  for (const Frame& f : frames) {
    EXPECT_FALSE(f.contains("faults")) << "frame " << f["frame"] << ": " << f["faults"];
  }
}

}  // namespace gamehost::play
