#include "edf/edf_writer.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "edf/edf_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace zento::edf {
namespace {

// The recording identification: start date unknown ("X"), then the fields as stored files have
// always carried them.
constexpr std::string_view kRecordingField = "Startdate X -MMM-yyyy Admin:X Tech:X Device:X";
static_assert(kRecordingField.size() <= 80 && kRecordingField.starts_with("Startdate X "));
static_assert(std::ranges::all_of(kRecordingField, [](char c) { return c >= 32 && c <= 126; }));
// The start date and time the files state (the recording's own start is in the file name).
constexpr std::string_view kStartDate = "01.01.85";
constexpr std::string_view kStartTime = "00.00.00";
constexpr std::size_t kAnnotationSignals = 1;
constexpr std::size_t kMaxSignals = 9999;  // the number of signals has a 4-byte field
constexpr std::int32_t kAnnotationSamples = EdfWriter::kTalBytes / 2;
const EdfSignalParam kAnnotationSignal{"EDF Annotations ", "", "", "", 1.0, -1.0, 32767, -32768, kAnnotationSamples};

// `text` cut or padded with spaces to `width` bytes.
void put(std::string& out, std::string_view text, std::size_t width) {
  text = text.substr(0, width);
  out.append(text);
  out.append(width - text.size(), ' ');
}

bool fits(std::string_view text, std::size_t width) { return text.size() <= width; }

}  // namespace

Result<EdfWriter, EdfError> EdfWriter::create(const std::string& path, EdfOutput::Create mode) {
  auto output = EdfOutput::create(path, mode);
  if (!output) return Err{std::move(output).error()};
  return EdfWriter(path, std::move(*output));
}

Result<void, EdfError> EdfWriter::add_signal(EdfSignalParam signal) {
  auto refuse = [](std::string text) { return Err{EdfError{EdfError::Kind::InvalidFormat, std::move(text)}}; };
  if (header_written_) return refuse("Cannot add signal after writing header");
  if (signal.physical_minimum == signal.physical_maximum) return Err{EdfError{EdfError::Kind::PhysicalMinEqualsMax}};
  if (signal.digital_minimum == signal.digital_maximum) return Err{EdfError{EdfError::Kind::DigitalMinEqualsMax}};
  constexpr auto kLow = std::numeric_limits<std::int16_t>::min();
  constexpr auto kHigh = std::numeric_limits<std::int16_t>::max();
  if (std::min(signal.digital_minimum, signal.digital_maximum) < kLow ||
      std::max(signal.digital_minimum, signal.digital_maximum) > kHigh) {
    return refuse("Digital minimum and maximum must lie within -32768 to 32767");
  }
  if (!fits(number_text(signal.physical_minimum), 8) || !fits(number_text(signal.physical_maximum), 8) ||
      signal.samples_per_record <= 0 || !fits(std::to_string(signal.samples_per_record), 8)) {
    return refuse("Physical minimum, physical maximum and samples per record must fit their 8-byte fields");
  }
  if (signals_.size() + kAnnotationSignals >= kMaxSignals) return refuse("Too many signals");
  signals_.push_back(std::move(signal));
  return {};
}

std::string EdfWriter::header() const {
  const std::size_t signal_count = signals_.size() + kAnnotationSignals;
  ZLOG_DEBUG(log::targets::kEdfWriter, "Header size: {} bytes, nr_annot_chns: {}, signals.len()={}", header_bytes(),
             kAnnotationSignals, signals_.size());

  std::string out;
  out.reserve(header_bytes());
  put(out, "0", 8);
  put(out, patient_field_, kPatientFieldBytes);
  put(out, kRecordingField, 80);
  put(out, kStartDate, 8);
  put(out, kStartTime, 8);
  put(out, std::to_string(header_bytes()), 8);
  put(out, "EDF+C", 44);
  put(out, "1", 8);  // the header goes out for the first record; each later one rewrites it
  put(out, number_text(static_cast<double>(kRecordDuration) / 1e7), 8);
  put(out, std::to_string(signal_count), 4);

  std::vector<const EdfSignalParam*> all;
  for (const EdfSignalParam& s : signals_) all.push_back(&s);
  all.push_back(&kAnnotationSignal);
  auto field = [&](std::size_t width, auto text_of) {
    for (const EdfSignalParam* s : all) put(out, text_of(*s), width);
  };
  field(16, [](const EdfSignalParam& s) { return s.label; });
  field(80, [](const EdfSignalParam& s) { return s.transducer; });
  field(8, [](const EdfSignalParam& s) { return s.physical_dimension; });
  field(8, [](const EdfSignalParam& s) { return number_text(s.physical_minimum); });
  field(8, [](const EdfSignalParam& s) { return number_text(s.physical_maximum); });
  field(8, [](const EdfSignalParam& s) { return std::to_string(s.digital_minimum); });
  field(8, [](const EdfSignalParam& s) { return std::to_string(s.digital_maximum); });
  field(80, [](const EdfSignalParam& s) { return s.prefilter; });
  field(8, [](const EdfSignalParam& s) { return std::to_string(s.samples_per_record); });
  field(32, [](const EdfSignalParam&) { return std::string(); });
  return out;
}

