// Symbol visibility of the in-game modules. Every in-game module is built with
// hidden symbols; only what is marked here crosses a module boundary.
#pragma once

#if defined(_WIN32)
#define ORV_EXPORT __declspec(dllexport)
#define ORV_IMPORT __declspec(dllimport)
#else
#define ORV_EXPORT __attribute__((visibility("default")))
#define ORV_IMPORT __attribute__((visibility("default")))
#endif

// The game's member-function convention: object in ECX, arguments on the
// stack, removed by the callee. g++ honours it on 32-bit x86 Linux as mingw does.
#define ORV_THISCALL __attribute__((thiscall))

// Calling convention of a fiber's entry routine: the one the operating system
// uses for fiber routines, the same on both backends.
#define ORV_FIBER_CALL __attribute__((stdcall))

// offsetof on the game's records (which have a virtual table) is what the
// static_asserts on their layouts need; g++ only warns that it is conditionally
// supported, and supports it.
#define ORV_LAYOUT_CHECKS_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#define ORV_LAYOUT_CHECKS_END _Pragma("GCC diagnostic pop")
