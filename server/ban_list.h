// The server's bans: IPv4 addresses refused at the door, each with when and
// why, kept in a file of one ban a line that a person can read and edit:
//
//   203.0.113.7  2026-12-17T11:40:05Z  spoke only in insults
//
// (the address; the time in UTC, optional in a line written by hand; the
// reason, optional). Blank lines and lines starting with '#' are skipped. Every
// change through the list rewrites the whole file so that a crash at any
// moment leaves the old or the new file whole.
//
// Threading: a BanList is used by one thread (the server's main thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/utc_time.h"

namespace orv::server {

struct Ban {
  std::uint32_t host = 0;  // IPv4 address in network byte order, as net::Address has it
  UnixSeconds since = 0;   // 0: not known (a line written without a time)
  std::string reason;      // printable, one line; may be empty
};

// "203.0.113.7"
std::string DottedHost(std::uint32_t host);

// A reason as the operator's moderation keeps it (a ban's, a kick's): without
// surrounding blanks, cut to 200 characters, its control bytes as '?'.
std::string CleanReason(const std::string& reason);

// One line of the file, without its line end; Format's output reads back the same.
bool ParseBanLine(const std::string& line, Ban* ban, std::string* why);
std::string FormatBanLine(const Ban& ban);

class BanList {
 public:
  explicit BanList(std::string path) : path_(std::move(path)) {}

  // Reads the file again, replacing the list. A missing file is an empty list.
  // Lines that cannot be read are skipped, each reported in *problems as
  // "FILE:N: why"; the others stay in force. False, with the list unchanged
  // and *problems saying why, when the file exists but cannot be read.
  bool Load(std::vector<std::string>* problems);

  // The ban of this address, or null.
  const Ban* Find(std::uint32_t host) const;

  // Adds a ban (or replaces the reason and time of an existing one) and
  // writes the file. The reason's control bytes become '?'. False with *error
  // when the file could not be written; the list then keeps the ban anyway,
  // in force until the server stops.
  bool Add(std::uint32_t host, const std::string& reason, UnixSeconds now, std::string* error);
  // Lifts a ban and writes the file. False when there was none (*error
  // empty) or the file could not be written (*error set).
  bool Remove(std::uint32_t host, std::string* error);

  const std::vector<Ban>& bans() const { return bans_; }
  const std::string& path() const { return path_; }

 private:
  bool Save(std::string* error) const;

  std::string path_;
  std::vector<Ban> bans_;
};

}  // namespace orv::server
