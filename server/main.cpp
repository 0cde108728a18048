// orvaned: the game server's process. Parses its arguments, starts the peer,
// and runs server passes until SIGINT or SIGTERM.
#include <iostream>
#include <memory>

#include "net/transport.h"
#include "server/link.h"
#include "server/options.h"
#include "server/server.h"
#include "server/stop_signals.h"

namespace {

constexpr int kExitBadArguments = 2;
constexpr int kIdleWaitMs = 1000;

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
  BlockStopSignals();

  const ServerSettings& settings = options.settings;
  std::unique_ptr<orv::net::Peer> peer = orv::net::Peer::Create();
  const bool bound = StartPeer(*peer, settings);
  WriteStartupLines(std::cout, settings);
  if (bound) {
    PeerLink link(*peer);
    Server server(link, std::cout, settings);
    while (!StopRequested()) server.RunPass(kIdlePassWaitMs);
  } else {
    std::cout << "Port " << settings.listenPort
              << " could not be bound (in use?); no player can connect" << std::endl;
    // Without a bound socket nothing can arrive; idle until stopped.
    while (!WaitForStop(kIdleWaitMs)) {
    }
  }
  std::cout << "Server stopped" << std::endl;
  return 0;
}
