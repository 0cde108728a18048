// Binding to the running game: load address, version, the version's places.
#include "vantor/game.h"

#include <cstring>
#include <initializer_list>

#include "platform/platform.h"
#include "runtime/game_versions.h"
#include "vantor/log.h"

std::uint32_t Game::m_nBaseAddress = 0;
Game::eVersion Game::m_Version = Game::VersionAutoDetect;
IGame* Game::m_pInstance = nullptr;

namespace {

constexpr const char kUnknownVersion[] = "Initialization failed -- Unknown game version";
constexpr const char kInvalidVersion[] = "Initialization failed -- Invalid game version";

// Reads the 32-bit word at a game address, if the process can read it there:
// an executable whose image does not reach the place is not a game we know.
bool ReadGameWord(std::uint32_t gameAddress, std::uint32_t* word) {
  const void* place = reinterpret_cast<const void*>(vantor::RealAddress(gameAddress));
  if (!orv::platform::IsReadableMemory(place, sizeof *word)) return false;
  std::memcpy(word, place, sizeof *word);
  return true;
}

// 1.0.1's place first; then the shared place of 1.0.2 to 1.0.4, read once.
Game::eVersion DetectVersion() {
  using vantor::PlacesOf;
  const vantor::GamePlaces& v101 = *PlacesOf(Game::Version101);
  std::uint32_t word = 0;
  if (ReadGameWord(v101.signaturePlace, &word) && word == v101.signatureValue) return Game::Version101;
  const std::uint32_t sharedPlace = PlacesOf(Game::Version102)->signaturePlace;
  if (!ReadGameWord(sharedPlace, &word)) return Game::VersionAutoDetect;
  for (Game::eVersion v : {Game::Version102, Game::Version103, Game::Version104}) {
    if (word == PlacesOf(v)->signatureValue) return v;
  }
  return Game::VersionAutoDetect;
}

}  // namespace

void Game::Initialize(eVersion version) {
  const std::uintptr_t loadAddress = orv::platform::ExecutableImageBase();
  Log::Info("Process base address: 0x%x", static_cast<unsigned>(loadAddress));
  m_nBaseAddress = static_cast<std::uint32_t>(loadAddress - kPreferredBase);

  if (version > Version104) {
    Log::Fatal("Invalid game version %u", static_cast<unsigned>(version));
    throw kInvalidVersion;
  }
  if (version == VersionAutoDetect) {
    Log::Info("Auto detecting game version");
    version = DetectVersion();
    if (version == VersionAutoDetect) {
      Log::Fatal("Failed to detect game version");
      throw kUnknownVersion;
    }
  }
  m_Version = version;
  Log::Info("Using game version 1.0.%u", static_cast<unsigned>(version));
  m_pInstance = vantor::BindingOf(version);
}

void* Game::GetNativeAddress(const char* name) {
  return m_pInstance->FindNative(m_pInstance->HashString(name));
}

void* Game::GetGlobalAddress(unsigned index) { return m_pInstance->ResolveGlobal(index); }

Game::eVersion Game::GetVersion() { return m_Version; }
unsigned Game::GetBase() { return m_nBaseAddress; }
IGame* Game::GetInstance() { return m_pInstance; }
