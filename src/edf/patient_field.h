// The patient identification of an EDF+ header: five subfields separated by single spaces in 80
// bytes (code, sex, birthdate, name, additional). Readers check its form, so the caller's texts go
// in only where they are valid.
#pragma once

#include <string>
#include <string_view>

namespace zento::edf {

// The caller's subfields of the patient identification; the fifth ("additional") is "X".
struct EdfPatient {
  std::string code;
  std::string sex;
  std::string birthdate;
  std::string name;
};

inline constexpr std::size_t kPatientFieldBytes = 80;

// The field for `patient`: each subfield made one word (patient_subfield), the sex and the
// birthdate in upper case, a sex other than "M", "F" or "X" and a birthdate that is not "X" or a
// real date written dd-MMM-yyyy replaced by "X", and the code and the name shortened so that all
// five subfields fit. Logs one Warn for each subfield it changes beyond making it one word in
// upper case.
std::string patient_field(const EdfPatient& patient);

// Whether `text` is a real date written dd-MMM-yyyy with an upper case month: 02-AUG-1951.
bool is_edf_date(std::string_view text);

}  // namespace zento::edf
