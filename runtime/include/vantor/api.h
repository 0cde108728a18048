// What the layer's headers need of the compiler, in one place, so that a
// plug-in builds against them with Microsoft's compiler, mingw's g++, clang
// (for either Windows target or Linux) and g++ on Linux, with nothing from
// outside this folder. Every compiler-specific word in the other headers goes
// through a macro defined here.
//
//   VANTOR_API            on the layer's exported classes: exported while the
//                         layer itself is built (VANTOR_BUILDING), imported
//                         by plug-ins.
//   VANTOR_THISCALL       the game's member-function convention: object in
//                         ECX, arguments on the stack, removed by the callee.
//   VANTOR_FIBER_CALL     the convention of a fiber's entry routine (stdcall),
//                         the one the operating system calls fiber routines with.
//   VANTOR_PRINTF(f, a)   lets the compiler check a printf-style format
//                         (argument f) against the arguments from a on.
//   VANTOR_LAYOUT_CHECKS_BEGIN / _END
//                         around static_asserts that take offsetof of classes
//                         with a virtual table: the compilers that warn about
//                         it (g++, clang) are told that here it is intended.
//
// The layer and the game are 32-bit x86 only.
#pragma once

#if defined(_WIN32)
#define VANTOR_EXPORT_ __declspec(dllexport)
#define VANTOR_IMPORT_ __declspec(dllimport)
#else
#define VANTOR_EXPORT_ __attribute__((visibility("default")))
#define VANTOR_IMPORT_ __attribute__((visibility("default")))
#endif

#if defined(VANTOR_BUILDING)
#define VANTOR_API VANTOR_EXPORT_
#else
#define VANTOR_API VANTOR_IMPORT_
#endif

#if defined(_MSC_VER) && !defined(__clang__)
// Microsoft's compiler: its own keywords; no format checks, no layout warnings.
#define VANTOR_THISCALL __thiscall
#define VANTOR_FIBER_CALL __stdcall
#define VANTOR_PRINTF(format_index, first_arg)
#define VANTOR_LAYOUT_CHECKS_BEGIN
#define VANTOR_LAYOUT_CHECKS_END
#else
// g++ and clang, both for Windows and for 32-bit Linux, where g++ honours the
// game's conventions as mingw does.
#define VANTOR_THISCALL __attribute__((thiscall))
#define VANTOR_FIBER_CALL __attribute__((stdcall))
#define VANTOR_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#define VANTOR_LAYOUT_CHECKS_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#define VANTOR_LAYOUT_CHECKS_END _Pragma("GCC diagnostic pop")
#endif
