#include "data/afe_decode.h"

#include "core/lazy.h"
#include "core/log.h"
#include "core/log_throttle.h"
#include "core/log_targets.h"

#include <array>
#include <cstring>

namespace zento::data {
namespace {

constexpr std::size_t kChipBlockLen = 27;
constexpr std::size_t kStatusLen = 3;
constexpr std::size_t kChannelsPerChip = 8;

constinit const core::Lazy<log::Throttle> WRONG_LENGTH_LOGS{[] { return new log::Throttle(); }};

}  // namespace

double afe_gain_factor(std::uint32_t gain_index) {
  switch (gain_index) {
    case 1: return 1.0;
    case 2: return 2.0;
    case 3: return 4.0;
    case 4: return 6.0;
    case 5: return 8.0;
    case 6: return 12.0;
    case 7: return 24.0;
    default: return 6.0;
  }
}

log::Throttle& wrong_length_logs() { return *WRONG_LENGTH_LOGS; }

bool decode_afe_frame_into(std::vector<float>& out, std::span<const std::uint8_t> payload, std::uint32_t gain_index,
                           log::Throttle& logs) {
  if (payload.size() != kAfeFrameLen) {
    ZLOG_ERROR_LIMITED(logs, log::targets::kAfeHandler, "Invalid EEG data length: {}, expected {}", payload.size(), kAfeFrameLen);
    return false;
  }
  // Full scale ±4.5 V over 2^24 codes, in µV. The order of the products fixes the rounding, so
  // every host computes the same float values.
  const double scale = (9.0 / afe_gain_factor(gain_index)) * 0x1p-24 * 1'000'000.0;
  std::array<float, kAfeChannels> values;
  for (std::size_t chip = 0, k = 0; chip < 4; ++chip) {
    // The byte before each channel is still inside the payload (a status or channel byte), so a
    // 4-byte big-endian load ending at the channel's last byte stays in bounds.
    const std::uint8_t* w = payload.data() + chip * kChipBlockLen + kStatusLen - 1;
    for (std::size_t ch = 0; ch < kChannelsPerChip; ++ch, ++k, w += 3) {
      std::uint32_t be;
      std::memcpy(&be, w, sizeof be);
      // The channel's 24 bits to the top of the word, then an arithmetic shift sign-extends bit 23.
      const auto raw = static_cast<std::int32_t>(__builtin_bswap32(be) << 8) >> 8;
      values[k] = static_cast<float>(raw * scale);
    }
  }
  out.insert(out.end(), values.begin(), values.end());
  return true;
}

std::vector<float> decode_afe_frame(std::span<const std::uint8_t> payload, std::uint32_t gain_index,
                                    log::Throttle& logs) {
  std::vector<float> values;
  decode_afe_frame_into(values, payload, gain_index, logs);
  return values;
}

}  // namespace zento::data
