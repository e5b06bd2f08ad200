// An I/O failure of a device link: its kind (an error code) and its text.
#pragma once

#include <string>
#include <system_error>

namespace zento::link {

struct IoError {
  std::error_code code;
  std::string message;

  static IoError from(std::error_code ec) { return {ec, ec.message()}; }
};

}  // namespace zento::link
