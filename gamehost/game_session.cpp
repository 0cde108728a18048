/*
 * Drives one game session frame by frame. The constructor plays the script's frame-0 actions. Each
 * RunFrame clears the world and keyboard, plays that frame's script actions, steps the world, runs
 * the host's frame, then shows the script what the world holds. Once a record file is opened, it
 * gets one flushed line per frame, and a failed write closes it and stops recording.
 */
#include "gamehost/game_session.h"

#include <cerrno>
#include <cstring>

#include "gamehost/frame_record.h"
#include "gamehost/game_host.h"

namespace gamehost {

GameSession::GameSession(GameHost& host, std::uint32_t frameMs, const WorldOptions& options,
                         const GameScript& script)
    : m_Host(host), m_nFrameMs(frameMs), m_World(host, options), m_Script(script), m_Player(m_Script) {
  m_Player.Play(0, m_Host, m_World, m_Input);
}

GameSession::~GameSession() {
  if (m_pRecord != nullptr) std::fclose(m_pRecord);
}

bool GameSession::OpenRecord(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // The comma expression sets *error and then returns false, so error must not be null.
  if (file == nullptr) return *error = "cannot write the record " + path + ": " + std::strerror(errno), false;
  if (m_pRecord != nullptr) std::fclose(m_pRecord);
  m_pRecord = file;
  return true;
}

void GameSession::RunFrame(bool lastOfRun) {
  const int frame = m_Host.FrameCount() + 1;
  m_World.BeginFrame();
  m_Input.BeginFrame();
  m_Player.Play(frame, m_Host, m_World, m_Input);
  m_World.Step(m_nFrameMs);
  // Steering during the step counts as pending input for the rest of this frame.
  if (m_World.SteeredLastStep()) m_Input.MarkPending();
  m_Host.Frame();
  m_Player.Saw(frame, m_World);
  for (const HostNotice& notice : m_Host.TakeNotices()) m_World.AddNotice(notice);
  if (lastOfRun) m_World.EndRun();
  if (m_pRecord == nullptr) return;
  const std::string line = FrameRecordLine(m_Host.FrameCount(), m_Host.Now(), m_World) + "\n";
  if (std::fputs(line.c_str(), m_pRecord) < 0 || std::fflush(m_pRecord) != 0) {
    std::fprintf(stderr, "orvgame: the record cannot be written: %s\n", std::strerror(errno));
    std::fclose(m_pRecord);
    m_pRecord = nullptr;
  }
}

}  // namespace gamehost
