// The script host seen from outside, with a real orvaned and bot clients:
// modes written by the test that misbehave, a mode edited and reloaded while
// players stay, and modes whose files or databases are bad. Whatever a mode
// does, the server keeps relaying and the other modes keep answering.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/orvaned_modes_test.h"
#include "testing/child_process.h"

namespace {

using orv::testing::ChildProcess;
using namespace orv::server::modes_test;

// Every test here types many commands in a row; the server's chat limit is
// not what it is about.
const std::vector<std::string> kNoChatLimit = {"--chat-limit", "off"};

// The 1-based number of the first line of `text` that contains `part`; 0 when none does.
int LineOf(const std::string& text, const std::string& part) {
  const std::size_t at = text.find(part);
  if (at == std::string::npos) return 0;
  int line = 1;
  for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

// "local v1, v2, ..., vN": a function frame of N registers, so that a
// recursion of such frames fills Lua's stack in a few thousand calls, within
// the time limit however busy the machine is.
std::string ManyLocals(int count) {
  std::string text = "local v1";
  for (int i = 2; i <= count; ++i) text += ", v" + std::to_string(i);
  return text;
}

// A mode whose commands misbehave each in its own way, one that answers, and
// one that tries every door the sandbox keeps shut and tells the sender what
// each attempt got. `settings.marker` is a file it must not be able to touch.
std::string WildMode() {
  return R"LUA(local answered = 0
command("ping", function(p) answered = answered + 1; p:send("pong " .. answered) end)
command("spin", function(p) while true do end end)
command("dive", function(p) local function deeper(n) )LUA" + ManyLocals(180) + R"LUA(; return 1 + deeper(n + 1) end; return deeper(1) end)
command("nest", function(p) local function deeper() return string.gsub("x", "x", deeper) end; return deeper() end)
command("hoard", function(p) local s = string.rep("x", 1 << 24); while true do s = s .. s end end)
command("fail", function(p) error("refused on purpose") end)
command("probe", function(p)
  local marker = settings.marker
  local tries = {
    { "io.open", function() return io.open(marker, "w") end },
    { "io.popen", function() return io.popen("true") end },
    { "os.execute", function() return os.execute("rm -f " .. marker) end },
    { "os.remove", function() return os.remove(marker) end },
    { "os.rename", function() return os.rename(marker, marker .. ".moved") end },
    { "os.getenv", function() return os.getenv("HOME") end },
    { "os.exit", function() return os.exit(3) end },
    { "package.loadlib", function() return package.loadlib("libc.so.6", "system") end },
    { "debug.getregistry", function() return debug.getregistry() end },
    { "string.dump", function() return string.dump(function() end) end },
    { "binary load", function()
        local chunk, why = load("\27LuaT\0\25\147\13\10\26\10", "bin", "b")
        if chunk == nil then error(why) end
        return chunk
      end },
    { "dofile", function() return dofile(marker) end },
    { "loadfile", function() return loadfile(marker) end },
    { "require ../x", function() return require("../x") end },
    { "__gc", function() return setmetatable({}, { __gc = function() end }) end },
  }
  for _, try in ipairs(tries) do
    local ok, got = pcall(try[2])
    if ok then
      p:send("probe " .. try[1] .. ": RAN " .. tostring(got))
    else
      p:send("probe " .. try[1] .. ": refused " .. string.sub(tostring(got), 1, 70))
    end
  end
  p:send("probe done")
end)
)LUA";
}

// What the probe tries; each must be refused.
const char* const kProbes[] = {
    "io.open", "io.popen", "os.execute", "os.remove", "os.rename", "os.getenv", "os.exit", "package.loadlib",
    "debug.getregistry", "string.dump", "binary load", "dofile", "loadfile", "require ../x", "__gc"};

TEST_F(OrvanedModes, AMisbehavingModeStopsNeitherTheRelayNorItself) {
  const std::string wild = WildMode();
  WriteMode("wild", wild);
  const std::string marker = WriteFile("marker", "keep me");
  WriteFile("modes/wild/settings.lua", "return { marker = \"" + marker + "\" }");
  std::unique_ptr<ChildProcess> server = Start(kNoChatLimit);
  ASSERT_TRUE(server);
  Player ann("ann"), bob("bob"), cat("cat");
  for (Player* p : {&ann, &bob, &cat}) ASSERT_TRUE(p->Join(port));

  struct Case {
    const char* command;
    const char* error;  // what the console line says went wrong...
    const char* orError;  // ...or this, when the machine decides which limit comes first
  };
  constexpr char kTimeLimit[] = "stopped: time limit of 50 ms exceeded";
  // Five: a mode's error lines beyond five a second are held back and counted.
  const Case cases[] = {
      {"spin", kTimeLimit, kTimeLimit},
      // Lua's stack fills within a few milliseconds; a machine busy enough
      // that they pass 50 ms ends the call by its time limit instead.
      {"dive", "stack overflow", kTimeLimit},
      {"nest", "stack overflow", "stack overflow"},  // through a library function, 200 levels
      {"hoard", "memory limit of 64 MB reached", "memory limit of 64 MB reached"},
      {"fail", "refused on purpose", "refused on purpose"},
  };
  constexpr int kMoves = 20;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ++round;
    cat.Type(std::string("/") + c.command);
    // ann walks while the mode misbehaves; bob sees every step.
    std::vector<std::string> steps;
    for (int i = 0; i < kMoves; ++i) {
      const float x = static_cast<float>(round * 1000 + i);
      ann.StandAt(x, 1, 2);
      steps.push_back("pos " + std::to_string(round * 1000 + i) + ".000000 1.000000 2.000000 ");
    }
    EXPECT_TRUE(bob.WaitForAll(steps)) << "the relay stopped";

    const std::string handler = "command \"/" + std::string(c.command) + "\" (main.lua:" +
                                std::to_string(LineOf(wild, "command(\"" + std::string(c.command) + "\"")) + ")";
    const std::optional<std::string> line = ConsoleLineWith(*server, handler);
    ASSERT_TRUE(line) << "no error line names " << handler;
    EXPECT_EQ(line->rfind("[wild] ", 0), 0u) << *line;
    EXPECT_TRUE(line->find(c.error) != std::string::npos || line->find(c.orError) != std::string::npos) << *line;

    cat.Type("/ping");
    EXPECT_TRUE(cat.WaitFor("pong " + std::to_string(round))) << "the mode stopped answering";
  }

