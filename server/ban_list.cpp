#include "server/ban_list.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "net/transport.h"
#include "protocol/fields.h"
#include "server/system_files.h"

namespace orv::server {
namespace {

constexpr char kComment = '#';
constexpr char kBlanks[] = " \t";
constexpr std::size_t kMaxReasonChars = 200;
constexpr char kHeader[] =
    "# orvaned's bans, one a line: ADDRESS  TIME (UTC)  REASON. The time and the reason may\n"
    "# be left out. Edit it by hand if you like, then type \"reload\" on the console or send\n"
    "# SIGHUP; the server rewrites it (without other comments) whenever a ban changes.\n";

std::string Trim(const std::string& text) {
  const std::size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find_last_not_of(kBlanks);
  return text.substr(start, end - start + 1);
}

// The first word and the rest after its blanks.
std::string TakeWord(const std::string& text, std::string* rest) {
  const std::size_t end = text.find_first_of(kBlanks);
  if (end == std::string::npos) {
    rest->clear();
    return text;
  }
  *rest = Trim(text.substr(end));
  return text.substr(0, end);
}

bool IsUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string CleanReason(const std::string& reason) {
  std::string out = Trim(reason);
  if (out.size() > kMaxReasonChars) {
    // Operators type UTF-8: a cut inside a character would leave a broken
    // byte that the console shows escaped and the game as '?'.
    std::size_t cut = kMaxReasonChars;
    while (cut > 0 && IsUtf8Continuation(out[cut])) --cut;
    out.resize(cut);
  }
  std::replace_if(out.begin(), out.end(), protocol::IsControlByte, '?');
  return out;
}

namespace {

// A word from the file as a problem line quotes it: a megabyte of junk
// without a blank is one word, and the console needs only its start.
std::string Quoted(const std::string& word) {
  if (word.size() <= kMaxQuotedChars) return "'" + word + "'";
  return "'" + word.substr(0, kMaxQuotedChars) + "...' (" + std::to_string(word.size()) + " characters)";
}

// Calls take(line, number) for each line of `text`, without its line end.
template <typename Take>
void ForEachLine(const std::string& text, Take take) {
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t length = end - start;
    if (length > 0 && text[end - 1] == '\r') --length;
    take(text.substr(start, length), ++number);
    start = end + 1;
  }
}

}  // namespace

std::string DottedHost(std::uint32_t host) {
  const std::string text = net::Address{host, 0}.ToString();
  return text.substr(0, text.rfind(':'));
}

bool ParseBanLine(const std::string& line, Ban* ban, std::string* why) {
  std::string rest;
  const std::string address = TakeWord(Trim(line), &rest);
  net::Address parsed;
  if (!net::Address::FromDotted(address.c_str(), 0, &parsed)) {
    *why = Quoted(address) + " is not an IPv4 address";
    return false;
  }
  Ban read;
  read.host = parsed.host;
  std::string afterTime;
  const std::string maybeTime = TakeWord(rest, &afterTime);
  if (ParseUtc(maybeTime, &read.since)) rest = afterTime;
  read.reason = CleanReason(rest);
  *ban = read;
  return true;
}

std::string FormatBanLine(const Ban& ban) {
  std::string line = DottedHost(ban.host);
  if (ban.since != 0) line += "  " + FormatUtc(ban.since);
  if (!ban.reason.empty()) line += "  " + ban.reason;
  return line;
}

const Ban* BanTable::Find(std::uint32_t host) const {
  const auto at = index_.find(host);
  return at == index_.end() ? nullptr : &bans_[at->second];
}

void BanTable::Set(const Ban& ban) {
  const auto [at, added] = index_.emplace(ban.host, bans_.size());
  if (added) {
    bans_.push_back(ban);
  } else {
    bans_[at->second] = ban;
  }
}

bool BanTable::Remove(std::uint32_t host) {
  const auto at = index_.find(host);
  if (at == index_.end()) return false;
  const std::size_t place = at->second;
  index_.erase(at);
  bans_.erase(bans_.begin() + static_cast<std::ptrdiff_t>(place));
  for (std::size_t k = place; k < bans_.size(); ++k) index_[bans_[k].host] = k;
  return true;
}

BanFileRead ReadBanFile(const std::string& path) {
  BanFileRead out;
  std::string text;
  std::string error;
  switch (ReadRegularFile(path, kMaxBanFileBytes, &text, &error)) {
    case FileRead::kMissing:
      out.read = true;
      return out;
    case FileRead::kFailed:
      out.problems.push_back(error);
      return out;
    case FileRead::kRead:
      break;
  }
  std::size_t skipped = 0;
  ForEachLine(text, [&](const std::string& line, int number) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == kComment) return;
    Ban ban;
    std::string why;
    if (ParseBanLine(trimmed, &ban, &why)) {
      out.table.Set(ban);
    } else if (++skipped <= kMaxBanProblemLines) {
      out.problems.push_back(path + ":" + std::to_string(number) + ": skipped: " + why);
    }
  });
  if (skipped > kMaxBanProblemLines) {
    out.problems.push_back(path + ": " + std::to_string(skipped - kMaxBanProblemLines) + " more lines skipped");
  }
  out.read = true;
  return out;
}

