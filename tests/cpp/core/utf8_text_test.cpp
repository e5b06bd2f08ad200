#include "core/utf8_text.h"

#include <gtest/gtest.h>

namespace zento::core {
namespace {

struct Utf8Case {
  std::string in;
  std::string out;
};

class Utf8Lossy : public ::testing::TestWithParam<Utf8Case> {};

// Expected texts as Python's bytes.decode("utf-8", "replace") gives them.
TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSequence) { EXPECT_EQ(utf8_lossy(GetParam().in), GetParam().out); }

const std::string kR = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Lossy,
    ::testing::Values(Utf8Case{"A123", "A123"}, Utf8Case{"Z\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "Z\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Utf8Case{"a\xFFz", "a" + kR + "z"}, Utf8Case{"\xC0\x80", kR + kR}, Utf8Case{"\xC0\xAF", kR + kR},
                      Utf8Case{"\xED\xA0\x80", kR + kR + kR}, Utf8Case{"\xF4\x90\x80\x80", kR + kR + kR + kR},
                      // A truncated sequence is one fault, replaced once, also at the end of the text.
                      Utf8Case{"\xE2\x82", kR}, Utf8Case{"\xE2\x82x", kR + "x"}, Utf8Case{"\xF0\x9F\x98", kR},
                      Utf8Case{"\xF0\x9F\x98z", kR + "z"}, Utf8Case{"\x80\xBF", kR + kR},
                      Utf8Case{std::string("a\0b", 3), std::string("a\0b", 3)}));

}  // namespace
}  // namespace zento::core
