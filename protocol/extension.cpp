/*
 * Builds and reads the extension's texts: offers and takes carry a version and feature words, and
 * feature messages carry one feature word and a free body. Each direction has one prefix, "ok "
 * "ext " from the server and "ext " from the client, and each public Make/Read pair only picks the
 * prefix for a shared helper. Readers first bound the scan to kMaxMessageChars, then read strictly
 * and write their outputs only on success. Makers refuse a body that will not fit rather than cut
 * it.
 */
#include "protocol/extension.h"

#include <cstring>

#include "protocol/fields.h"

namespace orv::protocol {
namespace {

constexpr char kOfferPrefix[] = "ok ext ";  // also the prefix of every message to a client that took a feature
constexpr char kTakePrefix[] = "ext ";
constexpr char kServerLayerPrefix[] = "ok ";
// Nine digits reach at most 999999999, below the largest 32-bit int, so version never overflows.
constexpr std::size_t kMaxVersionDigits = 9;  // fits an int

// Indexed by the Feature value, so the order here must match the enum.
constexpr const char* kFeatureNames[kFeatureCount] = {"car", "screen"};

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Only lower case passes, so "Car" ends a word early and the hello fails.
bool IsFeatureChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// The length of the text, or kMaxMessageChars + 1 when it is longer.
std::size_t BoundedLength(const char* text) {
  std::size_t length = 0;
  while (length <= kMaxMessageChars && text[length] != '\0') ++length;
  return length;
}

// Reads "VERSION FEATURE..." (what follows an offer's or a take's prefix)
// whole, or nothing.
bool ReadHello(const char* words, ExtensionHello* hello) {
  const char* p = words;
  std::size_t digits = 0;
  int version = 0;
  while (p[digits] >= '0' && p[digits] <= '9') {
    // The count is raised before the check, so "1234567890" fails at its tenth digit before
    // version is updated.
    if (++digits > kMaxVersionDigits) return false;
    version = version * 10 + (p[digits - 1] - '0');
  }
  // Rejects no digits and a leading zero ("01"); a lone "0" passes as version 0.
  if (digits == 0 || (p[0] == '0' && digits > 1)) return false;
  p += digits;
  // Built in a local and copied out only at the end, so a failed read leaves *hello untouched.
  ExtensionHello read;
  read.version = version;
  std::size_t count = 0;
  while (*p != '\0') {
    // Each word must follow exactly one space, and the count check runs before the word is read,
    // so the 33rd word fails.
    if (*p != ' ' || ++count > kMaxFeatureWords) return false;
    const char* word = ++p;
    while (IsFeatureChar(*p)) ++p;
    const std::size_t length = static_cast<std::size_t>(p - word);
    // A double space gives length 0. A word that runs into anything else, such as ':', a tab or an
    // escape byte, fails the whole hello.
    if (length == 0 || length > kMaxFeatureChars || (*p != ' ' && *p != '\0')) return false;
    Feature feature;
    // Unknown words are skipped, and a repeated word just sets the same bit again.
    if (FeatureFromName(std::string(word, length), &feature)) read.features = read.features.With(feature);
  }
  *hello = read;
  return true;
}

bool ReadPrefixedHello(const char* text, const char* prefix, ExtensionHello* hello) {
  // The null and length checks come before StartsWith, so strncmp never reads past a text that was
  // cut on receipt.
  if (text == nullptr || BoundedLength(text) > kMaxMessageChars || !StartsWith(text, prefix)) return false;
  return ReadHello(text + std::strlen(prefix), hello);
}

Message HelloMessage(const char* prefix, FeatureSet features) {
  std::string text = prefix + std::to_string(kExtensionVersion);
  for (const std::string& word : FeatureNames(features)) text += " " + word;
  Message message;
  // Copies the NUL too. The static_assert below bounds the size of an offer of every known
  // feature.
  std::memcpy(message.text, text.c_str(), text.size() + 1);  // a few words: far below the limit
  message.length = text.size();
  message.kind = Kind::Ext;
  return message;
}

}  // namespace

static_assert(sizeof kOfferPrefix + 2 * kFeatureCount * (kMaxFeatureChars + 1) < kMessageBufferSize,
              "every offer of the known features fits in a message");

const char* FeatureName(Feature feature) { return kFeatureNames[static_cast<std::size_t>(feature)]; }

bool FeatureFromName(const std::string& word, Feature* feature) {
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    if (word == kFeatureNames[i]) {
      *feature = static_cast<Feature>(i);
      return true;
    }
  }
  return false;
}

// Walks in Feature order, so "1 screen car" read and made again comes out as "car screen".
std::vector<std::string> FeatureNames(FeatureSet features) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    if (features.Has(static_cast<Feature>(i))) names.push_back(kFeatureNames[i]);
  }
  return names;
}

Message MakeOffer(FeatureSet offered) { return HelloMessage(kOfferPrefix, offered); }
Message MakeTake(FeatureSet taken) { return HelloMessage(kTakePrefix, taken); }

bool ReadOffer(const char* text, ExtensionHello* hello) { return ReadPrefixedHello(text, kOfferPrefix, hello); }
bool ReadTake(const char* text, ExtensionHello* hello) { return ReadPrefixedHello(text, kTakePrefix, hello); }

// Needs "ok " with its space, so "ok" alone and "okay: hi" are not extension texts.
bool IsServerExtensionText(const char* text) { return text != nullptr && StartsWith(text, kServerLayerPrefix); }

namespace {

bool MakePrefixedFeatureMessage(const char* prefix, Feature feature, const std::string& body, Message* message) {
  const std::string text = prefix + std::string(FeatureName(feature)) + " " + body;
  // Both checks run before *message is written, so a refused body leaves it untouched.
  if (text.size() > kMaxMessageChars) return false;
  for (const char c : body) {
    // A NUL inside the std::string would end the C text early and cut the body, so it is refused
    // along with any byte IsControlByte flags.
    if (c == '\0' || IsControlByte(c)) return false;
  }
  std::memcpy(message->text, text.c_str(), text.size() + 1);
  message->length = text.size();
  message->kind = Kind::Ext;
  return true;
}

bool ReadPrefixedFeatureMessage(const char* prefix, const char* text, Feature* feature, std::string* body) {
  if (text == nullptr || BoundedLength(text) > kMaxMessageChars || !StartsWith(text, prefix)) return false;
  const char* word = text + std::strlen(prefix);
  // The feature word ends at the first space, so "ext car" with no body has none and fails.
  const char* space = std::strchr(word, ' ');
  if (space == nullptr) return false;
  Feature named;
  // A take's second word is a version such as "1", never a feature name, so a take or an offer is
  // never read as a feature message.
  if (!FeatureFromName(std::string(word, static_cast<std::size_t>(space - word)), &named)) return false;
  *feature = named;
  *body = space + 1;
  return true;
}

}  // namespace

bool MakeFeatureMessage(Feature feature, const std::string& body, Message* message) {
  return MakePrefixedFeatureMessage(kOfferPrefix, feature, body, message);
}
bool ReadFeatureMessage(const char* text, Feature* feature, std::string* body) {
  return ReadPrefixedFeatureMessage(kOfferPrefix, text, feature, body);
}
bool MakeClientFeatureMessage(Feature feature, const std::string& body, Message* message) {
  return MakePrefixedFeatureMessage(kTakePrefix, feature, body, message);
}
bool ReadClientFeatureMessage(const char* text, Feature* feature, std::string* body) {
  return ReadPrefixedFeatureMessage(kTakePrefix, text, feature, body);
}

}  // namespace orv::protocol
