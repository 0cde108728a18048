/*
 * Turns one recorded JSON line into a FrameRecord. ParseFrameLine requires an object with a frame
 * number, then reads the optional clock, player, five entry lists and switches through small Read
 * helpers. Each helper leaves its target untouched when the key is absent, so the struct defaults
 * stand, and fails only when the key is present with the wrong kind or out of range. Entries that
 * fail go into dropped instead of failing the frame, and only structural faults refuse the whole
 * line. RecordTextToBytes narrows recorded UTF-8 text to one byte per character.
 */
#include "viewer/frame_record.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace orv::viewer {
namespace {

using nlohmann::json;

constexpr int kMaxColour = 255;
// 24 * 60 * 60 * 1000 = 86,400,000, the upper bound for a Print's ms.
constexpr int kMaxPrintMs = 24 * 60 * 60 * 1000;  // a day; anything longer is no message

// Reads an optional member into *out; false when it is there but of another kind.
bool ReadInt(const json& o, const char* key, long low, long high, long* out) {
  const auto it = o.find(key);
  if (it == o.end()) return true;
  // is_number_integer accepts signed and unsigned integers but not a float such as 3.0, so that
  // value fails.
  if (!it->is_number_integer()) return false;
  const long long v = it->get<long long>();
  if (v < low || v > high) return false;
  *out = static_cast<long>(v);
  return true;
}

bool ReadInt(const json& o, const char* key, long low, long high, int* out) {
  // Seeding v with the current value keeps the struct default when the key is absent, because the
  // long overload then writes nothing.
  long v = *out;
  if (!ReadInt(o, key, low, high, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ReadNumber(const json& o, const char* key, double limit, double* out) {
  const auto it = o.find(key);
  if (it == o.end()) return true;
  if (!it->is_number()) return false;
  const double v = it->get<double>();
  // NaN and infinities fail isfinite, and the limit is symmetric: with kMaxWorldCoordinate, a
  // coordinate in [-1e6, 1e6] passes.
  if (!std::isfinite(v) || std::fabs(v) > limit) return false;
  *out = v;
  return true;
}

bool ReadBool(const json& o, const char* key, bool* out) {
  const auto it = o.find(key);
  if (it == o.end()) return true;
  if (!it->is_boolean()) return false;
  *out = it->get<bool>();
  return true;
}

bool ReadHash(const json& o, const char* key, std::uint32_t* out) {
  const auto it = o.find(key);
  if (it == o.end()) return true;
  // A negative literal parses as a signed integer and fails is_number_unsigned, and values above
  // 4294967295 are refused rather than truncated.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) return false;
  *out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  return true;
}

bool ReadText(const json& o, const char* key, std::string* out) {
  const auto it = o.find(key);
  // Unlike the other readers, this one requires the text, so a missing key fails the entry. The
  // size limit is checked after conversion, so it counts game bytes, not UTF-8 bytes.
  if (it == o.end() || !it->is_string()) return false;
  return RecordTextToBytes(it->get_ref<const std::string&>(), out) && out->size() <= kMaxTextBytes;
}

constexpr long kIntMax = std::numeric_limits<int>::max();
constexpr long kIntMin = std::numeric_limits<int>::min();

bool ParseCharacter(const json& o, Character* c) {
  // handle is required, and contains is checked first because ReadInt alone accepts a missing key.
  return o.is_object() && o.contains("handle") && ReadInt(o, "handle", kIntMin, kIntMax, &c->handle) &&
         ReadBool(o, "local", &c->local) && ReadNumber(o, "x", kMaxWorldCoordinate, &c->x) &&
         ReadNumber(o, "y", kMaxWorldCoordinate, &c->y) &&
         ReadNumber(o, "z", kMaxWorldCoordinate, &c->z) && ReadBool(o, "ducking", &c->ducking) &&
         ReadBool(o, "inAir", &c->inAir) && ReadBool(o, "inVehicle", &c->inVehicle) &&
         ReadBool(o, "onScreen", &c->onScreen) && ReadInt(o, "blip", kIntMin, kIntMax, &c->blip) &&
         ReadInt(o, "vehicle", kIntMin, kIntMax, &c->vehicle);
}

bool ParseCar(const json& o, Car* c) {
  return o.is_object() && o.contains("handle") && ReadInt(o, "handle", kIntMin, kIntMax, &c->handle) &&
         ReadHash(o, "model", &c->model) && ReadNumber(o, "x", kMaxWorldCoordinate, &c->x) &&
         ReadNumber(o, "y", kMaxWorldCoordinate, &c->y) && ReadNumber(o, "z", kMaxWorldCoordinate, &c->z) &&
         ReadNumber(o, "heading", kMaxHeading, &c->heading) && ReadInt(o, "driver", kIntMin, kIntMax, &c->driver);
}

// A blip on no character with a place is a map marker there.
bool ParseBlip(const json& o, Blip* b) {
  if (!o.is_object() || !ReadInt(o, "handle", kIntMin, kIntMax, &b->handle) ||
      !ReadInt(o, "char", kIntMin, kIntMax, &b->character)) {
    return false;
  }
  // atPlace comes only from the presence of x: char 0 with an x member makes a map marker, while
  // char 0 without x leaves atPlace false.
  b->atPlace = b->character == 0 && o.contains("x");
  return ReadNumber(o, "x", kMaxWorldCoordinate, &b->x) && ReadNumber(o, "y", kMaxWorldCoordinate, &b->y) &&
         ReadNumber(o, "z", kMaxWorldCoordinate, &b->z) && ReadInt(o, "colour", kIntMin, kIntMax, &b->colour);
}

bool ParseHudText(const json& o, HudText* t) {
  // Scales must also be non-negative, because ReadNumber bounds only the magnitude, and each
  // colour channel must lie in 0..255.
  return o.is_object() && ReadNumber(o, "x", kMaxTextPosition, &t->x) &&
         ReadNumber(o, "y", kMaxTextPosition, &t->y) && ReadNumber(o, "sx", kMaxTextScale, &t->sx) &&
         ReadNumber(o, "sy", kMaxTextScale, &t->sy) && t->sx >= 0 && t->sy >= 0 &&
         ReadInt(o, "r", 0, kMaxColour, &t->r) && ReadInt(o, "g", 0, kMaxColour, &t->g) &&
         ReadInt(o, "b", 0, kMaxColour, &t->b) && ReadInt(o, "a", 0, kMaxColour, &t->a) &&
         ReadBool(o, "centre", &t->centre) && ReadText(o, "text", &t->bytes);
}

bool ParsePrint(const json& o, Print* p) {
  return o.is_object() && ReadText(o, "text", &p->bytes) && ReadInt(o, "ms", 0, kMaxPrintMs, &p->ms);
}

// Parses each element of the array `key` with `parse`; an element that fails
// is left out with a reason naming it.
template <typename T, typename Parse>
bool ParseList(const json& frame, const char* key, Parse parse, std::vector<T>* out,
               std::vector<std::string>* dropped) {
  const auto it = frame.find(key);
  if (it == frame.end()) return true;
  // An absent list is accepted, but a member that is not an array refuses the whole frame.
  if (!it->is_array()) return false;
  for (std::size_t i = 0; i < it->size(); ++i) {
    // Each element starts from a fresh default T, so members missing from its JSON keep the struct
    // defaults.
    T item;
    if (parse((*it)[i], &item)) {
      out->push_back(std::move(item));
    } else {
      // For example, a failed third car adds "cars[2] is unusable", and the other cars still load.
      dropped->push_back(std::string(key) + "[" + std::to_string(i) + "] is unusable");
    }
  }
  return true;
}

bool ParsePlayer(const json& frame, PlayerInfo* p) {
  const auto it = frame.find("player");
  if (it == frame.end()) return true;
  // id accepts -1, the default meaning no player, up to the int maximum.
  return it->is_object() && ReadInt(*it, "id", -1, kIntMax, &p->id) &&
         ReadInt(*it, "index", kIntMin, kIntMax, &p->index) &&
         ReadInt(*it, "char", kIntMin, kIntMax, &p->character) && ReadBool(*it, "control", &p->control);
}

void ParseSwitches(const json& frame, FrameRecord* out) {
  const auto it = frame.find("switches");
  if (it == frame.end() || !it->is_object()) return;
  for (const auto& [name, value] : it->items()) {
    // Values that are not booleans are skipped silently, and a switches member that is not an
    // object is ignored rather than refusing the frame.
    if (value.is_boolean()) out->switches[name] = value.get<bool>();
  }
}

}  // namespace

bool RecordTextToBytes(const std::string& utf8, std::string* bytes) {
  // Because bytes is cleared first, a failure leaves a partial prefix in it, not its old contents.
  bytes->clear();
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      bytes->push_back(static_cast<char>(lead));
      continue;
    }
    // Only U+0080 to U+00FF may follow: two bytes, lead 0xC2 or 0xC3.
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= utf8.size()) return false;
    const auto next = static_cast<unsigned char>(utf8[++i]);
    if ((next & 0xC0) != 0x80) return false;
    // The lead byte supplies the top two bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9, and C2 80 gives
    // 0x80, so each code point becomes the byte of the same value.
    bytes->push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
  }
  return true;
}

