/*
 * Tests the Lua sandbox end to end: each test writes Lua files into a fresh temporary folder,
 * builds a Sandbox through the fixture, runs a file with runFile and checks the CallResult and the
 * printed lines. The fixture swaps in a stepped clock, so time limits trip after a fixed number of
 * clock checks, and it collects console lines in a vector. The cases cover the allowed libraries,
 * the absent names, require's name rules, the memory and time limits, the ban on finalizers and
 * the one-line error format.
 */
#include "scripting/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "scripting/test_folder.h"

namespace orv::scripting {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A clock that moves only when read, by a fixed step: a loop reaches the time
// limit after (limit / step) clock checks, whatever the machine's speed.
struct SteppedClock {
  nanoseconds now{0};
  // Zero by default, so the clock stands still and no call reaches its time limit until a test
  // sets a step.
  nanoseconds step{0};
  Clock clock() {
    return [this] {
      now += step;
      return now;
    };
  }
};

class SandboxTest : public ::testing::Test {
 protected:
  // Clock and console are always replaced here, whatever the caller put in options; only the
  // limits pass through.
  std::unique_ptr<Sandbox> makeSandbox(SandboxOptions options = {}) {
    options.clock = time.clock();
    options.console = [this](const std::string& line) { printed.push_back(line); };
    return std::make_unique<Sandbox>("test-mode", folder.path(), std::move(options));
  }
  // Runs `code` as the mode's file case.lua.
  CallResult run(Sandbox& box, const std::string& code) {
    folder.write("case.lua", code);
    // The call is named after the file, so errors show "case.lua" both as the place and in "(in
    // case.lua" or "case.lua stopped".
    return box.runFile("case.lua", "case.lua");
  }