Result<void, EdfError> EdfWriter::write_record(std::span<const std::span<const double>> samples) {
  auto refuse = [](std::string text) { return Err{EdfError{EdfError::Kind::InvalidFormat, std::move(text)}}; };
  if (samples.size() != signals_.size()) {
    ZLOG_DEBUG(log::targets::kEdfWriter, "Writing samples: {} signals, {} samples per signal", signals_.size(),
               samples.size());
    return refuse("Sample count must match signal count");
  }
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    const auto expected = static_cast<std::size_t>(signals_[i].samples_per_record);
    if (samples[i].size() != expected) {
      return refuse(fmt::format("Signal {} expected {} samples per record, got {}", i, expected, samples[i].size()));
    }
  }
  return write_record_with([&](std::span<const RecordSignal> signals) {
    for (std::size_t i = 0; i < signals.size(); ++i) {
      // In locals: the words written could otherwise alias them, and the loop would not vectorise.
      const DigitalScale scale = signals[i].scale;
      std::uint8_t* const out = signals[i].words;
      const std::span<const double> in = samples[i];
      for (std::size_t k = 0; k < in.size(); ++k) store_word(out, k, scale(in[k]));
    }
  });
}

Result<std::span<const EdfWriter::RecordSignal>, EdfError> EdfWriter::begin_record() {
  // The header and each record are units of their own, each written whole or not at all: a later
  // record never follows a partial one.
  if (!header_written_) {
    output_.append(header());
    if (auto written = output_.end_unit(); !written) return Err{std::move(written).error()};
    header_written_ = true;
  }
  // The record notes the gaps it follows or holds, as many as fit (the rest wait for the next).
  record_content_ = {records_written_, gaps_noted_, gaps_noted_, annotations_written_, annotations_written_,
                     samples_missing_, partial_record_.has_value()};
  record_tal_ = tal_block(record_content_);
  record_content_.gaps_end += append_gap_notes(record_tal_, gaps_noted_);
  record_content_.end += append_pending(record_tal_, annotations_written_);
  const std::span<std::uint8_t> unit = output_.extend(static_cast<std::size_t>(record_bytes()));
  const std::span<std::uint8_t> block = unit.last(kTalBytes);
  std::ranges::fill(std::ranges::copy(record_tal_, block.begin()).out, block.end(), 0);
  record_signals_.clear();
  std::uint8_t* at = unit.data();
  for (const EdfSignalParam& signal : signals_) {
    record_signals_.push_back({at, DigitalScale(signal)});
    at += 2 * static_cast<std::size_t>(signal.samples_per_record);
  }
  return std::span<const RecordSignal>(record_signals_);
}

Result<void, EdfError> EdfWriter::end_record() {
  if (auto written = output_.end_unit(); !written) return written;
  annotations_written_ = record_content_.end;
  gaps_noted_ = record_content_.gaps_end;
  if (record_content_.gaps_begin != record_content_.gaps_end || record_content_.begin != record_content_.end) {
    carried_.push_back(record_content_);
  }
  ++records_written_;
  // Should this rewrite fail, finalisation writes the count again and reports its failure.
  if (records_written_ > 1) (void)write_record_count();
  return {};
}

std::uint64_t EdfWriter::samples_per_record() const {
  return signals_.empty() ? 1 : static_cast<std::uint64_t>(signals_.front().samples_per_record);
}

std::int64_t EdfWriter::units_of(std::uint64_t samples, Rounding rounding) const {
  __extension__ using Wide = unsigned __int128;  // a hostile source can make the gaps add up to any count
  const Wide per_record = samples_per_record();
  const Wide up = rounding == Rounding::Up ? per_record - 1 : 0;
  const Wide units = (Wide{samples} * kRecordDuration + up) / per_record;
  constexpr auto kMax = static_cast<Wide>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(units, kMax));
}

