// The host's accounts: the server's account store (scripting/accounts.h).
#include "scripting/accounts.h"
#include "scripting/host_internal.h"

namespace orv::scripting {
namespace {

// Only kRegistered and kLoggedIn count as accepted; any other outcome, kFailed included, gives a
// reply that is not accepted.
bool Accepted(AccountOutcome outcome) {
  return outcome == AccountOutcome::kRegistered || outcome == AccountOutcome::kLoggedIn;
}

// Adapts the owned Accounts store to AccountService: each call is forwarded to the store and its
// AccountAnswer turned into an AccountReply by Reply().
class StoredAccounts : public AccountService {
 public:
  explicit StoredAccounts(std::unique_ptr<Accounts> accounts) : accounts_(std::move(accounts)) {}

  AccountReply Register(const std::string& name, std::string& password, std::uint32_t host,
                        std::int64_t nowMs) override {
    return Reply(accounts_->Register(name, password, host, nowMs));
  }
  AccountReply Login(const std::string& name, std::string& password, std::uint32_t host,
                     std::int64_t nowMs) override {
    return Reply(accounts_->Login(name, password, host, nowMs));
  }
  bool Exists(const std::string& name) override { return accounts_->Exists(name); }
  // The hold is the fixed kNameHoldMs, not a value read from the store.
  std::int64_t NameHoldMs() const override { return kNameHoldMs; }

 private:
  // The answer's message is moved into the reply; only a kFailed outcome fills consoleLine, from
  // the store's lastFailure(), and every other outcome leaves it empty.
  AccountReply Reply(AccountAnswer answer) const {
    AccountReply reply{Accepted(answer.outcome), std::move(answer.message), {}};
    if (answer.outcome == AccountOutcome::kFailed) reply.consoleLine = accounts_->lastFailure();
    return reply;
  }

  std::unique_ptr<Accounts> accounts_;
};

}  // namespace

// When the store cannot be opened this returns null, with error as Accounts::Open set it;
// otherwise the service owns the opened store.
std::unique_ptr<AccountService> OpenAccountService(const std::string& dataFolder, std::string& error) {
  std::unique_ptr<Accounts> accounts = Accounts::Open(dataFolder, error);
  if (accounts == nullptr) return nullptr;
  return std::make_unique<StoredAccounts>(std::move(accounts));
}

}  // namespace orv::scripting
