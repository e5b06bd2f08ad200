// Writes one continuous EDF+ file ("EDF+C"): data signals of 16-bit little-endian samples in
// records of one second, plus one "EDF Annotations" signal that carries the record's time-keeping
// TAL and the annotations waiting to be written. The header goes out before the first record.
// The file holds whole records only (one that fails part-way is taken back), and its header
// counts them after each one, so a file left by a process that died reads as far as it got. Data
// that never reach the file (a second that could not be written, samples the source never
// delivered) leave a gap: the samples after it follow on, annotations are placed in the file's
// time (earlier by the data lost before them, dropped when they fall in a gap), and an annotation
// "{s} s of data lost ({n} samples)" at the gap's place marks each. Samples are counted at the
// rate of the first data signal. The writer has no lock of its own: its owner serialises every
// call.
#pragma once

#include "core/result.h"
#include "edf/digital_scale.h"
#include "edf/edf_error.h"
#include "edf/edf_output.h"
#include "edf/edf_signal_param.h"
#include "edf/patient_field.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zento::edf {

struct EdfAnnotation {
  std::string description;  // UTF-8 as the caller gave it; sanitised when written
  std::int64_t onset;       // units of 100 ns from the start of the recording, not negative
  std::int64_t duration;    // units of 100 ns; -1: no duration
};

class EdfWriter {
 public:
  static constexpr std::int64_t kRecordDuration = 10'000'000;  // 100 ns units: one second
  // The annotation signal's bytes per record: room for some 20 annotations with 40-byte texts, or
  // about 50 short markers, each second.
  static constexpr std::size_t kTalBytes = 1024;

  // Creates the file (see EdfOutput::create) with every patient subfield "X".
  static Result<EdfWriter, EdfError> create(const std::string& path, EdfOutput::Create mode);

  const std::string& path() const { return path_; }
  // Sets the patient identification (see patient_field); logs what it changes.
  void set_patient(const EdfPatient& patient) { patient_field_ = patient_field(patient); }

  // Appends a data signal. Refused once the header is written, for an empty physical or digital
  // range, a digital range beyond 16 bits and a number that does not fit its 8-byte field.
  Result<void, EdfError> add_signal(EdfSignalParam signal);

  // Writes one data record: `samples` holds one list per data signal, in physical units, each as
  // long as the signal's samples per record. The header goes first if not yet written; pending
  // annotations follow in the record's TAL block, as many as fit (the rest wait for the next).
  // On an I/O error nothing of the record (or of the header) stays in the file.
  Result<void, EdfError> write_record(std::span<const std::span<const double>> samples);

  // One data signal's part of the record being written: where its samples_per_record words go,
  // and how its physical values become them.
  struct RecordSignal {
    std::uint8_t* words;
    DigitalScale scale;
  };
  // Writes one data record as write_record does, for a caller that converts its samples where it
  // computes them: `fill` gets one RecordSignal per data signal and stores every word of each
  // (store_word). `fill` is not called when the header cannot be written.
  template <class Fill>
  Result<void, EdfError> write_record_with(Fill&& fill) {
    auto signals = begin_record();
    if (!signals) return Err{std::move(signals).error()};
    std::forward<Fill>(fill)(*signals);
    return end_record();
  }
  bool header_written() const { return header_written_; }

  // Puts the notes of gaps not yet noted (one that ends the file, those that found no room), then
  // pending annotations, into the room left in the last record's TAL block, as many as fit.
  Result<void, EdfError> add_pending_to_last_record();

  // Data of the recording that are not in the file; the samples after a gap follow on in the file.
  // In samples of the first data signal.
  struct Gap {
    std::uint64_t recording_sample;  // the first sample missing, counted from the start of the recording
    std::uint64_t samples;           // how many are missing
    std::uint64_t file_sample;       // where the file goes on: the samples written before the gap
    std::uint64_t records_lost;      // whole records of data among them that could not be written
  };
  // The recording misses `samples` samples before sample `at` of the next record (at < samples per
  // record): the record's samples from `at` on come after them. Told before the record is written
  // or lost.
  void miss_samples(std::uint64_t at, std::uint64_t samples);
  // The next record is lost: it will not be in the file, and with it go the samples missing in it.
  void lose_record();
  // The recording ends with `samples` samples per signal (fewer than a record) that make no whole
  // record, `missing` samples missing among them: they are not written, and an annotation whose
  // onset falls among them is dropped as one in a gap is, rather than placed past the end of the data.
  void drop_partial_record(std::size_t samples, std::uint64_t missing);
  const std::vector<Gap>& gaps() const { return gaps_; }
  // Gaps whose note found no room in the annotation signal yet.
  std::size_t unnoted_gaps() const { return gaps_.size() - gaps_noted_; }
  // Records of data that could not be written.
  std::uint64_t seconds_lost() const { return seconds_lost_; }
  // A position of the recording in samples, as a time in 100 ns units from its start (saturating).
  enum class Rounding { Down, Up };
  std::int64_t units_of(std::uint64_t samples, Rounding rounding = Rounding::Down) const;

