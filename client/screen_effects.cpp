#include "client/screen_effects.h"

#include <cmath>

#include "client/chat.h"
#include "client/game_world.h"
#include "client/native_table.h"
#include "client/receive.h"

namespace orv::client {
namespace {

using protocol::kHudLines;
using protocol::kMapMarks;
using protocol::ScreenEffect;
using protocol::ScreenVerb;

constexpr std::uint64_t kUsPerMs = 1000;

// The HUD lines: at the chat's scale, in the left column below the chat box
// (hud_test checks it stays clear of both blocks). A whole line at this
// scale ends left of the player list, as the chat box's lines do.
constexpr float kHudX = 0.015f, kHudTop = 0.74f, kHudRowStep = 0.03f;
constexpr float kHudXScale = 0.2f, kHudYScale = 0.23f;
constexpr Colour kHudColour = {255, 255, 255, 255};
// The big text: centred in the middle of the screen, large.
constexpr float kAnnounceX = 0.5f, kAnnounceY = 0.45f;
constexpr float kAnnounceXScale = 0.7f, kAnnounceYScale = 1.0f;
constexpr Colour kAnnounceColour = {255, 255, 255, 255};
// The game's marker colour of the mode's markers: yellow, as the game's
// script community documents the colours (assumed: unchecked against the game).
constexpr int kMarkerColour = 5;

Position PositionOf(const ScreenPlace& at) { return {at.x, at.y, at.z}; }

std::string Cleaned(const std::string& text) {
  char shown[kScreenTextSize];
  ShownText(text.c_str(), shown, sizeof shown);
  return shown;
}

bool SamePlace(const ScreenPlace& a, const ScreenPlace& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Applies one effect to the wanted state; false for one that is refused.
bool TakeInto(const ScreenEffect& effect, ScreenState* state) {
  const ScreenPlace at{effect.x, effect.y, effect.z};
  switch (effect.verb) {
    case ScreenVerb::kPosition:
      if (!InWorldBox(at)) return false;
      ++state->positionSerial;
      state->position = at;
      state->headingDegrees = effect.headingDegrees;
      return true;
    case ScreenVerb::kFreeze:
      state->frozen = effect.frozen;
      return true;
    case ScreenVerb::kAnnounce:
      ++state->announceSerial;
      state->announceMs = effect.ms;
      state->announceText = effect.text;
      return true;
    case ScreenVerb::kHud:
      if (effect.line < 1 || effect.line > kHudLines) return false;
      state->hud[effect.line - 1] = effect.text;
      return true;
    case ScreenVerb::kMark:
      if (effect.id < 1 || effect.id > kMapMarks || !InWorldBox(at)) return false;
      state->marked[effect.id - 1] = true;
      state->mark[effect.id - 1] = at;
      return true;
    case ScreenVerb::kUnmark:
      if (effect.id < 1 || effect.id > kMapMarks) return false;
      state->marked[effect.id - 1] = false;
      return true;
  }
  return false;
}

}  // namespace

bool InWorldBox(const ScreenPlace& at) {
  return std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z) && std::fabs(at.x) <= kWorldLimitXY &&
         std::fabs(at.y) <= kWorldLimitXY && at.z >= kWorldLowZ && at.z <= kWorldHighZ;
}

ScreenRequests::ScreenRequests() : lock_(platform::CreateMutex()) {}

ScreenRequests::~ScreenRequests() { platform::DestroyMutex(lock_); }

bool ScreenRequests::TakeBody(const std::string& body) {
  ScreenEffect effect;
  return protocol::ReadScreenEffectBody(body, &effect) && Take(effect);
}

bool ScreenRequests::Take(const ScreenEffect& effect) {
  platform::ScopedLock guard(lock_);
  if (!TakeInto(effect, &state_)) return false;
  ++version_;
  return true;
}

bool ScreenRequests::CopyIfChanged(std::uint64_t* version, ScreenState* out) const {
  platform::ScopedLock guard(lock_);
  if (*version == version_) return false;
  *version = version_;
  *out = state_;
  return true;
}

void ScreenRequests::Clear() {
  platform::ScopedLock guard(lock_);
  // The serials go on counting: an order taken before the clear is never
  // mistaken for a new one after it.
  ScreenState cleared;
  cleared.positionSerial = state_.positionSerial;
  cleared.announceSerial = state_.announceSerial;
  state_ = cleared;
  ++version_;
}

void ScreenEffects::Begin(GameWorld& world) {
  End(world);
  markers_ = world.FeatureAvailable(kMapMarkers);
  centred_ = world.FeatureAvailable(kCentredTexts);
  headings_ = world.FeatureAvailable(kHeadings);
}

// A change is carried out at once after a quiet time; the next one waits out
// the interval, so a flood reaches the game as its newest state a few times
// a second.
void ScreenEffects::Apply(GameWorld& world, std::uint64_t nowUs) {
  if (nowUs < nextApplyUs_) return;
  ScreenState wanted;
  if (!requests_.CopyIfChanged(&version_, &wanted)) return;
  nextApplyUs_ = nowUs + kScreenApplyIntervalUs;
  Place(world, wanted);
  shown_.frozen = wanted.frozen;
  Announce(wanted, nowUs);
  for (int n = 0; n < kHudLines; ++n) shown_.hud[n] = Cleaned(wanted.hud[n]);
  Mark(world, wanted);
}

void ScreenEffects::Place(GameWorld& world, const ScreenState& wanted) {
  if (wanted.positionSerial == shown_.positionSerial) return;
  shown_.positionSerial = wanted.positionSerial;
  const Ped own = world.LocalCharacter();
  world.PlaceCharacter(own, PositionOf(wanted.position));
  if (headings_) world.SetCharacterHeading(own, static_cast<float>(wanted.headingDegrees));
}

void ScreenEffects::Announce(const ScreenState& wanted, std::uint64_t nowUs) {
  if (wanted.announceSerial == shown_.announceSerial) return;
  shown_.announceSerial = wanted.announceSerial;
  if (!centred_) return;
  shown_.announceText = Cleaned(wanted.announceText);
  announceEndUs_ = nowUs + static_cast<std::uint64_t>(wanted.announceMs) * kUsPerMs;
}

// The game moves no marker: a moved one is removed and made again.
void ScreenEffects::Mark(GameWorld& world, const ScreenState& wanted) {
  if (!markers_) return;
  for (int n = 0; n < kMapMarks; ++n) {
    const bool same = wanted.marked[n] == shown_.marked[n] &&
                      (!wanted.marked[n] || SamePlace(wanted.mark[n], shown_.mark[n]));
    if (same) continue;
    if (blips_[n] != 0) world.RemoveMarker(blips_[n]);
    blips_[n] = 0;
    shown_.marked[n] = wanted.marked[n];
    shown_.mark[n] = wanted.mark[n];
    if (!wanted.marked[n]) continue;
    blips_[n] = world.AddPlaceMarker(PositionOf(wanted.mark[n]));
    if (blips_[n] != 0) world.SetMarkerColour(blips_[n], kMarkerColour);
  }
}

void ScreenEffects::Draw(GameWorld& world, std::uint64_t nowUs) {
  for (int n = 0; n < kHudLines; ++n) {
    if (shown_.hud[n].empty()) continue;
    world.SetTextScale(kHudXScale, kHudYScale);
    world.SetTextColour(kHudColour);
    world.DrawText(kHudX, kHudTop + static_cast<float>(n) * kHudRowStep, shown_.hud[n].c_str());
  }
  if (shown_.announceText.empty()) return;
  if (nowUs >= announceEndUs_) {
    shown_.announceText.clear();
    return;
  }
  world.SetTextScale(kAnnounceXScale, kAnnounceYScale);
  world.SetTextColour(kAnnounceColour);
  world.SetTextCentre(true);
  world.DrawText(kAnnounceX, kAnnounceY, shown_.announceText.c_str());
  // Should the game keep the centring past the text, the chat box's title
  // drawn next would move.
  world.SetTextCentre(false);
}

void ScreenEffects::End(GameWorld& world) {
  for (std::int32_t& blip : blips_) {
    if (blip != 0) world.RemoveMarker(blip);
    blip = 0;
  }
  if (shown_.frozen) world.SetLocalControl(true);
  requests_.Clear();
  // The serials stay, so the orders already carried out are not taken again.
  ScreenState nothing;
  nothing.positionSerial = shown_.positionSerial;
  nothing.announceSerial = shown_.announceSerial;
  shown_ = nothing;
  announceEndUs_ = 0;
  nextApplyUs_ = 0;
}

float HudLineX() { return kHudX; }

float HudLineY(int line) { return kHudTop + static_cast<float>(line - 1) * kHudRowStep; }

}  // namespace orv::client
