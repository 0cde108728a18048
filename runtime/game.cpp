// Binding to the running game: load address, version, the version's places.
#include "vantor/game.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>

#include "platform/platform.h"
#include "runtime/game_version_rows.h"
#include "runtime/game_versions.h"
#include "vantor/log.h"

std::uint32_t Game::m_nBaseAddress = 0;
Game::eVersion Game::m_Version = Game::VersionAutoDetect;
IGame* Game::m_pInstance = nullptr;

namespace {

// Thrown as a pointer to char (not to const char), so that a handler for
// either catches them.
char kUnknownVersion[] = "Initialization failed -- Unknown game version";
char kInvalidVersion[] = "Initialization failed -- Invalid game version";

// Reads the 32-bit word at a game address, if the process can read it there:
// an executable whose image does not reach the place is not a game we know.
bool ReadGameWord(std::uint32_t gameAddress, std::uint32_t* word) {
  const void* place = reinterpret_cast<const void*>(vantor::RealAddress(gameAddress));
  if (!orv::platform::IsReadableMemory(place, sizeof *word)) return false;
  std::memcpy(word, place, sizeof *word);
  return true;
}

// The words at the signature places, each place read once on first ask; a
// place the process cannot read matches no value.
class SignatureWords {
 public:
  bool Holds(std::uint32_t place, std::uint32_t value) {
    const Reading& r = At(place);
    return r.readable && r.word == value;
  }

 private:
  struct Reading {
    std::uint32_t place = 0;
    bool readable = false;
    std::uint32_t word = 0;
  };

  const Reading& At(std::uint32_t place) {
    Reading* end = m_Readings + m_Count;
    Reading* found = std::find_if(m_Readings, end, [&](const Reading& r) { return r.place == place; });
    if (found != end) return *found;
    Reading& fresh = m_Readings[m_Count++];
    fresh.place = place;
    fresh.readable = ReadGameWord(place, &fresh.word);
    return fresh;
  }

  Reading m_Readings[vantor::kGameVersionCount];  // at most one place per row
  std::size_t m_Count = 0;
};

// The first row, in the rows' order, whose signature stands at its place.
Game::eVersion DetectVersion() {
  SignatureWords words;
  for (const vantor::GameVersionRow& row : vantor::kGameVersionRows) {
    if (words.Holds(row.signaturePlace, row.signatureValue)) return row.version;
  }
  return Game::VersionAutoDetect;
}

}  // namespace

void Game::Initialize(eVersion version) {
  const std::uintptr_t loadAddress = orv::platform::ExecutableImageBase();
  Log::Info("Process base address: 0x%x", static_cast<unsigned>(loadAddress));
  m_nBaseAddress = static_cast<std::uint32_t>(loadAddress - kPreferredBase);

  if (version != VersionAutoDetect && vantor::RowOf(version) == nullptr) {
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
  Log::Info("Using game version %s", vantor::RowOf(version)->name);
  m_pInstance = vantor::BindingOf(version);
}

void* Game::GetNativeAddress(const char* name) {
  return m_pInstance->FindNative(m_pInstance->HashString(name));
}

void* Game::GetGlobalAddress(unsigned index) { return m_pInstance->ResolveGlobal(index); }

Game::eVersion Game::GetVersion() { return m_Version; }
unsigned Game::GetBase() { return m_nBaseAddress; }
IGame* Game::GetInstance() { return m_pInstance; }
