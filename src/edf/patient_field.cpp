/*
 * Builds the EDF+ patient identification field from code, sex, birthdate and name, followed by a
 * closing "X", all separated by single spaces. Every subfield goes through patient_subfield first.
 * Sex and birthdate are then upper-cased, and each is written as "X" with a warning when it is not
 * valid. Code and name are cut when together they overrun the field. is_edf_date checks the
 * dd-MMM-yyyy form and the day against its month and year.
 */
#include "edf/patient_field.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "edf/edf_text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace zento::edf {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Only called on text that all_digits accepted, of two or four digits, so from_chars cannot
// overflow an int here.
int number(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// `text` with its ASCII letters in upper case.
std::string upper_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// month is 1 to 12, taken from its place in kMonths; the Gregorian leap rule makes 1900 a common
// year and 2000 a leap year.
int days_in_month(int month, int year) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

bool is_edf_date(std::string_view text) {
  // The month must match kMonths exactly, so only upper case passes; patient_field upper-cases
  // before calling. "31-APR-2020" fails because April has 30 days, and "29-FEB-2024" passes.
  if (text.size() != 11 || text[2] != '-' || text[6] != '-') return false;
  const std::string_view day = text.substr(0, 2), month = text.substr(3, 3), year = text.substr(7, 4);
  if (!all_digits(day) || !all_digits(year)) return false;
  const auto found = std::ranges::find(kMonths, month);
  if (found == kMonths.end()) return false;
  const int month_number = static_cast<int>(found - kMonths.begin()) + 1;
  const int day_number = number(day);
  return day_number >= 1 && day_number <= days_in_month(month_number, number(year));
}

std::string patient_field(const EdfPatient& patient) {
  std::string code = patient_subfield(patient.code);
  // Letter case is no fault: "f" and "01-jan-1990" are written "F" and "01-JAN-1990".
  const std::string given_sex = patient_subfield(patient.sex);
  const std::string given_birthdate = patient_subfield(patient.birthdate);
  std::string sex = upper_case(given_sex);
  std::string birthdate = upper_case(given_birthdate);
  std::string name = patient_subfield(patient.name);
  if (sex != "M" && sex != "F" && sex != "X") {
    ZLOG_WARN(log::targets::kEdfWriter, "EDF patient sex \"{}\" is not \"M\", \"F\" or \"X\": written as \"X\"",
              given_sex);
    sex = "X";
  }
  if (birthdate != "X" && !is_edf_date(birthdate)) {
    ZLOG_WARN(log::targets::kEdfWriter,
              "EDF patient birthdate \"{}\" is not a date of the form dd-MMM-yyyy (such as 02-AUG-1951): written as "
              "\"X\"",
              given_birthdate);
    birthdate = "X";
  }
  // Room for the code and the name beside the other three subfields and the four spaces.
  const std::size_t room = kPatientFieldBytes - (sex.size() + birthdate.size() + 1 + 4);
  if (code.size() + name.size() > room) {
    // Each keeps what it needs when that is at most half the room; the longer gives way.
    const std::size_t half = room / 2;
    // With room 63 (half 31), code 40 and name 40 become 31 and 32; code 10 and name 70 keep code
    // whole and cut name to 53; code 70 and name 10 cut code to 53.
    const std::size_t code_bytes = code.size() <= half ? code.size() : std::max(half, room - std::min(name.size(), room));
    code.resize(std::min(code.size(), code_bytes));
    name.resize(std::min(name.size(), room - code.size()));
    ZLOG_WARN(log::targets::kEdfWriter,
              "EDF patient code and name do not fit the 80-byte patient field: written as \"{}\" and \"{}\"", code,
              name);
  }
  return code + ' ' + sex + ' ' + birthdate + ' ' + name + " X";
}

}  // namespace zento::edf
