#include "vantor/vantor_manager.h"

#include "runtime/vantor_controller.h"
#include "vantor/game.h"
#include "vantor/log.h"

namespace {

constexpr const char* kGameName = "Grand Theft Auto IV";
constexpr const char* kLayerVersion = "0.2.6";
constexpr const char* kAlreadyInitialized =
    "VantorManager is already initialized. Please don't call VantorManager::Initialize().";
constexpr const char* kAlreadyShutdown =
    "VantorManager is already shutdown. Please don't call VantorManager::Shutdown().";

}  // namespace

IVantorController* VantorManager::m_pController = nullptr;

VantorManager& VantorManager::operator=(const VantorManager&) { return *this; }

// A controller starts with an empty registry and a new watch thread, so the
// layer may be initialised again after Shutdown; threads registered before
// the Shutdown must then be registered again.
void VantorManager::Initialize() {
  if (m_pController != nullptr) throw kAlreadyInitialized;
  Log::Info("%s - Vantor %s Initialized", kGameName, kLayerVersion);
  Game::Initialize(Game::VersionAutoDetect);
  m_pController = new VantorController();
}

void VantorManager::Shutdown() {
  if (m_pController == nullptr) throw kAlreadyShutdown;
  Log::Info("Vantor - Shutdown");
  IVantorController* controller = m_pController;
  m_pController = nullptr;
  controller->Destroy(GameTypes::kDestroyFreesMemory);
}

void VantorManager::RegisterThread(NativeThread* thread) {
  if (m_pController == nullptr || thread == nullptr) return;
  m_pController->AddThread(thread);
}
