// orvexpect: checks what the players of a scripted game saw (their stand-in
// records and bot transcripts) against an expectations file, one line per
// check, then "checks: N passed, N failed".
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "smoke/expectations.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: orvexpect EXPECTATIONS SUBJECT=FILE...\n"
    "  EXPECTATIONS  one check a line, \"SUBJECT CHECK [TEXT]\" (smoke/expectations.h)\n"
    "  SUBJECT=FILE  a player's orvgame record (.jsonl) or a bot's transcript\n"
    "Prints \"pass: CHECK\" or \"FAIL: CHECK: what was seen\" per check, then\n"
    "\"checks: N passed, N failed\". Exit 0 when all passed, 1 when some failed,\n"
    "2 for unusable arguments or files.\n";

bool ReadFile(const std::string& path, std::string* text) {
  // Binary mode keeps carriage returns, which the parsers strip themselves.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool IsRecord(const std::string& path) {
  // Only a path ending in ".jsonl" with at least one character before it is read as a record; any
  // other path is a transcript.
  return path.size() > 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return std::fputs(kUsage, stdout), 0;
  // One expectations file and at least one SUBJECT=FILE are needed.
  if (argc < 3) return std::fputs(kUsage, stderr), kExitUsage;
  std::string text, error;
  std::vector<orv::smoke::Check> checks;
  if (!ReadFile(argv[1], &text)) return std::fprintf(stderr, "orvexpect: cannot read %s\n", argv[1]), kExitUsage;
  if (!orv::smoke::ParseExpectations(text, &checks, &error))
    return std::fprintf(stderr, "orvexpect: %s: %s\n", argv[1], error.c_str()), kExitUsage;

  std::map<std::string, std::string> paths;
  for (int i = 2; i < argc; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    // A missing '=' or an empty subject is a usage error; an empty path passes here and is only
    // noted when its read fails.
    if (equals == nullptr || equals == argv[i]) return std::fputs(kUsage, stderr), kExitUsage;
    // A repeated subject keeps the last file given for it.
    paths[std::string(argv[i], static_cast<std::size_t>(equals - argv[i]))] = equals + 1;
  }
  std::map<std::string, orv::smoke::SeenInGame> records;
  std::map<std::string, std::string> transcripts;
  for (const auto& [subject, path] : paths) {
    // An unreadable input is only noted on standard output; its checks later fail with the default
    // reason.
    if (!ReadFile(path, &text)) {
      std::printf("note: %s: cannot read %s\n", subject.c_str(), path.c_str());
      continue;
    }
    if (!IsRecord(path)) {
      transcripts[subject] = text;
      continue;
    }
    records[subject] = orv::smoke::SummariseRecord(text);
    if (records[subject].badLines > 0)
      std::printf("note: %s: %d lines of %s are no frame\n", subject.c_str(), records[subject].badLines, path.c_str());
  }

  int passed = 0, failed = 0;
  for (const orv::smoke::Check& check : checks) {
    // This reason stands when the subject has neither a readable record nor a transcript.
    std::string why = "no record or transcript named '" + check.subject + "' was given or readable";
    bool ok = false;
    // Each subject is either a record or a transcript, never both. A line check against a record,
    // or any other check against a transcript, fails with the reason Holds or HoldsForTranscript
    // writes.
    if (records.count(check.subject) != 0) ok = orv::smoke::Holds(check, records[check.subject], &why);
    else if (transcripts.count(check.subject) != 0)
      ok = orv::smoke::HoldsForTranscript(check, transcripts[check.subject], &why);
    if (ok) std::printf("pass: %s\n", check.source.c_str());
    else std::printf("FAIL: %s: %s\n", check.source.c_str(), why.c_str());
    ++(ok ? passed : failed);
  }
  std::printf("checks: %d passed, %d failed\n", passed, failed);
  // Usage errors have already returned 2, so only 0 and 1 remain here.
  return failed == 0 ? 0 : kExitFailed;
}
