// The texts the EDF+ writer puts into header fields and annotation lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zento::edf {

// The shortest decimal text that reads back as `value`, never in exponent form, without a
// fractional part when the value is whole: 5000.0 is "5000", -0.25 is "-0.25".
std::string number_text(double value);

// A non-negative time in units of 100 ns as seconds, trailing zeros and point removed: 12.5, 3.
std::string seconds_text(std::int64_t units);

// One subfield of the patient identification: EDF+ separates subfields by spaces, so a space,
// a control byte and every character outside ASCII becomes "_", and an empty subfield is "X".
std::string patient_subfield(std::string_view text);

// An annotation's description as it goes into a TAL: control bytes (0x00, 0x14 and 0x15 would
// end or split the TAL) become "_", and it is cut to at most 40 bytes without splitting a UTF-8
// character.
std::string tal_description(std::string_view text);

}  // namespace zento::edf
