/*
 * Maps between text, key names and keyboard strokes for the scripted keyboard. VirtualKeyByName
 * turns a name (a letter or digit, a listed name, F1..F24 or a 0x hex code) into a virtual-key
 * code. IsLayoutName accepts exactly eight hex digits. Utf8ToGameText converts UTF-8 into the
 * game's single-byte text, and StrokeFor finds the key and shift state that type one such byte
 * under the US or Russian table.
 */
#include "gamehost/keyboard.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace gamehost {
namespace {

// One character key: its virtual-key code and the byte it types without and with shift.
struct KeyChars {
  int vk;
  unsigned char plain, shifted;
};

// The character keys in the order the game's chat editor queries them, so
// that the first key found for a character is the one a person would press.
constexpr KeyChars kUsKeys[] = {
    {0x51, 'q', 'Q'}, {0x57, 'w', 'W'}, {0x45, 'e', 'E'}, {0x52, 'r', 'R'}, {0x54, 't', 'T'},
    {0x59, 'y', 'Y'}, {0x55, 'u', 'U'}, {0x49, 'i', 'I'}, {0x4F, 'o', 'O'}, {0x50, 'p', 'P'},
    {0xDB, '[', '{'}, {0xDD, ']', '}'}, {0x41, 'a', 'A'}, {0x53, 's', 'S'}, {0x44, 'd', 'D'},
    {0x46, 'f', 'F'}, {0x47, 'g', 'G'}, {0x48, 'h', 'H'}, {0x4A, 'j', 'J'}, {0x4B, 'k', 'K'},
    {0x4C, 'l', 'L'}, {0xBA, ';', ':'}, {0xDE, '\'', '"'}, {0x5A, 'z', 'Z'}, {0x58, 'x', 'X'},
    {0x43, 'c', 'C'}, {0x56, 'v', 'V'}, {0x42, 'b', 'B'}, {0x4E, 'n', 'N'}, {0x4D, 'm', 'M'},
    {0xBC, ',', '<'}, {0xBE, '.', '>'}, {0xBF, '/', '?'}, {0xDC, '\\', '|'}, {0x20, ' ', ' '},
    {0xC0, '`', '~'}, {0x31, '1', '!'}, {0x32, '2', '@'}, {0x33, '3', '#'}, {0x34, '4', '$'},
    {0x35, '5', '%'}, {0x36, '6', '^'}, {0x37, '7', '&'}, {0x38, '8', '*'}, {0x39, '9', '('},
    {0x30, '0', ')'}, {0xBD, '-', '_'}, {0xBB, '=', '+'},
};

// Windows-1251 codes.
constexpr KeyChars kRussianKeys[] = {
    {0x51, 233, 201}, {0x57, 246, 214}, {0x45, 243, 211}, {0x52, 234, 202}, {0x54, 229, 197},
    {0x59, 237, 205}, {0x55, 227, 195}, {0x49, 248, 216}, {0x4F, 249, 217}, {0x50, 231, 199},
    {0xDB, 245, 213}, {0xDD, 250, 218}, {0x41, 244, 212}, {0x53, 251, 219}, {0x44, 226, 194},
    {0x46, 224, 192}, {0x47, 239, 207}, {0x48, 240, 208}, {0x4A, 238, 206}, {0x4B, 235, 203},
    {0x4C, 228, 196}, {0xBA, 230, 198}, {0xDE, 253, 221}, {0x5A, 255, 223}, {0x58, 247, 215},
    {0x43, 241, 209}, {0x56, 236, 204}, {0x42, 232, 200}, {0x4E, 242, 210}, {0x4D, 252, 220},
    {0xBC, 225, 193}, {0xBE, 254, 222}, {0xBF, '.', ','}, {0xDC, '\\', '/'}, {0x20, ' ', ' '},
    {0xC0, 229, 168}, {0x31, '1', '!'}, {0x32, '2', '"'}, {0x33, '3', 185}, {0x34, '4', ';'},
    {0x35, '5', '%'}, {0x36, '6', ':'}, {0x37, '7', '?'}, {0x38, '8', '*'}, {0x39, '9', '('},
    {0x30, '0', ')'}, {0xBD, '-', '_'}, {0xBB, '=', '+'},
};

struct NamedKey {
  const char* name;
  int vk;
};

constexpr NamedKey kNamedKeys[] = {
    {"BACK", 0x08},    {"TAB", 0x09},        {"RETURN", 0x0D},    {"ENTER", 0x0D},   {"SHIFT", 0x10},
    {"CONTROL", 0x11}, {"ESCAPE", 0x1B},     {"SPACE", 0x20},     {"LEFT", 0x25},    {"UP", 0x26},
    {"RIGHT", 0x27},   {"DOWN", 0x28},       {"OEM_1", 0xBA},     {"OEM_PLUS", 0xBB}, {"OEM_COMMA", 0xBC},
    {"OEM_MINUS", 0xBD}, {"OEM_PERIOD", 0xBE}, {"OEM_2", 0xBF},   {"OEM_3", 0xC0},   {"OEM_4", 0xDB},
    {"OEM_5", 0xDC},   {"OEM_6", 0xDD},      {"OEM_7", 0xDE},
};

constexpr int kVkF1 = 0x70;
constexpr int kFunctionKeys = 24;

// Windows-1251 places of the letters outside the contiguous block.
constexpr std::uint32_t kCyrillicA = 0x0410, kCyrillicYa = 0x044F, kCyrillicYo = 0x0401, kCyrillicSmallYo = 0x0451,
                        kNumeroSign = 0x2116;
constexpr unsigned char kGameA = 0xC0, kGameYo = 0xA8, kGameSmallYo = 0xB8, kGameNumero = 0xB9;

// One UTF-8 sequence at text[*at]; false on a malformed or over-long one.
bool DecodeUtf8(const std::string& text, std::size_t* at, std::uint32_t* code) {
  const unsigned char first = static_cast<unsigned char>(text[*at]);
  // extra is the number of continuation bytes: 0 for ASCII, 1 for a 110xxxxx lead, 2 for a
  // 1110xxxx lead. Four-byte leads and stray continuation bytes give -1 and fail.
  int extra = first < 0x80 ? 0 : (first & 0xE0) == 0xC0 ? 1 : (first & 0xF0) == 0xE0 ? 2 : -1;
  // Example: a two-byte lead at the last position leaves size minus at equal to 1, which is not
  // above 1, so the truncated sequence fails before any read past the end.
  if (extra < 0 || text.size() - *at <= static_cast<std::size_t>(extra)) return false;
  std::uint32_t value = extra == 0 ? first : first & (extra == 1 ? 0x1F : 0x0F);
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  // Rejects over-long forms, such as C0 80, which decodes to 0 with one extra byte.
  if ((extra == 1 && value < 0x80) || (extra == 2 && value < 0x800)) return false;
  *at += extra + 1;
  *code = value;
  return true;
}

bool GameByteOf(std::uint32_t code, unsigned char* byte) {
  if (code < 0x80) *byte = static_cast<unsigned char>(code);
  else if (code >= kCyrillicA && code <= kCyrillicYa) *byte = static_cast<unsigned char>(kGameA + (code - kCyrillicA));
  else if (code == kCyrillicYo) *byte = kGameYo;
  else if (code == kCyrillicSmallYo) *byte = kGameSmallYo;
  else if (code == kNumeroSign) *byte = kGameNumero;
  else return false;
  return true;
}

}  // namespace

