#include "viewer/record_reader.h"

namespace orv::viewer {
namespace {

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
    ViewFrame view{std::move(record), std::nullopt};
    view.shownPrint = print.Shown(view.record);
    if (choice.numbers.count(view.record.frame) != 0) out->chosen[view.record.frame] = view;
    if (choice.last) latest = std::move(view);
  }
  if (seen.empty()) {
    *error = "no frame in the record";
    return false;
  }
  out->last = std::move(latest);
  return true;
}

}  // namespace orv::viewer
