#include "vantor/vantor_manager.h"

#include "runtime/internal/shutdown.h"
#include "runtime/vantor_controller.h"
#include "vantor/game.h"
#include "vantor/log.h"

namespace {

constexpr const char* kGameName = "Grand Theft Auto IV";
constexpr const char* kLayerVersion = "0.2.6";
// Thrown as a pointer to char (not to const char), so that a handler for
// either catches them.
char kAlreadyInitialized[] = "VantorManager is already initialized. Please don't call VantorManager::Initialize().";
char kAlreadyShutdown[] = "VantorManager is already shutdown. Please don't call VantorManager::Shutdown().";

// Set while the module's entry shuts the layer down: the installer is then
// signalled to stop but not waited for.
bool g_bShutdownFromModuleEntry = false;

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
  // Initialize makes nothing but a VantorController.
  static_cast<VantorController*>(controller)->Stop(g_bShutdownFromModuleEntry
                                                       ? VantorController::StopMode::kDoNotWait
                                                       : VantorController::StopMode::kWaitForInstaller);
  controller->Destroy(GameTypes::kDestroyFreesMemory);
}

bool VantorManager::IsInitialized() { return m_pController != nullptr; }

void VantorManager::RegisterThread(NativeThread* thread) {
  if (m_pController == nullptr || thread == nullptr) return;
  m_pController->AddThread(thread);
}

namespace vantor {

void ShutdownFromModuleEntry() {
  if (!VantorManager::IsInitialized()) return;
  g_bShutdownFromModuleEntry = true;
  VantorManager::Shutdown();
  g_bShutdownFromModuleEntry = false;
}

}  // namespace vantor
