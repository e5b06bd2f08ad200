// Writes one continuous EDF+ file ("EDF+C"): data signals of 16-bit little-endian samples in
// records of one second, plus one "EDF Annotations" signal that carries the record's time-keeping
// TAL and the annotations waiting to be written. The header goes out with the first record;
// finalisation rewrites the number of records. The writer has no lock of its own: its owner
// serialises every call.
#pragma once

#include "core/result.h"
#include "edf/edf_error.h"
#include "edf/edf_output.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zento::edf {

struct EdfSignalParam {
  std::string label;               // cut to 16 bytes
  std::string physical_dimension;  // cut to 8 bytes
  std::string prefilter;           // cut to 80 bytes
  std::string transducer;          // cut to 80 bytes
  double physical_maximum;
  double physical_minimum;
  std::int32_t digital_maximum;
  std::int32_t digital_minimum;
  std::int32_t samples_per_record;
};

struct EdfAnnotation {
  std::string description;  // UTF-8 as the caller gave it; sanitised when written
  std::int64_t onset;       // units of 100 ns from the start of the recording, not negative
  std::int64_t duration;    // units of 100 ns; -1: no duration
};

// The caller's subfields of the patient identification; the fifth ("additional") is "X".
struct EdfPatient {
  std::string code;
  std::string sex;
  std::string birthdate;
  std::string name;
};

class EdfWriter {
 public:
  static constexpr std::int64_t kRecordDuration = 10'000'000;  // 100 ns units: one second
  static constexpr std::size_t kTalBytes = 120;                // the annotation signal's bytes per record

  // Creates the file (see EdfOutput::create) with every patient subfield "X".
  static Result<EdfWriter, EdfError> create(const std::string& path, EdfOutput::Create mode);

  const std::string& path() const { return path_; }
  void set_patient(EdfPatient patient) { patient_ = std::move(patient); }

  // Appends a data signal. Refused once the header is written, for an empty physical or digital
  // range, a digital range beyond 16 bits and a number that does not fit its 8-byte field.
  Result<void, EdfError> add_signal(EdfSignalParam signal);

  // Writes one data record: `samples` holds one list per data signal, in physical units, each as
  // long as the signal's samples per record. The header goes first if not yet written; pending
  // annotations follow in the record's TAL block, as many as fit (the rest wait for the next).
  Result<void, EdfError> write_record(std::span<const std::span<const double>> samples);

  // Appends data records, after the signal data has ended, until no annotation is pending. Each
  // signal of the first record begins with its list in `head` (at most a record's samples, in
  // physical units); every other sample is 0. Writes nothing when no annotation is pending.
  Result<void, EdfError> write_annotation_records(std::span<const std::span<const double>> head);

  void add_annotation(EdfAnnotation annotation) { annotations_.push_back(std::move(annotation)); }
  std::size_t pending_annotations() const { return annotations_.size() - annotations_written_; }
  std::uint64_t records_written() const { return records_written_; }

  // Writes what is buffered, sets the number of records in the header, closes the file. A writer
  // that wrote no record leaves an empty file. The file is closed whatever the outcome.
  Result<void, EdfError> finalize() &&;

 private:
  explicit EdfWriter(std::string path, EdfOutput output) : path_(std::move(path)), output_(std::move(output)) {}

  std::string header() const;
  Result<void, EdfError> write_samples(const EdfSignalParam& signal, std::span<const double> samples);
  // The record's TAL block and how many pending annotations it carries.
  struct TalBlock {
    std::string bytes;
    std::size_t annotations;
  };
  TalBlock tal_block() const;

  std::string path_;
  EdfOutput output_;
  std::vector<EdfSignalParam> signals_;
  EdfPatient patient_{"X", "X", "X", "X"};
  std::vector<EdfAnnotation> annotations_;
  std::size_t annotations_written_ = 0;  // annotations_[0, annotations_written_) are in the file
  std::uint64_t records_written_ = 0;
  bool header_written_ = false;
};

}  // namespace zento::edf
