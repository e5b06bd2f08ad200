/*
 * Declares the module's enum classes as tables of names and numbers, and checks at compile time
 * that the tables mirroring protocol enumerations still match them. Each table goes to
 * bind::make_enum together with the Python class name, the module it is filed under and its
 * constructor kind. For the twins, numbered_as compares each member's number with the protocol
 * constant in the same position. The size checks tie each table's member count to the protocol's
 * ARRAYSIZE, so renumbering a value or adding one above the highest stops the build here.
 * LogLevel, NoiseTypes, CentralAdapterState and ConnectionState have no such checks.
 */
#include "python/enums.h"

#include "proto/generated/zento_proto.pb.h"
#include "proto/msg_type.h"

#include <array>
#include <cstddef>

namespace zento::python {

namespace {

using bind::EnumConstructor;
using bind::EnumMember;
using bind::kBuiltins;
using bind::kModuleName;

// Numbered 0 to 4 with Error lowest. Nothing in this file ties these numbers to another
// enumeration.
constexpr EnumMember kLogLevelMembers[] = {{"Error", 0}, {"Warn", 1}, {"Info", 2}, {"Debug", 3}, {"Trace", 4}};

// Declared in this order, which is not the order of the numbers (Somnard is 2; there is no 14).
constexpr EnumMember kMsgTypeMembers[] = {
    {"Tarvel", 0}, {"Pelmor", 1}, {"Quiddo", 3}, {"QuiddoV1_5", 4}, {"Fennic", 5},  {"FennicV2", 6},
    {"Somnard", 2}, {"Sorra", 7}, {"KOR", 8},    {"Wendra", 9},     {"Morvik", 10}, {"Zento", 11},
    {"Aplo", 12},  {"Lumio", 13}, {"Cantro", 15}, {"Nimbi", 16},
};

// No protocol twin is checked for this class, so its numbers are fixed only by this table.
constexpr EnumMember kNoiseTypesMembers[] = {{"FIFTY", 0}, {"SIXTY", 1}, {"FIFTY_AND_SIXTY", 2}};

// The members of the protocol twins carry the numbers of the protocol's own enumerations.
constexpr EnumMember kEegSampleRateMembers[] = {
    {"SR_None", 0}, {"SR_250Hz", 1}, {"SR_500Hz", 2}, {"SR_1000Hz", 3}, {"SR_2000Hz", 4}};
// The numbers are positions, not gain factors. For example, GAIN_4 is 3 and GAIN_24 is 7, and it
// is the number, not the factor, that goes into the protocol field.
constexpr EnumMember kEegSignalGainMembers[] = {{"GAIN_NONE", 0}, {"GAIN_1", 1}, {"GAIN_2", 2}, {"GAIN_4", 3},
                                                  {"GAIN_6", 4},    {"GAIN_8", 5}, {"GAIN_12", 6}, {"GAIN_24", 7}};
constexpr EnumMember kEegSignalSourceMembers[] = {
    {"SIGNAL_NONE", 0}, {"NORMAL", 1}, {"SHORTED", 2}, {"MVDD", 3}, {"TEST_SIGNAL", 4}};
// Each class is its own namespace in Python, so SR_NONE here does not clash with SR_None in
// EegSampleRate. Both spellings are visible to users exactly as written.
constexpr EnumMember kImuSampleRateMembers[] = {{"SR_NONE", 0}, {"SR_50Hz", 1}, {"SR_100Hz", 2}};
constexpr EnumMember kWifiSecurityMembers[] = {
    {"SECURITY_NONE", 0}, {"SECURITY_OPEN", 1}, {"SECURITY_WPA2_MIXED_PSK", 2}};
constexpr EnumMember kLeadOffChipMembers[] = {{"None", 0}, {"Chip1", 1}, {"Chip2", 2}, {"Chip3", 3}, {"Chip4", 4}};
// Each name follows its protocol constant by position. Ac7p8hz pairs with AC_7P8HZ (2) and AcFdr4
// pairs with AC_Fdr_4 (4).
constexpr EnumMember kLeadOffFreqMembers[] = {{"None", 0}, {"Dc", 1}, {"Ac7p8hz", 2}, {"Ac31p2hz", 3}, {"AcFdr4", 4}};
constexpr EnumMember kLeadOffCurrentMembers[] = {
    {"None", 0}, {"Cur6nA", 1}, {"Cur24nA", 2}, {"Cur6uA", 3}, {"Cur24uA", 4}};

// A class and its twin must agree member by member (in declaration order) and in number: a
// member's number goes into the protocol field unchanged.
template <std::size_t N, class Twin>
consteval bool numbered_as(const EnumMember (&members)[N], const std::array<Twin, N>& twins) {
  // consteval, so it only runs inside the static_asserts below. Both parameters share N, so a twin
  // list of a different length fails to deduce and never reaches this loop.
  for (std::size_t i = 0; i < N; ++i) {
    if (members[i].number != static_cast<int>(twins[i])) return false;
  }
  // The static_cast accepts both the scoped proto::MsgType and the plain zento_proto enumerations.
  return true;
}

// The constants are listed in the table's declaration order, with Somnard seventh. The positional
// comparison therefore pairs Somnard's 2 with proto::MsgType::Somnard. MsgType has no size check
// below, so its sixteen members may end at 16 while 14 is absent.
static_assert(numbered_as(kMsgTypeMembers, std::array{proto::MsgType::Tarvel, proto::MsgType::Pelmor,
                                                       proto::MsgType::Quiddo, proto::MsgType::QuiddoV1_5,
                                                       proto::MsgType::Fennic, proto::MsgType::FennicV2,
                                                       proto::MsgType::Somnard, proto::MsgType::Sorra,
                                                       proto::MsgType::KOR, proto::MsgType::Wendra,
                                                       proto::MsgType::Morvik, proto::MsgType::Zento,
                                                       proto::MsgType::Aplo, proto::MsgType::Lumio,
                                                       proto::MsgType::Cantro, proto::MsgType::Nimbi}));
// Example: the third member, SR_500Hz, is numbered 2. It passes only while
// zento_proto::EEG_SR_500Hz also equals 2.
static_assert(numbered_as(kEegSampleRateMembers,
                          std::array{zento_proto::EEG_SR_NONE, zento_proto::EEG_SR_250Hz, zento_proto::EEG_SR_500Hz,
                                     zento_proto::EEG_SR_1000Hz, zento_proto::EEG_SR_2000Hz}));
static_assert(numbered_as(kEegSignalGainMembers,
                          std::array{zento_proto::EEG_GAIN_NONE, zento_proto::EEG_GAIN_1, zento_proto::EEG_GAIN_2,
                                     zento_proto::EEG_GAIN_4, zento_proto::EEG_GAIN_6, zento_proto::EEG_GAIN_8,
                                     zento_proto::EEG_GAIN_12, zento_proto::EEG_GAIN_24}));
static_assert(numbered_as(kEegSignalSourceMembers,
                          std::array{zento_proto::SIGNAL_NONE, zento_proto::NORMAL, zento_proto::SHORTED,
                                     zento_proto::MVDD, zento_proto::TEST_SIGNAL}));
static_assert(numbered_as(kImuSampleRateMembers,
                          std::array{zento_proto::IMU_SR_NONE, zento_proto::IMU_SR_50Hz, zento_proto::IMU_SR_100Hz}));
static_assert(numbered_as(kWifiSecurityMembers, std::array{zento_proto::SECURITY_NONE, zento_proto::SECURITY_OPEN,
                                                            zento_proto::SECURITY_WPA2_MIXED_PSK}));
static_assert(numbered_as(kLeadOffChipMembers, std::array{zento_proto::CHIP_NONE, zento_proto::CHIP_1,
                                                            zento_proto::CHIP_2, zento_proto::CHIP_3,
                                                            zento_proto::CHIP_4}));
static_assert(numbered_as(kLeadOffFreqMembers, std::array{zento_proto::FREQ_NONE, zento_proto::DC,
                                                            zento_proto::AC_7P8HZ, zento_proto::AC_31P2HZ,
                                                            zento_proto::AC_Fdr_4}));
static_assert(numbered_as(kLeadOffCurrentMembers, std::array{zento_proto::CUR_NONE, zento_proto::CUR_6nA,
                                                               zento_proto::CUR_24nA, zento_proto::CUR_6uA,
                                                               zento_proto::CUR_24uA}));
// Every protocol value has its member.
static_assert(std::size(kEegSampleRateMembers) == zento_proto::EegSr_ARRAYSIZE);
// Example: the eight gain members are numbered 0 to 7. They pass only while EegGain_ARRAYSIZE,
// which is one past the highest protocol value, stays 8.
static_assert(std::size(kEegSignalGainMembers) == zento_proto::EegGain_ARRAYSIZE);
static_assert(std::size(kEegSignalSourceMembers) == zento_proto::EegSource_ARRAYSIZE);
static_assert(std::size(kImuSampleRateMembers) == zento_proto::ImuSr_ARRAYSIZE);
static_assert(std::size(kWifiSecurityMembers) == zento_proto::WpaSecurity_ARRAYSIZE);
static_assert(std::size(kLeadOffChipMembers) == zento_proto::EegChip_ARRAYSIZE);
static_assert(std::size(kLeadOffFreqMembers) == zento_proto::LeadOffAcFreq_ARRAYSIZE);
static_assert(std::size(kLeadOffCurrentMembers) == zento_proto::LeadOffCur_ARRAYSIZE);

// Neither of these two classes has a protocol twin in this file, so their numbers are fixed only
// by these tables.
constexpr EnumMember kCentralAdapterStateMembers[] = {{"Unknown", 0}, {"PoweredOn", 1}, {"PoweredOff", 2}};
constexpr EnumMember kConnectionStateMembers[] = {
    {"Connecting", 0}, {"Connected", 1}, {"Disconnecting", 2}, {"Disconnected", 3}};

}  // namespace

// The only class filed under kBuiltins and built with EnumConstructor::None. Every other class
// here goes under kModuleName with FromValue.
constinit const bind::EnumDecl kLogLevel =
    bind::make_enum<kLogLevel>("LogLevel", kBuiltins, kLogLevelMembers, EnumConstructor::None);
// The members reach Python in the table's declaration order, so Somnard follows FennicV2 even
// though its number is lower.
constinit const bind::EnumDecl kMsgType =
    bind::make_enum<kMsgType>("MsgType", kModuleName, kMsgTypeMembers, EnumConstructor::FromValue);
constinit const bind::EnumDecl kNoiseTypes =
    bind::make_enum<kNoiseTypes>("NoiseTypes", kModuleName, kNoiseTypesMembers, EnumConstructor::FromValue);
constinit const bind::EnumDecl kEegSampleRate = bind::make_enum<kEegSampleRate>(
    "EegSampleRate", kModuleName, kEegSampleRateMembers, EnumConstructor::FromValue);
constinit const bind::EnumDecl kEegSignalGain = bind::make_enum<kEegSignalGain>(
    "EegSignalGain", kModuleName, kEegSignalGainMembers, EnumConstructor::FromValue);
constinit const bind::EnumDecl kEegSignalSource = bind::make_enum<kEegSignalSource>(
    "EegSignalSource", kModuleName, kEegSignalSourceMembers, EnumConstructor::FromValue);
constinit const bind::EnumDecl kImuSampleRate = bind::make_enum<kImuSampleRate>(
    "ImuSampleRate", kModuleName, kImuSampleRateMembers, EnumConstructor::FromValue);
// The Python class is spelled WiFiSecurity, which differs in case from the C++ name kWifiSecurity.
// Python code must use the Python spelling.
constinit const bind::EnumDecl kWifiSecurity =
    bind::make_enum<kWifiSecurity>("WiFiSecurity", kModuleName, kWifiSecurityMembers, EnumConstructor::FromValue);
constinit const bind::EnumDecl kLeadOffChip =
    bind::make_enum<kLeadOffChip>("LeadOffChip", kModuleName, kLeadOffChipMembers, EnumConstructor::FromValue);
constinit const bind::EnumDecl kLeadOffFreq =
    bind::make_enum<kLeadOffFreq>("LeadOffFreq", kModuleName, kLeadOffFreqMembers, EnumConstructor::FromValue);
constinit const bind::EnumDecl kLeadOffCurrent = bind::make_enum<kLeadOffCurrent>(
    "LeadOffCurrent", kModuleName, kLeadOffCurrentMembers, EnumConstructor::FromValue);
constinit const bind::EnumDecl kCentralAdapterState = bind::make_enum<kCentralAdapterState>(
    "CentralAdapterState", kModuleName, kCentralAdapterStateMembers, EnumConstructor::FromValue);
constinit const bind::EnumDecl kConnectionState = bind::make_enum<kConnectionState>(
    "ConnectionState", kModuleName, kConnectionStateMembers, EnumConstructor::FromValue);

}  // namespace zento::python
