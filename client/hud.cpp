/*
 * Draws the chat box and the on-screen player list through GameWorld's text calls. Each text is
 * preceded by its scale and mostly its colour, because the world applies what was set just before
 * a draw. Fixed screen fractions place every text. ChatBoxBottom, PlayerListLeft and
 * PlayerListRows derive the blocks' extents from the same constants, so changing one constant
 * moves both the drawing and the reported extents.
 */
#include "client/hud.h"

#include <cstddef>
#include <cstdio>

namespace orv::client {
namespace {

// Scales of the texts, horizontal and vertical.
struct TextStyle {
  float xScale, yScale;
};
constexpr TextStyle kChatText = {0.2f, 0.23f};
// The x scale of 10 stretches the single input bar glyph far wider than the chat text's 0.2.
constexpr TextStyle kInputBar = {10.0f, 0.33f};
constexpr TextStyle kListText = {0.17f, 0.19f};
constexpr float kTitleX = 0.01f, kTitleY = 0.01f;
constexpr float kChatLineX = 0.02f, kChatFirstY = 0.015f, kChatRowStep = 0.015f, kChatRowOffset = 0.01f;
constexpr float kInputBarX = 0.01f, kInputBarY = 0.26f, kInputTextX = 0.02f, kInputTextY = 0.27f;
constexpr float kListHeadingX = 0.885f, kListX = 0.895f, kListTop = 0.185f, kListRowStep = 0.012f;
// The lowest place a row of the list may start at and still show whole.
constexpr float kListLowestRow = 0.97f;
constexpr char kMoreFormat[] = "+%d more";
constexpr std::size_t kMoreSize = 24;  // "+199 more" and its end, with room for any int
constexpr Colour kWhite = {255, 255, 255, 255};
constexpr Colour kInputBarShade = {0, 0, 0, 128};  // half-transparent black
constexpr Colour kTypedYellow = {255, 255, 0, 255};
constexpr Colour kHeadingGreen = {0, 255, 0, 255};
constexpr char kChatTitle[] = "ORVANE MULTIPLAYER CHAT";
constexpr char kListHeading[] = "Now at screen:";
constexpr char kInputBarGlyph[] = "I";
// The height of a text row at the chat's scale, below the place it is drawn at.
constexpr float kChatRowHeight = 0.02f;

void DrawStyled(GameWorld& world, const TextStyle& style, float x, float y, const char* text) {
  world.SetTextScale(style.xScale, style.yScale);
  world.DrawText(x, y, text);
}

}  // namespace

void DrawChatBox(GameWorld& world, const ChatLines& lines, bool typing, const char* typedLine) {
  // No colour is set before the title, so it is drawn in whichever colour the world last held.
  DrawStyled(world, kChatText, kTitleX, kTitleY, kChatTitle);
  float y = kChatFirstY;
  for (const char* line : lines.line) {
    // Empty slots are skipped and y advances only for drawn lines, so lines pack from the first
    // row: two lines in any slots land at 0.025 and 0.04.
    if (line[0] == '\0') continue;
    char shown[kChatLineSize];
    // Received lines are drawn from a ShownText copy of kChatLineSize, not as stored.
    ShownText(line, shown, sizeof shown);
    world.SetTextColour(kWhite);
    DrawStyled(world, kChatText, kChatLineX, y + kChatRowOffset, shown);
    y += kChatRowStep;
  }
  if (!typing) return;
  world.SetTextColour(kInputBarShade);
  DrawStyled(world, kInputBar, kInputBarX, kInputBarY, kInputBarGlyph);
  world.SetTextColour(kTypedYellow);
  DrawStyled(world, kChatText, kInputTextX, kInputTextY, typedLine);
}

// The typed line's place, 0.27, plus one row's height gives 0.29.
float ChatBoxBottom() { return kInputTextY + kChatRowHeight; }

float PlayerListLeft() { return kListHeadingX; }

// (0.97 - 0.185) / 0.012 is about 65.4, which the cast truncates to 65 rows.
int PlayerListRows() { return static_cast<int>((kListLowestRow - kListTop) / kListRowStep); }

void DrawPlayerList(GameWorld& world, RemotePlayers& players) {
  world.SetTextScale(kListText.xScale, kListText.yScale);
  world.SetTextColour(kHeadingGreen);
  world.DrawText(kListHeadingX, kListTop, kListHeading);
  int visible[kRemotePlayerCount];
  int count = 0;
  for (int id = 0; id < kRemotePlayerCount; ++id) {
    // Every id is asked of the world, so only handles it reports as existing and on screen are
    // gathered, in id order.
    const Ped ped = *players.PedOf(id);
    if (world.CharacterExists(ped) && world.CharacterOnScreen(ped)) visible[count++] = id;
  }
  const int rows = PlayerListRows();
  // When all fit, every visible player is named; otherwise one row is kept for the count. For
  // example, 66 visible with 65 rows names 64 and ends with "+2 more".
  const int named = count <= rows ? count : rows - 1;
  // y starts one step down so the first name sits below the heading, at 0.185 + 0.012 = 0.197.
  float y = kListRowStep;
  for (int i = 0; i < named; ++i) {
    char name[kPlayerNameSize], shown[kPlayerNameSize];
    players.CopyName(visible[i], name);
    ShownText(name, shown, sizeof shown);
    world.SetTextColour(kWhite);
    DrawStyled(world, kListText, kListX, y + kListTop, shown);
    y += kListRowStep;
  }
  if (named == count) return;
  char more[kMoreSize];
  // The count goes on the row after the last name, which is the last row that fits.
  std::snprintf(more, sizeof more, kMoreFormat, count - named);
  world.SetTextColour(kWhite);
  DrawStyled(world, kListText, kListX, y + kListTop, more);
}

}  // namespace orv::client
