// The EDF+ writer's files as EDFlib reads them, and the bytes where the format is exact.
#include "edf/edf_writer.h"

#include "edflib_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace zento::edf {
namespace {

using testing::EdflibAnnotation;
using testing::file_bytes;
using testing::read_with_edflib;
using testing::TempDir;

// add_annotation is given -1 for "no duration" (see below), and EDFlib reports that as this value.
constexpr long long kNoDuration = -10'000'000;  // EDFlib's value for a TAL without duration

// ±5000 uV over the full 16-bit range makes one digital step 10000 / 65535 ≈ 0.1526 uV, which the
// sample-rounding cases rely on.
EdfSignalParam eeg_signal(std::string label, std::int32_t samples_per_record) {
  return {std::move(label), "uV", "HP:0.16Hz", "Active dry electrode", 5000.0, -5000.0, 32767, -32768,
          samples_per_record};
}

// Signals are labelled "EEG 0", "EEG 1", and so on. Truncate lets a test reuse a path.
EdfWriter make_writer(const std::string& path, std::size_t signals, std::int32_t samples_per_record) {
  auto writer = EdfWriter::create(path, EdfOutput::Create::Truncate);
  EXPECT_TRUE(writer) << writer.error().to_string();
  for (std::size_t s = 0; s < signals; ++s) {
    EXPECT_TRUE(writer->add_signal(eeg_signal("EEG " + std::to_string(s), samples_per_record)));
  }
  return std::move(*writer);
}

// Writes one record in which every signal holds `value` throughout.
Result<void, EdfError> write_constant(EdfWriter& writer, std::size_t signals, std::size_t samples, double value) {
  std::vector<std::vector<double>> columns(signals, std::vector<double>(samples, value));
  // The spans point into columns, which must outlive the write_record call; here they do.
  std::vector<std::span<const double>> record(columns.begin(), columns.end());
  return writer.write_record(record);
}

// The TAL block (the last 120 bytes) of data record `index`.
std::string tal_of_record(const std::string& bytes, std::size_t signals, std::size_t samples, std::size_t index) {
  // The header takes 256 bytes plus 256 per signal, counting the annotation signal. A record holds
  // 2 bytes per sample per data signal plus the TAL block. For one signal of 10 samples with a
  // 120-byte block: 768 + 140 + 20 puts record 1's block at byte 928.
  const std::size_t header = 256 * (signals + 2);
  const std::size_t record = signals * samples * 2 + EdfWriter::kTalBytes;
  return bytes.substr(header + index * record + record - EdfWriter::kTalBytes, EdfWriter::kTalBytes);
}

TEST(EdfWriter, EdflibReadsEveryHeaderField) {
  TempDir dir;
  const std::string path = dir / "header.edf";
  auto writer = EdfWriter::create(path, EdfOutput::Create::Truncate);
  ASSERT_TRUE(writer);
  writer->set_patient({"P001", "M", "01-JAN-1990", "Test Patient"});
  ASSERT_TRUE(writer->add_signal(eeg_signal("EEG Fp1", 250)));
  ASSERT_TRUE(writer->add_signal({"Temp", "degC", "", "thermistor", 40.5, -10.25, 2047, -2048, 250}));
  for (int r = 0; r < 3; ++r) ASSERT_TRUE(write_constant(*writer, 2, 250, 0.0));
  ASSERT_TRUE(std::move(*writer).finalize());

  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  const edf_hdr_struct& h = *file.header;
  EXPECT_EQ(h.filetype, EDFLIB_FILETYPE_EDFPLUS);
  EXPECT_EQ(h.edfsignals, 2);
  // No start time is set, so the header carries 01.01.85 00.00.00, which EDFlib reads as 1 Jan
  // 1985.
  EXPECT_EQ((std::array{h.startdate_day, h.startdate_month, h.startdate_year}), (std::array{1, 1, 1985}));
  EXPECT_EQ((std::array{h.starttime_hour, h.starttime_minute, h.starttime_second}), (std::array{0, 0, 0}));
  EXPECT_STREQ(h.patientcode, "P001");
  EXPECT_STREQ(h.gender, "Male");
  EXPECT_STREQ(h.birthdate, "01 jan 1990");
  EXPECT_STREQ(h.patient_name, "Test Patient");  // EDFlib shows the "_" of a subfield as a space
  EXPECT_EQ(std::string(h.patient_additional), "X" + std::string(47, ' '));
  EXPECT_EQ(h.datarecord_duration, 10'000'000);
  EXPECT_EQ(h.datarecords_in_file, 3);
  const edf_param_struct& eeg = h.signalparam[0];
  EXPECT_STREQ(eeg.label, "EEG Fp1         ");
  EXPECT_STREQ(eeg.transducer, "Active dry electrode                                                            ");
  EXPECT_STREQ(eeg.physdimension, "uV      ");
  EXPECT_STREQ(eeg.prefilter, "HP:0.16Hz                                                                       ");
  EXPECT_EQ((std::array{eeg.phys_min, eeg.phys_max}), (std::array{-5000.0, 5000.0}));
  EXPECT_EQ((std::array{eeg.dig_min, eeg.dig_max, eeg.smp_in_datarecord}), (std::array{-32768, 32767, 250}));
  const edf_param_struct& temp = h.signalparam[1];
  EXPECT_EQ((std::array{temp.phys_min, temp.phys_max}), (std::array{-10.25, 40.5}));
  EXPECT_EQ((std::array{temp.dig_min, temp.dig_max}), (std::array{-2048, 2047}));

  // The fields EDFlib does not hand back as they stand.
  const std::string bytes = file_bytes(path);
  EXPECT_EQ(bytes.substr(0, 8), "0       ");
  EXPECT_EQ(bytes.substr(8, 80), "P001 M 01-JAN-1990 Test_Patient X" + std::string(47, ' '));
  EXPECT_EQ(bytes.substr(88, 80), "Startdate X -MMM-yyyy Admin:X Tech:X Device:X" + std::string(35, ' '));
  // Bytes 168–255: start date, start time, header size 1024 = 256 × 4, "EDF+C" padded to 44, 3
  // records, 1 s per record, and 3 signals (two data plus annotations).
  EXPECT_EQ(bytes.substr(168, 88), "01.01.8500.00.001024    EDF+C" + std::string(39, ' ') + "3       1       3   ");
  // 1024 header bytes plus 3 records, each holding 2 signals × 250 samples × 2 bytes and one TAL
  // block.
  EXPECT_EQ(bytes.size(), 1024 + 3 * (2 * 250 * 2 + EdfWriter::kTalBytes));
}

TEST(EdfWriter, NumberOfRecordsIsRewrittenAtFinalisation) {
  TempDir dir;
  struct Case {
    int records;
    const char* field;  // empty: the file stays empty
  };
  for (const Case c : {Case{0, ""}, Case{1, "1       "}, Case{2, "2       "}, Case{3600, "3600    "}}) {
    const std::string path = dir / ("records_" + std::to_string(c.records) + ".edf");
    EdfWriter writer = make_writer(path, 1, 1);
    for (int r = 0; r < c.records; ++r) ASSERT_TRUE(write_constant(writer, 1, 1, 0.0));
    ASSERT_TRUE(std::move(writer).finalize());
    const std::string bytes = file_bytes(path);
    // With no record written the header is never written either, so the file stays at zero bytes.
    if (c.records == 0) {
      EXPECT_EQ(bytes.size(), 0u);
      continue;
    }
    // The record count's 8-byte field starts at 236 = 168 + 8 + 8 + 8 + 44.
    EXPECT_EQ(bytes.substr(236, 8), c.field);
    const auto file = read_with_edflib(path);
    ASSERT_EQ(file.error, 0) << c.records;
    EXPECT_EQ(file.header->datarecords_in_file, c.records);
  }
}

TEST(EdfWriter, SamplesAreRoundedAndClampedToSixteenBitsLittleEndian) {
  struct Case {
    double microvolts;
    int digital;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The expected values follow (uV + 5000) × 65535 / 10000 − 32768, rounded with halves going up.
  // 1 gives 6.05 → 6, −1 gives −7.05 → −7, and 0 gives −0.5 → 0. 0.1526 gives 0.5004 → 1 while
  // 0.15259 stays just under 0.5 → 0. Out-of-range values and infinities clamp, and NaN gives 0.
  const Case cases[] = {{0.0, 0},        {1.0, 6},         {-1.0, -7},       {5000.0, 32767},  {5000.1, 32767},
                        {1e300, 32767},  {inf, 32767},     {-5000.0, -32768}, {-7000.0, -32768}, {-inf, -32768},
                        {std::nan(""), 0}, {0.15259, 0},   {0.1526, 1}};
  TempDir dir;
  const std::string path = dir / "samples.edf";
  EdfWriter writer = make_writer(path, 1, std::size(cases));
  std::vector<double> samples;
  for (const Case& c : cases) samples.push_back(c.microvolts);
  const std::array<std::span<const double>, 1> record{samples};
  ASSERT_TRUE(writer.write_record(record));
  ASSERT_TRUE(std::move(writer).finalize());

  const std::string bytes = file_bytes(path);
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(file.samples[0][i], cases[i].digital) << cases[i].microvolts;
    const auto word = static_cast<std::uint16_t>(cases[i].digital);
    // Samples start after the 768-byte header of one data signal plus annotations. Each is a
    // little-endian word, low byte first, with negatives in two's complement through the uint16_t
    // cast.
    EXPECT_EQ(bytes.substr(768 + 2 * i, 2), std::string({static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)}));
  }
}

