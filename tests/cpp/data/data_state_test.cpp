/*
 * Tests the data pipeline's process-wide state through the DataStateTest fixture: the EEG buffer
 * read oldest first and emptied only on a clean read, the IMU buffer returning its newest records
 * and removing them, the buffer length settings with their validation, and the gyro and
 * magnetometer calibrations that turn collected samples into offsets. Helpers push EEG records
 * straight into EEG_BUFFER under its mutex and compare just the first column of the returned rows.
 * Calibration tests fill the sample stores directly and check the offset, the cleared state and
 * the logged message.
 */
#include "data_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <limits>

namespace zento::data {
namespace {

using testing::afe_frame_filled;
using testing::DataStateTest;
using Level = log::Level;

// Appends records whose payload words all equal their sequence number, holding EEG_BUFFER's mutex
// while doing so.
void buffer_eeg_records(std::initializer_list<std::uint32_t> sequence_numbers) {
  std::lock_guard lock(EEG_BUFFER->mutex);
  for (std::uint32_t seq : sequence_numbers) {
    EEG_BUFFER->records.push_back(EegRecord{AfePayload(afe_frame_filled(static_cast<std::int32_t>(seq))), seq, 1.0});
  }
}

// Takes element 0 of each row, which is the sequence number for EEG rows and the timestamp for IMU
// rows, so whole reads compare as short lists.
std::vector<float> sequence_column(const std::vector<std::vector<float>>& rows) {
  std::vector<float> column;
  for (const auto& row : rows) column.push_back(row.at(0));
  return column;
}

std::size_t eeg_buffered() {
  std::lock_guard lock(EEG_BUFFER->mutex);
  return EEG_BUFFER->records.size();
}

using EegBufferTest = DataStateTest;

TEST_F(EegBufferTest, ReadsFromTheOldestEndAndRemovesOnlyWithClean) {
  struct Case {
    std::size_t take;
    bool clean;
    std::vector<float> returned;
    std::size_t left;
  };
  // A take of 0 means all records and a take above the count also returns all; without clean
  // nothing is removed, with clean exactly the returned records go.
  const Case cases[] = {
      {0, false, {1, 2, 3, 4, 5}, 5},
      {10, false, {1, 2, 3, 4, 5}, 5},
      {2, false, {1, 2}, 5},
      {2, true, {1, 2}, 3},
      {0, true, {1, 2, 3, 4, 5}, 0},
  };
  for (const Case& c : cases) {
    empty_eeg_buffer();
    buffer_eeg_records({1, 2, 3, 4, 5});
    EXPECT_EQ(sequence_column(get_eeg_buffer(c.take, c.clean)), c.returned) << c.take << " " << c.clean;
    EXPECT_EQ(eeg_buffered(), c.left) << c.take << " " << c.clean;
  }
  // What a clean read leaves is what the next read returns.
  empty_eeg_buffer();
  buffer_eeg_records({1, 2, 3, 4, 5});
  (void)get_eeg_buffer(2, true);
  // The clean read of 2 removed records 1 and 2, so reading all returns 3, 4, 5 and empties the
  // buffer, leaving the next read empty.
  EXPECT_EQ(sequence_column(get_eeg_buffer(0, true)), (std::vector<float>{3, 4, 5}));
  EXPECT_TRUE(get_eeg_buffer(0, true).empty());
}

TEST_F(EegBufferTest, RowsDecodeWithTheReportedGainAndMalformedPayloadsKeepOnlyTheSequenceNumber) {
  {
    std::lock_guard lock(EEG_BUFFER->mutex);
    EEG_BUFFER->records.push_back(EegRecord{AfePayload(afe_frame_filled(1)), (1u << 24) + 1, 0});
    // Both 107 and 300 bytes are wrong lengths; their rows carry only the sequence number and each
    // logs one error.
    EEG_BUFFER->records.push_back(EegRecord{AfePayload(std::vector<std::uint8_t>(107)), 7, 0});
    EEG_BUFFER->records.push_back(EegRecord{AfePayload(std::vector<std::uint8_t>(300)), 8, 0});
  }
  auto rows = get_eeg_buffer(0, false);
  ASSERT_EQ(rows.size(), 3u);
  // A well-formed row is the sequence number followed by the 32 channel values.
  ASSERT_EQ(rows[0].size(), 33u);
  EXPECT_EQ(rows[0][0], 16777216.0f);  // 2^24 + 1 rounds to 2^24 as a float
  EXPECT_EQ(rows[0][1], 0.08940696716308594f);  // gain 0 before any report: scaled as gain 6
  EXPECT_EQ(rows[1], std::vector<float>{7.0f});
  EXPECT_EQ(rows[2], std::vector<float>{8.0f});
  EXPECT_EQ(logs().messages(Level::Error),
            (std::vector<std::string>{"Invalid EEG data length: 107, expected 108", "Invalid EEG data length: 300, expected 108"}));

  // The records were stored before this config change yet now decode at gain index 1's scale, so
  // decoding happens when the buffer is read, not when a record is stored.
  EEG_CONFIG->replace_if_changed({1, 1, 1}, [] {});
  EXPECT_EQ(get_eeg_buffer(1, false)[0][1], 0.5364418029785156f);
}

using ImuBufferTest = DataStateTest;

ImuRecord imu_record(std::uint32_t timestamp) { return ImuRecord{timestamp, Xyz{1, 2, 3}, std::nullopt, std::nullopt}; }

TEST_F(ImuBufferTest, ReadsFromTheNewestEndAlwaysRemovingWhatItReturns) {
  struct Case {
    std::size_t take;
    bool clean;
    std::vector<float> returned;
    std::size_t left;
  };
  // A take of 2 returns 4 and 5 and removes them, clean also drops the rest; a take of 0 returns
  // nothing but clean still empties; a take above the count returns and removes all five.
  const Case cases[] = {
      {2, false, {4, 5}, 3},
      {2, true, {4, 5}, 0},
      {0, false, {}, 5},
      {0, true, {}, 0},
      {9, false, {1, 2, 3, 4, 5}, 0},
  };
  for (const Case& c : cases) {
    empty_imu_buffer();
    // Each append returns nothing because the default IMU buffer length of 100 is far from
    // reached.
    for (std::uint32_t t = 1; t <= 5; ++t) ASSERT_FALSE(buffer_imu_record(imu_record(t)));
    EXPECT_EQ(sequence_column(get_imu_buffer(c.take, c.clean)), c.returned) << c.take << " " << c.clean;
    std::lock_guard lock(IMU_BUFFER->mutex);
    EXPECT_EQ(IMU_BUFFER->records.size(), c.left) << c.take << " " << c.clean;
  }
}

TEST_F(ImuBufferTest, RowsLeaveOutAbsentTriples) {
  const Xyz a{1, 2, 3}, g{4, 5, 6}, m{7, 8, 9};
  struct Case {
    ImuRecord record;
    std::vector<float> row;
  };
  // A row is the timestamp followed by each present triple in record order; an absent triple is
  // skipped with no placeholder.
  const Case cases[] = {
      {{10, a, g, m}, {10, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{10, a, std::nullopt, m}, {10, 1, 2, 3, 7, 8, 9}},
      {{10, std::nullopt, g, std::nullopt}, {10, 4, 5, 6}},
      {{10, std::nullopt, std::nullopt, std::nullopt}, {10}},
  };
  for (const Case& c : cases) EXPECT_EQ(imu_row(c.record), c.row);
}

TEST_F(ImuBufferTest, HandsOverEveryImuBufferLenRecordsOldestFirst) {
  // An IMU buffer length of 3 makes the third append hand the records over.
  ASSERT_TRUE(set_cfg(250, 3, 250).ok());
  EXPECT_FALSE(buffer_imu_record(imu_record(1)));
  EXPECT_FALSE(buffer_imu_record(imu_record(2)));
  // The returned rows are oldest first, and the hand-over leaves the buffer empty.
  auto rows = buffer_imu_record(imu_record(3));
  ASSERT_TRUE(rows);
  EXPECT_EQ(sequence_column(*rows), (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(get_imu_buffer(10, false).empty());
}

using BufferConfigTest = DataStateTest;

TEST_F(BufferConfigTest, StoresAllThreeAndLogsThem) {
  ASSERT_TRUE(set_cfg(500, 50, 125).ok());
  EXPECT_EQ(EEG_BUFFER_LEN.load(), 500u);
  EXPECT_EQ(IMU_BUFFER_LEN.load(), 50u);
  EXPECT_EQ(IMP_WIN_LEN.load(), 125u);
  EXPECT_EQ(logs().messages(Level::Info, "zento_sdk::zento::data"),
            std::vector<std::string>{"Setting buffer config: EEG=500, IMU=50, IMP=125"});
}

TEST_F(BufferConfigTest, RefusesZeroChangingNothing) {
  struct Case {
    std::size_t eeg, imu, imp;
    const char* message;
  };
  // Each case zeroes one length; the error names that argument.
  const Case cases[] = {
      {0, 50, 125, "argument 'eeg_buffer_len': must be at least 1"},
      {500, 0, 125, "argument 'imu_buffer_len': must be at least 1"},
      {500, 50, 0, "argument 'imp_win_len': must be at least 1"},
  };
  for (const Case& c : cases) {
    auto r = set_cfg(c.eeg, c.imu, c.imp);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.message);
    // The defaults 250, 100 and 250 survive even when the other two values are valid, so the check
    // runs before anything is stored.
    EXPECT_EQ(EEG_BUFFER_LEN.load(), 250u);
    EXPECT_EQ(IMU_BUFFER_LEN.load(), 100u);
    EXPECT_EQ(IMP_WIN_LEN.load(), 250u);
  }
  // A refused call logs nothing at any level.
  EXPECT_TRUE(logs().records().empty());
}

using MagCalibrationTest = DataStateTest;

TEST_F(MagCalibrationTest, NeedsFiftySamplesAndDiscardsThemEitherWay) {
  // Finishing clears the active flag and the sample store whether or not it yields an offset.
  MAG_CALIBRATION_ACTIVE.store(true);
  for (int i = 0; i < 49; ++i) MAG_CALIBRATION_SAMPLES->append({1, 2, 3});
  // 49 samples are one short of the minimum of 50.
  EXPECT_FALSE(finish_mag_calibration());
  EXPECT_FALSE(MAG_CALIBRATION_ACTIVE.load());
  EXPECT_EQ(MAG_CALIBRATION_SAMPLES->size(), 0u);
  EXPECT_TRUE(logs().contains(Level::Warn, "IMU mag calibration: only 49 samples (need ≥ 50), aborting"));

  for (int i = 0; i < 50; ++i) MAG_CALIBRATION_SAMPLES->append({1, -2.5f, 3});
  auto offset = finish_mag_calibration();
  ASSERT_TRUE(offset);
  // With every sample equal, the middle of each axis range is the sample itself.
  EXPECT_EQ(offset->x, 1);
  EXPECT_EQ(offset->y, -2.5f);
  EXPECT_EQ(offset->z, 3);
  EXPECT_TRUE(logs().contains(Level::Info, "IMU mag calibration: hard-iron offset [1.0, -2.5, 3.0] computed from 50 samples"));
}

TEST_F(MagCalibrationTest, OffsetIsTheMiddleOfEachAxisRangeAndNanNeverBecomesABound) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN comes first, where it would seed the bounds; leaving it out still leaves exactly 50
  // samples.
  MAG_CALIBRATION_SAMPLES->append({nan, nan, nan});
  MAG_CALIBRATION_SAMPLES->append({-10, 0, 100});
  MAG_CALIBRATION_SAMPLES->append({30, 4, 100});
  for (int i = 0; i < 48; ++i) MAG_CALIBRATION_SAMPLES->append({0, 1, 100});
  auto offset = finish_mag_calibration();
  ASSERT_TRUE(offset);
  // x spans -10 to 30, so (-10 + 30) / 2 = 10; y spans 0 to 4, giving 2; z is 100 throughout.
  EXPECT_EQ(offset->x, 10);
  EXPECT_EQ(offset->y, 2);
  EXPECT_EQ(offset->z, 100);
}

// Which readings count: a sample with any NaN or infinite axis is left out, so that the device is
// never sent a NaN or infinite correction, and it does not count towards the minimum.
struct NonFiniteCase {
  std::string name;
  Xyz bad;
};

// Makes gtest print the case name rather than raw bytes in failure messages and test names.
void PrintTo(const NonFiniteCase& c, std::ostream* out) { *out << c.name; }

class NonFiniteSamples : public DataStateTest, public ::testing::WithParamInterface<NonFiniteCase> {};

TEST_P(NonFiniteSamples, DoNotCountTowardsEitherCalibration) {
  const Xyz bad = GetParam().bad;
  // Mag: 49 finite samples and a bad one are too few.
  for (int i = 0; i < 49; ++i) MAG_CALIBRATION_SAMPLES->append({1, 2, 3});
  MAG_CALIBRATION_SAMPLES->append(bad);
  EXPECT_FALSE(finish_mag_calibration());
  EXPECT_TRUE(logs().contains(Level::Warn, "IMU mag calibration: only 49 samples (need ≥ 50), aborting"));

  // Gyro: of 60 samples the newest 50 are left out; a bad one among the oldest ten leaves nine.
  GYRO_CALIBRATION_SAMPLES->append(bad);
  for (int i = 0; i < 59; ++i) GYRO_CALIBRATION_SAMPLES->append({1, 2, 3});
  // Ten samples are older than the newest 50; with the bad one among them only nine count.
  EXPECT_FALSE(finish_gyro_calibration());
  EXPECT_TRUE(logs().contains(Level::Warn, "IMU gyro calibration: only 9 samples (need ≥ 10), aborting"));

  // With enough finite samples the bad ones are skipped and the offsets stay finite.
  for (int i = 0; i < 50; ++i) MAG_CALIBRATION_SAMPLES->append({i % 2 ? 1.f : 3.f, 2, 3});
  MAG_CALIBRATION_SAMPLES->append(bad);
  auto mag = finish_mag_calibration();
  ASSERT_TRUE(mag);
  EXPECT_EQ(mag->x, 2);
  // The newest 50 samples (all 100) are excluded; of the older eleven the bad one is dropped,
  // leaving ten samples averaging 4, 5, 6.
  for (int i = 0; i < 10; ++i) GYRO_CALIBRATION_SAMPLES->append({4, 5, 6});
  GYRO_CALIBRATION_SAMPLES->append(bad);
  for (int i = 0; i < 50; ++i) GYRO_CALIBRATION_SAMPLES->append({100, 100, 100});
  auto gyro = finish_gyro_calibration();
  ASSERT_TRUE(gyro);
  EXPECT_EQ(gyro->x, 4);
  EXPECT_EQ(gyro->z, 6);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Readings, NonFiniteSamples,
                         ::testing::Values(NonFiniteCase{"NanX", {kNan, 0, 0}}, NonFiniteCase{"NanZ", {0, 0, kNan}},
                                           NonFiniteCase{"PlusInfY", {0, kInf, 0}},
                                           NonFiniteCase{"MinusInfX", {-kInf, 0, 0}}),
                         [](const auto& info) { return info.param.name; });

using GyroCalibrationTest = DataStateTest;

struct GyroCase {
  int collected;          // samples collected, x of sample i (from 1) being i
  std::optional<float> x;  // the offset's x, or none
  std::string record;     // the log record
};

TEST_F(GyroCalibrationTest, MeanOfAllButTheNewestFiftyNeedsTenOfThem) {
  // For 60 samples the oldest ten have x of 1 to 10, mean 5.5; for 70 the oldest twenty have x of
  // 1 to 20, mean 10.5; y and z are constant.
  const GyroCase cases[] = {
      {0, std::nullopt, "IMU gyro calibration: only 0 samples (need ≥ 10), aborting"},
      {59, std::nullopt, "IMU gyro calibration: only 9 samples (need ≥ 10), aborting"},
      {60, 5.5f, "IMU gyro calibration: offset [5.5, -1.0, 0.25] computed from 10 samples"},
      {70, 10.5f, "IMU gyro calibration: offset [10.5, -1.0, 0.25] computed from 20 samples"},
  };
  for (const GyroCase& c : cases) {
    SCOPED_TRACE(c.collected);
    logs().clear();
    // Set before each case so the check below shows finish clearing it.
    GYRO_CALIBRATION_ACTIVE.store(true);
    for (int i = 1; i <= c.collected; ++i) GYRO_CALIBRATION_SAMPLES->append({float(i), -1, 0.25f});
    auto offset = finish_gyro_calibration();
    EXPECT_FALSE(GYRO_CALIBRATION_ACTIVE.load());
    EXPECT_EQ(GYRO_CALIBRATION_SAMPLES->size(), 0u);
    EXPECT_EQ(offset.has_value(), c.x.has_value());
    if (offset && c.x) EXPECT_EQ(offset->x, *c.x);
    EXPECT_TRUE(logs().contains(c.x ? Level::Info : Level::Warn, c.record));
  }
}

TEST_F(GyroCalibrationTest, SumsInDoubleAndRoundsTheMeanOnce) {
  // 0.1f widened is slightly above 0.1; a float running sum would drift away from the double mean.
  for (int i = 0; i < 1'000'050; ++i) GYRO_CALIBRATION_SAMPLES->append({0.1f, -0.1f, 1});
  auto offset = finish_gyro_calibration();
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->x, 0.1f);
  EXPECT_EQ(offset->y, -0.1f);
}

TEST_F(MagCalibrationTest, RoutingCollectsOnlyActiveCalibrationsPresentReadings) {
  // With neither calibration active this record is dropped; the next adds one gyro sample, the
  // third has no gyro reading while mag is inactive, and the last adds only a mag sample.
  collect_calibration_samples({1, std::nullopt, Xyz{1, 1, 1}, Xyz{2, 2, 2}});
  GYRO_CALIBRATION_ACTIVE.store(true);
  collect_calibration_samples({2, std::nullopt, Xyz{1, 1, 1}, Xyz{2, 2, 2}});
  collect_calibration_samples({3, std::nullopt, std::nullopt, Xyz{2, 2, 2}});
  MAG_CALIBRATION_ACTIVE.store(true);
  collect_calibration_samples({4, std::nullopt, std::nullopt, Xyz{2, 2, 2}});
  EXPECT_EQ(GYRO_CALIBRATION_SAMPLES->size(), 1u);
  EXPECT_EQ(MAG_CALIBRATION_SAMPLES->size(), 1u);
}

}  // namespace
}  // namespace zento::data
