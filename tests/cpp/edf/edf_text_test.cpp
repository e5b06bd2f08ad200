// The header and TAL texts: numbers, times, patient subfields and annotation descriptions.
#include "edf/edf_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zento::edf {
namespace {

// Output is always plain decimal: 1e-7 keeps its leading zeros, 1e9 writes all ten digits, and
// integral values drop the point.
TEST(EdfText, NumbersAreShortestWithoutExponentOrTrailingPoint) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{5000.0, "5000"},   {-5000.0, "-5000"}, {1.0, "1"},      {-1.0, "-1"},
                        {0.16, "0.16"},     {-0.25, "-0.25"},   {1e-7, "0.0000001"}, {1e9, "1000000000"},
                        {32767.5, "32767.5"}};
  for (const Case& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;
}

// Units are 10⁻⁷ s. The integer part is units / 10⁷ and up to seven fraction digits follow with
// trailing zeros trimmed, so 55,000,000 gives "5.5" and 3 gives "0.0000003". INT64_MAX must not
// overflow.
TEST(EdfText, SecondsDropTrailingZerosAndPoint) {
  struct Case {
    std::int64_t units;
    const char* text;
  };
  const Case cases[] = {{0, "0"},
                        {55'000'000, "5.5"},
                        {30'000'000, "3"},
                        {102'000'000, "10.2"},
                        {12'345'679, "1.2345679"},
                        {3, "0.0000003"},
                        {std::numeric_limits<std::int64_t>::max(), "922337203685.4775807"}};
  for (const Case& c : cases) EXPECT_EQ(seconds_text(c.units), c.text) << c.units;
}

// Spaces, control bytes (tab, 0x7f) and each non-ASCII character become "_", counted per UTF-8
// character. An empty field becomes "X".
TEST(EdfText, PatientSubfieldsHoldNoSeparatorAndOnlyAscii) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"P001", "P001"},
                        {"Test Patient", "Test_Patient"},
                        {"", "X"},
                        {"Zo\xc3\xab", "Zo_"},           // one "_" per character, not per byte
                        {"\xe6\x82\xa3\xe8\x80\x85", "__"},  // two three-byte characters
                        {"a\tb\x7f", "a_b_"},
                        {"01-JAN-1990", "01-JAN-1990"}};
  for (const Case& c : cases) EXPECT_EQ(patient_subfield(c.in), c.out) << c.in;
}

// Descriptions are capped at 40 bytes. The TAL separators 0x14 and 0x15, NUL and newline become
// "_", and a character that would straddle the cap is dropped whole, while 38 bytes plus a
// two-byte character exactly fill 40.
TEST(EdfText, DescriptionsLoseControlBytesAndAreCutAtACharacterBoundary) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"stimulus_onset", "stimulus_onset"},
      {std::string("a\x14" "b\x15" "c") + '\0' + "d\n", "a_b_c_d_"},
      {std::string(100, 'x'), std::string(40, 'x')},
      // 39 ASCII bytes and a two-byte character: the character does not fit and is left out whole.
      {std::string(39, 'x') + "\xc3\xab" + "y", std::string(39, 'x')},
      {std::string(38, 'x') + "\xc3\xab" + "y", std::string(38, 'x') + "\xc3\xab"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 is kept
  };
  for (const Case& c : cases) EXPECT_EQ(tal_description(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zento::edf