bool ParseFrameLine(const std::string& line, FrameRecord* out, std::string* error) {
  // With exceptions off, malformed JSON yields a discarded value instead of throwing.
  const json frame = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (frame.is_discarded() || !frame.is_object()) {
    *error = "not a JSON object";
    return false;
  }
  // The record is built locally and moved into *out only on success, so a refused line leaves *out
  // unchanged.
  FrameRecord f;
  if (!frame.contains("frame") || !ReadInt(frame, "frame", 0, std::numeric_limits<long>::max(), &f.frame)) {
    *error = "no frame number";
    return false;
  }
  // clock is optional and stays 0 when absent, but a clock that is negative or not an integer
  // refuses the line.
  if (!ReadInt(frame, "clock", 0, std::numeric_limits<long>::max(), &f.clock) || !ParsePlayer(frame, &f.player)) {
    *error = "bad clock or player";
    return false;
  }
  if (!ParseList(frame, "chars", ParseCharacter, &f.chars, &f.dropped) ||
      !ParseList(frame, "cars", ParseCar, &f.cars, &f.dropped) ||
      !ParseList(frame, "blips", ParseBlip, &f.blips, &f.dropped) ||
      !ParseList(frame, "texts", ParseHudText, &f.texts, &f.dropped) ||
      !ParseList(frame, "prints", ParsePrint, &f.prints, &f.dropped)) {
    *error = "chars, cars, blips, texts or prints is not a list";
    return false;
  }
  ParseSwitches(frame, &f);
  *out = std::move(f);
  return true;
}

}  // namespace orv::viewer
