// Device-to-host frames built by hand (header, protobuf body, CRC-16/MODBUS trailer), as the
// headset sends them; shared by the routing tests and the pipeline benchmark.
#pragma once

#include "proto/crc16.h"
#include "proto/generated/zento_proto.pb.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zento::data::testing {

inline constexpr std::uint8_t kFromMcu = 0;
inline constexpr std::uint8_t kFromBle = 1;

inline std::vector<std::uint8_t> device_frame(const google::protobuf::MessageLite& message, std::uint8_t source) {
  const std::string body = message.SerializeAsString();
  std::vector<std::uint8_t> frame{'T', 'L', 'V', 'N', 2, 11, static_cast<std::uint8_t>(body.size()),
                                  static_cast<std::uint8_t>(body.size() >> 8), source, 2, 0};
  frame.insert(frame.end(), body.begin(), body.end());
  const std::uint16_t crc = proto::crc16_modbus(frame);
  frame.push_back(static_cast<std::uint8_t>(crc));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// An EEG data reply of `count` samples numbered from `first`, each carrying `payload`.
inline zento_proto::MainApp eeg_data_message(std::uint32_t first, int count, const std::vector<std::uint8_t>& payload,
                                             zento_proto::EegChip chip = zento_proto::CHIP_NONE) {
  using zento_proto::EegData;
  zento_proto::EegSample* (EegData::*const sample_at[])() = {&EegData::mutable_sample_1, &EegData::mutable_sample_2,
                                                             &EegData::mutable_sample_3, &EegData::mutable_sample_4};
  zento_proto::MainApp m;
  EegData* data = m.mutable_eeg()->mutable_data();
  for (int i = 0; i < count; ++i) {
    zento_proto::EegSample* sample = (data->*sample_at[i])();
    sample->set_timestamp(first + static_cast<std::uint32_t>(i));
    sample->set_data(payload.data(), payload.size());
  }
  data->set_lead_off_chip(chip);
  return m;
}

}  // namespace zento::data::testing
