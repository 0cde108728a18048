/*
 * Turns key presses into edits of a chat line through a fixed key table, keeps a rolling
 * sixteen-line history under a platform mutex, and rewrites outside text for drawing.
 * PollLineEditor takes presses from a KeyPresses one key at a time, maps the first character key
 * it finds through CharacterOf, and adds the byte with Append, which enforces the
 * kMaxChatLineChars cap. DiscardLineEditorPresses drops the same keys the editor takes, so an
 * opened line starts without stale presses. ChatHistory copies lines in and out only while holding
 * its lock, so Snapshot hands back a whole copy.
 */
#include "client/chat.h"

#include <cstring>

#include "protocol/fields.h"

namespace orv::client {
namespace {

// One key of the editor's tables: what it types in each table, with and
// without Shift. Cyrillic characters are Windows-1251 codes.
struct CharKey {
  int vk;
  // Some Cyrillic entries are ASCII digits or punctuation, so switching tables does not always
  // change the typed byte.
  unsigned char latin, latinShift, cyrillic, cyrillicShift;
};

// In query order: the first pressed key of a poll is typed.
constexpr CharKey kCharKeys[] = {
    {0x51, 'q', 'Q', 233, 201}, {0x57, 'w', 'W', 246, 214}, {0x45, 'e', 'E', 243, 211},
    {0x52, 'r', 'R', 234, 202}, {0x54, 't', 'T', 229, 197}, {0x59, 'y', 'Y', 237, 205},
    {0x55, 'u', 'U', 227, 195}, {0x49, 'i', 'I', 248, 216}, {0x4F, 'o', 'O', 249, 217},
    {0x50, 'p', 'P', 231, 199}, {0xDB, '[', '{', 245, 213}, {0xDD, ']', '}', 250, 218},
    {0x41, 'a', 'A', 244, 212}, {0x53, 's', 'S', 251, 219}, {0x44, 'd', 'D', 226, 194},
    {0x46, 'f', 'F', 224, 192}, {0x47, 'g', 'G', 239, 207}, {0x48, 'h', 'H', 240, 208},
    {0x4A, 'j', 'J', 238, 206}, {0x4B, 'k', 'K', 235, 203}, {0x4C, 'l', 'L', 228, 196},
    {0xBA, ';', ':', 230, 198}, {0xDE, '\'', '"', 253, 221}, {0x5A, 'z', 'Z', 255, 223},
    {0x58, 'x', 'X', 247, 215}, {0x43, 'c', 'C', 241, 209}, {0x56, 'v', 'V', 236, 204},
    {0x42, 'b', 'B', 232, 200}, {0x4E, 'n', 'N', 242, 210}, {0x4D, 'm', 'M', 252, 220},
    {0xBC, ',', '<', 225, 193}, {0xBE, '.', '>', 254, 222}, {0xBF, '/', '?', '.', ','},
    {0xDC, '\\', '|', '\\', '/'}, {kVkSpace, ' ', ' ', ' ', ' '}, {kVkOem3, '`', '~', 229, 168},
    {0x31, '1', '!', '1', '!'}, {0x32, '2', '@', '2', '"'}, {0x33, '3', '#', '3', 185},
    {0x34, '4', '$', '4', ';'}, {0x35, '5', '%', '5', '%'}, {0x36, '6', '^', '6', ':'},
    {0x37, '7', '&', '7', '?'}, {0x38, '8', '*', '8', '*'}, {0x39, '9', '(', '9', '('},
    {0x30, '0', ')', '0', ')'}, {0xBD, '-', '_', '-', '_'}, {0xBB, '=', '+', '=', '+'},
    {0x60, '0', '0', '0', '0'}, {0x61, '1', '1', '1', '1'}, {0x62, '2', '2', '2', '2'},
    {0x63, '3', '3', '3', '3'}, {0x64, '4', '4', '4', '4'}, {0x65, '5', '5', '5', '5'},
    {0x66, '6', '6', '6', '6'}, {0x67, '7', '7', '7', '7'}, {0x68, '8', '8', '8', '8'},
    {0x69, '9', '9', '9', '9'}, {0x6E, '.', '.', '.', '.'}, {0x6F, '/', '/', '/', '/'},
    {0x6A, '*', '*', '*', '*'}, {0x6D, '-', '-', '-', '-'}, {0x6B, '+', '+', '+', '+'},
};

// Any table other than Cyrillic uses the Latin columns. For example, the Q row gives 233 in
// Cyrillic without Shift and 201 with it.
unsigned char CharacterOf(const CharKey& key, CharTable table, bool shift) {
  if (table == CharTable::Cyrillic) return shift ? key.cyrillicShift : key.cyrillic;
  return shift ? key.latinShift : key.latin;
}

// The line must already end in a NUL, because the end is found with strlen. Writing at length and
// length + 1 stays inside the buffer only because lengths at or past kMaxChatLineChars add
// nothing.
void Append(char (&line)[kChatLineSize], unsigned char c) {
  const std::size_t length = std::strlen(line);
  if (length >= kMaxChatLineChars) return;
  line[length] = static_cast<char>(c);
  line[length + 1] = '\0';
}

}  // namespace

// The mutex is owned for the object's lifetime and freed in the destructor; copying is deleted, so
// it is never freed twice.
ChatHistory::ChatHistory() : lock_(platform::CreateMutex()) {}

ChatHistory::~ChatHistory() { platform::DestroyMutex(lock_); }

void ChatHistory::AddChatLine(const char* text) {
  platform::ScopedLock guard(lock_);
  std::memmove(lines_.line[0], lines_.line[1], sizeof lines_.line - sizeof lines_.line[0]);
  char* newest = lines_.line[kChatHistoryLines - 1];
  // strncpy pads short text with NULs but leaves long text unterminated, which the next line
  // repairs.
  std::strncpy(newest, text != nullptr ? text : "", kMaxChatLineChars);
  newest[kMaxChatLineChars] = '\0';
}

// Returned by value while locked, so a later AddChatLine cannot change what the caller draws.
ChatLines ChatHistory::Snapshot() const {
  platform::ScopedLock guard(lock_);
  return lines_;
}

void PollLineEditor(KeyPresses& keys, CharTable table, char (&line)[kChatLineSize], int* chatState) {
  // Shift is taken in every poll, even with no character key, so a lone Shift press never carries
  // into a later poll.
  const bool shift = keys.Take(kVkShift);
  for (const CharKey& key : kCharKeys) {
    // Take consumes only the key it asks about. Stopping at the first hit leaves later keys in
    // table order pending for the next polls.
    if (keys.Take(key.vk)) {
      Append(line, CharacterOf(key, table, shift));
      break;
    }
  }
  // This check comes after the append, so Backspace in the same poll removes the new character.
  // When Backspace fires, Enter is never taken and its press stays pending.
  if (keys.Take(kVkBack)) {
    const std::size_t length = std::strlen(line);
    if (length > 0) line[length - 1] = '\0';
  } else if (keys.Take(kVkReturn)) {
    *chatState = line[0] != '\0' ? kChatReady : kChatIdle;
  }
}

void DiscardLineEditorPresses(KeyPresses& keys) {
  keys.Discard(kVkShift);
  for (const CharKey& key : kCharKeys) keys.Discard(key.vk);
  keys.Discard(kVkBack);
  keys.Discard(kVkReturn);
}

// out[n] mirrors text[n]. The loop stops at text's end or when one byte remains for the
// terminator: "~abcdef" with size 4 gives "-ab". A null text gives an empty string.
void ShownText(const char* text, char* out, std::size_t size) {
  if (size == 0) return;
  std::size_t n = 0;
  for (; text != nullptr && text[n] != '\0' && n + 1 < size; ++n) {
    const auto byte = static_cast<unsigned char>(text[n]);
    if (protocol::IsControlByte(text[n])) {
      out[n] = kShownControl;
    } else if (byte == '~') {
      out[n] = kNeutralTilde;
    } else {
      out[n] = text[n];
    }
  }
  out[n] = '\0';
}

}  // namespace orv::client
