#include "server/ban_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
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

}  // namespace

std::string CleanReason(const std::string& reason) {
  std::string out = Trim(reason).substr(0, kMaxReasonChars);
  std::replace_if(out.begin(), out.end(), protocol::IsControlByte, '?');
  return out;
}

std::string DottedHost(std::uint32_t host) {
  const std::string text = net::Address{host, 0}.ToString();
  return text.substr(0, text.rfind(':'));
}

bool ParseBanLine(const std::string& line, Ban* ban, std::string* why) {
  std::string rest;
  const std::string address = TakeWord(Trim(line), &rest);
  net::Address parsed;
  if (!net::Address::FromDotted(address.c_str(), 0, &parsed)) {
    *why = "'" + address + "' is not an IPv4 address";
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

bool BanList::Load(std::vector<std::string>* problems) {
  errno = 0;
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) {
      bans_.clear();
      return true;
    }
    problems->push_back(path_ + ": cannot be read (" + (errno != 0 ? std::strerror(errno) : "unknown reason") + ")");
    return false;
  }
  std::vector<Ban> loaded;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == kComment) continue;
    Ban ban;
    std::string why;
    if (!ParseBanLine(trimmed, &ban, &why)) {
      problems->push_back(path_ + ":" + std::to_string(number) + ": skipped: " + why);
      continue;
    }
    auto same = std::find_if(loaded.begin(), loaded.end(), [&](const Ban& b) { return b.host == ban.host; });
    if (same != loaded.end()) {
      *same = ban;
    } else {
      loaded.push_back(ban);
    }
  }
  if (in.bad()) {
    problems->push_back(path_ + ": cannot be read to its end");
    return false;
  }
  bans_ = std::move(loaded);
  return true;
}

const Ban* BanList::Find(std::uint32_t host) const {
  for (const Ban& ban : bans_) {
    if (ban.host == host) return &ban;
  }
  return nullptr;
}

bool BanList::Add(std::uint32_t host, const std::string& reason, UnixSeconds now, std::string* error) {
  Ban ban{host, now, CleanReason(reason)};
  auto same = std::find_if(bans_.begin(), bans_.end(), [&](const Ban& b) { return b.host == host; });
  if (same != bans_.end()) {
    *same = ban;
  } else {
    bans_.push_back(ban);
  }
  return Save(error);
}

bool BanList::Remove(std::uint32_t host, std::string* error) {
  error->clear();
  auto same = std::find_if(bans_.begin(), bans_.end(), [&](const Ban& b) { return b.host == host; });
  if (same == bans_.end()) return false;
  bans_.erase(same);
  return Save(error);
}

bool BanList::Save(std::string* error) const {
  std::ostringstream out;
  out << kHeader;
  for (const Ban& ban : bans_) out << FormatBanLine(ban) << "\n";
  return ReplaceFileWhole(path_, out.str(), error);
}

}  // namespace orv::server
