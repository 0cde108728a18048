// Address parsing and printing, kept free of any socket API so the same rules
// hold on every platform.
#include <cstdio>
#include <cstring>

#include "net/transport.h"

namespace orv::net {
namespace {

constexpr int kOctetCount = 4;
constexpr int kMaxOctetDigits = 3;
constexpr unsigned kMaxOctetValue = 255;

// Reads one decimal octet at *text and advances past it; false when there is
// none or it is out of range.
bool ReadOctet(const char** text, std::uint8_t* out) {
  unsigned value = 0;
  int digits = 0;
  const char* p = *text;
  while (*p >= '0' && *p <= '9') {
    if (++digits > kMaxOctetDigits) return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    ++p;
  }
  if (digits == 0 || value > kMaxOctetValue) return false;
  *out = static_cast<std::uint8_t>(value);
  *text = p;
  return true;
}

}  // namespace

bool Address::FromDotted(const char* dotted, std::uint16_t port, Address* out) {
  if (dotted == nullptr || out == nullptr) return false;
  std::uint8_t octets[kOctetCount];
  const char* p = dotted;
  for (int i = 0; i < kOctetCount; ++i) {
    if (i > 0 && *p++ != '.') return false;
    if (!ReadOctet(&p, &octets[i])) return false;
  }
  if (*p != '\0') return false;
  // Network byte order is the octets in text order, whatever this machine's order.
  std::memcpy(&out->host, octets, sizeof octets);
  out->port = port;
  return true;
}

std::string Address::ToString() const {
  std::uint8_t octets[kOctetCount];
  static_assert(sizeof octets == sizeof host, "an IPv4 address is four octets");
  std::memcpy(octets, &host, sizeof octets);
  char text[sizeof "255.255.255.255:65535"];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", octets[0], octets[1], octets[2], octets[3],
                static_cast<unsigned>(port));
  return text;
}

}  // namespace orv::net
