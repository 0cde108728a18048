// Strict readers of the space-separated bodies of extension messages: one
// space between tokens, nothing before the first or after the last, numbers
// without sign, leading zeros or blanks. Shared by the feature bodies so that
// each reads its numbers the same way.
//
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::protocol {

// The tokens of `body` split at single spaces, at most `most` of them: the
// last holds the rest of the body as it stands (spaces included). False when
// the body is empty, starts or ends with a space, or holds two spaces in a row
// before the last token.
bool SplitBody(const std::string& body, std::size_t most, std::vector<std::string>* tokens);

// A decimal whole number of 1 to 10 digits without sign or leading zero
// ("0" itself allowed), at most `max`; false otherwise, *out untouched.
bool ReadWholeToken(const std::string& token, std::uint32_t max, std::uint32_t* out);

// A decimal float as the base protocol's fields read it (sign, point and
// exponent allowed; finite); false otherwise, *out untouched.
bool ReadBodyFloat(const std::string& token, float* out);

}  // namespace orv::protocol
