/*
 * Tests Mode against files written to a temporary folder, using a fixture whose clock advances by
 * `step` at every read, so the time limit can be reached or avoided deterministically. The cases
 * cover one-line load errors, handler order, arguments and results, removal during delivery,
 * refused registrations, the prepare step, and a mode that keeps working after handler errors.
 */
#include "scripting/mode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scripting/test_folder.h"

namespace orv::scripting {
namespace {

class ModeTest : public ::testing::Test {
 protected:
  ModeLoad load(const std::string& name = "game") {
    SandboxOptions options;
    // With step 0 the clock never moves, so no call can run out of time; with 1 ms every clock
    // check moves time forward 1 ms.
    options.clock = [this] {
      now += step;
      return now;
    };
    return Mode::load(folder.path(), name, options);
  }

  TestFolder folder;
  std::chrono::nanoseconds now{0};
  std::chrono::nanoseconds step{0};
};

TEST_F(ModeTest, LoadErrorsAreOneLineNamingModeAndFile) {
  struct Case {
    std::string mainText;  // none when empty: main.lua is not written
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "game: main.lua: no such file in the mode's folder"},
      {"on('chat', function()\n  return 1 +\nend)\n", "game: main.lua:3: unexpected symbol near 'end'"},
      {"local x = nil\nx.field = 1\n", "game: main.lua:2: attempt to index a nil value (local 'x') (in main.lua"},
      {"require('missing')\n", "game: main.lua:1: require 'missing': missing.lua: no such file"},
  };
  for (const Case& c : cases) {
    // Recreating the folder keeps a previous case's main.lua from surviving into the case that
    // writes none.
    std::filesystem::remove_all(folder.path() / "game");
    std::filesystem::create_directories(folder.path() / "game");
    if (!c.mainText.empty()) folder.write("game/main.lua", c.mainText);
    const ModeLoad loaded = load();
    EXPECT_EQ(loaded.mode, nullptr);
    // rfind(prefix, 0) == 0 checks only the start, since runtime errors go on with context and a
    // traceback.
    EXPECT_EQ(loaded.error.rfind(c.expected, 0), 0u) << loaded.error;
    EXPECT_EQ(loaded.error.find('\n'), std::string::npos) << loaded.error;
  }
  const ModeLoad absent = load("absent");
  EXPECT_EQ(absent.error.rfind("absent: no folder ", 0), 0u) << absent.error;
  // The name check refuses this before any folder lookup, so the error is exact.
  EXPECT_EQ(load("../game").error, "'../game' is not a mode's folder name");
}

TEST_F(ModeTest, HandlersRunInOrderWithArgumentsAndResults) {
  folder.write("game/main.lua", R"(
    on("chat", function(player, text) return "first " .. player .. " " .. text end)
    on("chat", function(player, text) return #text end)
    on("leave", function() end)
  )");
  const ModeLoad loaded = load();
  ASSERT_NE(loaded.mode, nullptr) << loaded.error;
  Mode& mode = *loaded.mode;
  EXPECT_EQ(mode.handlerCount("chat"), 2u);
  EXPECT_EQ(mode.events(), (std::vector<std::string>{"chat", "leave"}));
  // With 7 and "hello", the first handler builds "first 7 hello" and the second returns #"hello",
  // which is 5.
  const auto results = mode.emit("chat", 7, std::string("hello"));
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].ok && results[1].ok);
  EXPECT_EQ(results[0].value.as<std::string>(), "first 7 hello");
  EXPECT_EQ(results[1].value.as<int>(), 5);
  // An event nobody registered yields no results rather than an error.
  EXPECT_TRUE(mode.emit("nobody-listens").empty());
}

