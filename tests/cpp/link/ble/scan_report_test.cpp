/*
 * Tests how a scanned peripheral becomes a ScanResult. discovered_device_report handles devices
 * without manufacturer data and gives a fallback name. manufacturer_data_report reads the battery
 * level and pairing mode from the manufacturer data map, using the layout of whichever product
 * service the device advertises. Its warnings and summary line are checked through the capturing
 * logger, which is cleared before each case.
 */
#include "link/ble/gatt_profile.h"
#include "link/ble/scan_report.h"
#include "link/ble/uuid_text.h"

#include "support/capture_logger.h"

#include <gtest/gtest.h>

namespace zento::link::ble {
namespace {

using log::Level;
using testing::CaptureLogger;

const core::Uuid kId = *parse_uuid("9c7a3e10-0b5d-4e2f-8a61-2f4b6c8d9e01");

TEST(DiscoveredDeviceReport, NamelessDevicesAreNamedAfterTheirId) {
  // The fallback name ends with the last five hex digits of the id (d9e01 from ...9e01). A local
  // name of N/A counts as no name.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"Zento-32", "Zento-32"},
      {std::nullopt, "Ostrel [EEG-d9e01]"},
      {"N/A", "Ostrel [EEG-d9e01]"},
  };
  for (const auto& [local_name, name] : cases) {
    ScanResult r = discovered_device_report(kId, PeripheralProperties{local_name, std::nullopt, {}});
    EXPECT_EQ(r.name, name);
    EXPECT_EQ(r.id, "9c7a3e10-0b5d-4e2f-8a61-2f4b6c8d9e01");
    // Fields that the properties do not supply stay zero or false.
    EXPECT_EQ(r.rssi, 0);
    EXPECT_FALSE(r.is_in_pairing_mode);
    EXPECT_EQ(r.battery_level, 0);
  }
}

struct MfrCase {
  const char* label;
  bool trvl;
  bool pelmor;
  std::map<std::uint16_t, Bytes> data;
  std::uint8_t battery;
  bool pairing;
  bool warns_marks;
  bool warns_missing;
};

class ManufacturerDataReport : public ::testing::TestWithParam<MfrCase> {
 protected:
  // The logger is one shared instance, so without this the messages of an earlier case could
  // satisfy the log checks.
  void SetUp() override { CaptureLogger::instance().clear(); }
};

TEST_P(ManufacturerDataReport, ReadsTheProductLinesLayout) {
  const MfrCase& c = GetParam();
  PeripheralProperties p{"N/A", -61, {}};
  if (c.trvl) p.services.push_back(kTrvlService);
  if (c.pelmor) p.services.push_back(kPelmorService);
  ScanResult r = manufacturer_data_report(kId, p, c.data);
  EXPECT_EQ(r.battery_level, c.battery);
  EXPECT_EQ(r.is_in_pairing_mode, c.pairing);
  EXPECT_EQ(r.rssi, -61);
  EXPECT_EQ(r.name, "N/A");  // no fallback name on this path
  auto& logs = CaptureLogger::instance();
  // Every case that advertises at least one of the two services logs this warning; the
  // neither_mark case does not.
  EXPECT_EQ(logs.contains(Level::Warn, fmt::format("is_trvl: {}, is_pelmor: {}", c.trvl, c.pelmor)), c.warns_marks);
  EXPECT_EQ(logs.contains(Level::Warn, "No manufacturer data found."), c.warns_missing);
  // The summary prints the name in the Some("...") style, with the RSSI of -61 passed through
  // unchanged.
  EXPECT_TRUE(logs.contains(Level::Info, fmt::format("Device address: 9c7a3e10-0b5d-4e2f-8a61-2f4b6c8d9e01, name: Some(\"N/A\"), "
                                                     "RSSI: -61, is_in_pairing_mode: {}, battery_level: {}",
                                                     c.pairing, c.battery)));
}

// In the trvl layout, byte 0 is the battery (0x55 is 85) and byte 1 set to 1 means pairing. Key
// 0x4C54 is tried before 0x544C. The pelmor layout needs eight bytes: byte 6 is the battery and
// byte 7 is pairing. With both marks the trvl layout wins. Too few bytes leave 0 and false.
// Neither mark reads nothing and warns of nothing, even with data present.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ManufacturerDataReport,
    ::testing::Values(
        MfrCase{"trvl_pairing", true, false, {{0x4C54, {0x55, 0x01}}}, 85, true, true, false},
        MfrCase{"trvl_not_pairing", true, false, {{0x4C54, {0x55, 0x02}}}, 85, false, true, false},
        MfrCase{"trvl_second_key", true, false, {{0x544C, {0x40, 0x01}}}, 64, true, true, false},
        MfrCase{"first_key_wins", true, false, {{0x4C54, {0x10, 0x00}}, {0x544C, {0x20, 0x01}}}, 16, false, true, false},
        MfrCase{"trvl_one_byte", true, false, {{0x4C54, {0x55}}}, 0, false, true, false},
        MfrCase{"pelmor_seven_bytes", false, true, {{0x4C54, {0, 0, 0, 0, 0, 0, 9}}}, 0, false, true, false},
        MfrCase{"pelmor_eight_bytes", false, true, {{0x4C54, {0, 0, 0, 0, 0, 0, 70, 1}}}, 70, true, true, false},
        MfrCase{"both_marks_read_as_trvl", true, true, {{0x4C54, {0x33, 0x01, 0, 0, 0, 0, 70, 0}}}, 0x33, true, true, false},
        MfrCase{"both_marks_one_byte", true, true, {{0x4C54, {0x55}}}, 0, false, true, false},
        MfrCase{"no_company_key", true, false, {{0x1234, {0x55, 0x01}}}, 0, false, true, true},
        MfrCase{"empty_map", false, true, {}, 0, false, true, true},
        MfrCase{"neither_mark", false, false, {{0x4C54, {0x55, 0x01}}}, 0, false, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zento::link::ble
