// The errors of the EDF+ writer, with the display texts that reach Python unchanged.
#pragma once

#include <string>

namespace zento::edf {

struct EdfError {
  enum class Kind {
    FileNotFound,          // the file could not be created: "{path}: {os error}"
    Io,                    // a write, seek or flush failed: the operating system's text
    InvalidFormat,         // the caller's data or header does not fit the format
    PhysicalMinEqualsMax,  // a signal's physical range is empty
    DigitalMinEqualsMax,   // a signal's digital range is empty
  };
  Kind kind;
  std::string detail;  // empty for the two range cases
  int os_error = 0;    // errno of FileNotFound and Io, 0 when none

  // "File not found: ...", "IO error: ...", "Invalid file format: ...", ...
  std::string to_string() const;
};

// The operating system's description of `errno_value` and its number: "Permission denied (os error 13)".
std::string os_error_text(int errno_value);

EdfError io_error(int errno_value);

}  // namespace zento::edf