TEST_F(ModeTest, OffRemovesAHandlerEvenDuringDelivery) {
  // The first handler removes the second mid-delivery, so tick gives one result, one handler
  // remains and calls holds only "first", making count 1.
  folder.write("game/main.lua", R"(
    calls = {}
    local second
    on("tick", function() table.insert(calls, "first") off(second) end)
    second = on("tick", function() table.insert(calls, "second") end)
    on("count", function() return #calls end)
  )");
  const ModeLoad loaded = load();
  ASSERT_NE(loaded.mode, nullptr) << loaded.error;
  EXPECT_EQ(loaded.mode->emit("tick").size(), 1u);
  EXPECT_EQ(loaded.mode->handlerCount("tick"), 1u);
  EXPECT_EQ(loaded.mode->emit("count")[0].value.as<int>(), 1);
}

TEST_F(ModeTest, BadRegistrationsAreScriptErrors) {
  const std::vector<std::string> bad = {
      "on('bad name', function() end)",
      "on('', function() end)",
      "on(string.rep('e', 65), function() end)",
      "on('chat', 'not a function')",
      "on(nil, function() end)",
      "on('move', function() end, {per_second = 0})",
      "on('move', function() end, {per_second = 'fast'})",
      "on('move', function() end, {per_sec = 2})",
      "on('move', function() end, 'options')",
  };
  for (const std::string& line : bad) {
    folder.write("game/main.lua", "\n" + line + "\n");
    const ModeLoad loaded = load();
    EXPECT_EQ(loaded.mode, nullptr) << line;
    EXPECT_EQ(loaded.error.rfind("game: main.lua:2: ", 0), 0u) << line << ": " << loaded.error;
  }
}

TEST_F(ModeTest, PrepareRunsBeforeMainAndCanRefuse) {
  folder.write("game/main.lua", "on('move', function() return given end, {per_second = 2.5})\n");
  SandboxOptions options;
  // `given` is set before main.lua runs, so the handler returns 7.
  ModeLoad loaded = Mode::load(folder.path(), "game", options, [](Mode& mode) {
    mode.sandbox().lua()["given"] = 7;
    return std::string();
  });
  ASSERT_NE(loaded.mode, nullptr) << loaded.error;
  double perSecond = 0;
  loaded.mode->forEachHandler("move", [&](const Mode::Handler& handler) {
    perSecond = handler.perSecond;
    EXPECT_EQ(loaded.mode->call(handler.name, handler.function).value.as<int>(), 7);
    return true;
  });
  EXPECT_EQ(perSecond, 2.5);
  // Prepare's non-empty answer becomes the error unchanged and main.lua never runs.
  const ModeLoad refused = Mode::load(folder.path(), "game", options, [](Mode&) { return std::string("game: no"); });
  EXPECT_EQ(refused.mode, nullptr);
  EXPECT_EQ(refused.error, "game: no");
}

// A failing handler is one line naming the mode, the handler, its file and
// line; the mode keeps its state and handlers, and other events still run.
TEST_F(ModeTest, ModeKeepsWorkingAfterHandlerErrors) {
  folder.write("game/lib/rules.lua", "return { check = function(text)\n  if text == 'boom' then error('refused ' .. text) end\nend }\n");
  folder.write("game/main.lua",
               "local rules = require('lib.rules')\n"
               "local count = 0\n"
               "on('chat', function(player, text)\n"
               "  count = count + 1\n"
               "  rules.check(text)\n"
               "  return count\n"
               "end)\n"
               "on('spin', function() while true do end end)\n"
               "on('grow', function() local t = {} for i = 1, 1e9 do t[i] = i end end)\n");
  // With the clock moving on every check, the endless loop reaches the time limit named in the
  // expected message.
  step = std::chrono::milliseconds(1);
  ModeLoad loaded = load();
  ASSERT_NE(loaded.mode, nullptr) << loaded.error;
  Mode& mode = *loaded.mode;

  auto failed = mode.emit("chat", 1, std::string("boom"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_FALSE(failed[0].ok);
  // The error names the module line that raised it, then the handler with its definition line, and
  // the traceback includes the calling line main.lua:5.
  EXPECT_EQ(failed[0].error.rfind("game: lib/rules.lua:2: refused boom (in handler \"chat\" (main.lua:3); traceback: ",
                                  0),
            0u)
      << failed[0].error;
  EXPECT_NE(failed[0].error.find("main.lua:5: in "), std::string::npos) << failed[0].error;

  auto spun = mode.emit("spin");
  ASSERT_FALSE(spun[0].ok);
  EXPECT_NE(spun[0].error.find("handler \"spin\" (main.lua:8) stopped: time limit of 50 ms exceeded"),
            std::string::npos)
      << spun[0].error;

  // A frozen clock means `grow` can fail only on memory.
  step = std::chrono::nanoseconds(0);
  auto grown = mode.emit("grow");
  ASSERT_FALSE(grown[0].ok);
  EXPECT_NE(grown[0].error.find("memory limit of 64 MB reached"), std::string::npos) << grown[0].error;

  auto fine = mode.emit("chat", 1, std::string("hello"));
  ASSERT_TRUE(fine[0].ok) << fine[0].error;
  // The failed call had already raised count to 1, so this call returns 2, showing the script's
  // state survived.
  EXPECT_EQ(fine[0].value.as<int>(), 2);
  // The three failures are the "boom" chat, spin and grow; the last error is grow's.
  EXPECT_EQ(mode.errorCount(), 3u);
  EXPECT_EQ(mode.lastError(), grown[0].error);
}

}  // namespace
}  // namespace orv::scripting
