/*
 * Tests the bodies carried in feature messages: car poses in both directions, heading rounding,
 * each screen-effect verb, and the client's "ext FEATURE BODY" framing. The rejection tests check
 * that a failed read leaves the output as it was.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "protocol/car_pose.h"
#include "protocol/extension.h"
#include "protocol/screen_effect.h"

namespace orv::protocol {
namespace {

TEST(CarPoseBody, WritesAndReadsBothDirections) {
  const CarPose admiral{90, 0x4B5C5320u};
  EXPECT_EQ(CarPoseBody(admiral), "90 1264341792");
  // The relayed form puts the sender's id before heading and model.
  EXPECT_EQ(RelayedCarPoseBody(7, admiral), "7 90 1264341792");
  CarPose read;
  ASSERT_TRUE(ReadCarPoseBody("90 1264341792", &read));
  EXPECT_EQ(read, admiral);
  int id = -1;
  ASSERT_TRUE(ReadRelayedCarPoseBody("7 359 4294967295", &id, &read));
  EXPECT_EQ(id, 7);
  EXPECT_EQ(read, (CarPose{359, 4294967295u}));
  ASSERT_TRUE(ReadCarPoseBody("0 0", &read));
  EXPECT_EQ(read, CarPose{});
}

TEST(CarPoseBody, AnythingOffTheFormatIsNoPose) {
  const CarPose kept{12, 34};
  // The rejected bodies cover a missing field, extra spaces or fields, a sign, leading zeros,
  // heading 360, a model past 32 bits, a tab, a fraction and exponent form.
  for (const char* body : {"", "90", "90 ", " 90 1", "90  1", "90 1 2", "360 1", "-1 1", "+1 1", "01 1", "90 01",
                           "90 4294967296", "90 1x", "9e1 1", "90\t1", "90 1.0"}) {
    CarPose pose = kept;
    EXPECT_FALSE(ReadCarPoseBody(body, &pose)) << '"' << body << '"';
    EXPECT_EQ(pose, kept);
  }
  int id = 5;
  CarPose pose = kept;
  // Relayed bodies fail on a missing, negative, oversized or non-numeric id, or a trailing field;
  // id and pose keep 5 and kept throughout.
  for (const char* body : {"90 1", "-1 90 1", "1000000000 90 1", "7 90 1 2", "x 90 1"}) {
    EXPECT_FALSE(ReadRelayedCarPoseBody(body, &id, &pose)) << '"' << body << '"';
  }
  EXPECT_EQ(id, 5);
  EXPECT_EQ(pose, kept);
}

TEST(CarPoseBody, HeadingsAreWholeDegreesOfOneTurn) {
  const struct {
    float degrees;
    int whole;
  } cases[] = {{0.f, 0}, {89.6f, 90}, {359.4f, 359}, {359.6f, 0}, {360.f, 0}, {-90.f, 270},
               {-0.4f, 0}, {725.f, 5}, {-360.f, 0}};
  for (const auto& c : cases) EXPECT_EQ(WholeHeadingDegrees(c.degrees), c.whole) << c.degrees;
  // A heading that is not finite reads as 0.
  EXPECT_EQ(WholeHeadingDegrees(std::numeric_limits<float>::infinity()), 0);
  EXPECT_EQ(WholeHeadingDegrees(std::numeric_limits<float>::quiet_NaN()), 0);
}

ScreenEffect Effect(ScreenVerb verb) {
  ScreenEffect e;
  e.verb = verb;
  return e;
}

TEST(ScreenEffectBody, EachVerbRoundTrips) {
  ScreenEffect pos = Effect(ScreenVerb::kPosition);
  pos.x = 1.5f, pos.y = -2.25f, pos.z = 30.f, pos.headingDegrees = 180;
  ScreenEffect freeze = Effect(ScreenVerb::kFreeze);
  freeze.frozen = true;
  ScreenEffect announce = Effect(ScreenVerb::kAnnounce);
  announce.ms = 1000, announce.text = "3 ... 2 ... 1";
  ScreenEffect hud = Effect(ScreenVerb::kHud);
  hud.line = 2, hud.text = "Lap 2/3  01:12.4  3rd";
  // A hud line with no text writes as "hud 4", with no trailing space.
  ScreenEffect cleared = Effect(ScreenVerb::kHud);
  cleared.line = 4;
  ScreenEffect mark = Effect(ScreenVerb::kMark);
  mark.id = 8, mark.x = -10.f, mark.y = 20.f, mark.z = 5.25f;
  ScreenEffect unmark = Effect(ScreenVerb::kUnmark);
  unmark.id = 1;
  const struct {
    ScreenEffect effect;
    const char* body;
  } cases[] = {
      {pos, "pos 1.50 -2.25 30.00 180"},  {freeze, "freeze 1"},       {announce, "announce 1000 3 ... 2 ... 1"},
      {hud, "hud 2 Lap 2/3  01:12.4  3rd"}, {cleared, "hud 4"},        {mark, "mark 8 -10.00 20.00 5.25"},
      {unmark, "unmark 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScreenEffectBody(c.effect), c.body);
    ScreenEffect read;
    ASSERT_TRUE(ReadScreenEffectBody(c.body, &read)) << c.body;
    EXPECT_EQ(read.verb, c.effect.verb);
    // Writing what was read must give the same body again, so each field the verb carries survives
    // the round trip.
    EXPECT_EQ(ScreenEffectBody(read), c.body);
  }
}

TEST(ScreenEffectBody, AnythingOffTheFormatOrOutOfRangeIsNoEffect) {
  for (const char* body :
       {"", "pos", "pos 1 2 3", "pos 1 2 3 360", "pos 1 2 nan 0", "pos 1 2 inf 0", "pos 1 2 3 0 9", "pos  1 2 3 0",
        "freeze", "freeze 2", "freeze 1 ", "freeze true", "announce 0 hi", "announce 10001 hi", "announce 500",
        "announce 500 ", "announce 500  hi", "announce -5 hi", "announce 500 a\x1b[2Jb", "hud 0 x", "hud 5 x",
        "hud", "hud 1 ", "hud 1 a\tb", "mark 0 1 2 3", "mark 9 1 2 3", "mark 1 1 2", "unmark 0", "unmark 9",
        "unmark", "Pos 1 2 3 0", "jump 1", "hud 01 x"}) {
    ScreenEffect effect = Effect(ScreenVerb::kUnmark);
    // id 42 is a sentinel: it must survive every refused body.
    effect.id = 42;
    EXPECT_FALSE(ReadScreenEffectBody(body, &effect)) << '"' << body << '"';
    EXPECT_EQ(effect.id, 42);
  }
}

TEST(ClientFeatureMessage, IsTheFeatureAndBodyAfterExtAndNeverATake) {
  Message message;
  ASSERT_TRUE(MakeClientFeatureMessage(Feature::kCar, "90 0", &message));
  EXPECT_EQ(std::string(message.text, message.length), "ext car 90 0");
  EXPECT_EQ(message.kind, Kind::Ext);
  Feature feature = Feature::kScreen;
  std::string body;
  ASSERT_TRUE(ReadClientFeatureMessage("ext car 90 0", &feature, &body));
  EXPECT_EQ(feature, Feature::kCar);
  EXPECT_EQ(body, "90 0");
  // Refused: a take, a feature with no body, an unknown feature, the server's "ok ext" form, a
  // missing space after "ext" and a leading space.
  for (const char* text : {"ext 1 car", "ext car", "ext hovercraft 1", "ok ext car 7 90 0", "extcar 1", " ext car 1"}) {
    EXPECT_FALSE(ReadClientFeatureMessage(text, &feature, &body)) << text;
  }
  // A newline in the body is refused, not cut.
  EXPECT_FALSE(MakeClientFeatureMessage(Feature::kCar, "a\nb", &message));
}

}  // namespace
}  // namespace orv::protocol
