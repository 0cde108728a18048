/*
 * Turns a script's text into a list of ScriptActions sorted by frame and then by line, and plays
 * that list into the game. ParseGameScript reads each line through ParseLine and ParseArguments.
 * "type" lines are kept as raw text until every line is sorted, so each one can be typed under the
 * layout in force at its frame; TypeOut then spreads the text over one Keys action per frame, and
 * a second sort merges those in. ScriptPlayer::Play runs the actions that are due and stops at an
 * await. ScriptPlayer::Saw releases the await and shifts every later action by the length of the
 * hold, and Apply carries out each action on the world, the host or the input.
 */
#include "gamehost/game_script.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gamehost/game_host.h"
#include "gamehost/input.h"
#include "gamehost/keyboard.h"

namespace gamehost {
namespace {

// Frames above this are refused, so the frame fits in the int that ParseLine casts it to.
constexpr long kMaxFrame = 10000000;
// LoadGameScript reads one byte past this limit to tell a file of exactly 1 MiB from a longer one.
constexpr std::size_t kMaxScriptBytes = 1 << 20;

// A line before its text is typed out: a type action keeps its text here.
struct ParsedLine {
  // For a type line only frame and line are set here; kind keeps its default, and TypeOut later
  // replaces the line with Keys actions.
  ScriptAction action;
  // True for a "type" line; ParseGameScript expands such lines, instead of copying them, after
  // sorting.
  bool typing = false;
  std::string text;
};

// Takes the whole word as a base-10 number in [low, high]; "1x" fails because end stops at 'x',
// and "-1" fails against low 0 for frames.
bool ParseInt(const std::string& word, long low, long high, long* value) {
  if (word.empty()) return false;
  char* end = nullptr;
  // strtol sets errno only on overflow, so it is cleared first to keep an earlier error from
  // refusing a good number.
  errno = 0;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// Refuses "nan", infinities and out-of-range values such as "1e99" (ERANGE); exponents are read,
// so "3e1" gives 30.
bool ParseFloat(const std::string& word, float* value) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(word.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Three numbers from args[first] on, the last of them the last argument.
bool ParsePoint(const std::vector<std::string>& args, std::size_t first, Vec3* point) {
  // The count must be exactly first + 3, so extra words after the point are refused rather than
  // ignored.
  return args.size() == first + 3 && ParseFloat(args[first], &point->x) && ParseFloat(args[first + 1], &point->y) &&
         ParseFloat(args[first + 2], &point->z);
}

// A model's name, hashed as the game hashes it, or its hash written 0x....
bool ParseModel(const std::string& word, std::uint32_t* model) {
  // rfind at position 0 is a prefix test: a word without a lowercase "0x" prefix, "0X12" included,
  // is hashed as a name.
  if (word.rfind("0x", 0) != 0) {
    *model = GameHost::Hash(word.c_str());
    return true;
  }
  const std::string digits = word.substr(2);
  // One to eight hex digits always fit in 32 bits, so "0x" and "0x123456789" are refused; this
  // check is why strtoul needs no end pointer.
  if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  *model = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

// Splits on any whitespace and drops empty runs, so "  3   input  " gives the two words "3" and
// "input".
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A verb, or a word after one, that names its kind of action alone.
struct Plain {
  const char* verb;
  ScriptAction::Kind kind;
};

// The words after "await"; false with *why on bad ones.
bool ParseAwait(const std::vector<std::string>& args, const std::string& rest, ScriptAction* a, std::string* why) {
  using Kind = ScriptAction::Kind;
  // These three forms must be the only argument; "await arrival now" misses here and gets the
  // general await error below.
  static const Plain kAwaits[] = {
      {"arrival", Kind::AwaitArrival}, {"control", Kind::AwaitControl}, {"no-control", Kind::AwaitNoControl}};
  for (const Plain& p : kAwaits) {
    if (args.size() != 1 || args[0] != p.verb) continue;
    a->kind = p.kind;
    return true;
  }
  // "await text" with no part has only one argument and ends up here.
  if (args.size() < 2 || args[0] != "text")
    return *why = "'await' needs 'text PART', 'arrival', 'control' or 'no-control'", false;
  a->kind = Kind::AwaitText;
  // The part is the rest of the line after "text" and one space.
  const std::string part = rest.substr(rest.find(args[0]) + args[0].size() + 1);
  std::size_t bad = 0;
  // The part is compared with drawn text in the game's encoding, so a character that encoding
  // cannot hold refuses the line, giving bad + 1 as the column.
  if (!Utf8ToGameText(part, &a->text, &bad))
    return *why = "the game's text has no character for the part at column " + std::to_string(bad + 1), false;
  return true;
}

// The arguments of one verb; false with *why on a bad one.
bool ParseArguments(const std::string& verb, const std::vector<std::string>& args, const std::string& rest,
                    ParsedLine* parsed, std::string* why) {
  using Kind = ScriptAction::Kind;
  ScriptAction& a = parsed->action;
  // Verbs that take no arguments; kind is set before the argument check, but a line with arguments
  // still fails.
  static const Plain kPlain[] = {{"input", Kind::Input},           {"duck", Kind::Duck},
                                 {"jump", Kind::Jump},             {"end-scripts", Kind::EndScripts},
                                 {"start-scripts", Kind::StartScripts}, {"leave-car", Kind::LeaveCar}};
  for (const Plain& p : kPlain) {
    if (verb != p.verb) continue;
    a.kind = p.kind;
    if (!args.empty()) *why = "'" + verb + "' takes no arguments";
    return args.empty();
  }
  // Each name becomes one virtual-key code, and a negative answer marks an unknown name; the codes
  // are pressed together in one frame.
  if (verb == "key") {
    a.kind = Kind::Keys;
    for (const std::string& name : args) {
      const int vk = VirtualKeyByName(name);
      if (vk < 0) return *why = "unknown key '" + name + "'", false;
      a.keys.push_back(vk);
    }
    if (a.keys.empty()) *why = "'key' needs at least one key";
    return !a.keys.empty();
  }
  if (verb == "layout") {
    a.kind = Kind::Layout;
    if (args.size() != 1 || !IsLayoutName(args[0])) return *why = "'layout' needs eight hexadecimal digits", false;
    a.layout = args[0];
    return true;
  }
  // Only the text is kept here; the layout the text is typed under is not known until all lines
  // are sorted.
  if (verb == "type") {
    parsed->typing = true;
    parsed->text = rest;
    if (rest.empty()) *why = "'type' needs a text";
    return !rest.empty();
  }
  if (verb == "walk") {
    a.kind = Kind::Walk;
    if (!ParsePoint(args, 0, &a.point)) return *why = "'walk' needs three numbers X Y Z", false;
    return true;
  }
  if (verb == "await") return ParseAwait(args, rest, &a, why);
  if (verb == "enter-car") {
    a.kind = Kind::EnterCar;
    if (args.size() != 4 || !ParseModel(args[0], &a.model) || !ParsePoint(args, 1, &a.point))
      return *why = "'enter-car' needs a model and three numbers X Y Z", false;
    return true;
  }
  if (verb == "turn") {
    a.kind = Kind::Turn;
    if (args.size() != 1 || !ParseFloat(args[0], &a.degrees)) return *why = "'turn' needs one number DEGREES", false;
    return true;
  }
  // With no argument, handle stays 0, which Apply reads as the local character; an explicit 0 is
  // refused by the lower bound 1.
  if (verb == "enter-vehicle" || verb == "exit-vehicle") {
    a.kind = verb == "enter-vehicle" ? Kind::EnterVehicle : Kind::ExitVehicle;
    long handle = 0;
    if (args.size() > 1 || (args.size() == 1 && !ParseInt(args[0], 1, INT32_MAX, &handle)))
      return *why = "'" + verb + "' takes at most one character handle", false;
    a.handle = static_cast<int>(handle);
    return true;
  }
  *why = "unknown action '" + verb + "'";
  return false;
}

// One line; *skip for blank and comment lines, *end for "end".
bool ParseLine(const std::string& line, ParsedLine* parsed, bool* skip, bool* end, std::string* why) {
  // words[0] is never empty, so its first character can be read; only a first word starting with
  // '#' makes a comment.
  const std::vector<std::string> words = Words(line);
  *skip = words.empty() || words[0][0] == '#';
  if (*skip) return true;
  long frame = 0;
  if (!ParseInt(words[0], 0, kMaxFrame, &frame)) return *why = "bad frame '" + words[0] + "'", false;
  if (words.size() < 2) return *why = "no action", false;
  parsed->action.frame = static_cast<int>(frame);
  const std::string& verb = words[1];
  *end = verb == "end";
  if (*end) {
    if (words.size() > 2) *why = "'end' takes no arguments";
    return words.size() == 2;
  }
  // The text to type is the rest of the line after the verb and one space.
  const std::size_t verbAt = line.find(verb, line.find(words[0]) + words[0].size());
  // Exactly one separator is skipped: in "10 type Hi @\"" the verb is at 3 and the text at 8,
  // which gives "Hi @\"".
  const std::size_t textAt = verbAt + verb.size() + 1;
  const std::string rest = textAt < line.size() ? line.substr(textAt) : std::string();
  return ParseArguments(verb, std::vector<std::string>(words.begin() + 2, words.end()), rest, parsed, why);
}

// Breaks ties by line number; typed keys carry their type line's number, so the stable sorts keep
// them in order among that line's neighbours.
bool ByFrameThenLine(const ScriptAction& a, const ScriptAction& b) {
  return a.frame != b.frame ? a.frame < b.frame : a.line < b.line;
}

// Turns a text into one key action per frame under `layout`.
bool TypeOut(const ParsedLine& typed, const std::string& layout, std::vector<ScriptAction>* out, std::string* why) {
  // Each byte of the converted text becomes one Keys action at successive frames from the type
  // line's frame; "10 type Hi" gives {Shift, H} at 10 and {I} at 11.
  std::string bytes;
  std::size_t bad = 0;
  if (!Utf8ToGameText(typed.text, &bytes, &bad))
    return *why = "the game's text has no character for the text at column " + std::to_string(bad + 1), false;
  int frame = typed.action.frame;
  for (unsigned char byte : bytes) {
    KeyStroke stroke;
    if (!StrokeFor(layout, byte, &stroke))
      return *why = "no key types character " + std::to_string(byte) + " under layout " + layout, false;
    // The copy keeps the type line's number, for sorting and for error messages.
    ScriptAction press = typed.action;
    press.kind = ScriptAction::Kind::Keys;
    press.frame = frame++;
    if (stroke.shift) press.keys.push_back(kVkShift);
    press.keys.push_back(stroke.vk);
    out->push_back(press);
  }
  return true;
}

}  // namespace

// Both outputs are reset first; a failure returns at once with the message prefixed by the line
// number.
bool ParseGameScript(const std::string& text, GameScript* script, std::string* error) {
  std::vector<ParsedLine> lines;
  script->actions.clear();
  script->endFrame = -1;
  std::istringstream in(text);
  std::string line, why;
  // Numbers count every line, blank and comment lines included, so errors and ScriptAction::line
  // match the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // Drops the carriage return of CRLF files, which LoadGameScript reads in binary.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ParsedLine parsed;
    parsed.action.line = number;
    bool skip = false, end = false;
    if (!ParseLine(line, &parsed, &skip, &end, &why)) return *error = "line " + std::to_string(number) + ": " + why, false;
    if (skip) continue;
    if (end) script->endFrame = parsed.action.frame;
    else lines.push_back(parsed);
  }
  // The first sort puts layout lines in frame order before typing, so a layout at frame 40 on an
  // earlier line applies to a type at frame 40.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const ParsedLine& a, const ParsedLine& b) { return ByFrameThenLine(a.action, b.action); });
  std::string layout = kLayoutUs;
  for (const ParsedLine& parsed : lines) {
    // Layouts are tracked from kLayoutUs in sorted order; typing only reads the layout and does
    // not change it.
    if (parsed.action.kind == ScriptAction::Kind::Layout && !parsed.typing) layout = parsed.action.layout;
    if (!parsed.typing) {
      script->actions.push_back(parsed.action);
    } else if (!TypeOut(parsed, layout, &script->actions, &why)) {
      return *error = "line " + std::to_string(parsed.action.line) + ": " + why, false;
    }
  }
  // Typed keys run past their own frame, so the merged list is sorted again.
  std::stable_sort(script->actions.begin(), script->actions.end(), ByFrameThenLine);
  return true;
}

bool LoadGameScript(const std::string& path, GameScript* script, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return *error = "cannot read the script " + path, false;
  // One byte more than the limit is read; if it arrives, gcount exceeds the limit and the file is
  // refused.
  std::string text(kMaxScriptBytes + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxScriptBytes) return *error = "the script " + path + " is over 1 MiB", false;
  if (!ParseGameScript(text, script, error)) return *error = path + ": " + *error, false;
  return true;
}

namespace {

bool IsAwait(const ScriptAction& a) {
  using Kind = ScriptAction::Kind;
  return a.kind == Kind::AwaitText || a.kind == Kind::AwaitArrival || a.kind == Kind::AwaitControl ||
         a.kind == Kind::AwaitNoControl;
}

// Arrival means the world is no longer steering; a text await matches any drawn text that contains
// the part, so "opens a rac" does not match "opens a race".
bool Shows(const ScriptAction& await, const World& world) {
  using Kind = ScriptAction::Kind;
  if (await.kind == Kind::AwaitArrival) return !world.Steering();
  if (await.kind == Kind::AwaitControl) return world.PlayerControl();
  if (await.kind == Kind::AwaitNoControl) return !world.PlayerControl();
  for (const TextDraw& t : world.Texts()) {
    if (t.text.find(await.text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Runs every due action in list order; an await is consumed and stored as the hold, which stops
// the loop even when later actions of the same frame are due.
void ScriptPlayer::Play(int frame, GameHost& host, World& world, Input& input) {
  const std::vector<ScriptAction>& actions = m_Script.actions;
  while (m_pHeld == nullptr && m_nNext < actions.size() && actions[m_nNext].frame + m_nDelay <= frame) {
    const ScriptAction& a = actions[m_nNext++];
    if (IsAwait(a)) m_pHeld = &a;
    else Apply(a, host, world, input);
  }
}

// Sets the delay rather than adding to it. The await could only run at its frame plus the old
// delay, so the new value already includes every earlier hold: an await at frame 1 seen at frame
// 10 gives a delay of 10, and "3 key Q" then runs at frame 13.
void ScriptPlayer::Saw(int frame, const World& world) {
  if (m_pHeld == nullptr || !Shows(*m_pHeld, world)) return;
  m_nDelay = frame + 1 - m_pHeld->frame;
  m_pHeld = nullptr;
}

// own is the local character, and named is the character given by the handle or else own; either
// is null when no such character exists, and the action then does nothing.
void ScriptPlayer::Apply(const ScriptAction& a, GameHost& host, World& world, Input& input) {
  using Kind = ScriptAction::Kind;
  Character* own = world.FindCharacter(world.LocalCharacter());
  Character* named = a.handle != 0 ? world.FindCharacter(a.handle) : own;
  // Keys, input, layout and script actions return at once; the character actions break out to the
  // input mark below, but only when no handle names another character.
  switch (a.kind) {
    case Kind::Keys:
      for (int vk : a.keys) input.Press(vk);
      return;
    case Kind::Input: input.MarkPending(); return;
    case Kind::Layout: input.SetLayout(a.layout); return;
    case Kind::Walk: world.SteerLocal(a.point); break;
    case Kind::EnterVehicle:
      if (named != nullptr) world.EnterNewVehicle(*named);
      break;
    case Kind::ExitVehicle:
      if (named != nullptr) world.ExitVehicle(*named);
      break;
    case Kind::EnterCar:
      // A character already in a vehicle is neither moved nor given a second car.
      if (own != nullptr && own->vehicle == 0) {
        world.Place(*own, a.point);
        world.EnterNewVehicle(*own, a.model);
      }
      break;
    case Kind::LeaveCar:
      if (own != nullptr) world.ExitVehicle(*own);
      break;
    case Kind::Turn:
      if (own != nullptr) world.SetHeading(*own, a.degrees);
      break;
    case Kind::Duck:
      // Duck toggles, so a second duck stands the character up again.
      if (own != nullptr) world.SetDucking(*own, !own->ducking);
      break;
    case Kind::Jump:
      if (own != nullptr) world.Jump(*own);
      break;
    case Kind::EndScripts:
      host.EndAllScripts();
      world.ScriptsEnded();
      return;
    case Kind::StartScripts: host.StartScripts(); return;
    case Kind::AwaitText:
    case Kind::AwaitArrival:
    case Kind::AwaitControl:
    // Play never passes an await here, since it holds on it instead.
    case Kind::AwaitNoControl: return;  // Play holds at these
  }
  // The player's own doings reach the game as keyboard input.
  if (a.handle == 0) input.MarkPending();
}

}  // namespace gamehost
