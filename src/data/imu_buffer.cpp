/*
 * Keeps IMU records in one mutex-guarded deque and turns them into float rows only after the lock
 * is let go: buffer_imu_record hands out the oldest IMU_BUFFER_LEN records once that many are
 * buffered, get_imu_buffer cuts the newest ones off the end, and empty_imu_buffer drops them all.
 */
#include "data/imu_buffer.h"

#include "data/buffer_config.h"

#include <algorithm>

namespace zento::data {

const core::Lazy<ImuBuffer> IMU_BUFFER([] { return new ImuBuffer(); });

ImuRow imu_row(const ImuRecord& record) {
  ImuRow row;
  row.reserve(10);
  // The uint32 timestamp becomes a float, which holds integers exactly only up to 2^24, so larger
  // timestamps come out rounded.
  row.push_back(static_cast<float>(record.timestamp));
  for (const std::optional<Xyz>* triple : {&record.accel, &record.gyro, &record.mag}) {
    if (*triple) row.insert(row.end(), {(*triple)->x, (*triple)->y, (*triple)->z});
  }
  return row;
}

namespace {

std::vector<ImuRow> rows_of(const std::vector<ImuRecord>& records) {
  std::vector<ImuRow> rows;
  rows.reserve(records.size());
  for (const ImuRecord& record : records) rows.push_back(imu_row(record));
  return rows;
}

}  // namespace

std::optional<std::vector<ImuRow>> buffer_imu_record(const ImuRecord& record) {
  std::vector<ImuRecord> taken;
  {
    ImuBuffer& buffer = *IMU_BUFFER;
    std::lock_guard lock(buffer.mutex);
    buffer.records.push_back(record);
    const std::size_t n = IMU_BUFFER_LEN.load();
    // IMU_BUFFER_LEN is read once per call; at 0 this check never holds and every call returns an
    // empty list of rows instead of nullopt.
    if (buffer.records.size() < n) return std::nullopt;
    const auto end = buffer.records.begin() + static_cast<std::ptrdiff_t>(n);
    taken.assign(buffer.records.begin(), end);
    buffer.records.erase(buffer.records.begin(), end);
  }
  return rows_of(taken);
}

std::vector<ImuRow> get_imu_buffer(std::size_t take, bool clean) {
  std::vector<ImuRecord> taken;
  {
    ImuBuffer& buffer = *IMU_BUFFER;
    std::lock_guard lock(buffer.mutex);
    const std::size_t n = std::min(take, buffer.records.size());
    // Example: with 5 records and take 3, the records at positions 2 to 4 are taken, oldest of
    // them first; a take larger than the buffer takes all of it.
    const auto begin = buffer.records.end() - static_cast<std::ptrdiff_t>(n);
    taken.assign(begin, buffer.records.end());
    buffer.records.erase(begin, buffer.records.end());
    if (clean) buffer.records.clear();
  }
  return rows_of(taken);
}

void empty_imu_buffer() {
  std::lock_guard lock(IMU_BUFFER->mutex);
  IMU_BUFFER->records.clear();
}

}  // namespace zento::data
