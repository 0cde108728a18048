// The command line of orvview.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace orv::viewer {

inline constexpr int kMinPictureSide = 64;    // pixels
inline constexpr int kMaxPictureSide = 8192;  // pixels
inline constexpr int kMaxSheetSide = 32767;   // pixels; cairo's largest image

struct RecordArg {
  std::string path;
  std::string caption;  // shown on the sheet; defaults to the file name without folder and extension
};

struct FrameArg {
  bool last = false;
  long number = 0;  // when not last
};

struct ViewOptions {
  std::vector<RecordArg> records;
  std::vector<FrameArg> frames;  // in row order; default: the last frame
  std::string outDir;            // one PNG per record and frame, when set
  std::string sheet;             // the side-by-side sheet, when set
  int width = 1280, height = 720;
  double span = 0;  // 0: fit
};

struct ParsedViewOptions {
  cli::Outcome outcome = cli::Outcome::Run;
  ViewOptions options;
  std::string error;  // Error: one line, no line end
};

ParsedViewOptions ParseViewOptions(int argc, const char* const* argv);
// The text --help prints.
std::string ViewUsageText();

// `caption` made safe as part of a file name: letters, digits, '.', '-', '_'
// stay, anything else (a '/' above all) becomes '_'; never empty or dot-only.
std::string FileNamePart(const std::string& caption);

}  // namespace orv::viewer
