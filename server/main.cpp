// orvaned: the game server's process. Parses its arguments, starts the peer,
// and runs server passes until SIGINT or SIGTERM.
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <thread>

#include "net/transport.h"
#include "server/link.h"
#include "server/options.h"
#include "server/server.h"

namespace {

constexpr int kExitBadArguments = 2;

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int) { g_stopRequested = 1; }

// Without a bound socket nothing can arrive; the process idles until stopped.
void IdleUntilStopped() {
  while (!g_stopRequested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(orv::server::kPassWaitMs));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv::server;
  const ParsedOptions options = ParseOptions(argc, argv);
  if (options.outcome == OptionsOutcome::Help) {
    std::cout << UsageText();
    return 0;
  }
  if (options.outcome == OptionsOutcome::Error) {
    std::cerr << "orvaned: " << options.error << "\n" << UsageText();
    return kExitBadArguments;
  }
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);

  const ServerSettings& settings = options.settings;
  std::unique_ptr<orv::net::Peer> peer = orv::net::Peer::Create();
  const bool bound = StartPeer(*peer, settings);
  WriteStartupLines(std::cout, settings);
  if (bound) {
    PeerLink link(*peer);
    Server server(link, std::cout, settings.maxPlayers);
    while (!g_stopRequested) server.RunPass(kPassWaitMs);
  } else {
    std::cout << "Port " << settings.listenPort
              << " could not be bound (in use?); no player can connect" << std::endl;
    IdleUntilStopped();
  }
  std::cout << "Server stopped" << std::endl;
  return 0;
}
