#include "edf/edf_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zento::edf {
namespace {

// Writes `size` bytes at `offset` (or at the file position when negative), retrying writes
// interrupted by a signal; a write that accepts nothing fails with "failed to write whole buffer".
// `written` counts the bytes the file took, also on failure.
Result<void, EdfError> write_all(int fd, const std::uint8_t* bytes, std::size_t size, off_t offset,
                                 std::size_t* written) {
  for (*written = 0; *written < size;) {
    const std::size_t left = size - *written;
    const ssize_t n = offset < 0 ? ::write(fd, bytes + *written, left)
                                 : ::pwrite(fd, bytes + *written, left, offset + static_cast<off_t>(*written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{io_error(errno)};
    }
    if (n == 0) return Err{EdfError{EdfError::Kind::Io, "failed to write whole buffer"}};
    *written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<EdfOutput, EdfError> EdfOutput::create(const std::string& path, Create mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Create::Exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    const int error = errno;
    return Err{EdfError{EdfError::Kind::FileNotFound, path + ": " + os_error_text(error), error}};
  }
  return EdfOutput(fd);
}

EdfOutput::EdfOutput(EdfOutput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), used_(std::exchange(other.used_, 0)), buffer_(other.buffer_) {}

EdfOutput::~EdfOutput() {
  if (fd_ >= 0) (void)close();
}

Result<void, EdfError> EdfOutput::write(std::string_view bytes) {
  while (!bytes.empty()) {
    auto free = space();
    if (!free) return Err{std::move(free).error()};
    const std::size_t n = std::min(free->size(), bytes.size());
    std::memcpy(free->data(), bytes.data(), n);
    commit(n);
    bytes.remove_prefix(n);
  }
  return {};
}

Result<std::span<std::uint8_t>, EdfError> EdfOutput::space() {
  if (used_ == buffer_.size()) {
    if (auto flushed = flush(); !flushed) return Err{std::move(flushed).error()};
  }
  return std::span(buffer_).subspan(used_);
}

Result<void, EdfError> EdfOutput::flush() {
  std::size_t written = 0;
  Result<void, EdfError> result = write_all(fd_, buffer_.data(), used_, -1, &written);
  // Bytes the file did not take stay buffered, in order, for the next flush.
  std::memmove(buffer_.data(), buffer_.data() + written, used_ - written);
  used_ -= written;
  return result;
}

Result<void, EdfError> EdfOutput::write_at(std::uint64_t offset, std::string_view bytes) {
  std::size_t written = 0;
  return write_all(fd_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                   static_cast<off_t>(offset), &written);
}

Result<void, EdfError> EdfOutput::close() {
  Result<void, EdfError> flushed = flush();
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && flushed) return Err{io_error(errno)};
  return flushed;
}

}  // namespace zento::edf
