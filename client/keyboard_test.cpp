#include "client/keyboard.h"

#include <gtest/gtest.h>

#include <set>


namespace orv::client {
namespace {

// A press stays until it is taken, however many reads come between; a read
// adds only what the query reports pressed, and the query's own press is
// used up by the read (as the game's key-state query does).
TEST(KeyPresses, APressWaitsUntilTakenAndIsTakenOnce) {
  std::set<int> down = {kVkF1, 'A', 0};
  int queries = 0;
  const KeyStateFn query = [&](int vk) -> std::uint16_t {
    ++queries;
    return down.erase(vk) != 0 ? 0x8001 : 0x8000;  // held without a new press: bit 0 clear
  };
  KeyPresses keys;
  keys.Read(query);
  EXPECT_EQ(queries, 255);  // every key from 1 to 255, once
  EXPECT_TRUE(down.count(0));
  EXPECT_TRUE(keys.Take(kVkF1));
  EXPECT_FALSE(keys.Take(kVkF1));
  keys.Read(query);
  keys.Read(query);
  EXPECT_FALSE(keys.Take(kVkF1));
  EXPECT_TRUE(keys.Pending('A'));
  EXPECT_TRUE(keys.Take('A'));
  EXPECT_FALSE(keys.Pending('A'));
  for (int outside : {0, -1, 256, 1000}) {
    keys.Press(outside);
    EXPECT_FALSE(keys.Take(outside)) << outside;
  }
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