TEST(EdfWriter, AnnotationsThatDoNotFitARecordGoIntoTheNextWhole) {
  TempDir dir;
  const std::string path = dir / "annotations.edf";
  EdfWriter writer = make_writer(path, 1, 10);
  // Each is 38 bytes as a TAL; after the 5-byte time-keeping TAL two more than fit wait.
  constexpr std::size_t kFit = (EdfWriter::kTalBytes - 5) / 38;
  std::vector<EdflibAnnotation> expected;
  for (std::size_t i = 0; i < kFit + 2; ++i) {
    const std::string text = fmt::format("event {:02}", i) + std::string(23, static_cast<char>('a' + i % 26));
    // A duration of -1 asks for a TAL with no duration field.
    writer.add_annotation({text, 5'000'000, -1});
    expected.push_back({5'000'000, kNoDuration, text});
  }
  ASSERT_TRUE(write_constant(writer, 1, 10, 0.0));
  EXPECT_EQ(writer.pending_annotations(), 2u);
  writer.add_annotation({"task_block", 102'000'000, 25'000'000});
  expected.push_back({102'000'000, 25'000'000, "task_block"});
  ASSERT_TRUE(write_constant(writer, 1, 10, 0.0));
  EXPECT_EQ(writer.pending_annotations(), 0u);
  ASSERT_TRUE(std::move(writer).finalize());

  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.annotations, expected);
  const std::string second = tal_of_record(file_bytes(path), 1, 10, 1);
  // Onset 10.2 s with duration 2.5 s is written "+10.2", 0x15, "2.5" before the 0x14 text
  // separator.
  const std::string carried = "+0.5\x14" + expected[kFit].text + "\x14" + '\0' + "+0.5\x14" +
                              expected[kFit + 1].text + "\x14" + '\0' + "+10.2\x15" "2.5\x14" "task_block\x14" + '\0';
  // Record 1's time-keeping TAL reads "+1" because each record lasts 1 s. Its carried annotations
  // follow, and NULs fill the block to kTalBytes.
  EXPECT_EQ(second, std::string("+1\x14\x14") + '\0' + carried + std::string(EdfWriter::kTalBytes - 5 - carried.size(), '\0'));
}

