/*
 * Returns the data pipeline to its start state: hooks cleared, LSL outlet released, workers
 * stopped, buffer and EEG settings back to their defaults, and the lead-off, gap, device and
 * calibration state emptied.
 */
#include "data/reset_state.h"

#include "data/batch_workers.h"
#include "data/buffer_config.h"
#include "data/eeg_batching.h"
#include "data/eeg_buffer.h"
#include "data/eeg_config.h"
#include "data/impedance_callback_hook.h"
#include "data/impedance_state.h"
#include "data/imu_buffer.h"
#include "data/imu_calibration_samples.h"
#include "data/lsl_outlet.h"
#include "data/message_routing.h"

namespace zento::data {

void reset_state() {
  EEG_CALLBACK_HOOK->clear();
  IMPEDANCE_CALLBACK_HOOK->clear();
  LEADOFF_COMMAND_CALLBACK->clear();
  MCU_BATTERY_CALLBACK->clear();
  replace_lsl_outlet_state(std::nullopt);
  EEG_CALLBACK_SINK->pass();
  LSL_WORKER->stop_and_wait();
  (void)set_cfg(250, 100, 250);
  EEG_CONFIG->replace_if_changed({}, [] {});
  EEG_SAMPLE_RATE.store(250);
  EEG_CONFIG_WRITTEN.store(false);
  empty_eeg_buffer();
  empty_imu_buffer();
  reset_leadoff_state(false, kLeadOffAc31p2Hz, kLeadOffCur6nA);
  {
    // The gap state is zeroed under its own mutex, while the device bookkeeping below is cleared
    // under the EEG buffer's mutex.
    std::lock_guard lock(EEG_GAP_STATE->mutex);
    EEG_GAP_STATE->last_sequence_number = 0;
    EEG_GAP_STATE->last_row.reset();
  }
  {
    std::lock_guard lock(EEG_BUFFER->mutex);
    BUFFERED_DEVICES->last_device.clear();
    BUFFERED_DEVICES->warned_pairs.clear();
  }
  // The flags go off before the lists are cleared, so collect_calibration_samples stops appending
  // first.
  GYRO_CALIBRATION_ACTIVE.store(false);
  MAG_CALIBRATION_ACTIVE.store(false);
  GYRO_CALIBRATION_SAMPLES->clear();
  MAG_CALIBRATION_SAMPLES->clear();
}

}  // namespace zento::data
