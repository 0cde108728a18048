/*
 * Reads extension bodies strictly: SplitBody cuts the text into tokens, then ReadWholeToken or
 * ReadBodyFloat turns each into a value, writing the output only on success.
 */
#include "protocol/body_tokens.h"

#include "protocol/fields.h"

namespace orv::protocol {
namespace {
constexpr std::size_t kMaxWholeDigits = 10;  // 4294967295, the largest 32-bit unsigned
}  // namespace

bool SplitBody(const std::string& body, std::size_t most, std::vector<std::string>* tokens) {
  std::vector<std::string> split;
  std::size_t start = 0;
  // Stops after most - 1 tokens so the last keeps the rest: "a b c d" with most 3 gives "a", "b",
  // "c d"; a most of 0 or 1 gives one token.
  while (split.size() + 1 < most) {
    const std::size_t space = body.find(' ', start);
    if (space == std::string::npos) break;
    // A space right at start means a leading space or two spaces in a row.
    if (space == start) return false;
    split.push_back(body.substr(start, space - start));
    start = space + 1;
  }
  const std::string rest = body.substr(start);
  if (rest.empty() || rest.front() == ' ' || rest.back() == ' ') return false;
  split.push_back(rest);
  *tokens = std::move(split);
  return true;
}

bool ReadWholeToken(const std::string& token, std::uint32_t max, std::uint32_t* out) {
  // Ten digits at most keep the value within 9999999999, so the 64-bit accumulator cannot overflow
  // before the check against max.
  if (token.empty() || token.size() > kMaxWholeDigits || (token[0] == '0' && token.size() > 1)) return false;
  std::uint64_t value = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > max) return false;
  *out = static_cast<std::uint32_t>(value);
  return true;
}

bool ReadBodyFloat(const std::string& token, float* out) {
  return !token.empty() && ReadFloatToken(token.data(), token.size(), out);
}

}  // namespace orv::protocol
