// The EDF+ writer's file: every byte goes through one 8,192-byte buffer; the only write that
// bypasses it is the final rewrite of a header field in place.
#pragma once

#include "core/result.h"
#include "edf/edf_error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zento::edf {

class EdfOutput {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  enum class Create {
    Truncate,   // an existing file is emptied
    Exclusive,  // an existing file is an error (errno EEXIST), left untouched
  };

  // Creates `path` with permission bits 0o666 before the process mask. Failure: FileNotFound
  // "{path}: {os error}".
  static Result<EdfOutput, EdfError> create(const std::string& path, Create mode);

  EdfOutput(EdfOutput&& other) noexcept;
  EdfOutput& operator=(EdfOutput&&) = delete;
  EdfOutput(const EdfOutput&) = delete;
  // Flushes what is buffered and closes the file; errors are lost (close() reports them).
  ~EdfOutput();

  Result<void, EdfError> write(std::string_view bytes);
  // The unused part of the buffer, flushed first when it is full; fill a prefix and commit it.
  Result<std::span<std::uint8_t>, EdfError> space();
  void commit(std::size_t bytes) { used_ += bytes; }

  Result<void, EdfError> flush();
  // Writes `bytes` at `offset` of the file, past the buffer (flush first).
  Result<void, EdfError> write_at(std::uint64_t offset, std::string_view bytes);
  // Flushes and closes; the file is closed whatever the outcome.
  Result<void, EdfError> close();

 private:
  explicit EdfOutput(int fd) : fd_(fd) {}

  int fd_;
  std::size_t used_ = 0;
  std::array<std::uint8_t, kBufferSize> buffer_;
};

}  // namespace zento::edf
