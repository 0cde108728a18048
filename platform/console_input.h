// Standard input for the command-line programs (orvbot): reading with a time
// limit, so a program waiting for typed lines still notices a stop request,
// and whether a person is typing. One backend per system:
// console_input_posix.cpp and console_input_win32.cpp.
//
// Threading: one reading thread per descriptor. Failures: a read error reads
// as the end of input.
#pragma once

#include <cstddef>

namespace orv::platform {

// What one ReadInput call got.
enum class InputRead { Data, Idle, End };

// Waits up to timeoutMs for bytes on descriptor fd and reads at most capacity
// of them into buffer (*got: how many). Idle: nothing arrived in time, or a
// signal cut the wait short. End: end of input or a read error.
InputRead ReadInput(int fd, char* buffer, std::size_t capacity, int timeoutMs, std::size_t* got);

// True when standard input is a terminal (console) rather than a pipe or file.
bool StandardInputIsTerminal();

}  // namespace orv::platform
