/*
 * Formats numbers, times and free text for EDF+ fields, replacing the bytes that the format
 * reserves.
 */
#include "edf/edf_text.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

namespace zento::edf {
namespace {

constexpr std::int64_t kUnitsPerSecond = 10'000'000;
constexpr std::size_t kDescriptionBytes = 40;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string number_text(double value) {
  // Fixed notation without a precision is the shortest round trip (at most 308 digits + sign).
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buffer, end);
}

std::string seconds_text(std::int64_t units) {
  // Whole seconds, then the remainder padded to seven digits: 125000000 units give 12.5000000,
  // trimmed to 12.5, and 30000000 give 3.0000000, trimmed to 3.
  std::string text = fmt::format("{}.{:07}", units / kUnitsPerSecond, units % kUnitsPerSecond);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string patient_subfield(std::string_view text) {
  if (text.empty()) return "X";
  std::string out;
  for (const unsigned char c : text) {
    if (is_utf8_continuation(c)) continue;  // one "_" per character, written for its first byte
    // Every byte from 0x80 that reaches this line is the first byte of a character, since
    // continuation bytes were skipped above.
    out.push_back(c >= 0x80 || c == ' ' || is_control(c) ? '_' : static_cast<char>(c));
  }
  return out;
}

std::string tal_description(std::string_view text) {
  std::size_t end = std::min(text.size(), kDescriptionBytes);
  if (end < text.size()) {
    while (end > 0 && is_utf8_continuation(static_cast<unsigned char>(text[end]))) --end;
  }
  std::string out(text.substr(0, end));
  for (char& c : out) {
    if (is_control(static_cast<unsigned char>(c))) c = '_';
  }
  return out;
}

}  // namespace zento::edf
