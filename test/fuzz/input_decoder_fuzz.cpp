// libFuzzer target: any bytes, cut into feeds at any times, give well-formed keys and a
// pointer on the screen. Build: make fuzz; run: build-fuzz/input_decoder_fuzz -max_total_time=60
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/input_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tervik::InputDecoder decoder;
  tervik::InputDecoder::Time now{};
  // Each chunk starts with a control byte: low bits the chunk length, high bits the pause.
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t control = data[i++];
    const std::size_t length = std::min<std::size_t>(control & 0x1F, size - i);
    now += std::chrono::milliseconds(control >> 5 << 3);
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data + i), length), now);
    i += length;
    if (auto due = decoder.deadline(); due && *due < now) std::abort();  // a missed expiry
  }
  decoder.expire(now + std::chrono::seconds(1));
  if (decoder.deadline()) std::abort();
  while (auto key = decoder.takeKey()) {
    const bool single = key->size() == 1;
    const bool extended = key->size() == 2 && (*key)[0] == '\0';
    if (!single && !extended) std::abort();
  }
  const auto& p = decoder.pointer();
  if (p.x < 0 || p.x > 632 || p.y < 0 || p.y > 192 || (p.buttons & ~7u) != 0) std::abort();
  return 0;
}