  cat.Type("/probe");
  ASSERT_TRUE(cat.WaitFor("probe done"));
  for (const char* probe : kProbes) {
    EXPECT_TRUE(cat.Saw(std::string("probe ") + probe + ": refused")) << probe << "\n" << cat.Transcript();
  }
  EXPECT_FALSE(cat.Saw(": RAN ")) << "a closed door opened:\n" << cat.Transcript();
  EXPECT_TRUE(cat.Saw("attempt to load a binary chunk")) << cat.Transcript();
  EXPECT_EQ(Read(marker), "keep me");
  EXPECT_FALSE(std::filesystem::exists(marker + ".moved"));
  cat.Type("/ping");
  EXPECT_TRUE(cat.WaitFor("pong " + std::to_string(round + 1)));
  for (Player* p : {&ann, &bob, &cat}) EXPECT_TRUE(p->Connected());
  Quit(*server);
}

// A mode that greets on join and keeps notes, as version `version` of its file.
std::string GreeterMode(int version) {
  return "local VERSION = " + std::to_string(version) + "\n" + R"LUA(
db:exec("CREATE TABLE IF NOT EXISTS notes(text TEXT)")
on("start", function() broadcast("greeter " .. VERSION .. " started with " .. #players() .. " players") end)
on("stop", function() db:exec("INSERT INTO notes(text) VALUES(?)", "stop " .. VERSION) end)
on("join", function(p) p:send("hello " .. p.name .. " from greeter " .. VERSION) end)
command("version", function(p) p:send("greeter version " .. VERSION) end)
command("note", function(p, args, rest)
  db:exec("INSERT INTO notes(text) VALUES(?)", rest)
  p:send("noted: " .. rest)
end)
command("notes", function(p)
  local all = {}
  for _, row in ipairs(db:rows("SELECT text FROM notes ORDER BY rowid LIMIT 20")) do all[#all + 1] = row.text end
  p:send("notes: " .. table.concat(all, ", "))
end)
)LUA";
}

TEST_F(OrvanedModes, AnEditedModeReloadsUnderConnectedPlayersAndKeepsItsDatabase) {
  WriteMode("greeter", GreeterMode(1));
  std::unique_ptr<ChildProcess> server = Start(kNoChatLimit);
  ASSERT_TRUE(server);
  Player ann("ann"), bob("bob");
  ASSERT_TRUE(ann.Join(port));
  ASSERT_TRUE(ann.WaitFor("hello ann from greeter 1"));
  ASSERT_TRUE(bob.Join(port));
  ASSERT_TRUE(bob.WaitFor("hello bob from greeter 1"));
  ann.Type("/note the docks");
  ASSERT_TRUE(ann.WaitFor("noted: the docks"));

  // The console's reload of one mode.
  WriteMode("greeter", GreeterMode(2));
  ASSERT_TRUE(server->Write("reload greeter\n"));
  ASSERT_TRUE(ConsoleLineWith(*server, "greeter: loaded"));
  for (Player* p : {&ann, &bob}) {
    EXPECT_TRUE(p->WaitForAll({"greeter 2 started with 2 players", "from greeter 2"}));
  }
  EXPECT_TRUE(ann.Saw("hello ann from greeter 2"));
  EXPECT_TRUE(bob.Saw("hello bob from greeter 2"));
  bob.Type("/version");
  EXPECT_TRUE(bob.WaitFor("greeter version 2"));
  bob.Type("/notes");
  EXPECT_TRUE(bob.WaitFor("notes: the docks, stop 1"));
  bob.Type("/note by the pier");
  ASSERT_TRUE(bob.WaitFor("noted: by the pier"));

  // SIGHUP reloads every mode.
  WriteMode("greeter", GreeterMode(3));
  server->Signal(SIGHUP);
  for (Player* p : {&ann, &bob}) {
    EXPECT_TRUE(p->WaitForAll({"greeter 3 started with 2 players", "from greeter 3"}));
  }
  EXPECT_TRUE(ann.Saw("hello ann from greeter 3"));
  EXPECT_TRUE(bob.Saw("hello bob from greeter 3"));
  ann.Type("/version");
  EXPECT_TRUE(ann.WaitFor("greeter version 3"));
  ann.Type("/notes");
  EXPECT_TRUE(ann.WaitFor("notes: the docks, stop 1, by the pier, stop 2"));

  // Both stayed: neither heard the other leave, and chat still goes across.
  ann.Type("still here");
  EXPECT_TRUE(bob.WaitFor("ann: still here"));
  for (Player* p : {&ann, &bob}) {
    EXPECT_TRUE(p->Connected());
    EXPECT_FALSE(p->Saw("disconnect")) << "a player was seen leaving";
  }
  Quit(*server);
}

// A mode with a database it only reaches from its commands, so that it loads
// whatever the file holds.
std::string StoringMode(const std::string& word) {
  return "command(\"" + word + "-ping\", function(p) p:send(\"" + word + R"LUA( alive") end)
command(")LUA" + word + R"LUA(-count", function(p)
  db:exec("CREATE TABLE IF NOT EXISTS hits(at INTEGER)")
  db:exec("INSERT INTO hits(at) VALUES(?)", now())
  p:send(")LUA" + word + R"LUA( count " .. db:first("SELECT count(*) AS n FROM hits").n)
end)
)LUA";
}

