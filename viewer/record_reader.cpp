#include "viewer/record_reader.h"

#include <cmath>
#include <deque>

#include "viewer/player_names.h"

namespace orv::viewer {
namespace {

constexpr double kTrailMinStepUnits = 0.01;  // smaller moves add no point to a path

// The characters' positions over the last kTrailMs of game clock.
class TrailWindow {
 public:
  void Advance(const FrameRecord& f) {
    if (!m_Frames.empty() && f.clock < m_Frames.back().clock) m_Frames.clear();  // the clock started again
    Positions p{f.clock, {}};
    for (const Character& c : f.chars) p.at.push_back({c.handle, c.x, c.y});
    m_Frames.push_back(std::move(p));
    while (m_Frames.front().clock < f.clock - kTrailMs || m_Frames.size() > kMaxTrailFrames) m_Frames.pop_front();
  }

  // The paths up to the latest frame advanced to.
  std::map<int, std::vector<TrailPoint>> Trails() const {
    std::map<int, std::vector<TrailPoint>> trails;
    const long now = m_Frames.empty() ? 0 : m_Frames.back().clock;
    for (const Positions& p : m_Frames) {
      for (const Spot& s : p.at) {
        std::vector<TrailPoint>& path = trails[s.handle];
        const double step = path.empty() ? 0 : std::hypot(s.x - path.back().x, s.y - path.back().y);
        if (!path.empty() && step < kTrailMinStepUnits) continue;
        if (step > kTrailBreakUnits) path.clear();  // a teleport: the path starts where it landed
        path.push_back({s.x, s.y, now - p.clock});
      }
    }
    return trails;
  }

 private:
  struct Spot {
    int handle;
    double x, y;
  };
  struct Positions {
    long clock;
    std::vector<Spot> at;
  };
  std::deque<Positions> m_Frames;
};

// Every character seen since the last chosen frame, as it was last seen.
class GoneWatch {
 public:
  void Advance(const FrameRecord& f) {
    for (const Character& c : f.chars) m_Seen[c.handle] = {c.handle, c.local, c.x, c.y, f.frame};
  }

  std::vector<GoneCharacter> Gone(const FrameRecord& f) const {
    std::vector<GoneCharacter> gone;
    for (const auto& [handle, last] : m_Seen) {
      if (last.lastFrame != f.frame) gone.push_back(last);
    }
    return gone;
  }

  // A chosen frame: what is gone later is counted from here.
  void Restart(const FrameRecord& f) {
    m_Seen.clear();
    Advance(f);
  }

 private:
  std::map<int, GoneCharacter> m_Seen;
};

// The message currently on screen while a record is read.
struct PrintState {
  std::string bytes;
  long startClock = 0;
  long ms = 0;
  bool active = false;

  void Advance(const FrameRecord& f) {
    if (active && f.clock < startClock) active = false;  // the clock started again
    if (!f.prints.empty()) {
      bytes = f.prints.back().bytes;
      startClock = f.clock;
      ms = f.prints.back().ms;
      active = true;
    }
  }

  std::optional<std::string> Shown(const FrameRecord& f) const {
    if (active && f.clock - startClock < ms) return bytes;
    return std::nullopt;
  }
};

void Warn(RecordFrames* out, std::string text) {
  if (out->warnings.size() < kMaxWarningsKept) {
    out->warnings.push_back(std::move(text));
  } else {
    ++out->warningsNotKept;
  }
}

}  // namespace

bool ReadRecordFrames(std::istream& in, const FrameChoice& choice, RecordFrames* out, std::string* error) {
  *out = RecordFrames();
  PrintState print;
  TrailWindow trail;
  GoneWatch gone;
  PlayerNames names;
  std::set<long> seen;
  std::optional<ViewFrame> latest;
  std::string line, why;
  for (long lineNo = 1; std::getline(in, line); ++lineNo) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    FrameRecord record;
    if (!ParseFrameLine(line, &record, &why)) {
      Warn(out, "line " + std::to_string(lineNo) + ": " + why);
      continue;
    }
    if (!seen.insert(record.frame).second) {
      Warn(out, "line " + std::to_string(lineNo) + ": frame " + std::to_string(record.frame) +
                    " seen before; kept the first");
      continue;
    }
    for (const std::string& d : record.dropped) Warn(out, "line " + std::to_string(lineNo) + ": " + d);
    print.Advance(record);
    trail.Advance(record);
    gone.Advance(record);
    names.Advance(record);
    ViewFrame view{std::move(record), std::nullopt, {}, {}, {}};
    view.shownPrint = print.Shown(view.record);
    if (choice.numbers.count(view.record.frame) != 0) {
      view.trails = trail.Trails();
      view.gone = gone.Gone(view.record);
      view.names = names.Names();
      gone.Restart(view.record);
      out->chosen[view.record.frame] = view;
    }
    if (choice.last) latest = std::move(view);
  }
  if (seen.empty()) {
    *error = "no frame in the record";
    return false;
  }
  // The last frame's paths and departures, worked out once the record ends;
  // a last frame that was chosen by number already has them.
  if (latest && choice.numbers.count(latest->record.frame) == 0) {
    latest->trails = trail.Trails();
    latest->gone = gone.Gone(latest->record);
    latest->names = names.Names();
  }
  out->last = std::move(latest);
  return true;
}

}  // namespace orv::viewer
