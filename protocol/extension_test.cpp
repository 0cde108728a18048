#include "protocol/extension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::protocol {
namespace {

const FeatureSet kCarOnly = FeatureSet().With(Feature::kCar);
const FeatureSet kScreenOnly = FeatureSet().With(Feature::kScreen);

std::string TextOf(const Message& m) { return std::string(m.text, m.length); }

TEST(ExtensionBytes, OfferAndTakeAreTheirExactTexts) {
  EXPECT_EQ(TextOf(MakeOffer(FeatureSet::All())), "ok ext 1 car screen");
  EXPECT_EQ(TextOf(MakeOffer(kScreenOnly)), "ok ext 1 screen");
  EXPECT_EQ(TextOf(MakeOffer(FeatureSet())), "ok ext 1");
  EXPECT_EQ(TextOf(MakeTake(FeatureSet::All())), "ext 1 car screen");
  EXPECT_EQ(TextOf(MakeTake(kCarOnly)), "ext 1 car");
  const Message offer = MakeOffer(FeatureSet::All());
  EXPECT_EQ(offer.size(), 20u);  // the text and its NUL
  EXPECT_EQ(offer.text[offer.length], '\0');
  EXPECT_EQ(offer.kind, Kind::Ext);
}

// What each side reads: the version as written, the features it knows, the
// words it does not know left out; anything off the format is no hello.
TEST(ExtensionBytes, OffersAndTakesAreReadStrictly) {
  const struct {
    const char* words;  // after "ok ext " or "ext "
    bool read;
    int version;
    FeatureSet features;
  } cases[] = {
      {"1 car screen", true, 1, FeatureSet::All()},
      {"1 screen car", true, 1, FeatureSet::All()},
      {"1", true, 1, FeatureSet()},
      {"1 car car", true, 1, kCarOnly},
      {"1 hovercraft screen jetpack-2 x_y", true, 1, kScreenOnly},  // newer features ignored
      {"2 car", true, 2, kCarOnly},                                 // the caller judges the version
      {"123456789 car", true, 123456789, kCarOnly},
      {"", false, 0, {}},
      {"x car", false, 0, {}},
      {"01 car", false, 0, {}},
      {"-1 car", false, 0, {}},
      {"+1 car", false, 0, {}},
      {"1234567890 car", false, 0, {}},  // beyond an int's digits
      {"1  car", false, 0, {}},
      {"1 car ", false, 0, {}},
      {" 1 car", false, 0, {}},
      {"1\tcar", false, 0, {}},
      {"1 Car", false, 0, {}},
      {"1 car\x1b[31m", false, 0, {}},
      {"1 car:screen", false, 0, {}},
      {"1car", false, 0, {}},
  };
  for (const auto& c : cases) {
    for (const bool offer : {true, false}) {
      const std::string text = (offer ? "ok ext " : "ext ") + std::string(c.words);
      SCOPED_TRACE(text);
      ExtensionHello hello;
      hello.version = -7;
      const bool read = offer ? ReadOffer(text.c_str(), &hello) : ReadTake(text.c_str(), &hello);
      EXPECT_EQ(read, c.read);
      EXPECT_EQ(hello.version, c.read ? c.version : -7);  // untouched when not read
      if (read) {
        EXPECT_EQ(hello.features, c.features);
      }
    }
  }
  ExtensionHello hello;
  EXPECT_FALSE(ReadOffer("ext 1 car", &hello));  // a take is no offer
  EXPECT_FALSE(ReadTake("ok ext 1 car", &hello));  // nor the other way round
  EXPECT_FALSE(ReadOffer(nullptr, &hello));
}

// A hostile peer's flood is nothing: too many words, too long a word, a text
// over the message limit.
TEST(ExtensionBytes, FloodsAndOverlongTextsAreNoHello) {
  auto offerOf = [](std::size_t words, const std::string& word) {
    std::string text = "ok ext 1";
    for (std::size_t i = 0; i < words; ++i) text += " " + word;
    return text;
  };
  ExtensionHello hello;
  EXPECT_TRUE(ReadOffer(offerOf(kMaxFeatureWords, "car").c_str(), &hello));
  EXPECT_FALSE(ReadOffer(offerOf(kMaxFeatureWords + 1, "car").c_str(), &hello));
  EXPECT_FALSE(ReadOffer(offerOf(10000, "car").c_str(), &hello));
  EXPECT_TRUE(ReadOffer(offerOf(1, std::string(kMaxFeatureChars, 'z')).c_str(), &hello));
  EXPECT_FALSE(ReadOffer(offerOf(1, std::string(kMaxFeatureChars + 1, 'z')).c_str(), &hello));
  EXPECT_FALSE(ReadOffer(offerOf(1, std::string(100000, 'z')).c_str(), &hello));
  EXPECT_FALSE(ReadOffer((offerOf(1, "car") + std::string(300, '\x01')).c_str(), &hello));
}

// The receive paths cut a payload to the message limit; the cut is noted, so
// that a cut text is not read as what its first part says.
TEST(ExtensionBytes, ACutPayloadIsMarkedSo) {
  const std::string fits(kMaxMessageChars, 'a');
  const std::string over = fits + "b";
  EXPECT_FALSE(TextFromPayload(fits.c_str(), fits.size() + 1).cut);
  EXPECT_FALSE(TextFromPayload(fits.data(), fits.size()).cut);  // no NUL, but nothing lost
  EXPECT_TRUE(TextFromPayload(over.c_str(), over.size() + 1).cut);
  EXPECT_TRUE(TextFromPayload(over.data(), over.size()).cut);
  const std::string endsEarly = fits + std::string(1, '\0') + "tail";
  EXPECT_FALSE(TextFromPayload(endsEarly.data(), endsEarly.size()).cut);
}

// How each side recognises the extension's texts among the others.
TEST(ExtensionBytes, RecognitionKeepsTheExactOkAndChat) {
  const struct {
    const char* text;
    Kind atServer;
    Kind atClient;
  } cases[] = {
      {"ok", Kind::Chat, Kind::Ok},
      {"ok ext 1 car screen", Kind::Chat, Kind::Ext},
      {"ok ext 9 anything", Kind::Chat, Kind::Ext},
      {"ok ext car 1 2 3", Kind::Chat, Kind::Ext},
      {"ok whatever", Kind::Chat, Kind::Ext},
      {"ok ", Kind::Chat, Kind::Ext},
      {"ext 1 car screen", Kind::Ext, Kind::Chat},
      {"ext 2", Kind::Ext, Kind::Chat},
      // A client's feature message, whatever its body: the server judges it.
      {"ext car 90 0", Kind::Ext, Kind::Chat},
      {"ext car x", Kind::Ext, Kind::Chat},
      {"ext screen hud 1", Kind::Ext, Kind::Chat},
      // No body ends in a blank: that is how a typed line stays chat.
      {"ext car 90 0 ", Kind::Chat, Kind::Chat},
      {"ext car ", Kind::Chat, Kind::Chat},
      {"ext car", Kind::Chat, Kind::Chat},
      {"ext boat 1", Kind::Chat, Kind::Chat},
      // A player named okay, or ok, still speaks at our client.
      {"okay: hi", Kind::Chat, Kind::Chat},
      {"ok: hi", Kind::Chat, Kind::Chat},
      {"oks", Kind::Chat, Kind::Chat},
      {"ext", Kind::Chat, Kind::Chat},
      {"ext 1 car ", Kind::Chat, Kind::Chat},
      {"ext me", Kind::Chat, Kind::Chat},
      {"Connected .. ok", Kind::Chat, Kind::Chat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAtServer(c.text).kind, c.atServer);
    const std::string payload = c.text;
    EXPECT_EQ(ParseAtClient(payload.c_str(), payload.size() + 1).kind, c.atClient);
  }
}

// A typed line that reads as a take or a feature message goes as chat, as a
// typed "jump" does.
TEST(ExtensionBytes, ATypedTakeOrFeatureMessageStaysChat) {
  for (const char* line : {"ext 1 car", "ext car 90 0"}) {
    const Message typed = MakeChat(line);
    EXPECT_EQ(std::string(typed.text), std::string(line) + " ");
    EXPECT_EQ(ParseAtServer(typed.text).kind, Kind::Chat);
  }
}

TEST(ExtensionBytes, FeatureMessagesCarryTheirBodyWholeOrNotAtAll) {
  Message message;
  ASSERT_TRUE(MakeFeatureMessage(Feature::kCar, "spawn 1.5 2 3", &message));
  EXPECT_EQ(TextOf(message), "ok ext car spawn 1.5 2 3");
  EXPECT_EQ(message.kind, Kind::Ext);
  Feature feature = Feature::kScreen;
  std::string body;
  ASSERT_TRUE(ReadFeatureMessage(message.text, &feature, &body));
  EXPECT_EQ(feature, Feature::kCar);
  EXPECT_EQ(body, "spawn 1.5 2 3");

  const std::string prefix = "ok ext screen ";
  const std::string fits(kMaxMessageChars - prefix.size(), 'x');
  EXPECT_TRUE(MakeFeatureMessage(Feature::kScreen, fits, &message));
  EXPECT_EQ(message.length, kMaxMessageChars);
  const Message before = message;
  EXPECT_FALSE(MakeFeatureMessage(Feature::kScreen, fits + "x", &message));
  EXPECT_FALSE(MakeFeatureMessage(Feature::kScreen, "red\nline", &message));
  EXPECT_FALSE(MakeFeatureMessage(Feature::kScreen, std::string("a\0b", 3), &message));
  EXPECT_EQ(TextOf(message), TextOf(before));

  for (const char* other : {"ok ext 1 car screen", "ok ext car", "ok ext boat go", "ok extra car x", "car x"}) {
    EXPECT_FALSE(ReadFeatureMessage(other, &feature, &body)) << other;
  }
}

TEST(ExtensionBytes, FeatureNamesGoBothWays) {
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    const Feature feature = static_cast<Feature>(i);
    Feature read;
    ASSERT_TRUE(FeatureFromName(FeatureName(feature), &read));
    EXPECT_EQ(read, feature);
  }
  EXPECT_EQ(FeatureNames(FeatureSet::All()), (std::vector<std::string>{"car", "screen"}));
  EXPECT_EQ(FeatureNames(kScreenOnly), std::vector<std::string>{"screen"});
  EXPECT_TRUE(FeatureNames(FeatureSet()).empty());
  Feature read;
  EXPECT_FALSE(FeatureFromName("Car", &read));
  EXPECT_FALSE(FeatureFromName("", &read));
}

}  // namespace
}  // namespace orv::protocol