int VirtualKeyByName(const std::string& name) {
  // A single letter or digit is its own code after upper-casing, so "q" gives 0x51.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return std::toupper(static_cast<unsigned char>(name[0]));
  for (const NamedKey& key : kNamedKeys) {
    if (name == key.name) return key.vk;
  }
  // Example: "F12" gives 0x70 + 11 = 0x7B. "F0" and "F25" fail on range, and "F01" fails because 1
  // prints back as "F1". Such names never reach the hex branch.
  if (name.size() >= 2 && name[0] == 'F' && std::isdigit(static_cast<unsigned char>(name[1]))) {
    const int n = std::atoi(name.c_str() + 1);
    if (n >= 1 && n <= kFunctionKeys && name == "F" + std::to_string(n)) return kVkF1 + n - 1;
    return -1;
  }
  // Reached only for names not matched above. "0x1B" gives 27; trailing text, zero, or values
  // above kMaxVirtualKey give -1.
  if (name.rfind("0x", 0) == 0 && name.size() > 2) {
    char* end = nullptr;
    errno = 0;
    const long vk = std::strtol(name.c_str(), &end, 16);
    if (errno == 0 && *end == '\0' && vk > 0 && vk <= kMaxVirtualKey) return static_cast<int>(vk);
  }
  return -1;
}

bool IsLayoutName(const std::string& name) {
  if (name.size() != kLayoutNameChars) return false;
  for (char c : name) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool StrokeFor(const std::string& layoutName, unsigned char byte, KeyStroke* stroke) {
  // Any layout name other than the Russian one uses the US table.
  const bool russian = layoutName == kLayoutRussian;
  const KeyChars* keys = russian ? kRussianKeys : kUsKeys;
  const std::size_t count = russian ? std::size(kRussianKeys) : std::size(kUsKeys);
  for (std::size_t i = 0; i < count; ++i) {
    // The first match in table order wins. Shift is needed only when the byte differs from the
    // plain one, so space, listed as both, needs no shift.
    if (keys[i].plain == byte || keys[i].shifted == byte) {
      *stroke = {keys[i].vk, keys[i].plain != byte};
      return true;
    }
  }
  return false;
}

bool Utf8ToGameText(const std::string& utf8, std::string* out, std::size_t* bad) {
  out->clear();
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t start = at;
    std::uint32_t code = 0;
    unsigned char byte = 0;
    // On the first bad sequence or unmapped character, *bad gets that sequence's starting offset,
    // and out keeps the bytes converted so far.
    if (!DecodeUtf8(utf8, &at, &code) || !GameByteOf(code, &byte)) {
      *bad = start;
      return false;
    }
    out->push_back(static_cast<char>(byte));
  }
  return true;
}

}  // namespace gamehost
