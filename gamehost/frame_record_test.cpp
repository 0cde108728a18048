// The record line of a frame: its shape, texts that keep every byte, and the
// text style that falls back to the defaults after each text.
#include "gamehost/frame_record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gamehost/game_host.h"
#include "gamehost/world.h"
#include "gamehost/world_test_support.h"
#include "viewer/frame_record.h"

namespace gamehost {
namespace {

using nlohmann::json;

// A JSON string whose characters are U+0000..U+00FF, back to the bytes.
std::string Bytes(const json& text) {
  // Undoes the record's byte-to-character mapping: ASCII stays one byte, and a character
  // U+0080..U+00FF comes from the parser as two UTF-8 bytes led by 0xC2 or 0xC3. The lead's low
  // two bits are the byte's top two and the next byte's low six bits the rest: U+00E9, C3 A9,
  // gives (3<<6)|0x29 = 0xE9.
  const std::string utf8 = text.get<std::string>();
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {
      EXPECT_TRUE(c == 0xC2 || c == 0xC3) << "a character above U+00FF";
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return bytes;
}

// m_Host is declared before m_World, so the host exists when the World is built from it; each
// Record writes frame 12 at the host's clock.
class FrameRecordTest : public ::testing::Test {
 protected:
  json Record() {
    const std::string line = FrameRecordLine(12, m_Host.Now(), m_World);
    // A record is exactly one line: a raw line end written from a text would break it, so this
    // also checks the escaping.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    return json::parse(line);
  }
  void Draw(float x, float y, const std::string& text) {
    CallNative(m_Host, "DISPLAY_TEXT_WITH_LITERAL_STRING", {F(x), F(y), P("STRING"), P(text.c_str())});
  }

  GameHost m_Host{HostOptions{}};
  World m_World{m_Host, WorldOptions{}};
};

TEST_F(FrameRecordTest, TextsKeepEveryByteThroughTheRecord) {
  // "Привет" in Windows-1251, quotes, a backslash, control bytes and 0xFF.
  const std::string texts[] = {"\xCF\xF0\xE8\xE2\xE5\xF2, \"world\" \\ end", std::string("\x01\t\n\x7F\x80\xFF", 6),
                               "ORVANE MULTIPLAYER CHAT"};
  // All at one place: only the bytes are under test.
  for (const std::string& text : texts) Draw(0.02f, 0.27f, text);
  // A print whose text has a byte above 0x7F, a quote and a backslash, shown for 2500 ms.
  CallNative(m_Host, "PRINT_STRING_WITH_LITERAL_STRING_NOW", {P("STRING"), P("\xC0\"\\"), 2500, 0});
  const json record = Record();
  ASSERT_EQ(record["texts"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Bytes(record["texts"][i]["text"]), texts[i]) << i;
  EXPECT_EQ(Bytes(record["prints"][0]["text"]), "\xC0\"\\");
  EXPECT_EQ(record["prints"][0]["ms"], 2500);

  std::string escaped;
  AppendJsonBytes(std::string("a\"\\\xE9\x00", 5), &escaped);
  EXPECT_EQ(escaped, "\"a\\\"\\\\\\u00E9\\u0000\"");
}

TEST_F(FrameRecordTest, ScaleAndColourApplyToTheNextTextOnly) {
  CallNative(m_Host, "SET_TEXT_COLOUR", {0, 255, 0, 128});
  CallNative(m_Host, "SET_TEXT_SCALE", {F(0.17f), F(0.19f)});
  Draw(0.885f, 0.185f, "Now at screen:");
  // Only the scale is set again: the green colour of the first text is not carried over.
  CallNative(m_Host, "SET_TEXT_SCALE", {F(0.2f), F(0.23f)});
  Draw(0.01f, 0.01f, "title");  // scale only: the colour is the default again
  // Nothing set: the default scale 0.48 by 1 and opaque white, as expected below.
  Draw(0.5f, 0.5f, "plain");
  const json texts = Record()["texts"];
  ASSERT_EQ(texts.size(), 3u);
  // No "centre" key anywhere, since SET_TEXT_CENTRE was never called.
  const json expected = json::parse(R"([
    {"x":0.885,"y":0.185,"sx":0.17,"sy":0.19,"r":0,"g":255,"b":0,"a":128,"text":"Now at screen:"},
    {"x":0.01,"y":0.01,"sx":0.2,"sy":0.23,"r":255,"g":255,"b":255,"a":255,"text":"title"},
    {"x":0.5,"y":0.5,"sx":0.48,"sy":1,"r":255,"g":255,"b":255,"a":255,"text":"plain"}])");
  EXPECT_EQ(texts, expected);
  m_World.BeginFrame();
  // A new frame starts with no texts.
  EXPECT_TRUE(Record()["texts"].empty()) << "a frame shows only its own texts";
}

TEST_F(FrameRecordTest, LineHasThePlayerCharactersBlipsAndSwitches) {
  // A character's model must be loaded first: it is requested, then the world is stepped
  // kModelLoadSteps times of 16 ms.
  m_World.RequestModel(7);
  for (int i = 0; i < kModelLoadSteps; ++i) m_World.Step(16);
  const int other = m_World.CreateCharacter(7, {893.944f, -573.338f, 13.3952f});
  const int blip = m_World.AddBlip(other);
  m_World.SetPlayerControl(false);
  CallNative(m_Host, "SET_NO_RESPRAYS", {1});
  // A switch set to 0 is recorded false; CLEAR_PED_NON_CREATION_AREA takes no argument and is
  // recorded true.
  CallNative(m_Host, "SWITCH_RANDOM_TRAINS", {0});
  CallNative(m_Host, "CLEAR_PED_NON_CREATION_AREA", {});
  const json r = Record();
  EXPECT_EQ(r["frame"], 12);
  EXPECT_EQ(r["clock"], m_Host.Now());
  EXPECT_EQ(r["player"], json::parse(R"({"id":0,"index":0,"char":1,"control":false})"));
  // The local player's character, handle 1, comes first in handle order, then the one created
  // here.
  ASSERT_EQ(r["chars"].size(), 2u);
  EXPECT_EQ(r["chars"][0]["handle"], 1);
  EXPECT_EQ(r["chars"][0]["local"], true);
  const json& c = r["chars"][1];
  EXPECT_EQ(c["handle"], other);
  EXPECT_EQ(c["local"], false);
  // %g writes six significant digits, so the float 893.944f comes back as the double 893.944 and
  // compares equal.
  EXPECT_EQ(c["x"], 893.944);
  EXPECT_EQ(c["y"], -573.338);
  EXPECT_EQ(c["z"], 13.3952);
  for (const char* flag : {"ducking", "inAir", "inVehicle"}) EXPECT_EQ(c[flag], false) << flag;
  EXPECT_EQ(c["onScreen"], true);
  EXPECT_EQ(c["blip"], blip);
  // A blip on a character carries only its handle and char: no place, no colour.
  EXPECT_EQ(r["blips"], json::parse("[{\"handle\":" + std::to_string(blip) + ",\"char\":" + std::to_string(other) + "}]"));
  EXPECT_EQ(r["switches"], json::parse(R"({"SET_NO_RESPRAYS":true,"SWITCH_RANDOM_TRAINS":false,
                                           "CLEAR_PED_NON_CREATION_AREA":true})"));
  // Without a misused native the key is absent, not an empty list.
  EXPECT_FALSE(r.contains("faults"));
}

TEST_F(FrameRecordTest, CarsCarryTheirModelPlaceHeadingAndDriver) {
  constexpr std::uint32_t kModel = 0xF0000001;  // above INT32_MAX: written unsigned
  m_World.RequestModel(kModel);
  for (int i = 0; i < kModelLoadSteps; ++i) m_World.Step(16);
  const int parked = m_World.CreateCar(kModel, {1.5f, -2.25f, 3.0f});
  const int driven = m_World.CreateCar(kModel, {10.0f, 20.0f, 30.0f});
  // Same model as the cars, so it is already loaded.
  const int driver = m_World.CreateCharacter(kModel, {0, 0, 0});
  m_World.SetCarHeading(*m_World.FindCar(driven), 123.5f);
  ASSERT_TRUE(m_World.WarpIntoCar(*m_World.FindCharacter(driver), driven));
  const json r = Record();
  // The model as the decimal text of the unsigned value, 4026531841.
  const std::string m = std::to_string(kModel);
  EXPECT_EQ(r["cars"], json::parse("[{\"handle\":" + std::to_string(parked) + ",\"model\":" + m +
                                   R"(,"x":1.5,"y":-2.25,"z":3,"heading":0,"driver":0},)" + "{\"handle\":" +
                                   std::to_string(driven) + ",\"model\":" + m +
                                   R"(,"x":10,"y":20,"z":30,"heading":123.5,"driver":)" + std::to_string(driver) + "}]"));
  // chars[0] is the local player; the driver, created after it, is second.
  const json& c = r["chars"][1];
  EXPECT_EQ(c["handle"], driver);
  EXPECT_EQ(c["vehicle"], driven);
  EXPECT_EQ(c["inVehicle"], true);
  // The character now stands at the car's place and takes its heading.
  EXPECT_EQ(c["x"], 10);
  EXPECT_EQ(c["heading"], 123.5);
}

// What the stand-in writes of its cars, the viewer and the smoke judge read back.
TEST_F(FrameRecordTest, CarsRoundTripThroughTheRecordReader) {
  m_World.RequestModel(kDefaultCarModel);
  for (int i = 0; i < kModelLoadSteps; ++i) m_World.Step(16);
  const int parked = m_World.CreateCar(kDefaultCarModel, {-12.5f, 880.25f, 14.0f});
  m_World.SetCarHeading(*m_World.FindCar(parked), 271.5f);
  Character& me = *m_World.FindCharacter(m_World.LocalCharacter());
  // The local character gets into a new vehicle; that vehicle's handle must then come back as
  // chars[0].vehicle.
  ASSERT_TRUE(m_World.EnterNewVehicle(me, 0xFFFFFFFF));
  orv::viewer::FrameRecord read;
  std::string error;
  // The reader parses frame 3 at clock 48 into its own structures and explains a failure in error.
  ASSERT_TRUE(orv::viewer::ParseFrameLine(FrameRecordLine(3, 48, m_World), &read, &error)) << error;
  // The reader took every key; nothing was dropped.
  EXPECT_TRUE(read.dropped.empty());
  ASSERT_EQ(read.cars.size(), m_World.Vehicles().size());
  for (const orv::viewer::Car& car : read.cars) {
    // at() finds the world's vehicle by the handle the reader took from the line, and throws for
    // an unknown handle.
    const Vehicle& v = m_World.Vehicles().at(car.handle);
    EXPECT_EQ(car.model, v.model);
    // Exact equality: -12.5, 880.25, 14 and 271.5 fit in %g's six digits.
    EXPECT_EQ(car.x, v.pos.x);
    EXPECT_EQ(car.y, v.pos.y);
    EXPECT_EQ(car.z, v.pos.z);
    EXPECT_EQ(car.heading, v.heading);
    EXPECT_EQ(car.driver, v.driver);
  }
  EXPECT_EQ(read.chars[0].vehicle, me.vehicle);
}

// A game mode's screen as the record shows it: a map marker at a place with
// its colour, a centred text marked so, the player's control; the viewer
// reads the marker back.
TEST_F(FrameRecordTest, MapMarkersAndCentredTextsAreRecorded) {
  std::int32_t blip = 0;
  // The native writes the new blip's handle through the pointer.
  CallNative(m_Host, "ADD_BLIP_FOR_COORD", {F(10.5f), F(-20.0f), F(3.0f), P(&blip)});
  CallNative(m_Host, "CHANGE_BLIP_COLOUR", {static_cast<std::uint32_t>(blip), 5});
  CallNative(m_Host, "SET_TEXT_CENTRE", {1});
  // Centring holds for this text only; "Score" below has no "centre" key.
  Draw(0.5f, 0.45f, "Round 1");
  Draw(0.02f, 0.74f, "Score");
  m_World.SetPlayerControl(false);
  const std::string line = FrameRecordLine(4, 64, m_World);
  const json r = json::parse(line);
  // A blip at a place has char 0 and carries x, y, z and its colour.
  EXPECT_EQ(r["blips"], json::parse("[{\"handle\":" + std::to_string(blip) +
                                    R"(,"char":0,"x":10.5,"y":-20,"z":3,"colour":5}])"));
  ASSERT_EQ(r["texts"].size(), 2u);
  EXPECT_EQ(r["texts"][0]["centre"], true);
  EXPECT_FALSE(r["texts"][1].contains("centre"));
  EXPECT_EQ(r["player"]["control"], false);

  orv::viewer::FrameRecord read;
  std::string error;
  ASSERT_TRUE(orv::viewer::ParseFrameLine(line, &read, &error)) << error;
  ASSERT_EQ(read.blips.size(), 1u);
  // atPlace is how the reader marks a blip at a place rather than on a character.
  EXPECT_TRUE(read.blips[0].atPlace);
  EXPECT_EQ(read.blips[0].x, 10.5);
  EXPECT_EQ(read.blips[0].colour, 5);
  ASSERT_EQ(read.texts.size(), 2u);
  EXPECT_TRUE(read.texts[0].centre);
  EXPECT_FALSE(read.texts[1].centre);
  CallNative(m_Host, "REMOVE_BLIP", {static_cast<std::uint32_t>(blip)});
}

TEST_F(FrameRecordTest, TheRunsLastLineNamesTheCarsACallerLeft) {
  m_World.RequestModel(7);
  for (int i = 0; i < kModelLoadSteps; ++i) m_World.Step(16);
  const int car = m_World.CreateCar(7, {0, 0, 0});
  EXPECT_FALSE(Record().contains("faults"));
  // No script is left that could delete the car before EndRun closes the run.
  m_Host.EndAllScripts();  // no script left that could delete it
  m_World.EndRun();
  // The fault names the car by its handle.
  EXPECT_EQ(Record()["faults"], json::array({"car " + std::to_string(car) + " left in the world at the end of the run"}));
}

}  // namespace
}  // namespace gamehost
