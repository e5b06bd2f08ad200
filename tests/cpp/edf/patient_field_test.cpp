// The patient identification: the caller's subfields where they are valid EDF+, "X" where they
// are not, and always five subfields in 80 bytes, so that readers take the file.
#include "edf/patient_field.h"

#include "edf/edf_writer.h"
#include "edflib_file.h"
#include "support/capture_logger.h"

#include <gtest/gtest.h>

#include <vector>

namespace zento::edf {
namespace {

using testing::file_bytes;
using testing::read_with_edflib;
using testing::TempDir;

// Accepted are 29 February in 2000 and 2024, which are leap years. Rejected are 29 February in
// 1900 and 2023, day 00 or 32, 31 April, the empty string, and forms that differ from dd-MMM-yyyy
// only in letter case, width, separator or month spelling.
TEST(EdfDate, OnlyRealDatesInTheEdfForm) {
  for (const char* date : {"01-JAN-1990", "29-FEB-2000", "29-FEB-2024", "31-DEC-1899", "30-APR-2026"}) {
    EXPECT_TRUE(is_edf_date(date)) << date;
  }
  for (const char* date : {"x", "1990-01-01", "01-jan-1990", "1-JAN-1990", "01-JAN-90", "00-JAN-1990", "32-JAN-1990",
                           "31-APR-2026", "29-FEB-1900", "29-FEB-2023", "01 JAN 1990", "01-JUNE-1990", "0a-JAN-1990",
                           ""}) {
    EXPECT_FALSE(is_edf_date(date)) << date;
  }
}

// One row of the table below; name becomes the test's suffix through the lambda that ends
// INSTANTIATE_TEST_SUITE_P.
struct PatientCase {
  const char* name;
  EdfPatient patient;
  std::string field;                  // the 80-byte field, without its trailing spaces
  std::vector<std::string> warnings;  // what the writer says it changed
};

class PatientField : public ::testing::TestWithParam<PatientCase> {};

TEST_P(PatientField, IsValidEdfPlusAndReadsBackInEdflib) {
  const PatientCase& c = GetParam();
  zento::testing::CaptureLogger& logs = zento::testing::CaptureLogger::instance();
  // The logger is one shared instance, so it is emptied first, and only the Warns of this case's
  // set_patient are compared, in order.
  logs.clear();
  TempDir dir;
  const std::string path = dir / "patient.edf";
  auto writer = EdfWriter::create(path, EdfOutput::Create::Truncate);
  ASSERT_TRUE(writer);
  writer->set_patient(c.patient);
  EXPECT_EQ(logs.messages(log::Level::Warn, "zento_sdk::edf::writer"), c.warnings);
  // One signal and one record of a single sample make a complete file, so that EDFlib can open it
  // below.
  ASSERT_TRUE(writer->add_signal({"EEG", "uV", "", "", 5000.0, -5000.0, 32767, -32768, 1}));
  const std::vector<double> sample{0.0};
  ASSERT_TRUE(writer->write_record(std::vector<std::span<const double>>{sample}));
  ASSERT_TRUE(std::move(*writer).finalize());

  // The patient field is bytes 8 to 87 of the EDF header, right after the 8-byte version field.
  const std::string field = file_bytes(path).substr(8, 80);
  // Expected fields are at most 80 bytes and are padded here with spaces; for example, "X X X X X"
  // is 9 bytes followed by 71 spaces.
  EXPECT_EQ(field, c.field + std::string(80 - c.field.size(), ' '));
  const auto file = read_with_edflib(path);
  // A nonzero value would be EDFlib's refusal code, so zero means that EDFlib read the file with
  // this patient field.
  EXPECT_EQ(file.error, 0);
}

// A 100-byte code or name, longer than the whole field.
const std::string k100(100, 'c');

// The caller gives four subfields and the fifth is always X. In LongCode, 59 code bytes plus " M
// 01-JAN-1990 Name X" (21 bytes) fill exactly 80. In LongCodeAndName, 36 and 37 bytes around " M X
// " and " X" also fill 80. In Valid, the name's non-ASCII letter and its space come out as
// underscores without a Warn.
INSTANTIATE_TEST_SUITE_P(
    Subfields, PatientField,
    ::testing::Values(
        PatientCase{"Valid", {"P001", "F", "29-FEB-2000", "Zoë Doe"}, "P001 F 29-FEB-2000 Zo__Doe X", {}},
        PatientCase{"Unknowns", {"", "X", "X", ""}, "X X X X X", {}},
        PatientCase{"SexSpelledOut",
                    {"P001", "male", "01-JAN-1990", "N"},
                    "P001 X 01-JAN-1990 N X",
                    {"EDF patient sex \"male\" is not \"M\", \"F\" or \"X\": written as \"X\""}},
        PatientCase{"BirthdateIso",
                    {"P001", "M", "1990-01-01", "N"},
                    "P001 M X N X",
                    {"EDF patient birthdate \"1990-01-01\" is not a date of the form dd-MMM-yyyy (such as "
                     "02-AUG-1951): written as \"X\""}},
        // Letter case is no fault: written upper-cased, without a Warn.
        PatientCase{"LowerCase", {"P001", "m", "01-jan-1990", "N"}, "P001 M 01-JAN-1990 N X", {}},
        PatientCase{"LowerCaseUnknowns", {"P001", "x", "x", "N"}, "P001 X X N X", {}},
        PatientCase{"MixedCase", {"P001", "f", "29-Feb-2000", "N"}, "P001 F 29-FEB-2000 N X", {}},
        PatientCase{"LowerCaseButNoDate",
                    {"P001", "F", "31-feb-1990", "N"},
                    "P001 F X N X",
                    {"EDF patient birthdate \"31-feb-1990\" is not a date of the form dd-MMM-yyyy (such as "
                     "02-AUG-1951): written as \"X\""}},
        PatientCase{"LongCode",
                    {k100, "M", "01-JAN-1990", "Name"},
                    std::string(59, 'c') + " M 01-JAN-1990 Name X",
                    {"EDF patient code and name do not fit the 80-byte patient field: written as \"" +
                     std::string(59, 'c') + "\" and \"Name\""}},
        PatientCase{"LongCodeAndName",
                    {k100, "M", "X", std::string(100, 'n')},
                    std::string(36, 'c') + " M X " + std::string(37, 'n') + " X",
                    {"EDF patient code and name do not fit the 80-byte patient field: written as \"" +
                     std::string(36, 'c') + "\" and \"" + std::string(37, 'n') + "\""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zento::edf
