// The recorder's one-pass filter, clamp and conversion against the plain way: each channel through
// dsp::step, std::clamp, and the writer's conversion of physical values. The files must match
// byte for byte.
#include "edf/record_filter.h"

#include "dsp/recursive_filters.h"
#include "edf/digital_scale.h"
#include "edf/edf_writer.h"
#include "edf/recorder_task.h"
#include "edflib_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace zento::edf {
namespace {

using testing::file_bytes;
using testing::TempDir;

// Both files come from this helper with the same signals, so any byte difference lies in the
// records. EXPECT is used rather than ASSERT because gtest's fatal assertions need a void
// function.
EdfWriter eeg_writer(const std::string& path, std::size_t samples_per_record) {
  auto writer = EdfWriter::create(path, EdfOutput::Create::Truncate);
  EXPECT_TRUE(writer) << writer.error().to_string();
  for (std::size_t c = 0; c < kEdfChannels; ++c) {
    EXPECT_TRUE(writer->add_signal({"EEG " + std::to_string(c), "uV", "HP:0.16Hz", "Active dry electrode",
                                    kClampMicrovolts, -kClampMicrovolts, 32767, -32768,
                                    static_cast<std::int32_t>(samples_per_record)}));
  }
  return std::move(*writer);
}

// Rows of 32 channels: electrode offsets of up to some thousands of microvolts (the first seconds
// of the high-pass clamp them), a slow swing, noise, and values no electrode gives.
std::vector<float> eeg_rows(std::size_t rows) {
  // A fixed seed gives the same input on every run.
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 40.0);
  std::vector<float> values(rows * kEdfChannels);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < kEdfChannels; ++c) {
      // Offsets step by 700 µV per channel: channel 0 sits at -11200, channel 16 at 0 and channel
      // 31 at +10500. On top of this runs a 3000 µV sine whose phase shifts by one radian per
      // channel.
      const double offset = (static_cast<double>(c) - 16.0) * 700.0;
      values[r * kEdfChannels + c] = static_cast<float>(offset + 3000.0 * std::sin(0.002 * r + c) + noise(rng));
    }
  }
  const auto at = [&](std::size_t r, std::size_t c) -> float& { return values[r * kEdfChannels + c]; };
  // Single samples at fixed places put the clamp and the conversion through NaN, both infinities,
  // 1e30 and 9000 µV.
  at(5, 3) = std::numeric_limits<float>::quiet_NaN();
  at(11, 9) = std::numeric_limits<float>::infinity();
  at(12, 10) = -std::numeric_limits<float>::infinity();
  at(40, 17) = 1e30F;
  at(41, 18) = 9000.0F;
  return values;
}

// Each record must end exactly at a run boundary, because the fused loop writes only when the rows
// collected equal samples_per_record. Every case keeps this; UnevenRuns, for example, splits into
// 1+7+242, 100+100+49+1 and 250.
struct Case {
  const char* name;
  std::size_t samples_per_record;
  std::vector<std::size_t> runs;  // the rows of each run, record after record
};

using FilterRecord = void (*)(std::span<const RowRun>, std::array<dsp::HighPassFilter, kEdfChannels>&, double,
                              std::span<const EdfWriter::RecordSignal>);

// filter_record as this processor runs it, and as one without AVX2 would.
class RecordFilter : public ::testing::TestWithParam<std::tuple<Case, FilterRecord>> {};

