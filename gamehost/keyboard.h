// The keyboard as the stand-in's operating system has it: virtual-key names,
// the two layouts it knows (US "00000409" and Russian "00000419") with the
// character each key gives with and without Shift, and the conversion of a
// script's UTF-8 text into the game's single-byte text (ASCII, Cyrillic in
// Windows-1251).
//
// Pure functions over constant tables; any thread. Failures are false results.
#pragma once

#include <string>

namespace gamehost {

constexpr int kVkShift = 0x10;
constexpr int kMaxVirtualKey = 0xFF;
constexpr char kLayoutUs[] = "00000409";
constexpr char kLayoutRussian[] = "00000419";
constexpr std::size_t kLayoutNameChars = 8;

// A key to press, with or without Shift, to type one character.
struct KeyStroke {
  int vk = 0;
  bool shift = false;
};

// The virtual-key code of a key name: "F1", "RETURN", "ENTER", "BACK",
// "SHIFT", "SPACE", "OEM_3" (the key left of 1), the other OEM_ names, a
// letter or digit, or a number such as 0x70; -1 for an unknown name.
int VirtualKeyByName(const std::string& name);

// True for eight hexadecimal digits.
bool IsLayoutName(const std::string& name);

// The key that types `byte` under the layout: the Russian table for
// "00000419", the US table for any other layout. The first key in the
// layout's table order wins. False when the layout has no key for it.
bool StrokeFor(const std::string& layoutName, unsigned char byte, KeyStroke* stroke);

// UTF-8 text to the game's bytes: U+0000..U+007F as themselves, the Cyrillic
// letters (U+0410..U+044F, Ё, ё) and № as their Windows-1251 codes. False,
// with *bad set to the offending character's offset, on anything else.
bool Utf8ToGameText(const std::string& utf8, std::string* out, std::size_t* bad);

}  // namespace gamehost
