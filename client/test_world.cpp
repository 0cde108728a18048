#include "client/test_world.h"

#include <sstream>

namespace orv::client::testing {
namespace {

std::string Line(const std::string& name, std::initializer_list<double> values) {
  std::ostringstream line;
  line << name;
  for (double value : values) line << ' ' << value;
  return line.str();
}

std::string Line(const std::string& name, Ped ped, Position at) { return Line(name, {double(ped), at.x, at.y, at.z}); }

// Log is called from several threads at once (the layer's facade takes no
// lock): KeptLog::Keep guards the lines.
class KeepingLogger : public GenericLogger {
 public:
  explicit KeepingLogger(KeptLog* kept) : kept_(kept) {}

 private:
  void Log(const char* level, const char* message) override { kept_->Keep(level, message); }
  KeptLog* kept_;
};

}  // namespace

Ped TestWorld::LocalCharacter() { return localPed; }

void TestWorld::SetLocalControl(bool enable) { Record(Line("SetLocalControl", {double(enable)})); }

LocalSample TestWorld::SampleLocalPlayer() { return local; }

bool TestWorld::CharacterExists(Ped ped) { return live.count(ped) != 0; }

bool TestWorld::CharacterOnScreen(Ped ped) { return onScreen.count(ped) != 0; }

bool TestWorld::CharacterInAnyCar(Ped ped) { return inCar.count(ped) != 0; }

bool TestWorld::CharacterInBox(Ped ped, Position low, Position high) {
  Record(Line("CharacterInBox", {double(ped), low.x, low.y, low.z, high.x, high.y, high.z}));
  const Position p = positions[ped];
  return p.x >= low.x && p.x <= high.x && p.y >= low.y && p.y <= high.y && p.z >= low.z && p.z <= high.z;
}

void TestWorld::RequestModel(std::uint32_t model) {
  std::ostringstream line;
  line << "RequestModel 0x" << std::hex << model;
  Record(line.str());
}

bool TestWorld::ModelLoaded(std::uint32_t) {
  if (modelLoadsAfter < 0) return false;
  if (modelLoadsAfter == 0) return true;
  --modelLoadsAfter;
  return false;
}

Ped TestWorld::CreateCharacter(Position at) {
  const Ped ped = nextHandle++;
  Record(Line("CreateCharacter", ped, at));
  if (createsCharacters) {
    live.insert(ped);
    positions[ped] = at;
  }
  return ped;
}

void TestWorld::MarkOnMap(Ped ped) { Record(Line("MarkOnMap", {double(ped)})); }

void TestWorld::DeleteCharacter(Ped* ped) {
  Record(Line("DeleteCharacter", {double(*ped)}));
  lastDeleted = ped;
  live.erase(*ped);
}

void TestWorld::PlaceCharacter(Ped ped, Position at) {
  Record(Line("PlaceCharacter", ped, at));
  positions[ped] = at;
}

void TestWorld::WalkTo(Ped ped, Position at) { Record(Line("WalkTo", ped, at)); }

std::int32_t TestWorld::CarOf(Ped) { return carOfAnyone; }

void TestWorld::DriveTo(Ped ped, std::int32_t car, Position at, float speed) {
  Record(Line("DriveTo", {double(ped), double(car), at.x, at.y, at.z, speed}));
}

void TestWorld::ToggleDuck(Ped ped, bool ducking) { Record(Line("ToggleDuck", {double(ped), double(ducking)})); }

void TestWorld::Jump(Ped ped) { Record(Line("Jump", {double(ped)})); }

void TestWorld::SetWorldForMultiplayer() { Record("SetWorldForMultiplayer"); }

const char* TestWorld::FirstMissingNative() { return missingNative.empty() ? nullptr : missingNative.c_str(); }

void TestWorld::SetTextScale(float xScale, float yScale) {
  scale_[0] = xScale;
  scale_[1] = yScale;
}

void TestWorld::SetTextColour(Colour colour) { colour_ = colour; }

void TestWorld::DrawText(float x, float y, const char* text) {
  drawn.push_back({x, y, scale_[0], scale_[1], colour_, text});
  colour_ = Colour{};  // a colour counts for the next text only
}

void TestWorld::PrintNow(const char* text) { printed.emplace_back(text); }

Ped TestWorld::Place(Ped ped, Position at) {
  live.insert(ped);
  positions[ped] = at;
  return ped;
}

std::vector<std::string> TestWorld::Ops(const std::string& name) const {
  std::vector<std::string> found;
  for (const auto& line : ops) {
    if (line.compare(0, name.size(), name) == 0 && (line.size() == name.size() || line[name.size()] == ' ')) {
      found.push_back(line);
    }
  }
  return found;
}

void TestWorld::ClearRecord() {
  ops.clear();
  drawn.clear();
  printed.clear();
}

KeptLog::KeptLog() : saved_(Log::m_pLogger), logger_(std::make_unique<KeepingLogger>(this)) {
  Log::m_pLogger = logger_.get();
}

KeptLog::~KeptLog() { Log::m_pLogger = saved_; }

int KeptLog::Count(const std::string& level, const std::string& text) const {
  int n = 0;
  for (const auto& [l, t] : Lines()) n += l == level && (text.empty() || t == text);
  return n;
}

std::vector<LogLine> KeptLog::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lines_;
}

void KeptLog::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
}

void KeptLog::Keep(const char* level, const char* message) {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.emplace_back(level, message);
}

}  // namespace orv::client::testing