  TestFolder folder;
  SteppedClock time;
  std::vector<std::string> printed;
};

TEST_F(SandboxTest, SafeLibrariesWork) {
  auto box = makeSandbox();
  // Worked: gmatch with "%a" yields a, b and c, upper-cased to "ABC"; the coroutine yields
  // math.floor(2.5), which is 2; "ABC" .. 2 is "ABC2". print joins "printed", 1 and nil with tabs
  // into one line, and load in mode "t" with the environment {x = 41} returns 42.
  const CallResult result = run(*box, R"(
    local parts = {}
    for word in string.gmatch("a b c", "%a") do table.insert(parts, word:upper()) end
    local co = coroutine.wrap(function() coroutine.yield(math.floor(2.5)) end)
    assert(type(os.time()) == "number" and type(os.clock()) == "number" and type(os.date("%Y")) == "string")
    assert(utf8.len("h\u{e9}") == 2)
    assert(load("return x + 1", "chunk", "t", {x = 41})() == 42)
    print("printed", 1, nil)
    return table.concat(parts) .. co()
  )");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value.as<std::string>(), "ABC2");
  EXPECT_EQ(printed, std::vector<std::string>{"printed\t1\tnil"});
}

// Every name that reaches outside the state: files, processes, the
// environment, the interpreter's internals, compiled code.
TEST_F(SandboxTest, ForbiddenFunctionsAreAbsent) {
  // Each entry becomes "return NAME == nil". In the last one == binds tighter than and, so it
  // checks at once that collectgarbage exists and package is nil.
  const std::vector<std::string> forbidden = {
      "io",         "debug",     "package",   "dofile",     "loadfile",      "os.execute", "os.remove",
      "os.rename",  "os.exit",   "os.getenv", "os.tmpname", "os.setlocale",  "string.dump", "loadstring",
      "module",     "collectgarbage and package",
  };
  auto box = makeSandbox();
  for (const std::string& name : forbidden) {
    const CallResult result = run(*box, "return " + name + " == nil");
    ASSERT_TRUE(result.ok) << name << ": " << result.error;
    EXPECT_TRUE(result.value.as<bool>()) << name << " is reachable";
  }
}

TEST_F(SandboxTest, LoadRefusesBytecodeWhateverTheModeAsked) {
  auto box = makeSandbox();
  // Even the modes that ask for binary, and nil (the default), must get nil and an error
  // mentioning "binary chunk".
  for (const std::string mode : {"\"b\"", "\"bt\"", "nil"}) {
    const CallResult result = run(*box, R"(
      local f, err = load("\27LuaT\0\25\147\r\n\26\n", "bytes", )" + mode + R"()
      return f == nil and err:find("binary chunk") ~= nil
    )");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.value.as<bool>()) << "mode " << mode;
  }
}

TEST_F(SandboxTest, RequireReadsTheModesOwnFilesOnce) {
  folder.write("lib/util.lua", "loads = (loads or 0) + 1\nreturn { twice = function(x) return 2 * x end }\n");
  folder.write("flag.lua", "flagged = true\n");
  auto box = makeSandbox();
  // Worked: util.twice(21) is 42, times 100 is 4200, and loads is 1 because the second require
  // returns the same table without running the file again, giving 4201. flag.lua returns nothing,
  // and require is expected to give true for it.
  const CallResult result = run(*box, R"(
    local util = require("lib.util")
    assert(require("lib.util") == util)
    assert(require("flag") == true and flagged)
    return util.twice(21) * 100 + loads
  )");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value.as<int>(), 4201);
}

TEST_F(SandboxTest, RequireRefusesNamesThatLeaveTheFolder) {
  // The outside folder is a sibling of the test folder, while the sandbox's folder is the
  // subfolder "mode", so the symlink lies inside the mode's folder and its target does not.
  const std::filesystem::path outside = folder.path().parent_path() / (folder.path().filename().string() + "-outside");
  std::filesystem::create_directories(outside);
  { std::ofstream(outside / "secret.lua") << "return 'secret'\n"; }
  std::filesystem::create_directories(folder.path() / "mode");
  std::filesystem::create_symlink(outside / "secret.lua", folder.path() / "mode" / "linked.lua");
  // Built directly rather than through makeSandbox because its folder is the subfolder; it keeps
  // the default limits and the steady clock.
  auto box = std::make_unique<Sandbox>("test-mode", folder.path() / "mode");

  struct Case {
    std::string name;
    std::string expected;
  };
  // The malformed names have leading, trailing or doubled dots, slashes, a backslash, a space, or
  // nothing at all. "linked" passes the name check but resolves outside the folder; "absent"
  // passes but has no file.
  const std::vector<Case> cases = {
      {"../secret", "is not a module"},      {"..secret", "is not a module"},     {".secret", "is not a module"},
      {"secret.", "is not a module"},        {"a..b", "is not a module"},         {"/etc/passwd", "is not a module"},
      {"lib/util", "is not a module"},       {"lib\\\\util", "is not a module"},  {"", "is not a module"},
      {"na me", "is not a module"},          {"linked", "leads outside"},         {"absent", "no such file"},
  };
  for (const Case& c : cases) {
    // The same box runs every case, with case.lua rewritten in place each time.
    std::ofstream(folder.path() / "mode" / "case.lua") << "return require(\"" << c.name << "\")\n";
    const CallResult result = box->runFile("case.lua", "case.lua");
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_NE(result.error.find(c.expected), std::string::npos) << c.name << ": " << result.error;
  }
  std::filesystem::remove_all(outside);
}

// Allocations past the limit fail; the error names the limit, and the state
// goes on working once the garbage is gone.
TEST_F(SandboxTest, MemoryLimitStopsGrowthAndNamesTheLimit) {
  struct Case {
    std::size_t limit;
    std::string code;
    std::string expected;
  };
  // A fresh box per case, since the limit differs. Worked: string.rep asks for 100 MB at once,
  // over 64 MB; the doubling string passes 4 MB within about 22 doublings, since 2^22 bytes is 4
  // MB.
  const std::vector<Case> cases = {
      {kDefaultMemoryLimitBytes, "local s = string.rep('x', 100 * 1024 * 1024)", "memory limit of 64 MB reached"},
      {std::size_t{4} << 20, "local s = 'x' while true do s = s .. s end", "memory limit of 4 MB reached"},
      {std::size_t{4} << 20, "local t = {} for i = 1, 1e9 do t[i] = i end", "memory limit of 4 MB reached"},
      {std::size_t{4} << 20, "local t = {} for i = 1, 1e9 do t[i] = {} end", "memory limit of 4 MB reached"},
      // Deep recursion: the stack outgrows the limit before Lua's own depth
      // limit ends it (at 64 MB that holds only for 64-bit stack levels).
      {std::size_t{4} << 20, "local function f() return 1 + f() end f()", "memory limit of 4 MB reached"},
  };
  for (const Case& c : cases) {
    SandboxOptions options;
    options.memoryLimitBytes = c.limit;
    auto box = makeSandbox(options);
    const CallResult result = run(*box, c.code);
    ASSERT_FALSE(result.ok) << c.code;
    // rfind with position 0 returning 0 means the error starts with the mode's name.
    EXPECT_EQ(result.error.rfind("test-mode: ", 0), 0u) << result.error;
    EXPECT_NE(result.error.find(c.expected), std::string::npos) << result.error;
    // Usage must stay within the limit even after an allocation was refused.
    EXPECT_LE(box->memoryInUse(), c.limit);
    // collectgarbage frees what the failed code left, and a plain call then succeeds in the same
    // box.
    const CallResult after = run(*box, "collectgarbage() return 6 * 7");
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.value.as<int>(), 42);
  }
}