BanList::~BanList() { JoinWorker(); }

void BanList::JoinWorker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
  }
  handedBack_.notify_all();
  if (worker_.joinable()) worker_.join();
  closing_ = false;
  result_.reset();
  retired_.reset();
  reloading_ = false;
  readAgain_ = false;
}

bool BanList::Load(std::vector<std::string>* problems) {
  JoinWorker();
  BanFileRead read = reader_(path_);
  const ReloadOutcome outcome = Adopt(&read);
  problems->insert(problems->end(), outcome.problems.begin(), outcome.problems.end());
  if (!outcome.saveError.empty()) problems->push_back(outcome.saveError);
  return outcome.read;
}

void BanList::StartReload() {
  if (reloading_) {
    readAgain_ = true;
    return;
  }
  reloading_ = true;
  // The worker gets its own copies: the hand-over is all it shares. The last
  // worker may still be freeing the list it was handed back; the new one
  // waits for that, so the loop never does, and so only one of them at a
  // time uses the hand-over.
  worker_ = std::thread([this, last = std::move(worker_), reader = reader_, path = path_]() mutable {
    if (last.joinable()) last.join();
    BanFileRead read = reader(path);
    std::unique_lock<std::mutex> lock(mu_);
    result_ = std::move(read);
    read_.notify_all();
    // The list it replaces comes back to be freed here: 100,000 bans are
    // 200,000 blocks of memory, which the loop need not spend its time on.
    handedBack_.wait(lock, [this] { return retired_.has_value() || closing_; });
    std::optional<BanTable> old;
    old.swap(retired_);
    lock.unlock();
  });
}

bool BanList::WaitForRead(int timeoutMs) {
  if (!reloading_) return true;
  std::unique_lock<std::mutex> lock(mu_);
  return read_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return result_.has_value(); });
}

bool BanList::FinishReload(ReloadOutcome* outcome) {
  if (!reloading_) return false;
  std::optional<BanFileRead> read;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!result_) return false;
    read.swap(result_);
  }
  reloading_ = false;
  *outcome = Adopt(&*read);
  {
    std::lock_guard<std::mutex> lock(mu_);
    retired_ = std::move(read->table);
  }
  handedBack_.notify_all();
  if (readAgain_) {
    readAgain_ = false;
    StartReload();
  }
  return true;
}

void BanList::Apply(const Change& change) {
  if (change.banned) {
    table_.Set(change.ban);
  } else {
    table_.Remove(change.ban.host);
  }
}

ReloadOutcome BanList::Adopt(BanFileRead* read) {
  ReloadOutcome outcome;
  outcome.read = read->read;
  outcome.problems = std::move(read->problems);
  if (!read->read) return outcome;  // the bans in force stay, and so do the changes not saved
  std::swap(table_, read->table);
  if (journal_.empty()) return outcome;
  for (const Change& change : journal_) Apply(change);
  // A reload asked for meanwhile reads the file next: saving now would write
  // over an edit it is meant to find. It puts the changes back and saves.
  if (readAgain_) return outcome;
  // The file lacks a change that failed to save; or one saved while the
  // reload read wrote the old list, without what the reload found in the file.
  const bool wasUnsaved = unsaved_;
  const bool saved = Save(&outcome.saveError);
  outcome.resaved = saved && wasUnsaved;
  return outcome;
}

bool BanList::Add(std::uint32_t host, const std::string& reason, UnixSeconds now, std::string* error) {
  const Change change{Ban{host, now, CleanReason(reason)}, true};
  Apply(change);
  journal_.push_back(change);
  return Save(error);
}

bool BanList::Remove(std::uint32_t host, std::string* error) {
  error->clear();
  if (table_.Find(host) == nullptr) return false;
  Ban lifted;
  lifted.host = host;
  const Change change{lifted, false};
  Apply(change);
  journal_.push_back(change);
  return Save(error);
}

bool BanList::Save(std::string* error) {
  std::ostringstream out;
  out << kHeader;
  for (const Ban& ban : table_.bans()) out << FormatBanLine(ban) << "\n";
  if (!ReplaceFileWhole(path_, out.str(), error)) {
    unsaved_ = true;
    return false;
  }
  unsaved_ = false;
  // A reload reading now may have read the file before this save.
  if (!Reloading()) journal_.clear();
  return true;
}

}  // namespace orv::server
