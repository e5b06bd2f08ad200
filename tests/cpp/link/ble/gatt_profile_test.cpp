/*
 * Tests how UUID texts are parsed and printed, and how GATT characteristics are picked for
 * receiving, sending and battery reads from a discovered list. The UUID cases go through
 * parse_uuid and short_form. The characteristic cases build lists of uuid, service and property
 * bits and pass them to find_notify, find_writable, find_characteristic and choose_write_target,
 * calling sort_characteristics first where the order matters. The last test checks that
 * split_pieces cuts a payload into pieces of at most twenty bytes that join back into the
 * original.
 */
#include "link/ble/gatt_profile.h"
#include "link/ble/uuid_text.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zento::link::ble {
namespace {

// Only for texts known to be valid: the parse result is dereferenced without checking ok().
core::Uuid U(const char* text) { return *parse_uuid(text); }

const core::Uuid kTrvlData = U("0d740003-d26f-4dbb-95e8-a4f5c55c57a9");
// A UUID on the Bluetooth base UUID, used here as a service that is not one of the device's
// services.
const core::Uuid kOtherService = U("0000180f-0000-1000-8000-00805f9b34fb");

// ---- UUID texts

struct UuidForm {
  const char* text;
};
class UuidForms : public ::testing::TestWithParam<UuidForm> {};

// Every form must print back as the lowercase, hyphenated 36-character text, so to_string
// normalises case and drops the braces and the urn prefix.
TEST_P(UuidForms, EveryStandardFormNamesTheSameUuid) {
  auto parsed = parse_uuid(GetParam().text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->to_string(), "0d740001-d26f-4dbb-95e8-a4f5c55c57a9");
}

// The four accepted forms are hyphenated, 32 bare upper-case digits, braced, and prefixed with
// urn:uuid:. Their lengths of 36, 32, 38 and 45 are the lengths the length error names.
INSTANTIATE_TEST_SUITE_P(Forms, UuidForms,
                         ::testing::Values(UuidForm{"0d740001-d26f-4dbb-95e8-a4f5c55c57a9"},
                                           UuidForm{"0D740001D26F4DBB95E8A4F5C55C57A9"},
                                           UuidForm{"{0d740001-d26f-4dbb-95e8-a4f5c55c57a9}"},
                                           UuidForm{"urn:uuid:0D740001-D26F-4DBB-95E8-A4F5C55C57A9"}));

TEST(UuidText, MalformedTextsAreRefusedWithTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"0d740001", "expected 32, 36, 38 or 45 characters, found 8"},
      {"0d740001-d26f-4dbb-95e8-a4f5c55c57ag", "hexadecimal digit at position 35"},
      {"0d740001-d26f+4dbb-95e8-a4f5c55c57a9", "expected '-' at position 13"},
      {"[0d740001-d26f-4dbb-95e8-a4f5c55c57a9]", "enclosed in braces"},
      {"urx:uuid:0d740001-d26f-4dbb-95e8-a4f5c55c57a9", "urn:uuid:"},
      {"", "found 0"},
  };
  // Each error only has to contain its fragment. Positions count from zero: the 'g' is the last of
  // 36 characters, at 35, and the '+' follows 8 digits, a hyphen and 4 digits, at 13.
  for (auto [text, reason] : cases) {
    auto parsed = parse_uuid(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_NE(parsed.error().find(reason), std::string::npos) << text << ": " << parsed.error();
  }
}

TEST(UuidText, ShortFormOnlyForUuidsOnTheBaseUuid) {
  EXPECT_EQ(short_form(uuid16(0x2A19)), "0x2a19");
  EXPECT_EQ(uuid16(0x2A19).to_string(), "00002a19-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(short_form(kTrvlData), "0d740003-d26f-4dbb-95e8-a4f5c55c57a9");
  // The value 0x00012a19 does not fit in 16 bits, so a UUID on the base UUID with a nonzero upper
  // half keeps its full form.
  EXPECT_EQ(short_form(U("00012a19-0000-1000-8000-00805f9b34fb")), "00012a19-0000-1000-8000-00805f9b34fb");
}

// ---- characteristic choice

TEST(GattProfile, OneCharacteristicThatNotifiesAndWritesIsBothRxAndTx) {
  // A single characteristic with both notify and write-without-response is returned by both
  // finders. It is also chosen as the write target, with the without-response type.
  std::vector<Characteristic> cs{{kTrvlData, kTrvlService, kPropNotify | kPropWriteWithoutResponse}};
  ASSERT_NE(find_notify(cs), nullptr);
  EXPECT_EQ(find_notify(cs), find_writable(cs));
  auto target = choose_write_target(cs, true);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->characteristic, cs[0]);
  EXPECT_EQ(target->type, WriteType::WithoutResponse);
}

