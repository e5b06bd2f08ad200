// Decoding of one AFE conversion (four chips of eight 24-bit channels) into microvolts.
#pragma once

#include "core/log_throttle.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zento::data {

// Bytes of one conversion: four chip blocks of a 3-byte status word and eight 3-byte channels.
inline constexpr std::size_t kAfeFrameLen = 108;
inline constexpr std::size_t kAfeChannels = 32;

// The amplifier gain for a gain index (the EegGain number); unknown indices mean 6, the AFE's
// power-on gain.
double afe_gain_factor(std::uint32_t gain_index);

// The records of payloads of a wrong length: a device sending them drives one per sample, so
// they are logged in bursts, by this throttle unless the caller gives its own.
log::Throttle& wrong_length_logs();

// 32 microvolt values, or an empty row (after an Error record) when the payload is not 108 bytes.
std::vector<float> decode_afe_frame(std::span<const std::uint8_t> payload, std::uint32_t gain_index,
                                    log::Throttle& logs = wrong_length_logs());

// The same, appending the values to `out`; false (and nothing appended) for a malformed payload.
bool decode_afe_frame_into(std::vector<float>& out, std::span<const std::uint8_t> payload, std::uint32_t gain_index,
                           log::Throttle& logs = wrong_length_logs());

}  // namespace zento::data
