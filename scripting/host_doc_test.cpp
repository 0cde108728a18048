// The manual (docs/scripting.md) against the host: every function, table and
// method a loaded mode really has, and every event the host fires, has its
// heading in the manual, and every heading names something real. What a mode
// has is read from inside a loaded mode, so something added to the host
// without a manual entry fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scripting/fake_server.h"
#include "scripting/host.h"
#include "scripting/host_internal.h"
#include "scripting/test_folder.h"

namespace orv::scripting {
namespace {

using Names = std::set<std::string>;

// What a mode's state has: global functions and tables (without Lua's own),
// the functions of each global table, and the methods of a player and of an
// area. Printed one per line by the mode below as "KIND NAME [MEMBER]".
struct Api {
  Names functions;                   // global functions
  std::map<std::string, Names> tables;  // global table -> its functions
  Names values;                      // other globals (settings)
  Names playerMethods;
  Names areaMethods;
};

// Lua 5.4's own globals, whether or not the sandbox keeps them: they are
// Lua's manual's, not ours.
const Names kLuaGlobals = {"_G",       "_VERSION", "assert",   "collectgarbage", "coroutine", "debug",    "dofile",
                           "error",    "getmetatable", "io",   "ipairs",         "load",      "loadfile", "math",
                           "next",     "os",       "package",  "pairs",          "pcall",     "print",    "rawequal",
                           "rawget",   "rawlen",   "rawset",   "require",        "select",    "setmetatable",
                           "string",   "table",    "tonumber", "tostring",       "type",      "utf8",     "warn",
                           "xpcall"};

// Walks what the mode sees when a player runs /api.
const char* const kWalker = R"(
  local function methods(kind, object)
    local meta = getmetatable(object)
    local index = meta and meta.__index
    if type(index) ~= "table" then return end
    for name, value in pairs(index) do
      if type(value) == "function" then print(kind, name) end
    end
  end
  command("api", function(p)
    for name, value in pairs(_G) do
      if type(value) == "function" then
        print("function", name)
      elseif type(value) == "table" then
        local members = 0
        for member, item in pairs(value) do
          if type(item) == "function" then print("member", name, member); members = members + 1 end
        end
        if members == 0 then print("value", name) end
      else
        print("value", name)
      end
    end
    methods("player", p)
    local a = area.sphere(0, 0, 0, 1)
    methods("area", a)
    a:remove()
  end)
)";

class HostDocTest : public ::testing::Test {
 protected:
  // Loads the walker as a mode and asks it for the API.
  Api LoadedApi() {
    folder.write("modes/walker/main.lua", kWalker);
    HostSettings settings;
    settings.modesFolder = (folder.path() / "modes").string();
    settings.dataFolder = (folder.path() / "data").string();
    settings.console = &early;
    host = StartScriptHostWith(settings, [](const std::string&, std::string& error) {
      error = "no accounts in this test";
      return std::unique_ptr<AccountService>();
    });
    server.modes = host.get();
    host->Attach(&server);
    host->Command(server.Join("reader"), "/api");
    EXPECT_EQ(early.str(), "");
    Api api;
    const std::string tag = "[walker] ";
    for (const std::string& line : server.console) {
      if (line.compare(0, tag.size(), tag) != 0) continue;
      std::istringstream words(line.substr(tag.size()));
      std::string kind, name, member;
      std::getline(words, kind, '\t');
      std::getline(words, name, '\t');
      std::getline(words, member, '\t');
      if (kLuaGlobals.count(name) != 0 && (kind == "function" || kind == "member" || kind == "value")) continue;
      if (kind == "function") api.functions.insert(name);
      if (kind == "member") api.tables[name].insert(member);
      if (kind == "value") api.values.insert(name);
      if (kind == "player") api.playerMethods.insert(name);
      if (kind == "area") api.areaMethods.insert(name);
    }
    return api;
  }

