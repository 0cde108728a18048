// Coverage-guided fuzzing of everything that reads received bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::protocol;
  const ParsedAtClient atClient = ParseAtClient(data, size);
  if (std::strlen(atClient.text.text) != atClient.text.length) std::abort();
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const ParsedAtServer atServer = ParseAtServer(text.data());
  if (std::strlen(atServer.name) >= kNameFieldSize) std::abort();
  // Whatever a client sends, the relay built from it stays a bounded message.
  const Message relay = MakeRelay(text.data(), 31);
  if (relay.length > kMaxMessageChars || relay.text[relay.length] != '\0') std::abort();
  const Message chat = MakeChat(text.data());
  if (ParseAtServer(chat.text).kind != ServerInbound::Chat) std::abort();
  return 0;
}
