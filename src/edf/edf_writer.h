// Writes one continuous EDF+ file ("EDF+C"): data signals of 16-bit little-endian samples in
// records of one second, plus one "EDF Annotations" signal that carries the record's time-keeping
// TAL and the annotations waiting to be written. The header goes out before the first record.
// The file holds whole records only (one that fails part-way is taken back), and its header
// counts them after each one, so a file left by a process that died reads as far as it got. The
// writer has no lock of its own: its owner serialises every call.
#pragma once

#include "core/result.h"
#include "edf/digital_scale.h"
#include "edf/edf_error.h"
#include "edf/edf_output.h"
#include "edf/edf_signal_param.h"
#include "edf/patient_field.h"

#include <cstdint>
#include <span>
#include <string>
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

  // Puts pending annotations into the room left in the last record's TAL block, as many as fit.
  Result<void, EdfError> add_pending_to_last_record();

  void add_annotation(EdfAnnotation annotation) { annotations_.push_back(std::move(annotation)); }
  std::size_t pending_annotations() const { return annotations_.size() - annotations_written_; }
  std::uint64_t records_written() const { return records_written_; }

  // Sets the number of records in the header, checks that the file is still the one at its path,
  // closes it. A writer that wrote no record leaves an empty file. The file is closed whatever the
  // outcome.
  Result<void, EdfError> finalize() &&;

 private:
  explicit EdfWriter(std::string path, EdfOutput output) : path_(std::move(path)), output_(std::move(output)) {}

  std::string header() const;
  // The record's unit up to its samples: the header first if not yet written, the TAL block in
  // place, room for the samples. end_record writes it.
  Result<std::span<const RecordSignal>, EdfError> begin_record();
  Result<void, EdfError> end_record();
  // Appends to `tal` the pending annotations that fit into a block; returns how many.
  std::size_t append_pending(std::string& tal) const;
  Result<void, EdfError> write_record_count();

  std::string path_;
  EdfOutput output_;
  std::vector<EdfSignalParam> signals_;
  std::string patient_field_ = "X X X X X";
  std::vector<EdfAnnotation> annotations_;
  std::size_t annotations_written_ = 0;  // annotations_[0, annotations_written_) are in the file
  std::uint64_t records_written_ = 0;
  bool header_written_ = false;
  std::string last_tal_;  // the last record's TAL block without its padding
  // The record being built: its signals' words, its TAL block and the annotations it carries.
  std::vector<RecordSignal> record_signals_;
  std::string record_tal_;
  std::size_t record_carries_ = 0;
};

}  // namespace zento::edf
