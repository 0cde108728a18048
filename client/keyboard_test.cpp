#include "client/keyboard.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>


namespace orv::client {
namespace {

// A press stays until it is taken. The query is asked only about the key
// taken, and only when no press of its own waits, so the keys nobody takes
// keep their presses in the query too (its flag is shared with the game).
TEST(KeyPresses, APressWaitsUntilTakenAndTheQueryIsAskedOnlyForTheKeyTaken) {
  std::set<int> down = {kVkF1, 'A'};
  std::vector<int> asked;
  KeyPresses keys([&](int vk) -> std::uint16_t {
    asked.push_back(vk);
    return down.erase(vk) != 0 ? 0x8001 : 0x8000;  // held without a new press: bit 0 clear
  });
  keys.Press(kVkReturn);
  EXPECT_TRUE(keys.Pending(kVkReturn));
  EXPECT_TRUE(keys.Take(kVkReturn));
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(keys.Take(kVkReturn));
  EXPECT_TRUE(keys.Take(kVkF1));
  EXPECT_FALSE(keys.Take(kVkF1));
  EXPECT_EQ(asked, std::vector<int>({kVkReturn, kVkF1, kVkF1}));
  EXPECT_TRUE(down.count('A'));  // never asked: still pressed for a later pass
  EXPECT_FALSE(keys.Pending('A'));
  EXPECT_TRUE(keys.Take('A'));

  KeyPresses own;  // without a query: only its own presses
  for (int outside : {0, -1, 256, 1000}) {
    own.Press(outside);
    EXPECT_FALSE(own.Take(outside)) << outside;
  }
  EXPECT_FALSE(own.Take(kVkF1));
}

TEST(KeyboardLayout, OnlyRussianSelectsCyrillic) {
  for (const char* name : {"00000419", "419"}) {
    EXPECT_TRUE(IsCyrillicLayout(name)) << name;
    EXPECT_EQ(CharTableOf(name), CharTable::Cyrillic) << name;
  }
  for (const char* name : {"00000409", "00010419", "0000041A", "", "x419"}) {
    EXPECT_FALSE(IsCyrillicLayout(name)) << name;
    EXPECT_EQ(CharTableOf(name), CharTable::Latin) << name;
  }
  EXPECT_FALSE(IsCyrillicLayout(nullptr));
  EXPECT_EQ(CharTableOf(nullptr), CharTable::Latin);
}

}  // namespace
}  // namespace orv::client
