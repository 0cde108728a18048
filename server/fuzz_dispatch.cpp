// Coverage-guided fuzzing of the server's per-packet dispatch: any sequence of
// packets from a handful of addresses, with time moving on between them.
// Input: records of [sender (low 3 bits) | flags][length][bytes]; flag 0x80
// steps the clock by a second, 0x40 by the settle delay, so timed rules run.
//
// Checked after every packet: whatever the server sends is a text message the
// transport would carry, every name it keeps is printable and unique, and
// every place in use belongs to a connection the server holds open (transport
// events are packets too, so connections come and go as the input says).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <algorithm>
#include <sstream>

#include "server/server.h"

namespace {

using namespace orv;

constexpr std::uint8_t kSenderMask = 0x07;
constexpr std::uint8_t kStepSecond = 0x80;
constexpr std::uint8_t kStepSettle = 0x40;

class SinkLink final : public net::Link {
 public:
  bool Connect(const char*, std::uint16_t, int, int) override { return false; }
  net::Packet* Receive() override { return nullptr; }
  void Release(net::Packet*) override {}
  bool WaitForPacket(int) override { return false; }
  bool Send(const void* data, std::size_t length, const net::Delivery&, const net::Address&) override {
    const char* text = static_cast<const char*>(data);
    if (length < 2 || length - 1 > protocol::kMaxMessageChars) std::abort();
    if (std::strlen(text) != length - 1) std::abort();
    if (static_cast<unsigned char>(text[0]) < 0x20) std::abort();  // the transport would refuse it
    return true;
  }
  std::size_t SendToMany(const void* data, std::size_t length, const net::Delivery& delivery, const net::Address* to,
                         std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) Send(data, length, delivery, to[i]);
    return count;
  }
  void Flush() override {}
  void Close(const net::Address&) override {}
  void Drop(const net::Address&) override {}
};

void CheckPlaces(const server::Server& server) {
  const server::SlotTable& slots = server.slots();
  for (int a = 0; a < slots.size(); ++a) {
    if (!slots.InUse(a)) continue;
    if (!server.IsOpen(slots[a].address)) std::abort();
    const char* name = slots[a].name;
    if (std::memchr(name, '\0', protocol::kNameFieldSize) == nullptr) std::abort();
    for (const char* c = name; *c != '\0'; ++c) {
      const unsigned char u = static_cast<unsigned char>(*c);
      if (u < 0x20 || u == 0x7f) std::abort();
    }
    for (int b = a + 1; b < slots.size(); ++b) {
      if (slots.InUse(b) && name[0] != '\0' && strcasecmp(name, slots[b].name) == 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SinkLink link;
  std::ostringstream console;
  net::Millis now = 0;
  server::Server server(link, console, server::ServerSettings{}, [&now] { return now; });
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t head = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    net::Packet packet;
    packet.systemAddress = net::Address{0x0100007f, static_cast<std::uint16_t>(40000 + (head & kSenderMask))};
    packet.data.assign(data + at + 2, data + at + 2 + length);
    at += 2 + length;
    if (head & kStepSecond) now += 1000;
    if (head & kStepSettle) now += server::kSettleAfterMs;
    server.HandlePacket(packet);
    server.RunPass(0);
    CheckPlaces(server);
  }
  return 0;
}
