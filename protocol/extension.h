// The extension: messages that only our own client and our own server
// exchange, which no peer that follows the base protocol ever sees.
//
// Why it stays hidden: a client that follows the base protocol drops every
// text that begins with "ok", and a server that follows it shows every text it
// does not know to everyone as chat. So our server offers the extension in a
// text that begins with "ok" (a base client drops it unseen), and our client
// answers only such an offer (a base server never makes one, so it never gets
// a byte it would show).
//
//   offer    server -> client  "ok ext VERSION FEATURE..."  once per join, right after "Connected .. ok"
//   take     client -> server  "ext VERSION FEATURE..."     once, the offered features the client takes
//   message  server -> client  "ok ext FEATURE BODY"         only to a client that took FEATURE
//   message  client -> server  "ext FEATURE BODY"            only from a client that took FEATURE
//
// Tokens are separated by exactly one space, with nothing before the first or
// after the last. VERSION is 1 to 9 decimal digits without sign or leading
// zero; a version a side does not know means no extension (a client answers
// no offer of it, a server takes no take of it). A FEATURE is a word of 1 to
// kMaxFeatureChars characters, each a lower-case letter, a digit, '-' or '_';
// a side ignores the well-formed words it does not know, so either side may be
// newer. An offer or take with more than kMaxFeatureWords words, or a text
// that was cut on receipt (longer than kMaxMessageChars), is no offer or take:
// a hostile peer's flood of words or garbage is read as nothing.
//
// Threading: pure functions and constants; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/messages.h"

namespace orv::protocol {

constexpr int kExtensionVersion = 1;       // the one version this code speaks
constexpr std::size_t kMaxFeatureWords = 32;  // words in an offer or take, at most
constexpr std::size_t kMaxFeatureChars = 31;  // characters of one feature word, at most

// The features this code knows, each one bit of a FeatureSet.
enum class Feature : std::uint8_t {
  kCar,     // "car"
  kScreen,  // "screen"
};
constexpr std::size_t kFeatureCount = 2;

// The word of a feature on the wire.
const char* FeatureName(Feature feature);

// A set of known features.
class FeatureSet {
 public:
  constexpr FeatureSet() = default;
  // Every feature this code knows.
  static constexpr FeatureSet All() { return FeatureSet((1u << kFeatureCount) - 1); }
  static constexpr FeatureSet FromBits(std::uint32_t bits) { return FeatureSet(bits & All().bits_); }

  constexpr bool Has(Feature f) const { return (bits_ & Bit(f)) != 0; }
  constexpr FeatureSet With(Feature f) const { return FeatureSet(bits_ | Bit(f)); }
  constexpr FeatureSet And(FeatureSet other) const { return FeatureSet(bits_ & other.bits_); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool operator==(FeatureSet other) const { return bits_ == other.bits_; }
  constexpr bool operator!=(FeatureSet other) const { return bits_ != other.bits_; }

 private:
  constexpr explicit FeatureSet(std::uint32_t bits) : bits_(bits) {}
  static constexpr std::uint32_t Bit(Feature f) { return 1u << static_cast<unsigned>(f); }
  std::uint32_t bits_ = 0;
};

// The feature a word names; false for a word this code does not know.
bool FeatureFromName(const std::string& word, Feature* feature);
// The words of the features in a set, in the order of Feature.
std::vector<std::string> FeatureNames(FeatureSet features);

// An offer or a take as read: its version (any the format allows) and the
// features of it this code knows.
struct ExtensionHello {
  int version = 0;
  FeatureSet features;
};

// "ok ext 1 car screen": the features in the order of Feature. Kind::Ext.
Message MakeOffer(FeatureSet offered);
// "ext 1 car screen". Kind::Ext.
Message MakeTake(FeatureSet taken);

// True when `text` is an offer / a take as the format above says, whatever
// its version; *hello then holds what it says (unknown words left out). The
// caller checks the version. Looks at most kMaxMessageChars characters; a
// longer text is none.
bool ReadOffer(const char* text, ExtensionHello* hello);
bool ReadTake(const char* text, ExtensionHello* hello);

// True when a client takes `text` as part of the extension layer rather than
// as chat: it begins with "ok" and a space. Base clients drop every such text;
// ours drops the ones it does not understand. A chat relay ("NAME: ...") never
// begins so, since a name is one word and a ':' follows it.
bool IsServerExtensionText(const char* text);

// "ok ext FEATURE BODY": a message for the clients that took `feature`. False
// (and *message untouched) when the body holds a control byte or the whole
// would exceed kMaxMessageChars: such a body is refused, never cut, since a
// cut one would say something else.
bool MakeFeatureMessage(Feature feature, const std::string& body, Message* message);
// The feature and body of such a message; false for any other text (an offer
// included) and for a feature this code does not know.
bool ReadFeatureMessage(const char* text, Feature* feature, std::string* body);

// "ext FEATURE BODY": a client's message of a feature it took; refused as
// MakeFeatureMessage refuses. Kind::Ext.
bool MakeClientFeatureMessage(Feature feature, const std::string& body, Message* message);
// The feature and body of such a text; false for any other text (a take
// included: its second word is a version, never a feature) and for a feature
// this code does not know. Whether the sender took the feature is the
// server's to check.
bool ReadClientFeatureMessage(const char* text, Feature* feature, std::string* body);

}  // namespace orv::protocol
