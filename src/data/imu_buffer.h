// The buffer of IMU samples: filled by routing, which hands every IMU_BUFFER_LEN records to the
// IMU callback as rows; read and emptied by the Python functions.
#pragma once

#include "core/lazy.h"
#include "core/mutex.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace zento::data {

struct Xyz {
  float x = 0;
  float y = 0;
  float z = 0;
};

// One buffered IMU sample: what its rows are made of.
struct ImuRecord {
  std::uint32_t timestamp = 0;
  std::optional<Xyz> accel;
  std::optional<Xyz> gyro;
  std::optional<Xyz> mag;
};

using ImuRow = std::vector<float>;

// The timestamp as a float, then x, y, z of accel, gyro and mag, each only when present: 1, 4, 7
// or 10 values.
ImuRow imu_row(const ImuRecord& record);

struct ImuBuffer {
  core::Mutex mutex{"IMU buffer"};
  std::deque<ImuRecord> records;  // oldest first
};

extern const core::Lazy<ImuBuffer> IMU_BUFFER;

// Appends `record`; once IMU_BUFFER_LEN records are buffered, removes the oldest IMU_BUFFER_LEN
// and returns their rows.
std::optional<std::vector<ImuRow>> buffer_imu_record(const ImuRecord& record);

// Removes and returns the rows of the newest `take` records (oldest of them first); with `clean`
// the older records are discarded too.
std::vector<ImuRow> get_imu_buffer(std::size_t take, bool clean);

void empty_imu_buffer();

}  // namespace zento::data