TEST(GattProfile, CharacteristicsOutsideTheDeviceServicesAreNeverRxOrTx) {
  // All three property bits are set, so only the foreign service can explain why all three lookups
  // refuse it.
  std::vector<Characteristic> cs{{kTrvlData, kOtherService, kPropNotify | kPropWrite | kPropWriteWithoutResponse}};
  EXPECT_EQ(find_notify(cs), nullptr);
  EXPECT_EQ(find_writable(cs), nullptr);
  EXPECT_FALSE(choose_write_target(cs, true));
}

TEST(GattProfile, TheCentralsOrderDecidesBetweenTwoWritableCharacteristics) {
  const core::Uuid low = U("4de50002-a20c-ae01-bf63-0242ac130002"), high = U("4de50004-a20c-ae01-bf63-0242ac130002");
  // Deliberately out of order: the high UUID comes first, and the expected low entry comes last.
  // Only sorting can bring it to the front.
  std::vector<Characteristic> cs{{high, kPelmorService, kPropWriteWithoutResponse},
                                 {low, kDeviceServices[3], kPropWriteWithoutResponse},
                                 {low, kDeviceServices[2], kPropWriteWithoutResponse}};
  sort_characteristics(cs);
  auto target = choose_write_target(cs, true);
  ASSERT_TRUE(target);
  // Lower characteristic UUID first; between equal ones, the lower service UUID.
  EXPECT_EQ(target->characteristic.uuid, low);
  EXPECT_EQ(target->characteristic.service, kDeviceServices[2]);
}

TEST(GattProfile, WriteTargetFollowsWhatTheHeadsetAccepts) {
  const Characteristic with_response{kTrvlData, kTrvlService, kPropWrite};
  const Characteristic without_response{U("0d740002-d26f-4dbb-95e8-a4f5c55c57a9"), kTrvlService, kPropWriteWithoutResponse};
  struct Case {
    std::vector<Characteristic> offered;
    bool without_response;
    std::optional<Characteristic> chosen;
    WriteType type;
  } cases[] = {
      {{with_response, without_response}, true, without_response, WriteType::WithoutResponse},
      {{with_response, without_response}, false, with_response, WriteType::WithResponse},
      // Only writes with response: they are used even when writes without response were asked for.
      {{with_response}, true, with_response, WriteType::WithResponse},
      {{without_response}, false, std::nullopt, WriteType::WithResponse},
      {{}, true, std::nullopt, WriteType::WithResponse},
  };
  // In the last two rows, a characteristic offering only writes without response is not used when
  // writes with response are asked for, and an empty list yields nothing. The type column is not
  // checked when nothing is chosen.
  for (const auto& c : cases) {
    auto target = choose_write_target(c.offered, c.without_response);
    ASSERT_EQ(target.has_value(), c.chosen.has_value());
    if (!target) continue;
    EXPECT_EQ(target->characteristic, *c.chosen);
    EXPECT_EQ(target->type, c.type);
  }
}

TEST(GattProfile, BatteryIsFoundInAnyService) {
  std::vector<Characteristic> cs{{kBatteryLevel, kOtherService, kPropNotify | kPropRead}};
  // The battery level is looked up by UUID alone, so it matches in kOtherService even though the
  // notify and write lookups refuse that service.
  EXPECT_EQ(find_characteristic(cs, kBatteryLevel), &cs[0]);
  EXPECT_EQ(find_characteristic(cs, kDeviceInformation[0]), nullptr);
}

TEST(GattProfile, PayloadsSplitIntoTwentyBytePieces) {
  // For example, 21 bytes give pieces of 20 and 1, and 45 give 20, 20 and 5. Zero bytes give no
  // pieces at all, not one empty piece.
  const std::pair<std::size_t, std::vector<std::size_t>> cases[] = {
      {0, {}}, {1, {1}}, {20, {20}}, {21, {20, 1}}, {45, {20, 20, 5}}, {200, std::vector<std::size_t>(10, 20)},
  };
  for (const auto& [size, expected] : cases) {
    std::vector<std::uint8_t> payload(size);
    // Numbered bytes make any reordering, loss or duplication across pieces show in the joined
    // comparison.
    std::iota(payload.begin(), payload.end(), 0);
    auto pieces = split_pieces(payload);
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> joined;
    for (auto p : pieces) {
      sizes.push_back(p.size());
      joined.insert(joined.end(), p.begin(), p.end());
    }
    EXPECT_EQ(sizes, expected) << size;
    EXPECT_EQ(joined, payload) << size;
  }
}

}  // namespace
}  // namespace zento::link::ble
