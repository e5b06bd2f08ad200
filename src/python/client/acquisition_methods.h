// ZentoClient's streaming start and acquisition commands. The one-message methods build, frame
// and log their message at the call; the sequences build each message in their task, under the
// client lock, just before it is sent.
#pragma once

#include "proto/msg_parser.h"
#include "python/bind/enum_class.h"
#include "python/client/zento_client.h"
#include "python/enums.h"

#include <optional>

namespace zento::python {

using SampleRateArg = bind::EnumArg<kEegSampleRate>;
using GainArg = bind::EnumArg<kEegSignalGain>;
using SignalArg = bind::EnumArg<kEegSignalSource>;
using ImuRateArg = bind::EnumArg<kImuSampleRate>;

bind::PyResult<bind::Object> start_stream(bind::Shared<ZentoClient> self, bind::Mut<proto::MessageParser> py_parser,
                                          std::optional<SampleRateArg> fs, std::optional<GainArg> gain,
                                          std::optional<SignalArg> signal);

bind::PyResult<bind::Object> get_battery_level(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> get_device_info(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> enable_eeg_stream_mode(bind::Shared<ZentoClient> self, std::optional<SampleRateArg> fs,
                                                    std::optional<GainArg> gain, std::optional<SignalArg> signal);
// Also stop_leadoff_check: one method under two names.
bind::PyResult<bind::Object> stop_eeg_stream(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> start_eeg_stream(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> start_imu_stream(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> stop_imu_stream(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> get_eeg_config(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> get_imu_config(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> set_eeg_config(bind::Shared<ZentoClient> self, SampleRateArg fs, GainArg gain,
                                            SignalArg signal);
bind::PyResult<bind::Object> update_eeg_config(bind::Shared<ZentoClient> self, SampleRateArg fs, GainArg gain,
                                               SignalArg signal);
bind::PyResult<bind::Object> set_imu_config(bind::Shared<ZentoClient> self, ImuRateArg fs);

}  // namespace zento::python
