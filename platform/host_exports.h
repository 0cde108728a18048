// What a host program that stands in for the game process may export, with C
// linkage, for the POSIX backend to find (dlsym on the whole process). A host
// that exports nothing leaves the backend on the operating system's values.
// The game stand-in (gamehost/) exports both.
#pragma once

#include <cstdint>

extern "C" {
// Load address of the image region that plays the game's executable image;
// 0 when the host has none at the moment.
std::uintptr_t orv_host_image_base();
// The host's millisecond tick count (the game clock that tests step).
std::uint32_t orv_host_tick_count();
}
