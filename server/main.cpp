// orvaned: the game server's process. Parses its arguments, starts the peer,
// and runs server passes until SIGINT, SIGTERM or the console's "quit".
// Standard input is the operator's console; when it is closed or empty (as
// under a service manager) the server runs on unchanged.
#include <chrono>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cli/line_reader.h"
#include "net/transport.h"
#include "platform/stop_signals.h"
#include "server/ban_list.h"
#include "net/link.h"
#include "server/game_modes_start.h"
#include "server/moderation_log.h"
#include "server/options.h"
#include "server/server.h"
#include "server/server_watch.h"
#include "server/start_files.h"
#include "server/system_files.h"
#include "server/timestamps.h"

namespace {

using namespace orv::server;
using namespace orv::platform;

constexpr int kExitPortUnavailable = 1;
constexpr int kPortRetryMs = 1000;  // how often a port in use is tried again
// After "quit" or a stop signal, time for the transport to send the last chat
// line and the closes; the acknowledgements of a nearby client take a few
// milliseconds.
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);
constexpr int kStandardInput = 0;  // the descriptor, in POSIX and in Microsoft's C run time
constexpr int kConsoleSliceMs = 200;  // how often a console in the background looks for the foreground

// Lines typed on standard input, handed from the reading thread to the loop.
// Read a slice at a time, so a server in the background of a terminal waits
// for the foreground instead of being stopped by the system for reading it.
class ConsoleInput {
 public:
  // The reader lives as long as the process, so it is detached rather than
  // joined: the process ends whatever it waits for. A line longer than any
  // command is dropped whole, none of its pieces taken for a command.
  void Start() {
    std::thread([this] {
      using orv::cli::LineReader;
      LineReader reader(kStandardInput);
      std::string line;
      for (LineReader::Result r; (r = reader.Next(kConsoleSliceMs, &line)) != LineReader::Result::End;) {
        if (r != LineReader::Result::Line || reader.cut()) continue;
        std::lock_guard<std::mutex> lock(mu_);
        lines_.push_back(line);
      }
    }).detach();
  }
  std::deque<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::deque<std::string> taken;
    taken.swap(lines_);
    return taken;
  }

 private:
  std::mutex mu_;
  std::deque<std::string> lines_;
};

// " on a.b.c.d" for a --bind address, else nothing.
std::string Where(const ServerSettings& settings) {
  if (settings.bindHost == 0) return "";
  const std::string at = orv::net::Address{settings.bindHost, settings.listenPort}.ToString();
  return " on " + at.substr(0, at.rfind(':'));
}

// Binds the port, or with --wait-for-port tries again until it is free.
// Null when it cannot be bound (and the process should end) or a stop came.
// Says why with the system's own reason.
std::unique_ptr<orv::net::Peer> BindPeer(const ServerSettings& settings) {
  bool said = false;
  for (;;) {
    std::unique_ptr<orv::net::Peer> peer = orv::net::Peer::Create();
    if (StartPeer(*peer, settings)) return peer;
    const std::string reason = SystemErrorText();
    if (!said) {
      std::cout << "Port " << settings.listenPort << " could not be bound" << Where(settings) << ": " << reason
                << "; " << (settings.waitForPort ? "waiting for it to be free" : "exiting") << std::endl;
      said = true;
    }
    if (!settings.waitForPort || WaitForStop(kPortRetryMs)) return nullptr;
  }
}

// Runs passes until a stop request or the console's "quit", then tells the
// game modes and the players and closes their connections. False when the
// status page could not be started.
bool Serve(orv::net::Peer& peer, const ServerSettings& settings, const Moderation& moderation,
           ConsoleInput& console) {
  ServerWatch watch(peer, settings);
  Server server(watch.link(), std::cout, settings);
  server.SetModeration(moderation);
  if (!watch.Start(server, std::cout)) return false;
  // Declared after the server, so they go first: they act through it.
  const std::unique_ptr<GameModes> modes = StartGameModes(settings, std::cout);
  server.SetGameModes(modes.get());
  bool quit = false;
  while (!quit && !StopRequested()) {
    server.RunPass(kIdlePassWaitMs);
    watch.ServePanel(server);
    watch.Observe(server);
    if (ReloadRequested()) {
      server.Reload();
      server.ReloadGameModes();
    }
    for (const std::string& line : console.Take()) {
      if (!server.RunCommand(line)) {
        quit = true;
        break;
      }
    }
  }
  server.Shutdown();
  // The transport's own thread sends the closes meanwhile. A stop signal must
  // not cut this short: a service manager stops with SIGTERM, and without the
  // grace every player would see a time-out seconds later instead of the leave.
  std::this_thread::sleep_for(kShutdownGrace);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions options = ParseOptions(argc, argv);
  if (options.fileFault) {
    std::cerr << "orvaned: " << options.error << std::endl;
    return orv::cli::kExitBadArguments;
  }
  if (options.outcome != orv::cli::Outcome::Run) {
    return orv::cli::Finish({options.outcome, options.error}, "orvaned", UsageText(), std::cout, std::cerr);
  }
  // What the start needs of the file system, judged alike for --check-config.
  const std::vector<std::string> fileFaults = CheckStartFiles(options.settings);
  for (const std::string& fault : fileFaults) std::cerr << "orvaned: " << fault << "\n";
  if (!fileFaults.empty()) return orv::cli::kExitBadArguments;
  if (options.checkOnly) {
    std::cout << "orvaned: the settings are good"
              << (options.configFile.empty() ? "" : " (" + options.configFile + ")") << std::endl;
    return 0;
  }
  BlockStopSignals();
  BlockReloadSignal();

  const ServerSettings& settings = options.settings;
  // The ban file and the log are checked before the port is bound: a server
  // that cannot keep its bans must not start without them.
  BanList bans(settings.banFile);
  std::vector<std::string> problems;
  if (!bans.Load(&problems)) {
    for (const std::string& problem : problems) std::cerr << "orvaned: " << Printable(problem.c_str()) << "\n";
    return orv::cli::kExitBadArguments;
  }
  ModerationLog log;
  std::string logError;
  if (!settings.logFile.empty() && !log.Open(settings.logFile, &logError)) {
    std::cerr << "orvaned: " << logError << std::endl;
    return orv::cli::kExitBadArguments;
  }
  Moderation moderation;
  moderation.bans = &bans;
  moderation.log = settings.logFile.empty() ? nullptr : &log;

  TimestampingBuffer stamped(std::cout.rdbuf());
  if (settings.timestamps) std::cout.rdbuf(&stamped);
  int status = 0;
  if (std::unique_ptr<orv::net::Peer> peer = BindPeer(settings)) {
    WriteStartupLines(std::cout, settings);
    for (const std::string& problem : problems) std::cout << Printable(problem.c_str()) << "\n";
    if (!bans.bans().empty() || !problems.empty()) {
      std::cout << "Bans: " << bans.bans().size() << " in force (" << bans.path() << ")" << std::endl;
    }
    ConsoleInput console;
    console.Start();
    if (!Serve(*peer, settings, moderation, console)) status = kExitPortUnavailable;
  } else if (!StopRequested()) {
    status = kExitPortUnavailable;
  }
  std::cout << "Server stopped" << std::endl;
  std::cout.rdbuf(stamped.target());
  return status;
}
