// The arguments and result of one native call as the stand-in's handlers read
// them: through the record's args pointer, one 4-byte slot each, the result in
// slot 0 through the result pointer. The native's row in the client's table
// (client/native_table.h) gives its name and how many arguments it takes.
// Shared by every handler of the world (world_natives.cpp, car_natives.cpp).
//
// Threading: the game's main thread, like the natives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/native_table.h"
#include "gamehost/world.h"
#include "vantor/native_call_context.h"

namespace gamehost::native_args {

inline constexpr std::uint32_t kTrue = 1;
inline constexpr std::uint32_t kLowByte = 0xFF;

// One call of `native`, read against World::Current(). A call with fewer
// arguments than the native's row has is a fault and leaves world() null.
class Call {
 public:
  Call(NativeCallContext* context, orv::client::Native native)
      : m_pContext(context), m_Row(orv::client::RowOf(native)), m_pWorld(World::Current()) {
    const std::size_t needs = orv::client::ArgumentCount(m_Row);
    if (m_pWorld != nullptr && context->argCount < needs) {
      m_pWorld->Fault(std::string(m_Row.name) + ": " + std::to_string(context->argCount) + " arguments, needs " +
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

  // The character named in `slot`; null, noted as a fault under the native's
  // name, when there is none. Only while world() is not null.
  Character* Char(int slot) const {
    Character* c = m_pWorld->FindCharacter(Int(slot));
    if (c == nullptr) m_pWorld->Fault(std::string(m_Row.name) + ": no character " + std::to_string(Int(slot)));
    return c;
  }
  // The car named in `slot`; null, noted as a fault under the native's name,
  // when there is none. Only while world() is not null.
  Vehicle* Car(int slot) const {
    Vehicle* v = m_pWorld->FindCar(Int(slot));
    if (v == nullptr) m_pWorld->Fault(std::string(m_Row.name) + ": no car " + std::to_string(Int(slot)));
    return v;
  }

 private:
  NativeCallContext* m_pContext;
  const orv::client::NativeRow& m_Row;
  World* m_pWorld;
};

// Writes through an out argument the caller may have left null.
template <typename T>
void WriteOut(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace gamehost::native_args
