/*
 * Turns one snapshot of the World into a single JSON object on one line. FrameRecordLine is the
 * entry point, and AppendFrame writes the keys in a fixed order. Each object goes through Object,
 * whose constructor writes the opening brace and whose destructor writes the closing one, so a
 * nested object must go out of scope before its parent writes its next key. Strings pass through
 * AppendJsonBytes, and floats that are not finite are written as null.
 */
#include "gamehost/frame_record.h"

#include <cmath>
#include <cstdio>

#include "gamehost/world.h"

namespace gamehost {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7E;

// JSON has no NaN or infinity, so those become null; finite values print with %g, up to six
// significant digits (905 prints as 905, 13.3952 as 13.3952).
void AppendFloat(float value, std::string* out) {
  if (!std::isfinite(value)) {
    *out += "null";
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  *out += text;
}

void AppendBool(bool value, std::string* out) { *out += value ? "true" : "false"; }

// "name": value pieces, each preceded by a comma but the first of an object.
class Object {
 public:
  // The closing brace comes from the destructor, so an object's text is complete only once it goes
  // out of scope.
  explicit Object(std::string* out) : m_pOut(out) { *m_pOut += '{'; }
  ~Object() { *m_pOut += '}'; }
  std::string* Key(const char* name) {
    // Every key after the first gets a leading comma: the first call writes "x": and the second
    // writes ,"y":.
    if (m_nFields++ > 0) *m_pOut += ',';
    *m_pOut += '"';
    *m_pOut += name;
    *m_pOut += "\":";
    // Returns the output so the caller appends the value right after the colon.
    return m_pOut;
  }
  void Int(const char* name, long long v) { *Key(name) += std::to_string(v); }
  void Float(const char* name, float v) { AppendFloat(v, Key(name)); }
  void Bool(const char* name, bool v) { AppendBool(v, Key(name)); }
  void Bytes(const char* name, const std::string& v) { AppendJsonBytes(v, Key(name)); }

 private:
  std::string* m_pOut;
  int m_nFields = 0;
};

// Writes each item of `items` with `write` between brackets.
template <typename Items, typename Write>
void AppendArray(const Items& items, std::string* out, Write write) {
  *out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) *out += ',';
    first = false;
    write(item, out);
  }
  *out += ']';
}

void AppendCharacter(const World& world, const Character& c, std::string* out) {
  Object o(out);
  o.Int("handle", c.handle);
  o.Bool("local", c.local);
  o.Float("x", c.pos.x);
  o.Float("y", c.pos.y);
  o.Float("z", c.pos.z);
  o.Float("heading", c.heading);
  o.Bool("ducking", c.ducking);
  o.Bool("inAir", c.InAir());
  o.Bool("inVehicle", c.vehicle != 0);
  o.Bool("onScreen", world.OnScreen(c));
  o.Int("blip", c.blip);
  o.Int("vehicle", c.vehicle);
}

void AppendText(const TextDraw& t, std::string* out) {
  Object o(out);
  o.Float("x", t.x);
  o.Float("y", t.y);
  o.Float("sx", t.sx);
  o.Float("sy", t.sy);
  o.Int("r", t.r);
  o.Int("g", t.g);
  o.Int("b", t.b);
  o.Int("a", t.a);
  // Only written when true, so a missing key means the text is not centred.
  if (t.centre) o.Bool("centre", true);
  o.Bytes("text", t.text);
}

void AppendFrame(int frame, std::uint32_t clock, const World& world, std::string* line) {
  Object o(line);
  o.Int("frame", frame);
  o.Int("clock", clock);
  {
    // The inner block makes player's destructor close its brace before the "chars" key is written;
    // without the block the brace would land at the end of the frame.
    Object player(o.Key("player"));
    player.Int("id", world.Options().playerId);
    player.Int("index", world.Options().playerIndex);
    // 0 when the local character handle names no character in the world.
    player.Int("char", world.FindCharacter(world.LocalCharacter()) != nullptr ? world.LocalCharacter() : 0);
    player.Bool("control", world.PlayerControl());
  }
  AppendArray(world.Characters(), o.Key("chars"),
              [&](const auto& entry, std::string* out) { AppendCharacter(world, entry.second, out); });
  AppendArray(world.Vehicles(), o.Key("cars"), [](const auto& entry, std::string* out) {
    const Vehicle& v = entry.second;
    Object car(out);
    car.Int("handle", v.handle);
    car.Int("model", v.model);
    car.Float("x", v.pos.x);
    car.Float("y", v.pos.y);
    car.Float("z", v.pos.z);
    car.Float("heading", v.heading);
    car.Int("driver", v.driver);
  });
  AppendArray(world.Blips(), o.Key("blips"), [](const auto& entry, std::string* out) {
    const Blip& blip = entry.second;
    Object b(out);
    b.Int("handle", blip.handle);
    b.Int("char", blip.character);
    // Blips attached to a character stop here and carry no position or colour; the early return
    // still closes the object through the destructor.
    if (blip.character != 0) return;
    b.Float("x", blip.pos.x);
    b.Float("y", blip.pos.y);
    b.Float("z", blip.pos.z);
    b.Int("colour", blip.colour);
  });
  AppendArray(world.Texts(), o.Key("texts"), AppendText);
  AppendArray(world.Prints(), o.Key("prints"), [](const PrintedText& p, std::string* out) {
    Object print(out);
    print.Bytes("text", p.text);
    print.Int("ms", p.ms);
  });
  {
    Object switches(o.Key("switches"));
    for (const auto& [name, value] : world.Switches()) switches.Bool(name.c_str(), value);
  }
  // The faults and notices keys appear only when there is something to list.
  if (!world.Faults().empty()) AppendArray(world.Faults(), o.Key("faults"), AppendJsonBytes);
  if (!world.Notices().empty()) {
    AppendArray(world.Notices(), o.Key("notices"), [](const HostNotice& n, std::string* out) {
      Object notice(out);
      notice.Bytes("title", n.title);
      notice.Bytes("text", n.text);
    });
  }
}

}  // namespace

void AppendJsonBytes(const std::string& bytes, std::string* out) {
  *out += '"';
  for (char ch : bytes) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (byte == '"' || byte == '\\') {
      *out += '\\';
      *out += ch;
    } else if (byte >= kFirstPrintable && byte <= kLastPrintable) {
      *out += ch;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      *out += escape;
    }
  }
  *out += '"';
}

std::string FrameRecordLine(int frame, std::uint32_t clock, const World& world) {
  std::string line;
  AppendFrame(frame, clock, world, &line);
  return line;
}

}  // namespace gamehost
