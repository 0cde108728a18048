// What a program that stands in for the game process (gamehost/) needs of the
// operating system beyond the in-game modules' services: memory at a fixed
// address that can turn into code, loading a module as the game's loader
// does, and the working directory. One backend per system: host_os_posix.cpp
// and host_os_win32.cpp. Not linked into the in-game modules.
//
// Failures: null, false or an empty text, as each function says; nothing
// throws. Threading: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::platform {

// The system's memory page size in bytes.
std::size_t MemoryPageSize();
// Read-write memory of `bytes` at exactly `address`, zero-filled; null when
// that place is taken or cannot be had (*where: what was had instead, or 0).
void* ReserveMemoryAt(std::uintptr_t address, std::size_t bytes, std::uintptr_t* where);
// Gives back memory from ReserveMemoryAt.
void ReleaseMemory(void* region, std::size_t bytes);
// Makes the pages that hold [address, address + bytes) read and execute only.
bool MakeExecutable(void* address, std::size_t bytes);

// Loads a module (shared library, DLL) by path and runs its entry, as the
// game's loader does; its own folder is searched for the modules it imports.
// Null with *error saying why on failure.
void* LoadModule(const std::string& path, std::string* error);
void UnloadModule(void* module);

// The full path of an existing file, as seen from the current directory;
// empty when it cannot be had.
std::string FullPathOf(const std::string& path);
// The full path of a file that need not exist yet.
std::string AbsolutePathOf(const std::string& path);
bool ChangeDirectory(const std::string& path);

}  // namespace orv::platform
