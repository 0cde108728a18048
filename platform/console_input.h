// Standard input for the command-line programs (orvbot, the server's
// console): reading with a time limit, so a program waiting for typed lines
// still notices a stop request, and whether a person is typing. One backend
// per system: console_input_posix.cpp and console_input_win32.cpp.
//
// A program started in the background of a terminal (`orvaned &`) keeps
// running: on POSIX it reads its terminal only while in the foreground and
// never gets stopped for reading it (Windows has no such stop).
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
// signal cut the wait short, or fd is the controlling terminal and the
// process is not in its foreground (then it waits timeoutMs and reads
// nothing; what is typed stays for the foreground). End: end of input or a
// read error. On POSIX the first call sets SIGTTIN to be ignored.
InputRead ReadInput(int fd, char* buffer, std::size_t capacity, int timeoutMs, std::size_t* got);

// True when standard input is a terminal (console) rather than a pipe or file.
bool StandardInputIsTerminal();

}  // namespace orv::platform
