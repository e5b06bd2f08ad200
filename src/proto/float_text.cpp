/*
 * Reformats the shortest scientific output of std::to_chars. It splits that output into a digit
 * string and a decimal exponent, then places the point according to the exponent's range.
 */
#include "proto/float_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zento::proto {

void append_float(std::string& out, float value) {
  if (std::signbit(value)) out += '-';
  // Shortest round-trip digits as "d.ddde+XX".
  char buf[32];
  char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific).ptr;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  std::size_t e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // Skips the 'e' and any '+', since from_chars rejects a leading plus; "e+05" and "e-07" both
  // parse.
  std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

  if (exponent >= 0 && exponent <= 12) {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;  // digits before the point
    // E.g. 1.5e+02 gives digits "15" and whole 3, padded to "150.0"; 1.2345e+01 gives "12.345".
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  } else if (exponent < 0 && exponent >= -6) {
    out += "0.";
    // E.g. 2.5e-03 puts two zeros after "0.", giving "0.0025".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    // E.g. 1e-07 becomes "1e-7": std::to_string drops the exponent's leading zero.
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
  }
}

}  // namespace zento::proto
