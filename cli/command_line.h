// How every program of the project reads its command line: through CLI11, set
// up the same way everywhere, so that each has the same --help layout, the
// same kind of error line for a bad option and the same exit status.
//
// An option's value is read by the program's own rules (a number is plain
// decimal digits within a range, never octal or hexadecimal by accident), and
// an option given twice takes its last value.
//
// Threading: pure functions; an App is used by one thread.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <ostream>
#include <string>

namespace orv::cli {

inline constexpr int kExitBadArguments = 2;  // every program, whatever was wrong with its arguments

enum class Outcome { Run, Help, Error };

struct Result {
  Outcome outcome = Outcome::Run;
  std::string error;  // Error: one line saying what is wrong, no line end
};

// Sets `app` up the project's way: "-h,--help", a help text that begins with
// "usage: PROGRAM", `footer` after the options, the last value of an option
// given twice.
void Prepare(CLI::App& app, const std::string& footer);

// Parses argv into the options `app` declares. Never throws and prints nothing.
Result Parse(CLI::App& app, int argc, const char* const* argv);

// For an outcome other than Run: writes the help to `out` (Help) or one line
// "PROGRAM: ERROR" and a pointer to --help to `err` (Error); returns the exit
// status (0 or kExitBadArguments).
int Finish(const Result& result, const std::string& program, const std::string& help, std::ostream& out,
           std::ostream& err);

// A whole decimal number: digits only (no sign, blanks or base prefix), within
// [low, high]. False, and *value untouched, otherwise.
bool ReadDecimal(const std::string& text, long low, long high, long* value);

// Reads one option's value; an empty string when it is good, else what is
// wrong with it ("expected ...").
using ValueReader = std::function<std::string(const std::string& value)>;

// Adds "--NAME VALUE" (also "--NAME=VALUE") whose value `read` takes; an error
// from `read` fails the parse as "--NAME VALUE: ERROR".
CLI::Option* AddValue(CLI::App& app, const std::string& name, const std::string& valueName,
                      const std::string& description, ValueReader read);

// Adds "--NAME N": a decimal number in [low, high] stored in *target.
template <typename T>
CLI::Option* AddDecimal(CLI::App& app, const std::string& name, const std::string& valueName,
                        const std::string& description, long low, long high, T* target) {
  return AddValue(app, name, valueName, description, [=](const std::string& text) -> std::string {
    long value = 0;
    if (!ReadDecimal(text, low, high, &value)) {
      return "expected a number from " + std::to_string(low) + " to " + std::to_string(high);
    }
    *target = static_cast<T>(value);
    return "";
  });
}

// Adds "--NAME TEXT": any text but an empty one, stored in *target.
CLI::Option* AddText(CLI::App& app, const std::string& name, const std::string& valueName,
                     const std::string& description, std::string* target);

}  // namespace orv::cli
