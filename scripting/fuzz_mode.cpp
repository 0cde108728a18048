// The script host under players' chat lines and commands: a mode that puts
// what players type into SQL, patterns, string.format, find_player, renames
// and kicks, beside the real freeroam, both on a fake server.
//
// The input is lines ('\n'). A line's first byte picks the player (its low
// two bits), whether the clock steps first and by how much (bits 2 to 4) and
// whether the test mode is reloaded first (bit 5); the rest is the text, a
// command when it begins with '/', else a chat line. Like the server, the
// text ends at a NUL (the wire's text is a C string).
//
// What must hold after every line (an abort otherwise):
//   - no call into the host throws;
//   - no chat line the server was asked to send or to relay holds a NUL, or
//     a control byte that no input line of this run held: the server replaces
//     those a player typed anyway, but one the host or a mode made up from
//     nothing would be a fault (a wiped password's bytes, say);
//   - a command line is never sent or relayed as chat;
//   - the test mode's database answers SELECT count(*) through its own
//     connection (a command of the mode's, run by a player of the fuzzer's);
//   - the test mode's own check holds (a pattern escaped with "%" finds the
//     text it was made from).
// fuzz_mode.seed is one input that uses every command; fuzz_mode.dict the
// words and bytes worth trying (tools/test.sh passes both).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "scripting/fake_server.h"
#include "scripting/host_internal.h"