// A call that runs past its time is stopped with an error naming it, even
// when the script catches errors or hides in a coroutine; the next call gets
// its full time again.
TEST_F(SandboxTest, TimeLimitStopsRunawayCodeAndNamesTheCall) {
  // Each shape gets past a simpler stop: a bare loop; f(64), about 2^65 calls; a tail call, which
  // never grows the stack, so only time ends it; a loop that catches its own timeout with pcall; a
  // loop inside a coroutine; a numeric for loop of 1e12 steps.
  const std::vector<std::string> runaways = {
      "while true do end",
      "local function f(n) if n == 0 then return 0 end return f(n - 1) + f(n - 1) end return f(64)",
      "local function f() return f() end return f()",
      "while true do pcall(function() while true do end end) end",
      "coroutine.wrap(function() while true do end end)()",
      "local s = 0 for i = 1, 1e12 do s = s + i end",
  };
  // At 1 ms per clock reading against the 50 ms default, a call is stopped after about 50 clock
  // checks, some 50,000 instructions.
  time.step = milliseconds(1);
  auto box = makeSandbox();
  for (const std::string& code : runaways) {
    const CallResult result = run(*box, code);
    ASSERT_FALSE(result.ok) << code;
    EXPECT_EQ(result.error.rfind("test-mode: case.lua:1: case.lua stopped: time limit of 50 ms exceeded", 0), 0u)
        << code << ": " << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
    // Ten clock checks' worth of work: well within the limit.
    const CallResult after = run(*box, "local s = 0 for i = 1, 3000 do s = s + i end return s");
    ASSERT_TRUE(after.ok) << code << " leaves: " << after.error;
    EXPECT_EQ(after.value.as<long long>(), 4501500);
  }
}

// Lua runs finalizers with hooks off, where no time limit reaches: a script
// cannot declare one, however it arranges the metatable.
TEST_F(SandboxTest, FinalizersCannotBeDeclared) {
  // The second attempt shows that a __gc of true is refused as well. In the third, the inner
  // setmetatable succeeds because its metatable has no __gc, and the outer call, whose metatable
  // has __gc directly, fails.
  const std::vector<std::string> attempts = {
      "setmetatable({}, {__gc = function() while true do end end})",
      "local mt = {__gc = true} setmetatable({}, mt)",
      "setmetatable({}, setmetatable({__gc = print}, {__index = {}}))",
  };
  auto box = makeSandbox();
  for (const std::string& code : attempts) {
    const CallResult result = run(*box, code);
    ASSERT_FALSE(result.ok) << code;
    EXPECT_NE(result.error.find("__gc finalizers are not available"), std::string::npos) << result.error;
  }
  // A metatable without __gc still works: t.x comes through __index as 3.
  const CallResult plain = run(*box, "local t = setmetatable({}, {__index = {x = 3}}) return getmetatable(t) ~= nil and t.x");
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.value.as<int>(), 3);
}

TEST_F(SandboxTest, ErrorIsOneLineWithPlaceAndTraceback) {
  auto box = makeSandbox();
  const std::string code =
      "local function inner(text)\n"
      "  error('bad\\ninput: ' .. text)\n"
      "end\n"
      "local function outer() inner('x') end\n"
      "outer()\n";
  const CallResult result = run(*box, code);
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("test-mode: case.lua:2: bad input: x (in case.lua; traceback: ", 0), 0u)
      << result.error;
  EXPECT_NE(result.error.find("case.lua:4: in "), std::string::npos) << result.error;
  EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
}

TEST_F(SandboxTest, ErrorsWithoutAPlaceGetTheirCallersPlace) {
  struct Case {
    std::string code;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"\n\nerror({})", "test-mode: case.lua:3: (error object is a table value) (in case.lua"},
      {"\nerror('plain', 0)", "test-mode: case.lua:2: plain (in case.lua"},
      {"\nlocal s = string.rep()", "test-mode: case.lua:2: bad argument #1 to 'rep'"},
  };
  auto box = makeSandbox();
  for (const Case& c : cases) {
    const CallResult result = run(*box, c.code);
    ASSERT_FALSE(result.ok) << c.code;
    EXPECT_EQ(result.error.rfind(c.expected, 0), 0u) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
  }
}

// 64 << 20 bytes is 64 MB and 512 * 1024 is 512 KB; 1000 is no whole number of kilobytes and is
// expected in bytes.
TEST_F(SandboxTest, DescribesLimits) {
  EXPECT_EQ(describeBytes(kDefaultMemoryLimitBytes), "64 MB");
  EXPECT_EQ(describeBytes(512 * 1024), "512 KB");
  EXPECT_EQ(describeBytes(1000), "1000 bytes");
}

}  // namespace
}  // namespace orv::scripting
