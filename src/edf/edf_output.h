// The EDF+ writer's file, built of whole units: the header, then one data record after another.
// A unit is assembled in memory and written with one write, so that the file ends where a unit
// ends: a unit that fails part-way is taken back (the file cut to the end of the last whole unit),
// and a process that dies leaves at most the unit it was writing half done. The other writes are
// rewrites of header fields in place.
#pragma once

#include "core/result.h"
#include "edf/edf_error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zento::edf {

class EdfOutput {
 public:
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
  // Closes the file; a unit not ended is not written.
  ~EdfOutput();

  // Adds bytes to the unit being built.
  void append(std::string_view bytes);
  // `bytes` more bytes of the unit being built, for the caller to fill.
  std::span<std::uint8_t> extend(std::size_t bytes);
  // Writes the unit after the last whole one. On failure nothing of it stays in the file.
  Result<void, EdfError> end_unit();
  // Where the last whole unit ends.
  std::uint64_t size() const { return size_; }
  // Cuts the file to `size` bytes, at most its whole units.
  Result<void, EdfError> truncate(std::uint64_t size);

  // Writes `bytes` at `offset` of the file, within its whole units.
  Result<void, EdfError> write_at(std::uint64_t offset, std::string_view bytes);
  // Whether the file is still the one at `path`: not removed, moved or replaced. Error:
  // FileNotFound "{path}: {why}".
  Result<void, EdfError> check_at(const std::string& path) const;
  Result<void, EdfError> close();

 private:
  explicit EdfOutput(int fd) : fd_(fd) {}

  int fd_;
  std::uint64_t size_ = 0;            // the end of the last whole unit, where the next one goes
  std::vector<std::uint8_t> unit_;    // keeps its size from unit to unit: no allocation per record
  std::size_t used_ = 0;              // bytes of unit_ that belong to the unit being built
};

}  // namespace zento::edf