namespace {

namespace fs = std::filesystem;
using orv::scripting::fake::FakeServer;

constexpr const char* kTestMode = "fuzz";
constexpr const char* kMemoryFolder = "/dev/shm";
constexpr const char* kFolderPrefix = "orv-mode-fuzz-";
constexpr const char* kCountCommand = "/fuzz_count";
constexpr const char* kCountAnswer = "count ";
constexpr const char* kSelfCheckFailed = "missed its own text";
constexpr int kPlayers = 4;
// Names that reach freeroam's admin ("alice") and clash on prefixes.
const char* const kNames[kPlayers] = {"alice", "alfred", "bob", "Carol"};
constexpr const char* kCheckerName = "checker";
// Clock steps a line's first byte picks from, in ms: 61 s passes a name hold.
constexpr orv::net::Millis kSteps[8] = {0, 0, 0, 0, 100, 1000, 5000, 61000};
constexpr unsigned kPlayerBits = 0x3;
constexpr unsigned kStepShift = 2;
constexpr unsigned kStepBits = 0x7;
constexpr unsigned kReloadBit = 0x20;
// Lua instructions run between two readings of the sandbox's clock, which the
// fuzzer steps by this much per reading: the time limit stays deterministic.
constexpr std::chrono::nanoseconds kClockStepPerReading{1000};

// The test mode: everything a player types goes through SQL parameters,
// patterns, string.format, find_player, a rename and a kick, and back out.
const char* const kTestMain = R"LUA(
db:exec("CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, name TEXT, body TEXT)")

local function quoted(s) return string.format("%q", s) end

on("chat", function(p, text)
  db:exec("INSERT INTO notes (name, body) VALUES (?, ?)", p.name, text)
  local mine = db:rows("SELECT body FROM notes WHERE name = ? ORDER BY id DESC LIMIT 3", p.name)
  local like = db:first("SELECT count(*) AS n FROM notes WHERE body LIKE ?", "%" .. text .. "%")
  local words = {}
  for word in string.gmatch(text, "%S+") do words[#words + 1] = word end
  p:send(string.format("%s: %d words, %d alike, %d of yours: %s", p.name, #words, like.n, #mine, quoted(text)))
  if string.find(text, "^!") then return false end
  if string.match(text, "^%d+$") then return "number " .. text end
  local escaped = string.gsub(text, "%p", "%%%0")
  if string.find(text, escaped) == nil then print("an escaped pattern missed its own text") end
  return (string.gsub(text, "%a+", string.upper))
end)

command("note", function(p, args, rest)
  local changed = db:exec("INSERT INTO notes (name, body) VALUES (?, ?)", args[1] or p.name, rest)
  p:send("noted " .. changed)
end)

command("who", function(p, args, rest)
  for _, row in ipairs(db:rows("SELECT name, body FROM notes WHERE name = ? LIMIT 5", rest)) do
    p:send(row.name .. " wrote " .. row.body)
  end
end)

command("search", function(p, args, rest)
  local found = db:rows("SELECT body FROM notes WHERE body LIKE ? ESCAPE '!' LIMIT 5",
    "%" .. string.gsub(rest, "[!%%_]", "!%0") .. "%")
  for _, row in ipairs(found) do p:send("found " .. row.body) end
end)

command("fmt", function(p, args, rest)
  p:send(string.format("[%-12.8s] [%12s] %q %d", rest, args[1] or "", rest, #args))
  local a, b = string.find(rest, args[2] or "x", 1, true)
  p:send(string.rep(args[1] or "-", 3, ","):sub(1, 60) .. tostring(a) .. tostring(b))
  p:send((string.gsub(rest, "(%w+)", "<%1>")))
end)

command("find", function(p, args, rest)
  local other = find_player(rest)
  p:send(other and ("that is " .. other.name .. " #" .. other.id) or "nobody")
end)

command("nick", function(p, args, rest)
  local given, why = p:rename(rest)
  p:send("you are " .. tostring(given) .. " " .. tostring(why))
end)

command("boot", function(p, args, rest)
  local other = find_player(args[1] or "")
  if other then other:kick(rest) end
end)

command("later", function(p, args, rest)
  local ms = math.tointeger(tonumber(args[1]) or 0) or 0
  after(ms, function() broadcast("later: " .. rest) end)
end)

command("place", function(p, args)
  local a = area.sphere(tonumber(args[1]) or 0, tonumber(args[2]) or 0, tonumber(args[3]) or 0,
    tonumber(args[4]) or 1)
  a:send("an area for " .. p.name)
  a:remove()
end)

command("fuzz_count", function(p)
  local row = db:first("SELECT count(*) AS n FROM notes")
  p:send("count " .. row.n)
end)
)LUA";

// Accounts in memory: every password opens every account (the fuzzer
// exercises the host's paths, not Argon2id's cost).
class MemoryAccounts : public orv::scripting::AccountService {
 public:
  orv::scripting::AccountReply Register(const std::string& name, std::string& password, std::uint32_t,
                                        std::int64_t) override {
    password.assign(password.size(), '\0');
    orv::scripting::AccountReply reply;
    reply.accepted = names_.insert(Lower(name)).second;
    reply.message = reply.accepted ? "registered" : "taken";
    return reply;
  }
  orv::scripting::AccountReply Login(const std::string& name, std::string& password, std::uint32_t,
                                     std::int64_t) override {
    password.assign(password.size(), '\0');
    orv::scripting::AccountReply reply;
    reply.accepted = Exists(name);
    reply.message = reply.accepted ? "logged in" : "no account";
    return reply;
  }
  bool Exists(const std::string& name) override { return names_.count(Lower(name)) != 0; }
  std::int64_t NameHoldMs() const override { return 60000; }

 private:
  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  std::set<std::string> names_;
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "mode_fuzz: %s\n", why.c_str());
  std::abort();
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// libFuzzer ends without running exit handlers: each run removes the folders
// of earlier runs whose process is gone.
void RemoveStaleFolders(const fs::path& base) {
  const std::string prefix = kFolderPrefix;
  std::error_code error;
  for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

// The folders written once: the test mode and a copy of freeroam.
struct Folders {
  fs::path root;
  fs::path modes;
  fs::path data;
};

const Folders& TheFolders() {
  static const Folders folders = [] {
    Folders made;
    // The databases sync every commit: in memory where the machine has a
    // memory file system, a run takes milliseconds instead of a disk's syncs.
    std::error_code absent;
    const fs::path base = fs::is_directory(kMemoryFolder, absent) ? fs::path(kMemoryFolder) : fs::temp_directory_path();
    RemoveStaleFolders(base);
    made.root = base / (kFolderPrefix + std::to_string(::getpid()));
    made.modes = made.root / "modes";
    made.data = made.root / "data";
    fs::remove_all(made.root);
    fs::create_directories(made.modes / kTestMode);
    std::ofstream(made.modes / kTestMode / "main.lua", std::ios::binary) << kTestMain;
    fs::copy(fs::path(ORV_GAMEMODES_DIR) / "freeroam", made.modes / "freeroam", fs::copy_options::recursive);
    return made;
  }();
  return folders;
}

// One run: a fresh host and server on the folders, a fresh data folder.
class Run {
 public:
  Run() {
    const Folders& folders = TheFolders();
    std::error_code ignored;
    fs::remove_all(folders.data, ignored);
    orv::scripting::HostSettings settings;
    settings.modesFolder = folders.modes.string();
    settings.dataFolder = folders.data.string();
    settings.console = &early_;
    settings.sandbox.clock = [this] { return cpu_ += kClockStepPerReading; };
    Guard("start", [&] {
      host_ = orv::scripting::StartScriptHostWith(settings, [](const std::string&, std::string&) {
        return std::unique_ptr<orv::scripting::AccountService>(std::make_unique<MemoryAccounts>());
      });
      server_.modes = host_.get();
      host_->Attach(&server_);
    });
    for (int i = 0; i < kPlayers; ++i) ids_[i] = -1;
  }
  ~Run() {
    Guard("shut down", [&] {
      host_->ShuttingDown();
      host_.reset();
    });
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void Line(const std::string& line) {
    if (line.empty()) return;
    const auto head = static_cast<unsigned char>(line[0]);
    std::string text = line.substr(1);
    text = text.substr(0, text.find('\0'));
    for (unsigned char c : text) {
      if (IsControl(c)) typed_[c] = true;
    }
    const orv::net::Millis step = kSteps[(head >> kStepShift) & kStepBits];
    if (step > 0) Guard("step the clock", [&] { server_.Advance(step); });
    if ((head & kReloadBit) != 0) {
      std::ostringstream out;
      Guard("reload", [&] { host_->RunConsoleCommand(std::string("reload ") + kTestMode, out); });
    }
    const int id = Present(head & kPlayerBits);
    const std::size_t before = server_.chat.size();
    if (!text.empty() && text[0] == '/') {
      Guard("command", [&] { host_->Command(id, text); });
      CheckNotRelayed(text, before);
    } else {
      Guard("chat", [&] { Relay(id, host_->Chat(id, text)); });
    }
    CheckChat();
    CheckDatabase();
    CheckConsole();
  }

 private:
  template <typename Call>
  static void Guard(const char* what, Call&& call) {
    try {
      call();
    } catch (const std::exception& thrown) {
      Fail(std::string("the host threw during ") + what + ": " + thrown.what());
    } catch (...) {
      Fail(std::string("the host threw during ") + what);
    }
  }

  // The player `index`, connected and named again when it left (kicked, say).
  int Present(int index) {
    if (ids_[index] < 0 || server_.slots.count(ids_[index]) == 0) {
      Guard("join", [&] { ids_[index] = server_.Join(kNames[index]); });
    }
    return ids_[index];
  }

  // What the server does with the handlers' verdict: relays it to everyone.
  void Relay(int id, const orv::server::ChatVerdict& verdict) {
    if (!verdict.relay || server_.slots.count(id) == 0) return;
    server_.chat.push_back({-1, verdict.text, server_.slots.at(id).name});
  }

  void CheckNotRelayed(const std::string& line, std::size_t from) const {
    for (std::size_t i = from; i < server_.chat.size(); ++i) {
      if (server_.chat[i].text == line) Fail("a command line went out as chat: " + line);
    }
  }

  void CheckChat() {
    for (; checked_ < server_.chat.size(); ++checked_) {
      const FakeServer::Line& sent = server_.chat[checked_];
      for (const std::string* text : {&sent.text, &sent.from}) {
        for (unsigned char c : *text) {
          if (c == '\0') Fail("a chat line with a NUL: " + sent.text);
          if (IsControl(c) && !typed_[c]) Fail("a chat line with a control byte nobody typed: " + std::to_string(c));
        }
      }
    }
  }

  void CheckDatabase() {
    if (checker_ < 0 || server_.slots.count(checker_) == 0) {
      Guard("join", [&] { checker_ = server_.Join(kCheckerName); });
    }
    const std::size_t before = server_.chat.size();
    Guard("count", [&] { host_->Command(checker_, kCountCommand); });
    bool answered = false;
    for (std::size_t i = before; i < server_.chat.size(); ++i) {
      const FakeServer::Line& sent = server_.chat[i];
      if (sent.to == checker_ && sent.text.rfind(kCountAnswer, 0) == 0) answered = true;
    }
    if (!answered) {
      std::string console;
      for (const std::string& line : server_.console) console += "\n  " + line;
      Fail(std::string("the database did not answer ") + kCountCommand + "; console:" + console);
    }
    CheckChat();
  }

  // The test mode's own checks say so on the console.
  void CheckConsole() {
    for (; consoleChecked_ < server_.console.size(); ++consoleChecked_) {
      const std::string& line = server_.console[consoleChecked_];
      if (line.find(kSelfCheckFailed) != std::string::npos) Fail(line);
    }
  }

  std::ostringstream early_;
  std::chrono::nanoseconds cpu_{0};
  FakeServer server_;
  std::unique_ptr<orv::server::GameModes> host_;
  int ids_[kPlayers];
  int checker_ = -1;
  bool typed_[256] = {};
  std::size_t checked_ = 0;
  std::size_t consoleChecked_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run run;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  while (at <= input.size()) {
    const std::size_t end = std::min(input.find('\n', at), input.size());
    run.Line(input.substr(at, end - at));
    at = end + 1;
  }
  return 0;
}