  TestFolder folder;
  fake::FakeServer server;
  std::ostringstream early;
  std::unique_ptr<server::GameModes> host;
};

// The manual's headings: "### `name(args)`", "### `p:method(args)`",
// "### `a:method(args)`", "### `table.name(args)`", "### `db:method(args)`",
// "### `name`" (a value), "### event `name`".
struct Manual {
  Names functions;                      // name(...)
  std::map<std::string, Names> members;  // owner -> member, for OWNER.m(...) and OWNER:m(...)
  Names values;                         // `name`
  Names events;
  std::vector<std::string> unreadable;  // backquoted headings of no known form
};

Manual ReadManual() {
  std::ifstream file(ORV_SCRIPTING_MANUAL);
  EXPECT_TRUE(file) << "cannot read " << ORV_SCRIPTING_MANUAL;
  const std::regex event(R"(^### event `([a-z_]+)`\s*$)");
  const std::regex function(R"(^### `([a-z_]+)\(.*\)`\s*$)");
  const std::regex member(R"(^### `([a-z_]+)[.:]([a-z_]+)\(.*\)`\s*$)");
  const std::regex value(R"(^### `([a-z_]+)`\s*$)");
  Manual manual;
  std::string line;
  std::smatch match;
  while (std::getline(file, line)) {
    if (line.compare(0, 4, "### ") != 0 || line.find('`') == std::string::npos) continue;
    if (std::regex_match(line, match, event)) {
      manual.events.insert(match[1]);
    } else if (std::regex_match(line, match, member)) {
      manual.members[match[1]].insert(match[2]);
    } else if (std::regex_match(line, match, function)) {
      manual.functions.insert(match[1]);
    } else if (std::regex_match(line, match, value)) {
      manual.values.insert(match[1]);
    } else {
      manual.unreadable.push_back(line);
    }
  }
  return manual;
}

// The manual's name for the methods of a player ("p:send") and of an area
// ("a:send"); any other owner is a global table ("db:exec", "area.sphere").
constexpr const char* kPlayerOwner = "p";
constexpr const char* kAreaOwner = "a";

std::string Missing(const Names& wanted, const Names& have, const std::string& prefix = "") {
  std::string missing;
  for (const std::string& name : wanted) {
    if (have.count(name) == 0) missing += " " + prefix + name;
  }
  return missing;
}

TEST_F(HostDocTest, EveryFunctionTableAndMethodAModeHasHasItsHeadingAndNoHeadingNamesNothing) {
  const Api api = LoadedApi();
  ASSERT_FALSE(api.functions.empty());
  ASSERT_FALSE(api.playerMethods.empty());
  ASSERT_FALSE(api.areaMethods.empty());
  Manual manual = ReadManual();
  EXPECT_EQ(manual.unreadable, std::vector<std::string>()) << "headings of no form this test knows";

  EXPECT_EQ(Missing(api.functions, manual.functions), "") << "functions without a heading";
  EXPECT_EQ(Missing(api.playerMethods, manual.members[kPlayerOwner], "p:"), "") << "player methods without a heading";
  EXPECT_EQ(Missing(api.areaMethods, manual.members[kAreaOwner], "a:"), "") << "area methods without a heading";
  for (const auto& [table, functions] : api.tables) {
    EXPECT_EQ(Missing(functions, manual.members[table], table + "."), "") << "functions of " << table << " without a heading";
  }
  EXPECT_EQ(Missing(api.values, manual.values), "") << "globals without a heading";

  // Backwards: Lua's own print and require are documented for what the
  // sandbox makes of them, so they count as real here.
  Names realFunctions = api.functions;
  realFunctions.insert({"print", "require"});
  EXPECT_EQ(Missing(manual.functions, realFunctions), "") << "headings of functions a mode does not have";
  EXPECT_EQ(Missing(manual.values, api.values), "") << "headings of globals a mode does not have";
  for (const auto& [owner, members] : manual.members) {
    const Names none;
    const auto table = api.tables.find(owner);
    const Names& real = owner == kPlayerOwner ? api.playerMethods
                        : owner == kAreaOwner ? api.areaMethods
                        : table != api.tables.end() ? table->second : none;
    EXPECT_EQ(Missing(members, real, owner + ":"), "") << "headings of methods a mode does not have";
  }
}

TEST_F(HostDocTest, TheManualHasAHeadingForEveryEventTheHostFiresAndNoOther) {
  const Names fired(kEvents.begin(), kEvents.end());
  EXPECT_EQ(ReadManual().events, fired);
}

TEST_F(HostDocTest, OnTakesEveryEventTheHostFiresAndRefusesAnyOther) {
  std::string main = "on(\"chta\", function() end)\n";
  for (const std::string& event : kEvents) main = "on(\"" + event + "\", function() end)\n" + main;
  folder.write("modes/typo/main.lua", main);
  HostSettings settings;
  settings.modesFolder = (folder.path() / "modes").string();
  settings.dataFolder = (folder.path() / "data").string();
  settings.console = &early;
  host = StartScriptHost(settings);
  const std::string console = early.str();
  EXPECT_NE(console.find("main.lua:" + std::to_string(kEvents.size() + 1) + ": on: there is no event 'chta'"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("the events are: start, stop, connect"), std::string::npos) << console;
}

}  // namespace
}  // namespace orv::scripting