  void add_annotation(EdfAnnotation annotation) { annotations_.push_back(std::move(annotation)); }
  std::size_t pending_annotations() const { return annotations_.size() - annotations_written_; }
  // Annotations taken from the pending ones whose onsets fall in a lost second: not in the file.
  std::size_t annotations_in_gaps() const;
  // Those taken whose onsets fall in the dropped partial record: not in the file either.
  std::size_t annotations_in_partial_record() const;
  std::uint64_t records_written() const { return records_written_; }

  // Rewrites the annotation signal of records whose annotations a later gap moved, sets the number
  // of records in the header, checks that the file is still the one at its path, closes it. A
  // writer that wrote no record leaves an empty file. The file is closed whatever the outcome.
  Result<void, EdfError> finalize() &&;

 private:
  // What a record's TAL block carries after its time-keeping TAL: the notes of gaps_[gaps_begin,
  // gaps_end), then annotations_[begin, end) but those that fall in a gap.
  struct TalContent {
    std::uint64_t record;
    std::size_t gaps_begin, gaps_end;
    std::size_t begin, end;
    std::uint64_t missing_known;  // samples_missing_ when the block was written
    bool partial_known = false;  // the partial record was dropped when the block was written
  };

  explicit EdfWriter(std::string path, EdfOutput output) : path_(std::move(path)), output_(std::move(output)) {}

  std::string header() const;
  // The record's unit up to its samples: the header first if not yet written, the TAL block in
  // place, room for the samples. end_record writes it.
  Result<std::span<const RecordSignal>, EdfError> begin_record();
  Result<void, EdfError> end_record();
  // Where `onset` (100 ns units from the start of the recording) lies in the file: earlier by the
  // data lost before it; none when it falls in a gap or the dropped partial record.
  std::optional<std::int64_t> file_onset(std::int64_t onset) const;
  // The last gap that starts at or before `onset`, if any.
  const Gap* gap_before(std::int64_t onset) const;
  bool in_gap(std::int64_t onset) const;
  std::uint64_t samples_per_record() const;
  // The gap's note: its TAL at its place in the file.
  std::string gap_tal(const Gap& gap) const;
  // Appends to `tal` the notes of gaps from `first` on that fit into a block; returns how many.
  std::size_t append_gap_notes(std::string& tal, std::size_t first) const;
  bool in_partial_record(std::int64_t onset) const;
  // The annotation's TAL at its onset in the file; none when it falls in a gap.
  std::optional<std::string> annotation_tal(const EdfAnnotation& annotation) const;
  // The TAL block of `content` as the gaps known now place it, without its padding.
  std::string tal_block(const TalContent& content) const;
  // Appends to `tal` the annotations from `first` on that fit into a block; returns how many it
  // took (those in gaps take no room).
  std::size_t append_pending(std::string& tal, std::size_t first) const;
  // What the last record's block carries.
  TalContent last_content() const;
  // Writes `content`'s block in place of its record's.
  Result<void, EdfError> rewrite_tal(const TalContent& content);
  // The header's size: 256 bytes and 256 a signal, the annotation signal included.
  std::size_t header_bytes() const;
  std::uint64_t record_bytes() const;
  Result<void, EdfError> write_record_count();

  std::string path_;
  EdfOutput output_;
  std::vector<EdfSignalParam> signals_;
  std::string patient_field_ = "X X X X X";
  std::vector<EdfAnnotation> annotations_;
  std::size_t annotations_written_ = 0;  // annotations_[0, annotations_written_) are in the file
  std::uint64_t records_written_ = 0;
  bool header_written_ = false;
  std::vector<Gap> gaps_;
  std::size_t gaps_noted_ = 0;  // gaps_[0, gaps_noted_) are noted in the file
  std::uint64_t seconds_lost_ = 0;
  std::uint64_t samples_missing_ = 0;  // in all gaps
  // The dropped partial record, in 100 ns units of the recording: [start, end).
  std::optional<std::pair<std::int64_t, std::int64_t>> partial_record_;
  std::vector<TalContent> carried_;  // the blocks of the records that carry more than time-keeping
  // The record being built: its signals' words, its TAL block and what the block carries.
  std::vector<RecordSignal> record_signals_;
  std::string record_tal_;
  TalContent record_content_{};
};

}  // namespace zento::edf
