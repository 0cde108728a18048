// The host with the server's real account store (built when it is in the tree).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripting/accounts.h"
#include "scripting/fake_server.h"
#include "scripting/host.h"
#include "scripting/test_folder.h"

namespace orv::scripting {
namespace {

// Ann registers, leaves, comes back as "ann" and logs in first with a wrong password, then with
// the right one; both stays must fire `login`, and the wrong password must not.
TEST(HostAccountsTest, RegisterLoginAndTheNameHoldWithTheStoredAccounts) {
  TestFolder folder;
  folder.write("modes/game/main.lua", R"(
    accounts.use()
    on("login", function(p, account) print("login", p.name, account) end)
  )");
  HostSettings settings;
  settings.modesFolder = (folder.path() / "modes").string();
  settings.dataFolder = (folder.path() / "data").string();
  fake::FakeServer server;
  auto host = StartScriptHost(settings);
  server.modes = host.get();
  host->Attach(&server);

  const int ann = server.Join("Ann");
  host->Command(ann, "/register correct-horse");
  // The store's database under data/server exists once the first /register has run.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "data" / "server" / "accounts.sqlite3"));
  server.Leave(ann);
  // Chat is cleared so the checks below see only the second stay.
  server.chat.clear();
  const int again = server.Join("ann");
  host->Command(again, "/login wrong-horse");
  host->Command(again, "/login correct-horse");
  // Going past the hold shows the successful login keeps "ann" from being renamed to the guest
  // name.
  server.Advance(kNameHoldMs + 1);
  EXPECT_EQ(server.slots.at(again).name, "ann");
  const std::vector<std::string> told = server.ChatTo(again);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_NE(told[0].find("has an account"), std::string::npos) << told[0];
  // Two login lines, one per stay; the failed /login adds none.
  const std::vector<std::string> expected = {"[game] login\tAnn\tAnn", "[game] login\tann\tann"};
  EXPECT_EQ(server.console, expected);
  // No chat line repeats any part of a password.
  for (const auto& line : server.chat) EXPECT_EQ(line.text.find("horse"), std::string::npos) << line.text;
}

}  // namespace
}  // namespace orv::scripting
