// The host's accounts in a build without the account store: none.
#include "scripting/host_internal.h"

namespace orv::scripting {

std::unique_ptr<AccountService> OpenAccountService(const std::string&, std::string& error) {
  error = "this server was built without accounts";
  return nullptr;
}

}  // namespace orv::scripting