// Annotations added after the last record go into the room its annotation signal has left, as
// many as fit; the signal data is never extended to carry them.
TEST(EdfWriter, PendingAnnotationsFillTheLastRecordsRoom) {
  TempDir dir;
  const std::string path = dir / "last.edf";
  EdfWriter writer = make_writer(path, 2, 10);
  // With no record written there is nothing to fill, and the call still succeeds.
  ASSERT_TRUE(writer.add_pending_to_last_record());  // no record yet: nothing to do
  writer.add_annotation({"first", 5'000'000, -1});
  ASSERT_TRUE(write_constant(writer, 2, 10, 5000.0));
  ASSERT_TRUE(write_constant(writer, 2, 10, -1.0));
  // 50 bytes each as a TAL: three more than the second record's block has room for.
  constexpr std::size_t kLate = (EdfWriter::kTalBytes - 5) / 50 + 3;
  std::vector<EdflibAnnotation> expected{{5'000'000, kNoDuration, "first"}};
  for (std::size_t i = 0; i < kLate; ++i) {
    const std::string text = fmt::format("late {:02}", i) + std::string(32, static_cast<char>('a' + i % 26));
    writer.add_annotation({text, 12'000'000, 25'000'000});
    if (i < kLate - 3) expected.push_back({12'000'000, 25'000'000, text});
  }
  ASSERT_TRUE(writer.add_pending_to_last_record());
  EXPECT_EQ(writer.pending_annotations(), 3u);
  ASSERT_TRUE(writer.add_pending_to_last_record());  // no room left: nothing changes
  EXPECT_EQ(writer.pending_annotations(), 3u);
  EXPECT_EQ(writer.records_written(), 2u);
  ASSERT_TRUE(std::move(writer).finalize());

  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  EXPECT_EQ(file.header->datarecords_in_file, 2);
  EXPECT_EQ(file.annotations, expected);
  // file.samples holds each signal over all records: 5000 uV clamps to 32767 in record 0, and −1
  // uV becomes −7 in record 1.
  std::vector<int> samples(10, 32767);
  samples.resize(20, -7);
  EXPECT_EQ(file.samples, (std::vector<std::vector<int>>{samples, samples}));
}

