// TEMPORARY STAND-IN (branch seam only; dropped at merge for the real script
// host): game modes that do nothing, so that orvaned links.
#include "scripting/host.h"

namespace orv::scripting {
namespace {

class InertGameModes final : public server::GameModes {
 public:
  void Attach(server::ServerActions*) override {}
  void Connected(int) override {}
  void Named(int, bool, const std::string&) override {}
  void Left(int, server::LeaveReason) override {}
  server::ChatVerdict Chat(int, const std::string& text) override { return {true, text}; }
  void Command(int, const std::string&) override {}
  void Moved(int, float, float, float, bool) override {}
  void Placed(int, float, float, float) override {}
  void Ducked(int, bool) override {}
  void Jumped(int) override {}
  void RunTimed(net::Millis) override {}
  net::Millis NextDue() const override { return -1; }
  bool RunConsoleCommand(const std::string&, std::ostream&) override { return false; }
  void ReloadAll(std::ostream&) override {}
  void ShuttingDown() override {}
};

}  // namespace

std::unique_ptr<server::GameModes> StartScriptHost(const HostSettings& settings) {
  if (settings.console != nullptr) *settings.console << "Game modes: none (this build's script host is a stand-in)\n";
  return std::make_unique<InertGameModes>();
}

}  // namespace orv::scripting
