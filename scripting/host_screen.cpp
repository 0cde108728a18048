// The player methods that act on a player's own screen through the
// extension's "screen" feature (protocol/screen_effect.h): position, freeze,
// big text, HUD lines and map marks. Each answers whether the player's client
// took the feature and the effect went out; big text and HUD lines fall back
// to chat for any other client.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "protocol/car_pose.h"
#include "protocol/extension.h"
#include "protocol/game_text.h"
#include "protocol/screen_effect.h"
#include "scripting/host_internal.h"

namespace orv::scripting {
namespace {

using protocol::ScreenEffect;
using protocol::ScreenVerb;

constexpr int kDefaultAnnounceMs = 3000;  // a big text's time when the mode gives none
constexpr double kFullTurn = protocol::kFullTurnDegrees;

const std::string& ScreenFeature() {
  static const std::string name = protocol::FeatureName(protocol::Feature::kScreen);
  return name;
}

float Coordinate(double value, const std::string& what) {
  const float narrowed = static_cast<float>(value);
  if (!std::isfinite(value) || !std::isfinite(narrowed)) throw std::invalid_argument(what + " must be a finite number");
  return narrowed;
}

// A whole number low..high (a line or a mark's id).
int Whole(double value, int low, int high, const std::string& what) {
  if (!std::isfinite(value) || std::floor(value) != value || value < low || value > high) {
    throw std::invalid_argument(what + " must be a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high));
  }
  return static_cast<int>(value);
}

int HeadingDegrees(double degrees) {
  if (!std::isfinite(degrees)) throw std::invalid_argument("set_position: the heading must be a finite number");
  // Folded first: a float cannot hold every double a script may pass.
  return protocol::WholeHeadingDegrees(static_cast<float>(std::fmod(degrees, kFullTurn)));
}

// A body's text as the game draws it: each character as the game's byte
// (control characters become '?', as in chat), cut to what one message holds
// after `rest` (the body before the text), without the spaces at either end
// the format forbids.
std::string ScreenText(const std::string& utf8, const std::string& rest) {
  std::string text = protocol::GameTextFromOperator(utf8);
  protocol::Message probe;
  protocol::MakeFeatureMessage(protocol::Feature::kScreen, rest + " x", &probe);
  const std::size_t room = protocol::kMaxMessageChars - (probe.length - 1);
  if (text.size() > room) text.resize(room);
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

bool TookScreen(const server::PlayerView& view) {
  return std::find(view.features.begin(), view.features.end(), ScreenFeature()) != view.features.end();
}

void ModeRuntime::BindScreen(sol::table methods) {
  const auto send = [this](const sol::table& self, const ScreenEffect& effect) {
    const int id = PlayerIdOf(self);
    return host_.actions() != nullptr &&
           host_.actions()->SendExtension(id, ScreenFeature(), protocol::ScreenEffectBody(effect));
  };
  methods.set_function("set_position", [send](const sol::table& self, double x, double y, double z,
                                              sol::optional<double> heading) {
    ScreenEffect effect;
    effect.verb = ScreenVerb::kPosition;
    effect.x = Coordinate(x, "set_position: x");
    effect.y = Coordinate(y, "set_position: y");
    effect.z = Coordinate(z, "set_position: z");
    effect.headingDegrees = HeadingDegrees(heading.value_or(0));
    return send(self, effect);
  });
  methods.set_function("freeze", [send](const sol::table& self, bool frozen) {
    ScreenEffect effect;
    effect.verb = ScreenVerb::kFreeze;
    effect.frozen = frozen;
    return send(self, effect);
  });
  methods.set_function("announce", [this, send](const sol::table& self, const std::string& text,
                                                sol::optional<double> ms) {
    const double wanted = ms.value_or(kDefaultAnnounceMs);
    if (!std::isfinite(wanted)) throw std::invalid_argument("announce: the time must be a finite number of ms");
    ScreenEffect effect;
    effect.verb = ScreenVerb::kAnnounce;
    effect.ms = static_cast<int>(std::clamp(std::round(wanted), 1.0, double{protocol::kMaxAnnounceMs}));
    effect.text = ScreenText(text, "announce " + std::to_string(effect.ms));
    if (effect.text.empty()) throw std::invalid_argument("announce: the text is empty");
    if (send(self, effect)) return true;
    if (host_.actions() != nullptr) host_.actions()->SendChat(PlayerIdOf(self), text, "");
    return false;
  });
  methods.set_function("hud", [this, send](const sol::table& self, double line, sol::optional<std::string> text) {
    ScreenEffect effect;
    effect.verb = ScreenVerb::kHud;
    effect.line = Whole(line, 1, protocol::kHudLines, "hud: the line");
    effect.text = ScreenText(text.value_or(""), "hud " + std::to_string(effect.line));
    if (send(self, effect)) return true;
    HudInChat(PlayerIdOf(self), effect.line, text.value_or(""));
    return false;
  });
  methods.set_function("mark", [send](const sol::table& self, double id, double x, double y, double z) {
    ScreenEffect effect;
    effect.verb = ScreenVerb::kMark;
    effect.id = Whole(id, 1, protocol::kMapMarks, "mark: the id");
    effect.x = Coordinate(x, "mark: x");
    effect.y = Coordinate(y, "mark: y");
    effect.z = Coordinate(z, "mark: z");
    return send(self, effect);
  });
  methods.set_function("unmark", [send](const sol::table& self, double id) {
    ScreenEffect effect;
    effect.verb = ScreenVerb::kUnmark;
    effect.id = Whole(id, 1, protocol::kMapMarks, "unmark: the id");
    return send(self, effect);
  });
}

// A cleared line says nothing, but the line's next text is said again.
void ModeRuntime::HudInChat(int id, int line, const std::string& text) {
  const auto entry = players_.find(id);
  if (entry == players_.end()) return;
  std::vector<std::string>& said = entry->second.hudSaid;
  said.resize(protocol::kHudLines);
  std::string& before = said[static_cast<std::size_t>(line - 1)];
  if (text == before) return;
  before = text;
  if (!text.empty() && host_.actions() != nullptr) host_.actions()->SendChat(id, text, "");
}

}  // namespace orv::scripting