void EdfWriter::miss_samples(std::uint64_t at, std::uint64_t samples) {
  if (samples == 0) return;
  const std::uint64_t file_sample = records_written_ * samples_per_record() + at;
  // Gaps with nothing written between them are one.
  if (gaps_.size() > gaps_noted_ && gaps_.back().file_sample == file_sample) {
    gaps_.back().samples += samples;
  } else {
    gaps_.push_back({file_sample + samples_missing_, samples, file_sample, 0});
  }
  samples_missing_ += samples;
}

void EdfWriter::lose_record() {
  // The record's samples and those missing in it are one gap where the record would have begun.
  const std::uint64_t start = records_written_ * samples_per_record();
  std::uint64_t within = 0;
  while (gaps_.size() > gaps_noted_ && gaps_.back().file_sample > start) {
    within += gaps_.back().samples;
    gaps_.pop_back();
  }
  const std::uint64_t samples = within + samples_per_record();
  if (gaps_.size() > gaps_noted_ && gaps_.back().file_sample == start) {
    gaps_.back().samples += samples;
    ++gaps_.back().records_lost;
  } else {
    gaps_.push_back({start + samples_missing_ - within, samples, start, 1});
  }
  samples_missing_ += samples_per_record();
  ++seconds_lost_;
}

void EdfWriter::drop_partial_record(std::size_t samples, std::uint64_t missing) {
  if (samples == 0 || signals_.empty()) return;
  const std::uint64_t start = records_written_ * samples_per_record() + samples_missing_;
  // The samples cover up to the end of the last one: rounded up, so no onset among them is missed.
  partial_record_.emplace(units_of(start), units_of(start + samples + missing, Rounding::Up));
}

const EdfWriter::Gap* EdfWriter::gap_before(std::int64_t onset) const {
  // Gaps lie in the order of the recording.
  auto after = std::ranges::upper_bound(gaps_, onset, {}, [&](const Gap& gap) { return units_of(gap.recording_sample); });
  return after == gaps_.begin() ? nullptr : &*std::prev(after);
}

bool EdfWriter::in_gap(std::int64_t onset) const {
  const Gap* gap = gap_before(onset);
  return gap != nullptr && onset < units_of(gap->recording_sample + gap->samples);
}

bool EdfWriter::in_partial_record(std::int64_t onset) const {
  return partial_record_ && onset >= partial_record_->first && onset < partial_record_->second;
}

std::optional<std::int64_t> EdfWriter::file_onset(std::int64_t onset) const {
  if (in_gap(onset) || in_partial_record(onset)) return std::nullopt;
  const Gap* gap = gap_before(onset);
  if (gap == nullptr) return onset;
  // As far after the gap's place in the file as after its end in the recording.
  return onset - units_of(gap->recording_sample + gap->samples) + units_of(gap->file_sample);
}

std::size_t EdfWriter::annotations_in_gaps() const {
  const auto carried = std::span(annotations_).first(annotations_written_);
  return static_cast<std::size_t>(std::ranges::count_if(carried, [&](const EdfAnnotation& a) { return in_gap(a.onset); }));
}

std::size_t EdfWriter::annotations_in_partial_record() const {
  const auto carried = std::span(annotations_).first(annotations_written_);
  return static_cast<std::size_t>(
      std::ranges::count_if(carried, [&](const EdfAnnotation& a) { return in_partial_record(a.onset); }));
}

std::string EdfWriter::gap_tal(const Gap& gap) const {
  const std::string samples = gap.samples == 1 ? "1 sample" : fmt::format("{} samples", gap.samples);
  return "+" + seconds_text(units_of(gap.file_sample)) + "\x14" +
         fmt::format("{} s of data lost ({})", seconds_text(units_of(gap.samples)), samples) + "\x14" + '\0';
}

std::size_t EdfWriter::append_gap_notes(std::string& tal, std::size_t first) const {
  std::size_t next = first;
  for (; next < gaps_.size(); ++next) {
    const std::string note = gap_tal(gaps_[next]);
    if (tal.size() + note.size() > kTalBytes) break;
    tal += note;
  }
  return next - first;
}

std::string EdfWriter::tal_block(const TalContent& content) const {
  std::string tal = "+" + seconds_text(static_cast<std::int64_t>(content.record) * kRecordDuration) + "\x14\x14" + '\0';
  for (std::size_t g = content.gaps_begin; g < content.gaps_end; ++g) tal += gap_tal(gaps_[g]);
  for (std::size_t i = content.begin; i < content.end; ++i) tal += annotation_tal(annotations_[i]).value_or("");
  return tal;
}

