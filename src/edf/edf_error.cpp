/*
 * Builds the display texts of EdfError kinds and makes Io errors from an errno value, pairing the
 * operating system's description with the number.
 */
#include "edf/edf_error.h"

#include <fmt/format.h>

#include <cstring>

namespace zento::edf {

std::string EdfError::to_string() const {
  switch (kind) {
    case Kind::FileNotFound: return "File not found: " + detail;
    case Kind::Io: return "IO error: " + detail;
    case Kind::InvalidFormat: return "Invalid file format: " + detail;
    case Kind::PhysicalMinEqualsMax: return "Physical min equals physical max";
    case Kind::DigitalMinEqualsMax: return "Digital min equals digital max";
  }
  // Reached only for a kind outside the enumerators, which then shows as an empty text.
  return {};
}

std::string os_error_text(int errno_value) {
  char buffer[256];
  // GNU strerror_r: the text may be a static string rather than `buffer`.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, errno_value);
}

EdfError io_error(int errno_value) { return {EdfError::Kind::Io, os_error_text(errno_value), errno_value}; }

}  // namespace zento::edf
