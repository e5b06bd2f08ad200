/*
 * Builds STOP_EEG and a LEADOFF configuration as two encoded frames joined into one byte string,
 * keeping the second message's id.
 */
#include "client/leadoff_messages.h"

#include "client/acquisition_messages.h"
#include "client/command_frame.h"
#include "proto/stamped_messages.h"

namespace zento::client {

proto::EncodedFrame build_leadoff_commands(zento_proto::EegChip chip, zento_proto::LeadOffAcFreq freq,
                                           zento_proto::LeadOffCur current) {
  // Encoded first, so the stop message draws its id before the lead-off message does.
  auto stop_frame = encode_command(stop_eeg());

  auto leadoff = proto::app_main_with_next_id();
  auto* eeg = leadoff.mutable_eeg();
  auto* config = eeg->mutable_lead_off();
  config->set_chip(chip);
  config->set_ac_freq(freq);
  config->set_current(current);
  // Sample rate none and gain 1 are fixed here; only chip, frequency and current come from the
  // caller.
  config->set_freq(zento_proto::EEG_SR_NONE);
  config->set_gain(zento_proto::EEG_GAIN_1);
  eeg->set_mode(zento_proto::EEG_MODE_LEAD_OFF);
  eeg->mutable_enable()->set_value(true);
  auto leadoff_frame = encode_command(std::move(leadoff));

  proto::EncodedFrame out{leadoff_frame.msg_id, std::move(stop_frame.frame)};
  out.frame.insert(out.frame.end(), leadoff_frame.frame.begin(), leadoff_frame.frame.end());
  return out;
}

}  // namespace zento::client
