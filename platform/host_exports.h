// What a host program that stands in for the game process may export, with C
// linkage, for the POSIX backend to find (dlsym on the whole process). A host
// that exports nothing leaves the backend on the operating system's values.
// The game stand-in (gamehost/) exports all of them. On Windows the backend
// asks the program's own export table (GetProcAddress on the executable), so
// a host program marks each definition ORV_HOST_EXPORT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

#define ORV_HOST_EXPORT ORV_EXPORT

extern "C" {
// Load address of the image region that plays the game's executable image;
// 0 when the host has none at the moment.
std::uintptr_t orv_host_image_base();
// The host's millisecond tick count (the game clock that tests step).
std::uint32_t orv_host_tick_count();
// The key-state word of a virtual key, as platform::AsyncKeyState defines it;
// the host consumes the "pressed since the last query" bit when it reports it.
std::uint16_t orv_host_async_key_state(int virtualKey);
// Non-zero when keyboard or mouse-button input waits for the game's main thread.
int orv_host_input_state();
// Writes the active keyboard layout's identifier (eight hexadecimal digits and
// a NUL) into out; non-zero on success.
int orv_host_keyboard_layout_name(char* out, std::size_t capacity);
// Shows (records) a notice to the player, as a message box over the game
// would; quick, any thread; non-zero when taken.
int orv_host_show_notice(const char* title, const char* text);
}
