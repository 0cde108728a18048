// Construction, copying and destruction of the game's thread records.
#include "vantor/game_types.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <cstdint>

namespace GameTypes {

namespace {

// GtaThread's own fields, in offset order. The three padding bytes at 0xA5
// are not the game's data and stay as they are.
void CopyOwnFields(GtaThread& to, const GtaThread& from) {
  std::copy(std::begin(from.m_szOpaque70), std::end(from.m_szOpaque70), to.m_szOpaque70);
  std::copy(std::begin(from.m_Words88), std::end(from.m_Words88), to.m_Words88);
  std::copy(std::begin(from.m_Bytes94), std::end(from.m_Bytes94), to.m_Bytes94);
  to.m_bResetFlag = from.m_bResetFlag;
  std::copy(std::begin(from.m_Bytes9E), std::end(from.m_Bytes9E), to.m_Bytes9E);
  std::copy(std::begin(from.m_WordsA8), std::end(from.m_WordsA8), to.m_WordsA8);
}

}  // namespace

// Every field but the table pointer is left as it is: the derived class
// clears what it needs.
scrThread::scrThread() {}

scrThread::scrThread(const scrThread& other) { *this = other; }

scrThread& scrThread::operator=(const scrThread& other) {
  m_Context = other.m_Context;
  std::copy(std::begin(other.m_Words58), std::end(other.m_Words58), m_Words58);
  m_pszExitMessage = other.m_pszExitMessage;
  return *this;
}

scrThread::~scrThread() {}

scrThreadContext* scrThread::GetContext() { return &m_Context; }

void scrThread::Destroy(std::uint32_t flags) {
  this->~scrThread();
  if (flags & kDestroyFreesMemory) ::operator delete(this);
}

GtaThread::GtaThread() {}
GtaThread::~GtaThread() {}

GtaThread::GtaThread(const GtaThread& other) : scrThread(other) { CopyOwnFields(*this, other); }

GtaThread& GtaThread::operator=(const GtaThread& other) {
  scrThread::operator=(other);
  CopyOwnFields(*this, other);
  return *this;
}

}  // namespace GameTypes
