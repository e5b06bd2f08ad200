/*
 * Handles each EEG data message that arrives during an impedance measurement. Under the state
 * mutex, it ignores frames of any chip but the one being collected, drops a stale window start and
 * appends the message's samples. Once the window reaches IMP_WIN_LEN frames, it keeps the newest
 * ones and measures them. Logging, the rate check, the impedance callback and the chip-switch
 * request run after the mutex is released, using values copied out into Measured.
 */
#include "data/impedance_step.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "data/buffer_config.h"
#include "data/impedance_callback_hook.h"
#include "data/impedance_measurement.h"
#include "data/impedance_rates.h"
#include "data/impedance_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

namespace zento::data {

namespace {

// The window's progress is logged every this many frames.
constexpr std::size_t kProgressEvery = 50;

LeadOffChip chip_of(zento_proto::EegChip tag) {
  // Tags outside CHIP_1 to CHIP_4 map to None, which never equals settings.chip, so such messages
  // are ignored.
  if (tag < zento_proto::CHIP_1 || tag > zento_proto::CHIP_4) return LeadOffChip::None;
  return static_cast<LeadOffChip>(tag);
}

LeadOffChip next_chip(LeadOffChip chip) {
  // Cycles 1→2→3→4→1; for example, Chip4 gives 4 % 4 + 1 = 1.
  return static_cast<LeadOffChip>(static_cast<std::uint8_t>(chip) % kLeadOffChips + 1);
}

ImpedanceWindow& window_of(ImpedanceState& state, LeadOffChip chip) {
  return state.windows[static_cast<std::size_t>(chip) - 1];
}

struct ChipSwitch {
  LeadOffChip chip;
  std::uint8_t freq;
  std::uint8_t current;
};

// What a completed window hands on once the mutex is let go.
struct Measured {
  LeadOffChip chip;
  std::size_t frames;
  std::uint32_t first_sequence_number;
  std::uint32_t last_sequence_number;
  std::array<float, kLeadOffChips * kChannelsPerChip> values;
  bool report_unmeasurable_signal;
  std::optional<ChipSwitch> next;
};

// The first eight entries (whatever the chip) as the quoted two-decimal texts of the Info record.
std::string first_entries_text(const Measured& m) {
  std::string out = "[";
  for (std::size_t i = 0; i < kChannelsPerChip; ++i) {
    out += fmt::format("{}\"{:.2f}\"", i ? ", " : "", m.values[i]);
  }
  return out + "]";
}

// A measurement restarted by a switch may begin with frames the device sent before it: when the
// window's first two frames are newer than the message, they are thrown away (a limited number of
// times per chip).
void discard_stale_start(LeadOffSettings& settings, ImpedanceWindow& window, const zento_proto::EegData& data) {
  // The check runs only when exactly two frames are buffered before this message is appended, and
  // only while some discard allowance remains.
  if (!data.has_sample_1() || settings.discard_count == 0 || window.size() != 2) return;
  // The oldest buffered frame is compared with this message's first sample; for example, a
  // buffered 120 against a sample at 118 empties the window.
  if (window.front().sequence_number <= data.sample_1().timestamp()) return;
  --settings.discard_count;
  window.clear();
}

void append_frames(ImpedanceWindow& window, const zento_proto::EegData& data) {
  // Samples are appended in field order 1 to 4 and absent ones are skipped, so one message adds
  // zero to four frames.
  for (auto [present, sample] : {std::pair{data.has_sample_1(), &data.sample_1()},
                                 std::pair{data.has_sample_2(), &data.sample_2()},
                                 std::pair{data.has_sample_3(), &data.sample_3()},
                                 std::pair{data.has_sample_4(), &data.sample_4()}}) {
    if (!present) continue;
    const std::string& bytes = sample->data();
    window.push_back(ImpedanceFrame{
        AfePayload({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), sample->timestamp()});
  }
}

// The window of `chip` is full: measures it into the table, empties it and, with loop checking
// on, moves to the next chip.
Measured measure_window(ImpedanceState& state, LeadOffChip chip) {
  LeadOffSettings& settings = state.settings;
  ImpedanceWindow& window = window_of(state, chip);
  // The frame count and sequence range are taken before the window is emptied below.
  Measured m{chip, window.size(), window.front().sequence_number, window.back().sequence_number, {}, false, {}};

  const std::size_t offset = kChannelsPerChip * (static_cast<std::size_t>(chip) - 1);
  if (measurable_test_signal(settings.freq)) {
    const ChipImpedances chip_values = measure_chip(window, chip, settings.current);
    // Only this chip's eight-entry slice of the table changes; the other chips keep their last
    // values.
    std::copy(chip_values.begin(), chip_values.end(), state.values.begin() + static_cast<std::ptrdiff_t>(offset));
  } else {
    std::fill_n(state.values.begin() + static_cast<std::ptrdiff_t>(offset), kChannelsPerChip,
                std::numeric_limits<float>::quiet_NaN());
    // The warning is requested only the first time since the last reset; later windows still get
    // NaN, but without a warning.
    m.report_unmeasurable_signal = !std::exchange(state.unmeasurable_signal_reported, true);
  }
  window.clear();
  // The whole table is copied so the callback can get it after the mutex is released.
  m.values = state.values;

  if (settings.loop_check) {
    settings.chip = next_chip(chip);
    // The next chip's window starts empty with a fresh discard allowance, so frames left from an
    // earlier turn on that chip are never measured.
    settings.discard_count = 1;
    window_of(state, settings.chip).clear();
    m.next = ChipSwitch{settings.chip, settings.freq, settings.current};
  }
  return m;
}

void hand_on(const Measured& m) {
  ZLOG_DEBUG(log::targets::kData, "{}, offset:{}, len: {}, seqNum from {} to {}", value_name(m.chip),
             kChannelsPerChip * (static_cast<std::size_t>(m.chip) - 1), m.frames, m.first_sequence_number,
             m.last_sequence_number);
  if (m.report_unmeasurable_signal) {
    ZLOG_WARN(log::targets::kData,
              "Impedance can only be measured with the 31.2 Hz lead-off test signal; {} reports NaN",
              value_name(m.chip));
  }
  ZLOG_INFO(log::targets::kData, "run_impedance_callback, {}", first_entries_text(m));
  (*IMPEDANCE_CALLBACK_HOOK)(static_cast<std::uint8_t>(m.chip), std::span<const float, 32>(m.values));
  if (!m.next) return;
  ZLOG_INFO(log::targets::kData, "run_next_leadoff_check, lead_off_chip: {}", value_name(m.next->chip));
  (*LEADOFF_COMMAND_CALLBACK)(m.next->chip, m.next->freq, m.next->current);
}

}  // namespace

void process_impedance_data(const zento_proto::EegData& data) {
  const LeadOffChip chip = chip_of(data.lead_off_chip());
  std::optional<Measured> measured;
  std::optional<std::size_t> progress;
  bool first_frames = false;
  {
    ImpedanceState& state = *IMPEDANCE_STATE;
    std::lock_guard lock(state.mutex);
    // Messages of another chip are dropped before anything else, so they do not mark the rates as
    // checked.
    if (chip != state.settings.chip) return;
    // The flag is cleared only by reset_leadoff_state, so the rate warning is considered once per
    // measurement.
    first_frames = !std::exchange(state.rates_checked, true);
    ImpedanceWindow& window = window_of(state, chip);
    discard_stale_start(state.settings, window, data);
    append_frames(window, data);
    const std::size_t length = IMP_WIN_LEN.load();
    if (window.size() < length) {
      // Progress is logged only when the length lands exactly on a multiple of 50; because a
      // message adds up to four frames, a step from 48 to 52 logs nothing.
      if (window.size() % kProgressEvery == 0) progress = window.size();
    } else {
      // Keeps the newest IMP_WIN_LEN frames; for example, with a length of 250, a window that
      // reached 252 loses its two oldest.
      window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(length));
      measured = measure_window(state, chip);
    }
  }
  if (first_frames) {
    if (auto warning = impedance_rate_warning(impedance_rates_now())) ZLOG_WARN(log::targets::kData, "{}", *warning);
  }
  if (progress) ZLOG_INFO(log::targets::kData, "{}, len: {}", value_name(chip), *progress);
  if (measured) hand_on(*measured);
}

}  // namespace zento::data