std::optional<std::string> EdfWriter::annotation_tal(const EdfAnnotation& annotation) const {
  const std::optional<std::int64_t> onset = file_onset(annotation.onset);
  if (!onset) return std::nullopt;
  std::string tal = "+" + seconds_text(*onset);
  if (annotation.duration >= 0) tal += "\x15" + seconds_text(annotation.duration);
  return tal + "\x14" + tal_description(annotation.description) + "\x14" + '\0';  // each TAL ends with a 0 byte
}

EdfWriter::TalContent EdfWriter::last_content() const {
  if (!carried_.empty() && carried_.back().record + 1 == records_written_) return carried_.back();
  return {records_written_ - 1, gaps_noted_, gaps_noted_, annotations_written_, annotations_written_, samples_missing_,
          partial_record_.has_value()};
}

Result<void, EdfError> EdfWriter::add_pending_to_last_record() {
  const bool open_gap = gaps_noted_ < gaps_.size();
  if (records_written_ == 0 || (!open_gap && pending_annotations() == 0)) return {};
  TalContent content = last_content();
  content.missing_known = samples_missing_;
  content.partial_known = partial_record_.has_value();
  // Gaps not yet noted (one at the end of the file) are noted where the last record's block has room.
  std::string tal = tal_block(content);
  content.gaps_end += append_gap_notes(tal, content.gaps_end);
  content.end += append_pending(tal, content.end);
  if (auto written = rewrite_tal(content); !written) return written;
  annotations_written_ = content.end;
  gaps_noted_ = content.gaps_end;
  if (!carried_.empty() && carried_.back().record == content.record) {
    carried_.back() = content;
  } else {
    carried_.push_back(content);
  }
  return {};
}

std::size_t EdfWriter::header_bytes() const { return 256 * (signals_.size() + kAnnotationSignals + 1); }

std::uint64_t EdfWriter::record_bytes() const {
  std::uint64_t words = 0;
  for (const EdfSignalParam& signal : signals_) words += static_cast<std::uint64_t>(signal.samples_per_record);
  return 2 * words + kTalBytes;
}

Result<void, EdfError> EdfWriter::rewrite_tal(const TalContent& content) {
  std::string block = tal_block(content);
  block.resize(kTalBytes, '\0');
  return output_.write_at(header_bytes() + (content.record + 1) * record_bytes() - kTalBytes, block);
}

Result<void, EdfError> EdfWriter::write_record_count() {
  std::string count;
  put(count, std::to_string(records_written_), 8);
  return output_.write_at(236, count);
}

std::size_t EdfWriter::append_pending(std::string& tal, std::size_t first) const {
  const std::size_t total = annotations_.size();
  if (total == first) return 0;
  ZLOG_DEBUG(log::targets::kEdfWriter, "TAL generation: record={}, channel={}, annotations={}, written_idx={}, pending={}",
             records_written_, 0, total, first, total - first);
  // Annotations go in order, each whole: the first that does not fit and all after it wait for
  // the next record (every one fits into an otherwise empty block).
  std::size_t next = first;
  for (; next < total; ++next) {
    const std::optional<std::string> entry = annotation_tal(annotations_[next]);
    if (!entry) continue;  // in a lost second: not in the file
    if (tal.size() + entry->size() > kTalBytes) break;
    tal += *entry;
  }
  ZLOG_DEBUG(log::targets::kEdfWriter, "TAL written: record={}, annotations_written={}, new_written_index={}",
             records_written_, next - first, next);
  return next - first;
}

Result<void, EdfError> EdfWriter::finalize() && {
  // A file without a record holds no header either; the cut also drops whatever a failed take-back
  // left after the last whole record.
  Result<void, EdfError> result = output_.truncate(records_written_ > 0 ? output_.size() : 0);
  // Blocks written before a gap that came later hold onsets from beyond it, now earlier in the file;
  // blocks written before the partial record was dropped may hold onsets that fall in it.
  for (const TalContent& content : carried_) {
    const auto carried = std::span(annotations_).subspan(content.begin, content.end - content.begin);
    const bool stale = content.missing_known < samples_missing_ ||
                       (!content.partial_known &&
                        std::ranges::any_of(carried, [&](const EdfAnnotation& a) { return in_partial_record(a.onset); }));
    if (result && stale && !carried.empty()) result = rewrite_tal(content);
  }
  if (result && records_written_ > 0) result = write_record_count();
  if (result) result = output_.check_at(path_);
  Result<void, EdfError> closed = output_.close();
  return result ? std::move(closed) : std::move(result);
}

}  // namespace zento::edf
