// The keyboard as the client reads it through the host exports: the
// "pressed since the last query" mark, keys held down for their frame,
// pending input and the layout name.
#include "gamehost/input.h"

#include <gtest/gtest.h>

#include "platform/host_exports.h"

namespace gamehost {
namespace {

constexpr int kF1 = 0x70, kOem3 = 0xC0, kQ = 0x51;
constexpr std::uint16_t kPressed = 0x0001, kDown = 0x8000;

TEST(Input, PressIsReportedOnceByTheFirstQueryEvenFramesLater) {
  Input input;
  input.BeginFrame();
  input.Press(kF1);
  EXPECT_EQ(orv_host_async_key_state(kF1), kPressed | kDown);
  EXPECT_EQ(orv_host_async_key_state(kF1), kDown) << "the query consumed the press; the key is still down";
  input.BeginFrame();
  EXPECT_EQ(orv_host_async_key_state(kF1), 0) << "released at the next frame";

  // Not asked in its frame, the press waits for the first query.
  input.Press(kF1);
  // Two BeginFrame calls release the key but leave its unqueried mark, so only bit 0 remains for
  // the first query.
  input.BeginFrame();
  input.BeginFrame();
  EXPECT_EQ(orv_host_async_key_state(kF1), kPressed);
  EXPECT_EQ(orv_host_async_key_state(kF1), 0);
}

TEST(Input, KeysPendingTogetherAreEachConsumedByTheirOwnQuery) {
  Input input;
  input.Press(kQ);
  input.Press(kOem3);
  input.BeginFrame();
  // Both keys were pressed before BeginFrame, so only their marks remain. Querying them in an
  // order other than the press order shows that each mark belongs to its own key.
  EXPECT_EQ(input.QueryKey(kOem3), kPressed);
  EXPECT_EQ(input.QueryKey(kQ), kPressed) << "another key's query leaves this one pending";
  EXPECT_EQ(input.QueryKey(kQ), 0);
  EXPECT_EQ(input.QueryKey(kOem3), 0);
  // Press drops codes outside 1..255 and the query answers 0 for them, so neither indexes the key
  // arrays.
  for (int outside : {0, -1, 256, 1000}) {
    input.Press(outside);
    EXPECT_EQ(orv_host_async_key_state(outside), 0) << outside;
  }
}

TEST(Input, PendingInputLastsItsFrame) {
  // Each test creates its own Input, which registers as Current, so the exports answer for this
  // one.
  Input input;
  EXPECT_EQ(orv_host_input_state(), 0);
  input.Press(kQ);
  EXPECT_NE(orv_host_input_state(), 0);
  input.QueryKey(kQ);
  EXPECT_NE(orv_host_input_state(), 0) << "asking for a key does not take the input away";
  input.BeginFrame();
  EXPECT_EQ(orv_host_input_state(), 0);
  // MarkPending sets pending without any key, as the session does when steering moved the
  // character.
  input.MarkPending();
  EXPECT_NE(orv_host_input_state(), 0);
}

TEST(Input, LayoutNameIsEightHexDigits) {
  char name[9] = "xxxxxxxx";
  {
    Input input;
    ASSERT_NE(orv_host_keyboard_layout_name(name, sizeof name), 0);
    EXPECT_STREQ(name, "00000409");
    EXPECT_TRUE(input.SetLayout("00000419"));
    // The rejected names are too short, contain a non-hex digit, have nine digits, or are empty.
    // The next read checks that none of them changed the layout.
    for (const char* bad : {"419", "0000041G", "000004190", ""}) EXPECT_FALSE(input.SetLayout(bad)) << bad;
    ASSERT_NE(orv_host_keyboard_layout_name(name, sizeof name), 0);
    EXPECT_STREQ(name, "00000419");
    EXPECT_EQ(orv_host_keyboard_layout_name(name, 8), 0) << "no room for the NUL";
  }
  // The destructor cleared Current when the scope ended, so the export fails.
  EXPECT_EQ(orv_host_keyboard_layout_name(name, sizeof name), 0) << "no keyboard without an Input";
}

}  // namespace
}  // namespace gamehost
