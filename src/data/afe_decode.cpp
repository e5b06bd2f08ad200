#include "data/afe_decode.h"

#include "core/log.h"

namespace zento::data {
namespace {

constexpr const char* kTarget = "zento_sdk::data_handler::afe_handler";
constexpr std::size_t kChipBlockLen = 27;
constexpr std::size_t kStatusLen = 3;
constexpr std::size_t kChannelsPerChip = 8;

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

std::vector<float> decode_afe_frame(std::span<const std::uint8_t> payload, std::uint32_t gain_index) {
  if (payload.size() != AFE_FRAME_LEN) {
    ZLOG_ERROR(kTarget, "Invalid EEG data length: {}, expected {}", payload.size(), AFE_FRAME_LEN);
    return {};
  }
  // Full scale ±4.5 V over 2^24 codes, in µV. The order of the products fixes the rounding, so
  // every host computes the same float values.
  const double scale = (9.0 / afe_gain_factor(gain_index)) * 0x1p-24 * 1'000'000.0;
  std::vector<float> values(AFE_CHANNELS);
  float* out = values.data();
  for (std::size_t chip = 0; chip < 4; ++chip) {
    const std::uint8_t* w = payload.data() + chip * kChipBlockLen + kStatusLen;
    for (std::size_t ch = 0; ch < kChannelsPerChip; ++ch, w += 3) {
      // Shift the word into the top of a 32-bit integer and back to sign-extend bit 23.
      const auto raw = static_cast<std::int32_t>((std::uint32_t{w[0]} << 24) | (std::uint32_t{w[1]} << 16) |
                                                 (std::uint32_t{w[2]} << 8)) >> 8;
      *out++ = static_cast<float>(raw * scale);
    }
  }
  return values;
}

}  // namespace zento::data
