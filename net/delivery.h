// How one payload travels: reliably or not, and on which ordering channel.
// Header-only and free of the transport, so the message descriptions in
// protocol/ can name a delivery without linking the network.
//
// reliable: delivered once, in order within its channel (RELIABLE_SEQUENCED).
// unreliable: may be lost; one that arrives after a newer one on its channel
// is dropped (UNRELIABLE_SEQUENCED).
#pragma once

#include <cstdint>

namespace orv::net {

struct Delivery {
  bool reliable = true;
  std::uint8_t channel = 0;  // below kChannelCount (net/transport.h)
};

}  // namespace orv::net
