/*
 * Keeps one open descriptor and a reusable byte buffer: append and extend grow the unit in memory,
 * and end_unit writes it at size_, advancing size_ only once the whole unit is in and cutting the
 * file back on failure. truncate, write_at and check_at act on the file directly, and close leaves
 * the descriptor at -1 so the destructor closes nothing.
 */
#include "edf/edf_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zento::edf {
namespace {

// Writes `size` bytes at `offset`, retrying writes interrupted by a signal and short writes; a
// write that accepts nothing fails with "failed to write whole buffer".
Result<void, EdfError> write_all(int fd, const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
  for (std::size_t written = 0; written < size;) {
    // Every write names its own offset, from size_ or the caller, so the descriptor's file
    // position never matters.
    const ssize_t n = ::pwrite(fd, bytes + written, size - written, static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{io_error(errno)};
    }
    if (n == 0) return Err{EdfError{EdfError::Kind::Io, "failed to write whole buffer"}};
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<EdfOutput, EdfError> EdfOutput::create(const std::string& path, Create mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Create::Exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    // errno is kept before the text is built, since building it may change errno.
    const int error = errno;
    return Err{EdfError{EdfError::Kind::FileNotFound, path + ": " + os_error_text(error), error}};
  }
  return EdfOutput(fd);
}

EdfOutput::EdfOutput(EdfOutput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      unit_(std::move(other.unit_)),
      used_(std::exchange(other.used_, 0)) {}

EdfOutput::~EdfOutput() {
  if (fd_ >= 0) ::close(fd_);
}

void EdfOutput::append(std::string_view bytes) {
  const std::span<std::uint8_t> out = extend(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
}

std::span<std::uint8_t> EdfOutput::extend(std::size_t bytes) {
  // The buffer only grows, so a span handed out earlier is valid only until a later extend
  // reallocates it.
  if (unit_.size() < used_ + bytes) unit_.resize(used_ + bytes);
  const std::span<std::uint8_t> out(unit_.data() + used_, bytes);
  used_ += bytes;
  return out;
}

Result<void, EdfError> EdfOutput::end_unit() {
  // used_ is reset before the write, so a failed unit is dropped from memory too and the next unit
  // starts empty.
  const std::size_t bytes = std::exchange(used_, 0);
  Result<void, EdfError> written = write_all(fd_, unit_.data(), bytes, size_);
  if (written) {
    size_ += bytes;
  } else {
    // What the file took of the unit goes; should the cut fail, the next unit overwrites it and
    // finalisation cuts the file again.
    (void)::ftruncate(fd_, static_cast<off_t>(size_));
  }
  return written;
}

Result<void, EdfError> EdfOutput::truncate(std::uint64_t size) {
  // Clamped to size_: the file is never lengthened, e.g. truncate(10000) with size_ 4096 cuts to
  // 4096.
  size = std::min(size, size_);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Err{io_error(errno)};
  size_ = size;
  return {};
}

Result<void, EdfError> EdfOutput::write_at(std::uint64_t offset, std::string_view bytes) {
  return write_all(fd_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), offset);
}

Result<void, EdfError> EdfOutput::check_at(const std::string& path) const {
  struct stat open_file{}, named{};
  if (::fstat(fd_, &open_file) != 0) return Err{io_error(errno)};
  if (::stat(path.c_str(), &named) != 0) {
    const int error = errno;
    return Err{EdfError{EdfError::Kind::FileNotFound, path + ": " + os_error_text(error), error}};
  }
  if (open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino) {
    return Err{EdfError{EdfError::Kind::FileNotFound, path + ": another file has taken its place"}};
  }
  return {};
}

Result<void, EdfError> EdfOutput::close() {
  // fd_ becomes -1 even when close fails, so the destructor never closes it a second time.
  used_ = 0;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Err{io_error(errno)};
  return {};
}

}  // namespace zento::edf
