// For tests that play a game over a real network: orvgame processes, each in
// a directory of its own with its own copy of the layer and the plug-in (so
// each writes its own Vantor.log), its "mp.ini", its script and its record,
// and a follower that reads a record while it grows and waits for a frame
// that shows what the test needs.
//
// Ownership: a GameProcess owns its child (killed and reaped when it goes) and
// removes its directory. Threading: one thread. Failures: Start returns false;
// WaitFor returns nothing when its guard runs out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/files.h"

namespace gamehost::play {

using Frame = nlohmann::json;
using FrameTest = std::function<bool(const Frame&)>;

using orv::testing::FreeUdpPort;

// Reads the lines of a record as orvgame appends them.
class RecordFollower {
 public:
  explicit RecordFollower(std::string path) : m_Path(std::move(path)) {}

  // Takes in every whole line written since the last call.
  void Poll() {
    std::ifstream in(m_Path, std::ios::binary);
    if (!in) return;
    in.seekg(m_nOffset);
    std::ostringstream fresh;
    fresh << in.rdbuf();
    const std::string text = fresh.str();
    m_nOffset += static_cast<std::streamoff>(text.size());
    m_Partial += text;
    for (std::size_t nl; (nl = m_Partial.find('\n')) != std::string::npos;) {
      m_Frames.push_back(nlohmann::json::parse(m_Partial.substr(0, nl)));
      m_Partial.erase(0, nl + 1);
    }
  }

  // The first frame from `from` on (an index into Frames()) that passes the
  // test, waiting for new lines up to guardMs.
  std::optional<Frame> WaitFor(const FrameTest& test, int guardMs, std::size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    std::size_t next = from;
    for (;;) {
      Poll();
      for (; next < m_Frames.size(); ++next) {
        if (test(m_Frames[next])) return m_Frames[next];
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
  }

  const std::vector<Frame>& Frames() const { return m_Frames; }

 private:
  static constexpr int kPollMs = 10;
  std::string m_Path;
  std::streamoff m_nOffset = 0;
  std::string m_Partial;
  std::vector<Frame> m_Frames;
};

struct GameSetup {
  std::string orvgame;             // the program
  std::string emulator;            // words in front of it ("" when none)
  // Copied into the game's directory (source, place there): the layer and the
  // plug-in, in the places where the plug-in looks for the layer.
  std::vector<std::pair<std::string, std::string>> files;
  std::string plugin;              // the plug-in's place among them
  std::string log = "Vantor.log";  // where the layer writes its log (beside it)
  std::string mpIni;               // the text of mp.ini; empty: none
  std::string script;              // the text of the input script
  std::vector<std::string> options;  // more orvgame options
};

class GameProcess {
 public:
  GameProcess() = default;
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;
  ~GameProcess() {
    m_Process.reset();  // kills and reaps the game first
    for (const std::string& f : m_Made) unlink(f.c_str());
    for (const std::string& f : m_Folders) rmdir(f.c_str());
    if (!m_Dir.empty()) rmdir(m_Dir.c_str());
  }

  bool Start(const GameSetup& setup) {
    char pattern[] = "/tmp/orvplay.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    m_Dir = pattern;
    for (const auto& [from, to] : setup.files) {
      if (!Copy(from, to)) return false;
    }
    m_Log = m_Dir + "/" + setup.log;
    if (!setup.mpIni.empty() && !Write("mp.ini", setup.mpIni)) return false;
    if (!Write("script.txt", setup.script)) return false;
    m_Made.push_back(RecordPath());
    m_Made.push_back(m_Log);
    m_Follower.reset(new RecordFollower(RecordPath()));
    // The game's output goes to a file, not a pipe nobody drains (a full pipe
    // would stop the game).
    orv::testing::ChildOptions output;
    output.outputFile = m_Dir + "/orvgame.out";
    m_Made.push_back(output.outputFile);
    std::vector<std::string> args = {setup.orvgame, "--dir",    m_Dir,         "--plugin",
                                     m_Dir + "/" + setup.plugin, "--script", m_Dir + "/script.txt",
                                     "--record", RecordPath()};
    args.insert(args.end(), setup.options.begin(), setup.options.end());
    m_Process.reset(new orv::testing::ChildProcess);
    return m_Process->Start(setup.emulator, args, output);
  }

  RecordFollower& Record() { return *m_Follower; }
  orv::testing::ChildProcess& Process() { return *m_Process; }
  const std::string& Dir() const { return m_Dir; }
  std::string RecordPath() const { return m_Dir + "/record.jsonl"; }
  // The layer's log and the game's output, for a failure's report.
  std::string Log() const {
    return orv::testing::ReadFile(m_Log) + "--- orvgame output ---\n" + orv::testing::ReadFile(m_Dir + "/orvgame.out");
  }

 private:

  // Into `to` under the game's directory, making its folder (one level).
  bool Copy(const std::string& from, const std::string& to) {
    const std::size_t slash = to.rfind('/');
    if (slash != std::string::npos) {
      const std::string folder = m_Dir + "/" + to.substr(0, slash);
      if (mkdir(folder.c_str(), 0755) == 0) m_Folders.push_back(folder);
    }
    m_Made.push_back(m_Dir + "/" + to);
    return orv::testing::CopyFile(from, m_Dir + "/" + to);
  }
  bool Write(const std::string& name, const std::string& text) {
    const std::string path = m_Dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    m_Made.push_back(path);
    return out.good();
  }

  std::string m_Dir, m_Log;
  std::vector<std::string> m_Made, m_Folders;
  std::unique_ptr<orv::testing::ChildProcess> m_Process;
  std::unique_ptr<RecordFollower> m_Follower;
};

// Texts of a frame drawn at screen column x (the chat box's lines at 0.02,
// the on-screen list's names at 0.895), top to bottom.
inline std::vector<std::string> TextsAt(const Frame& frame, double x) {
  std::vector<std::string> texts;
  for (const auto& t : frame["texts"]) {
    if (std::abs(t["x"].get<double>() - x) < 1e-4) texts.push_back(t["text"].get<std::string>());
  }
  return texts;
}

}  // namespace gamehost::play
