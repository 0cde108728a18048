// The two blocks of text drawn over the game picture in every pass of the
// script loop while multiplayer mode is active: the chat box (its title, the
// history lines, the input bar while typing) and the list of the other
// players whose characters are on screen. Places are fractions of the screen
// in single precision; texts from outside are drawn as ShownText gives them.
//
// Threading: the script fiber only (it draws through the GameWorld). Failures:
// none of its own; a text the game cannot draw is simply not seen.
#pragma once

#include "client/chat.h"
#include "client/game_world.h"
#include "client/remote_players.h"

namespace orv::client {

// The title, the non-empty history lines packed from the first row, and,
// while typing, the input bar with the typed line.
void DrawChatBox(GameWorld& world, const ChatLines& lines, bool typing, const char* typedLine);

// The screen fractions the two blocks take: the chat box from the top down
// to ChatBoxBottom (its input bar included), the player list from
// PlayerListLeft to the right edge. Other texts keep out of both.
float ChatBoxBottom();
float PlayerListLeft();

// Rows of the player list that fit on the screen below its heading.
int PlayerListRows();
// The heading and the names of the remote players whose characters exist and
// are on screen, in id order. When more are on screen than rows fit, the last
// row says "+N more" for those not listed.
void DrawPlayerList(GameWorld& world, RemotePlayers& players);

}  // namespace orv::client
