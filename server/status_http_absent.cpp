// The stand-in for builds without an HTTP library: no endpoint.
#include "server/status_http.h"

namespace orv::server {

struct StatusHttp::Impl {};

StatusHttp::StatusHttp(const StatusBoard&, std::function<net::Millis()>) {}
StatusHttp::~StatusHttp() = default;

bool StatusHttp::InThisBuild() { return false; }

void StatusHttp::EnablePanel(const PanelSetup&) {}

bool StatusHttp::Start(const std::string&, std::uint16_t, std::string* error) {
  *error = "this build of orvaned has no status page";
  return false;
}

std::uint16_t StatusHttp::Port() const { return 0; }

}  // namespace orv::server