TEST_P(RecordFilter, WritesTheWordsOfTheFilterClampAndConversionDoneOneByOne) {
  const Case& c = std::get<0>(GetParam());
  const FilterRecord filter = std::get<1>(GetParam());
  const std::size_t rows = std::accumulate(c.runs.begin(), c.runs.end(), std::size_t{0});
  ASSERT_EQ(rows % c.samples_per_record, 0u);
  const std::vector<float> values = eeg_rows(rows);
  // samples_per_record is passed as the rate, so each record holds one second. In both passes,
  // every channel's filter starts as a copy of this design.
  const dsp::HighPassFilter design = dsp::make_high_pass(static_cast<double>(c.samples_per_record), kHighPassHz);
  TempDir dir;

  EdfWriter plain = eeg_writer(dir / "plain.edf", c.samples_per_record);
  std::array<dsp::HighPassFilter, kEdfChannels> plain_filters;
  plain_filters.fill(design);
  for (std::size_t first = 0; first < rows; first += c.samples_per_record) {
    std::vector<std::vector<double>> record(kEdfChannels);
    for (std::size_t ch = 0; ch < kEdfChannels; ++ch) {
      for (std::size_t r = first; r < first + c.samples_per_record; ++r) {
        // This is the reference: one channel at a time through dsp::step, then std::clamp, with
        // the conversion left to write_record.
        const double y = dsp::step(plain_filters[ch], values[r * kEdfChannels + ch]);
        record[ch].push_back(std::clamp(y, -kClampMicrovolts, kClampMicrovolts));
      }
    }
    const std::vector<std::span<const double>> spans(record.begin(), record.end());
    ASSERT_TRUE(plain.write_record(spans));
  }
  ASSERT_TRUE(std::move(plain).finalize());

  EdfWriter fused = eeg_writer(dir / "fused.edf", c.samples_per_record);
  std::array<dsp::HighPassFilter, kEdfChannels> filters;
  filters.fill(design);
  std::vector<RowRun> record;
  std::size_t in_record = 0;
  // Rows are interleaved, kEdfChannels floats each, so a run of n rows moves the pointer on by n *
  // kEdfChannels.
  const float* next = values.data();
  for (const std::size_t n : c.runs) {
    record.push_back({next, n});
    next += n * kEdfChannels;
    in_record += n;
    if (in_record == c.samples_per_record) {
      // All of the record's runs go to filter in one call, which fills the RecordSignal spans that
      // write_record_with hands it.
      ASSERT_TRUE(fused.write_record_with([&](std::span<const EdfWriter::RecordSignal> signals) {
        filter(record, filters, kClampMicrovolts, signals);
      }));
      record.clear();
      in_record = 0;
    }
  }
  ASSERT_TRUE(std::move(fused).finalize());

  // Byte equality checks the filter output, the clamp and the conversion to digital words
  // together.
  EXPECT_EQ(file_bytes(dir / "fused.edf"), file_bytes(dir / "plain.edf"));
  // The filters run on alike (a channel that met not-a-number stays there).
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  for (std::size_t ch = 0; ch < kEdfChannels; ++ch) {
    // Compared after the last record, so the fused pass must leave each channel's state where the
    // plain one does.
    EXPECT_TRUE(same(filters[ch].w1, plain_filters[ch].w1) && same(filters[ch].w2, plain_filters[ch].w2)) << ch;
  }
}

// Four run patterns times two functions give eight instances. BatchesOf250 makes two 2000-sample
// records of eight runs each, and RowByRow makes two 250-sample records of one-row runs.
INSTANTIATE_TEST_SUITE_P(Runs, RecordFilter,
                         ::testing::Combine(::testing::Values(Case{"WholeRecords", 250, {250, 250, 250}},
                                                              Case{"BatchesOf250", 2000, std::vector<std::size_t>(16, 250)},
                                                              Case{"UnevenRuns", 250, {1, 7, 242, 100, 100, 49, 1, 250}},
                                                              Case{"RowByRow", 250, std::vector<std::size_t>(500, 1)}),
                                            ::testing::Values(&filter_record, &filter_record_without_avx2)),
                         [](const auto& info) {
                           // The AVX2 function keeps the case's name, and the other gets
                           // WithoutAvx2 appended.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == &filter_record ? "" : "WithoutAvx2");
                         });

// Each lane comes out as the same value alone does, at and around the halves where rounding turns.
TEST(DigitalScale, LanesGiveTheWordsOfSingleValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const EdfSignalParam& signal : {EdfSignalParam{"EEG", "uV", "", "", 5000.0, -5000.0, 32767, -32768, 1},
                                       EdfSignalParam{"Temp", "degC", "", "", 40.5, -10.25, 2047, -2048, 1}}) {
    // A symmetric 16-bit range and an asymmetric 12-bit one give two different scales.
    const DigitalScale scale(signal);
    std::vector<double> values = {0.0, -0.0, nan, inf, -inf, 1e300, -1e300, signal.physical_maximum,
                                  signal.physical_minimum};
    for (const double k : {-32768.0, -2048.5, -100.5, -1.5, -0.5, 0.5, 1.5, 7.5, 2046.5, 32766.5}) {
      // x is the physical value that offset and bit_value map to digital k exactly, and nextafter
      // adds the nearest double on either side of it.
      const double x = (k + scale.offset) * scale.bit_value;
      values.insert(values.end(), {x, std::nextafter(x, -inf), std::nextafter(x, inf)});
    }
    // Each signal has 9 special values plus 10 × 3 near the turning points, 39 in all, padded with
    // zeros to 40, which makes five groups of eight lanes.
    values.resize((values.size() + 7) / 8 * 8, 0.0);
    for (std::size_t first = 0; first < values.size(); first += 8) {
      DoubleLanes lanes;
      for (int g = 0; g < 8; ++g) lanes[g] = values[first + g];
      Int32Lanes digital;
      scale(lanes, digital);
      // Each lane of the eight-wide call must equal the scalar operator() on the same value.
      for (int g = 0; g < 8; ++g) EXPECT_EQ(digital[g], scale(values[first + g])) << signal.label << " " << values[first + g];
    }
  }
}

}  // namespace
}  // namespace zento::edf
