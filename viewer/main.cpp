// orvview: pictures of what each player saw, drawn from the per-frame records
// that the game stand-in writes. See ViewUsageText for the command line.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "viewer/frame_picture.h"
#include "viewer/sheet.h"
#include "viewer/view_options.h"

namespace {

using namespace orv::viewer;

// Exit 1 means every picture was written but a requested frame was absent. Exit 2 means bad
// options or an unreadable record, and exit 3 means a picture could not be written.
constexpr int kExitMissingFrame = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitCannotWrite = 3;

struct LoadedRecord {
  RecordArg arg;
  RecordFrames frames;
};

// Fails when the file cannot be opened or ReadRecordFrames refuses it. Warnings go to stderr, each
// prefixed with the record's path.
bool Load(const RecordArg& arg, const FrameChoice& choice, LoadedRecord* out) {
  std::ifstream in(arg.path);
  std::string error;
  if (!in) {
    std::cerr << "orvview: cannot open " << arg.path << "\n";
    return false;
  }
  out->arg = arg;
  if (!ReadRecordFrames(in, choice, &out->frames, &error)) {
    std::cerr << "orvview: " << arg.path << ": " << error << "\n";
    return false;
  }
  for (const std::string& w : out->frames.warnings) std::cerr << "orvview: " << arg.path << ": " << w << "\n";
  if (out->frames.warningsNotKept > 0) {
    std::cerr << "orvview: " << arg.path << ": " << out->frames.warningsNotKept << " more warnings\n";
  }
  return true;
}

// The cell points into r.frames, so each LoadedRecord must outlive its cells and must not move
// while they are in use.
SheetCell Resolve(const LoadedRecord& r, const FrameArg& f) {
  SheetCell cell;
  if (f.last) {
    cell.frame = r.frames.last ? &*r.frames.last : nullptr;
  } else {
    const auto it = r.frames.chosen.find(f.number);
    cell.frame = it == r.frames.chosen.end() ? nullptr : &it->second;
  }
  if (cell.frame == nullptr) cell.missing = "no frame " + std::to_string(f.number) + " in " + r.arg.path;
  return cell;
}

bool Write(cairo_surface_t* surface, const std::string& path) {
  std::string error;
  if (!WritePng(surface, path, &error)) {
    std::cerr << "orvview: " << error << "\n";
    return false;
  }
  std::cout << path << "\n";
  return true;
}

// A failure of create_directories is ignored here. It surfaces as a WritePng error on the first
// picture instead.
bool WriteEach(const std::vector<SheetColumn>& columns, const ViewOptions& o) {
  std::error_code ec;
  std::filesystem::create_directories(o.outDir, ec);
  const PictureOptions size{o.width, o.height, o.span};
  for (const SheetColumn& column : columns) {
    for (const SheetCell& cell : column.cells) {
      if (cell.frame == nullptr) continue;
      // A name is the caption part, a dash and the frame number read from the record, e.g.
      // alice-14.png. A "last" cell is therefore named by its real frame number.
      const std::string path = o.outDir + "/" + FileNamePart(column.caption) + "-" +
                               std::to_string(cell.frame->record.frame) + ".png";
      // The first failed write stops the loop, and files already written stay on disk.
      if (!Write(RenderFrame(*cell.frame, size).get(), path)) return false;
    }
  }
  return true;
}

int Run(const ViewOptions& o) {
  FrameChoice choice;
  // Every record is read with the union of all asked frames, so each file is read once.
  for (const FrameArg& f : o.frames) f.last ? void(choice.last = true) : void(choice.numbers.insert(f.number));
  std::vector<LoadedRecord> records(o.records.size());
  for (std::size_t i = 0; i < o.records.size(); ++i) {
    // The first record that fails to load ends the run before anything is drawn.
    if (!Load(o.records[i], choice, &records[i])) return kExitBadInput;
  }
  std::vector<SheetColumn> columns;
  bool missing = false;
  for (const LoadedRecord& r : records) {
    SheetColumn column{r.arg.caption, {}};
    for (const FrameArg& f : o.frames) column.cells.push_back(Resolve(r, f));
    for (const SheetCell& c : column.cells) {
      if (c.frame == nullptr) {
        std::cerr << "orvview: " << c.missing << "\n";
        missing = true;
      }
    }
    columns.push_back(std::move(column));
  }
  long sheetWidth = 0, sheetHeight = 0;
  // The sheet size is checked before any rendering, so an oversized sheet is refused with nothing
  // written. The check only applies when a sheet was asked for.
  SheetSize(columns.size(), o.frames.size(), {o.width, o.height, o.span}, &sheetWidth, &sheetHeight);
  if (!o.sheet.empty() && (sheetWidth > kMaxSheetSide || sheetHeight > kMaxSheetSide)) {
    std::cerr << "orvview: the sheet would be " << sheetWidth << "x" << sheetHeight
              << " pixels; ask for fewer records or frames, or a smaller --size\n";
    return kExitBadInput;
  }
  // Pictures are written one by one before the sheet, and a missing cell is skipped here.
  if (!o.outDir.empty() && !WriteEach(columns, o)) return kExitCannotWrite;
  if (!o.sheet.empty() && !Write(RenderSheet(columns, {o.width, o.height, o.span}).get(), o.sheet)) {
    return kExitCannotWrite;
  }
  // Missing frames affect only the exit code, and only after all output is written.
  return missing ? kExitMissingFrame : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedViewOptions parsed = ParseViewOptions(argc, argv);
  // Help or a parse error never reaches Run. Finish prints the usage or error and supplies the
  // exit code.
  if (parsed.outcome != orv::cli::Outcome::Run) {
    return orv::cli::Finish({parsed.outcome, parsed.error}, "orvview", ViewUsageText(), std::cout, std::cerr);
  }
  return Run(parsed.options);
}