TEST(EdfWriter, AnnotationTextsReachTheReaderSanitised) {
  TempDir dir;
  const std::string path = dir / "texts.edf";
  EdfWriter writer = make_writer(path, 1, 1);
  // Eight records come first, so these annotations land in record 8, whose time-keeping TAL is
  // "+8".
  for (int r = 0; r < 8; ++r) ASSERT_TRUE(write_constant(writer, 1, 1, 0.0));
  writer.add_annotation({"stimulus_onset", 55'000'000, -1});
  writer.add_annotation({std::string("a\x14" "b\x15" "c") + '\0' + "d", 0, 0});
  writer.add_annotation({std::string(100, 'z'), 3, -1});
  ASSERT_TRUE(write_constant(writer, 1, 1, 0.0));
  ASSERT_TRUE(std::move(writer).finalize());

  const std::string tal = tal_of_record(file_bytes(path), 1, 1, 8);
  // 26 bytes: the 5-byte time-keeping TAL, then "+5.5", 0x14, the 14-byte text, 0x14 and NUL.
  EXPECT_EQ(tal.substr(0, 26), std::string("+8\x14\x14") + '\0' + "+5.5\x14" "stimulus_onset\x14" + '\0');
  const auto file = read_with_edflib(path);
  ASSERT_EQ(file.error, 0);
  // A duration of 0 comes back as 0 rather than kNoDuration, so only -1 means "none". The 100-byte
  // text is cut to 40.
  EXPECT_EQ(file.annotations, (std::vector<EdflibAnnotation>{{55'000'000, kNoDuration, "stimulus_onset"},
                                                             {0, 0, "a_b_c_d"},
                                                             {3, kNoDuration, std::string(40, 'z')}}));
}

