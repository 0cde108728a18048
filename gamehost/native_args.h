// The arguments and result of one native call as the stand-in's handlers read
// them: through the record's args pointer, one 4-byte slot each, the result in
// slot 0 through the result pointer. Shared by every handler of the world.
//
// Threading: the game's main thread, like the natives.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "gamehost/world.h"
#include "vantor/native_call_context.h"

namespace gamehost::native_args {

inline constexpr std::uint32_t kTrue = 1;
inline constexpr std::uint32_t kLowByte = 0xFF;

// One call's arguments, read against World::Current(). A call with fewer
// arguments than `needs` is a fault and leaves world() null.
class Call {
 public:
  Call(NativeCallContext* context, const char* name, std::uint32_t needs)
      : m_pContext(context), m_pWorld(World::Current()) {
    if (m_pWorld != nullptr && context->argCount < needs) {
      m_pWorld->Fault(std::string(name) + ": " + std::to_string(context->argCount) + " arguments, needs " +
                      std::to_string(needs));
      m_pWorld = nullptr;
    }
  }
  World* world() const { return m_pWorld; }

  std::uint32_t Word(int slot) const { return static_cast<const std::uint32_t*>(m_pContext->args)[slot]; }
  int Int(int slot) const { return static_cast<int>(Word(slot)); }
  bool Bool(int slot) const { return (Word(slot) & kLowByte) != 0; }
  float Float(int slot) const {
    const std::uint32_t w = Word(slot);
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
  }
  Vec3 Point(int slot) const { return {Float(slot), Float(slot + 1), Float(slot + 2)}; }
  template <typename T>
  T* Pointer(int slot) const {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(Word(slot)));
  }
  std::string Text(int slot) const {
    const char* text = Pointer<const char>(slot);
    return text != nullptr ? std::string(text) : std::string();
  }
  void Return(std::uint32_t value) const { *static_cast<std::uint32_t*>(m_pContext->result) = value; }
  void ReturnBool(bool value) const { Return(value ? kTrue : 0); }

  // The character named in `slot`; null, noted as a fault, when there is none.
  Character* Char(const char* name, int slot) const {
    Character* c = m_pWorld->FindCharacter(Int(slot));
    if (c == nullptr) m_pWorld->Fault(std::string(name) + ": no character " + std::to_string(Int(slot)));
    return c;
  }
  // The car named in `slot`; null, noted as a fault, when there is none.
  Vehicle* Car(const char* name, int slot) const {
    Vehicle* v = m_pWorld->FindCar(Int(slot));
    if (v == nullptr) m_pWorld->Fault(std::string(name) + ": no car " + std::to_string(Int(slot)));
    return v;
  }

 private:
  NativeCallContext* m_pContext;
  World* m_pWorld;
};

// Writes through an out argument the caller may have left null.
template <typename T>
void WriteOut(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace gamehost::native_args