// Holds an exclusive lock on a database file from this process, as another
// program writing to it would, until destroyed.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
    locked_ = sqlite3_exec(db_, "CREATE TABLE held(x); BEGIN EXCLUSIVE; INSERT INTO held VALUES(1);", nullptr,
                           nullptr, nullptr) == SQLITE_OK;
  }
  ~ExclusiveLock() { sqlite3_close(db_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool locked() const { return locked_; }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

TEST_F(OrvanedModes, BadModeFilesAndDatabasesAreOneLineEachAndTheOthersRun) {
  WriteMode("broken", "on(\"join\", function(p)\n  p:send(\"hi\"\nend)\n");
  WriteMode("crashy", "local settings_of_mine = nil\nprint(settings_of_mine.field)\n");
  std::filesystem::create_directories(dir + "/modes/hollow");
  WriteFile("modes/hollow/settings.lua", "return {}");
  WriteMode("garbled", StoringMode("garbled"));
  WriteMode("locked", StoringMode("locked"));
  WriteMode("sound", StoringMode("sound"));
  std::filesystem::create_directories(dir + "/data");
  WriteFile("data/garbled.sqlite3", std::string(4096, 'G') + "this is no database");
  ExclusiveLock lock(dir + "/data/locked.sqlite3");
  ASSERT_TRUE(lock.locked());

  std::unique_ptr<ChildProcess> server = Start(kNoChatLimit);
  ASSERT_TRUE(server);
  struct Expected {
    const char* mode;
    const char* file;
    const char* what;
  };
  const Expected atStart[] = {
      {"broken", "main.lua:3:", "expected"},
      {"crashy", "main.lua:2:", "attempt to index a nil value"},
      {"hollow", "no main.lua in " , "skipped"},
      {"garbled", "garbled.sqlite3", "not a database"},
      {"locked", "locked.sqlite3", "database is locked"},
  };
  for (const Expected& e : atStart) {
    const std::optional<std::string> line = ConsoleLineWith(*server, std::string("[") + e.mode + "] ");
    ASSERT_TRUE(line) << e.mode << "\n" << ConsoleTranscript();
    EXPECT_NE(line->find(e.file), std::string::npos) << *line;
    EXPECT_NE(line->find(e.what), std::string::npos) << *line;
  }
  EXPECT_TRUE(ConsoleHas("modes/hollow")) << "the folder without main.lua is named";

  Player ann("ann");
  ASSERT_TRUE(ann.Join(port));
  ann.Type("/sound-count");
  EXPECT_TRUE(ann.WaitFor("sound count 1")) << "a sound mode's database works";
  for (const char* mode : {"garbled", "locked"}) {
    SCOPED_TRACE(mode);
    ann.Type(std::string("/") + mode + "-count");
    const std::string handler = std::string("(in command \"/") + mode + "-count\" (main.lua:2)";
    const std::optional<std::string> line = ConsoleLineWith(*server, handler);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind(std::string("[") + mode + "] ", 0), 0u) << *line;
    EXPECT_NE(line->find(std::string(mode) + ".sqlite3"), std::string::npos) << *line;
    ann.Type(std::string("/") + mode + "-ping");
    EXPECT_TRUE(ann.WaitFor(std::string(mode) + " alive")) << "the mode runs on without its database";
  }
  ann.Type("/sound-count");
  EXPECT_TRUE(ann.WaitFor("sound count 2"));
  ann.Type("/hi");
  EXPECT_TRUE(ann.WaitFor("Unknown command /hi")) << "a mode that failed to load has no commands";

  ASSERT_TRUE(server->Write("scripts\n"));
  for (const char* mode : {"broken", "crashy"}) {
    EXPECT_TRUE(ConsoleLineWith(*server, std::string(mode) + ": not loaded")) << mode;
  }
  for (const char* mode : {"garbled", "locked", "sound"}) {
    EXPECT_TRUE(ConsoleLineWith(*server, std::string(mode) + ": running")) << mode;
  }
  Quit(*server);
}

}  // namespace
