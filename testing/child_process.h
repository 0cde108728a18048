// For tests and benchmarks: starts one of the project's programs as a child
// process (behind the build's emulator prefix when it has one, so a 32-bit
// program runs through qemu where the kernel cannot run it), feeds its
// standard input, reads its standard output line by line or sends it to a
// file, waits for a line or for its end with a time limit, and stops it; finds
// a free loopback port for such a program. POSIX only: tests and benchmarks
// run on Linux.
//
// Ownership: a ChildProcess owns the child; its destructor kills (SIGKILL) and
// reaps a child that is still running. Threading: one thread. Failures: Start
// returns false (a program that cannot be executed ends with status 127);
// every wait returns nothing when its guard runs out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::testing {

// A port of `socketType` (SOCK_DGRAM, SOCK_STREAM) on the loopback that was
// free a moment ago; 0 when none was had. Another program may take it first.
std::uint16_t FreeLoopbackPort(int socketType);
std::uint16_t FreeUdpPort();
std::uint16_t FreeTcpPort();

// The words of an emulator prefix ("qemu-i386 -L /" -> three words; "" -> none).
std::vector<std::string> EmulatorWords(const std::string& emulator);

// How a child is started beyond its command line.
struct ChildOptions {
  std::string input;           // written to standard input first
  bool keepInputOpen = false;  // else standard input is closed after `input`
  // Standard output and error go to this file (created or emptied) instead of
  // pipes: for a long-running child whose output nobody drains, which a full
  // pipe would stop. ReadLine and WaitForLine then read the file.
  std::string outputFile;
  int pinCpu = -1;  // >= 0: the child runs on that CPU only
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // emulator: words to put in front of the program ("" when none).
  bool Start(const std::string& emulator, const std::vector<std::string>& args, const ChildOptions& options);
  // The same with only standard input to give (closed after `input` unless
  // keepInputOpen; then Write adds more and CloseInput ends it).
  bool Start(const std::string& emulator, const std::vector<std::string>& args, const std::string& input = "",
             bool keepInputOpen = false);

  pid_t pid() const { return pid_; }

  // The next line of output without its "\n"; empty when the guard runs out
  // or the output ends first.
  std::optional<std::string> ReadLine(int guardMs);
  // Reads lines until one starts with `prefix` and returns it; empty when the
  // guard runs out or the output ends first.
  std::optional<std::string> WaitForLine(const std::string& prefix, int guardMs);

  // Writes to the child's standard input while it is open.
  bool Write(const std::string& text);
  void CloseInput();

  void Signal(int signal);
  // The exit code (or 128 + signal number); empty when the guard runs out.
  std::optional<int> WaitExit(int guardMs);
  // SIGTERM, then SIGKILL once graceMs have passed; reaps the child. The exit
  // code as WaitExit gives it; nothing when no child was running.
  std::optional<int> Stop(int graceMs);

  // Everything still unread on standard output (after the child ended).
  std::string RestOfOutput();
  // Everything written to standard error (after the child ended); with an
  // output file, everything in that file.
  std::string ErrorOutput();

 private:
  bool ReadMore(int timeoutMs);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outputFile_;
  std::string outBuffer_;
  std::optional<int> exitCode_;  // once the child has been reaped
};

}  // namespace orv::testing
