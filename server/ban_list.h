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
// A list of 100,000 bans reads in a fraction of a second, and a reload reads
// it beside the server's loop: the loop goes on with the bans in force until
// the new list is ready, then takes it in one step. Bans changed since the
// last good save outlive a reload, and the reload tries to save them again.
//
// Threading: a BanList belongs to one thread (the server's loop). A reload
// reads the file on a worker thread of the list's own that shares nothing
// with the owner but the hand-over under a scoped guard: the finished result
// one way, the list it replaced (for the worker to free) the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/utc_time.h"

namespace orv::server {

constexpr std::size_t kMaxBanFileBytes = std::size_t{256} << 20;  // far above a million bans with reasons
constexpr std::size_t kMaxBanProblemLines = 20;  // lines named one by one; the rest are counted
constexpr std::size_t kMaxQuotedChars = 40;      // of a bad line's word quoted in its problem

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

// One line of the file, without its line end; Format's output reads back the
// same. *why quotes at most kMaxQuotedChars of what it could not read.
bool ParseBanLine(const std::string& line, Ban* ban, std::string* why);
std::string FormatBanLine(const Ban& ban);

// Bans in the order they were first added, found by address in constant time.
class BanTable {
 public:
  // The ban of this address, or null.
  const Ban* Find(std::uint32_t host) const;
  // Adds a ban at the end, or replaces that address's ban where it stands.
  void Set(const Ban& ban);
  // Lifts a ban, keeping the others in order; false when there was none.
  bool Remove(std::uint32_t host);

  const std::vector<Ban>& bans() const { return bans_; }

 private:
  std::vector<Ban> bans_;
  std::unordered_map<std::uint32_t, std::size_t> index_;  // host -> place in bans_
};

// What one reading of the ban file found.
struct BanFileRead {
  bool read = false;  // false: the file is there but could not be read; `table` is empty
  BanTable table;     // a later line for the same address replaces an earlier one
  // "FILE:N: skipped: why" for the first kMaxBanProblemLines bad lines, then
  // "FILE: N more lines skipped"; or the one line that says why the file
  // could not be read ("FILE: not a regular file (a FIFO)").
  std::vector<std::string> problems;
};

// Reads and checks the ban file at `path` in time linear in its size. A
// missing file is an empty list. Anything but a regular file, or one over
// kMaxBanFileBytes, is not read. Any thread.
BanFileRead ReadBanFile(const std::string& path);

// What taking a reloaded list came to, for the console.
struct ReloadOutcome {
  bool read = false;  // false: the file was not read and the bans in force stay
  std::vector<std::string> problems;  // as BanFileRead has them
  bool resaved = false;   // changes that had failed to save were written now
  std::string saveError;  // ...or writing the file failed (again), and why
};

class BanList {
 public:
  using Reader = std::function<BanFileRead(const std::string& path)>;

  // `reader` reads the file for Load and for a reload; tests give one that
  // takes its time.
  explicit BanList(std::string path, Reader reader = ReadBanFile)
      : path_(std::move(path)), reader_(std::move(reader)) {}
  // Waits for a reload's reading to end.
  ~BanList();
  BanList(const BanList&) = delete;
  BanList& operator=(const BanList&) = delete;

  // Reads the file on the calling thread and takes what it holds, as a
  // finished reload does (a reload under way is waited for and dropped).
  // Lines that cannot be read are skipped, each reported in *problems; the
  // others stay in force. False, with the list unchanged and *problems saying
  // why, when the file exists but cannot be read.
  bool Load(std::vector<std::string>* problems);

  // Starts reading the file again beside the owner's thread; the list in
  // force stays until FinishReload takes the new one. A reload asked for while
  // one is reading runs again once that one is taken, since the file may have
  // changed after it was read.
  void StartReload();
  // True from StartReload until FinishReload has taken the last reload asked for.
  bool Reloading() const { return reloading_; }
  // Waits up to timeoutMs for the reading under way to end; true when it has
  // or none is under way. For callers with nothing else to do (tests, tools).
  bool WaitForRead(int timeoutMs);
  // When a reload has read the file: takes the new list in one step, with the
  // bans changed since the last good save (or since the reload started) put
  // back on top, saves again when the file lacked any of them, and returns
  // true with *outcome. False, at no cost, while it reads or when none runs.
  bool FinishReload(ReloadOutcome* outcome);

  // The ban of this address, or null.
  const Ban* Find(std::uint32_t host) const { return table_.Find(host); }

  // Adds a ban (or replaces the reason and time of an existing one) and
  // writes the file. The reason's control bytes become '?'. False with *error
  // when the file could not be written; the list then keeps the ban anyway,
  // in force until the server stops, through reloads, and written with the
  // next save that succeeds.
  bool Add(std::uint32_t host, const std::string& reason, UnixSeconds now, std::string* error);
  // Lifts a ban and writes the file. False when there was none (*error
  // empty) or the file could not be written (*error set; lifted all the same,
  // as Add keeps its ban).
  bool Remove(std::uint32_t host, std::string* error);

  const std::vector<Ban>& bans() const { return table_.bans(); }
  const std::string& path() const { return path_; }
  // True while a change to the list has not reached the file.
  bool HasUnsavedChanges() const { return unsaved_; }

 private:
  struct Change {
    Ban ban;      // for a lift, only its host counts
    bool banned;  // false: lifted
  };
  void Apply(const Change& change);
  // Takes read->table as the list, leaving the one it replaces in its place.
  ReloadOutcome Adopt(BanFileRead* read);
  bool Save(std::string* error);
  void JoinWorker();

  std::string path_;
  Reader reader_;
  BanTable table_;
  // Changes the file that a reload reads may lack: those since the last good
  // save, and while a reload reads, those since it started.
  std::vector<Change> journal_;
  bool unsaved_ = false;     // the last save failed
  bool reloading_ = false;   // StartReload ran and FinishReload has not taken its list yet
  bool readAgain_ = false;   // a reload was asked for while one was reading

  // The hand-over, both ways under mu_: the worker puts what it read in
  // result_; the owner gives it back the list it replaced, to free, in retired_.
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable read_;
  std::condition_variable handedBack_;
  std::optional<BanFileRead> result_;
  std::optional<BanTable> retired_;
  bool closing_ = false;  // the list goes: a worker waiting for its old list stops waiting
};

}  // namespace orv::server