TEST(EdfWriter, RefusesWhatTheFormatCannotHoldAndWritesNothing) {
  TempDir dir;
  const std::string path = dir / "refused.edf";
  EdfWriter writer = make_writer(path, 2, 250);
  std::vector<double> full(250), short_list(249);
  struct Case {
    std::vector<std::span<const double>> record;
    const char* error;
  };
  // Each refused record must leave the writer unchanged: records_written stays 0 and the header is
  // still unwritten.
  const Case cases[] = {
      {{full}, "Invalid file format: Sample count must match signal count"},
      {{full, full, full}, "Invalid file format: Sample count must match signal count"},
      {{full, short_list}, "Invalid file format: Signal 1 expected 250 samples per record, got 249"},
  };
  for (const Case& c : cases) {
    auto written = writer.write_record(c.record);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), c.error);
  }
  EXPECT_EQ(writer.records_written(), 0u);

  auto signal_error = [&](EdfSignalParam signal) { return writer.add_signal(std::move(signal)).error().to_string(); };
  EdfSignalParam flat_physical = eeg_signal("x", 1);
  flat_physical.physical_minimum = flat_physical.physical_maximum;
  EXPECT_EQ(signal_error(flat_physical), "Physical min equals physical max");
  EdfSignalParam flat_digital = eeg_signal("x", 1);
  flat_digital.digital_minimum = flat_digital.digital_maximum;
  EXPECT_EQ(signal_error(flat_digital), "Digital min equals digital max");
  EdfSignalParam wide = eeg_signal("x", 1);
  wide.digital_maximum = 65535;
  EXPECT_EQ(signal_error(wide), "Invalid file format: Digital minimum and maximum must lie within -32768 to 32767");
  EdfSignalParam long_number = eeg_signal("x", 1);
  // 0.123456789 takes 11 characters, more than the 8-byte field holds.
  long_number.physical_maximum = 0.123456789;
  EXPECT_EQ(signal_error(long_number),
            "Invalid file format: Physical minimum, physical maximum and samples per record must fit their 8-byte fields");

  ASSERT_TRUE(writer.write_record(std::vector<std::span<const double>>{full, full}));
  // The first accepted record writes the header, after which the signal list is fixed.
  EXPECT_EQ(signal_error(eeg_signal("late", 250)), "Invalid file format: Cannot add signal after writing header");
  ASSERT_TRUE(std::move(writer).finalize());
  // 1024 = 256 × (2 data signals + annotations + 1), followed by the single accepted record.
  EXPECT_EQ(file_bytes(path).size(), 1024 + 2 * 250 * 2 + EdfWriter::kTalBytes);
}

TEST(EdfWriter, CreationFailuresNameThePathAndTheSystemError) {
  TempDir dir;
  const std::string missing = dir / "no/such/dir.edf";
  auto created = EdfWriter::create(missing, EdfOutput::Create::Truncate);
  ASSERT_FALSE(created);
  // The message joins the path, the strerror text and the errno value: 2 here.
  EXPECT_EQ(created.error().to_string(), "File not found: " + missing + ": No such file or directory (os error 2)");

  const std::string existing = dir / "existing.edf";
  // The temporary writer still leaves the file behind, so a second Exclusive create finds it and
  // fails with EEXIST, while Truncate opens it again.
  ASSERT_TRUE(EdfWriter::create(existing, EdfOutput::Create::Exclusive));
  auto again = EdfWriter::create(existing, EdfOutput::Create::Exclusive);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_error, EEXIST);
  EXPECT_TRUE(EdfWriter::create(existing, EdfOutput::Create::Truncate));
}

}  // namespace
}  // namespace zento::edf
