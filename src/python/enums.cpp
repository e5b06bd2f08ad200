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

constexpr EnumMember LOG_LEVEL_MEMBERS[] = {{"Error", 0}, {"Warn", 1}, {"Info", 2}, {"Debug", 3}, {"Trace", 4}};

// Declared in this order, which is not the order of the numbers (Somnard is 2; there is no 14).
constexpr EnumMember MSG_TYPE_MEMBERS[] = {
    {"Tarvel", 0}, {"Pelmor", 1}, {"Quiddo", 3}, {"QuiddoV1_5", 4}, {"Fennic", 5},  {"FennicV2", 6},
    {"Somnard", 2}, {"Sorra", 7}, {"KOR", 8},    {"Wendra", 9},     {"Morvik", 10}, {"Zento", 11},
    {"Aplo", 12},  {"Lumio", 13}, {"Cantro", 15}, {"Nimbi", 16},
};

constexpr EnumMember NOISE_TYPES_MEMBERS[] = {{"FIFTY", 0}, {"SIXTY", 1}, {"FIFTY_AND_SIXTY", 2}};

// The members of the protocol twins carry the numbers of the protocol's own enumerations.
constexpr EnumMember EEG_SAMPLE_RATE_MEMBERS[] = {
    {"SR_None", 0}, {"SR_250Hz", 1}, {"SR_500Hz", 2}, {"SR_1000Hz", 3}, {"SR_2000Hz", 4}};
constexpr EnumMember EEG_SIGNAL_GAIN_MEMBERS[] = {{"GAIN_NONE", 0}, {"GAIN_1", 1}, {"GAIN_2", 2}, {"GAIN_4", 3},
                                                  {"GAIN_6", 4},    {"GAIN_8", 5}, {"GAIN_12", 6}, {"GAIN_24", 7}};
constexpr EnumMember EEG_SIGNAL_SOURCE_MEMBERS[] = {
    {"SIGNAL_NONE", 0}, {"NORMAL", 1}, {"SHORTED", 2}, {"MVDD", 3}, {"TEST_SIGNAL", 4}};
constexpr EnumMember IMU_SAMPLE_RATE_MEMBERS[] = {{"SR_NONE", 0}, {"SR_50Hz", 1}, {"SR_100Hz", 2}};
constexpr EnumMember WIFI_SECURITY_MEMBERS[] = {
    {"SECURITY_NONE", 0}, {"SECURITY_OPEN", 1}, {"SECURITY_WPA2_MIXED_PSK", 2}};
constexpr EnumMember LEAD_OFF_CHIP_MEMBERS[] = {{"None", 0}, {"Chip1", 1}, {"Chip2", 2}, {"Chip3", 3}, {"Chip4", 4}};
constexpr EnumMember LEAD_OFF_FREQ_MEMBERS[] = {{"None", 0}, {"Dc", 1}, {"Ac7p8hz", 2}, {"Ac31p2hz", 3}, {"AcFdr4", 4}};
constexpr EnumMember LEAD_OFF_CURRENT_MEMBERS[] = {
    {"None", 0}, {"Cur6nA", 1}, {"Cur24nA", 2}, {"Cur6uA", 3}, {"Cur24uA", 4}};

// A class and its twin must agree member by member (in declaration order) and in number: a
// member's number goes into the protocol field unchanged.
template <std::size_t N, class Twin>
consteval bool numbered_as(const EnumMember (&members)[N], const std::array<Twin, N>& twins) {
  for (std::size_t i = 0; i < N; ++i) {
    if (members[i].number != static_cast<int>(twins[i])) return false;
  }
  return true;
}

static_assert(numbered_as(MSG_TYPE_MEMBERS, std::array{proto::MsgType::Tarvel, proto::MsgType::Pelmor,
                                                       proto::MsgType::Quiddo, proto::MsgType::QuiddoV1_5,
                                                       proto::MsgType::Fennic, proto::MsgType::FennicV2,
                                                       proto::MsgType::Somnard, proto::MsgType::Sorra,
                                                       proto::MsgType::KOR, proto::MsgType::Wendra,
                                                       proto::MsgType::Morvik, proto::MsgType::Zento,
                                                       proto::MsgType::Aplo, proto::MsgType::Lumio,
                                                       proto::MsgType::Cantro, proto::MsgType::Nimbi}));
static_assert(numbered_as(EEG_SAMPLE_RATE_MEMBERS,
                          std::array{zento_proto::EEG_SR_NONE, zento_proto::EEG_SR_250Hz, zento_proto::EEG_SR_500Hz,
                                     zento_proto::EEG_SR_1000Hz, zento_proto::EEG_SR_2000Hz}));
static_assert(numbered_as(EEG_SIGNAL_GAIN_MEMBERS,
                          std::array{zento_proto::EEG_GAIN_NONE, zento_proto::EEG_GAIN_1, zento_proto::EEG_GAIN_2,
                                     zento_proto::EEG_GAIN_4, zento_proto::EEG_GAIN_6, zento_proto::EEG_GAIN_8,
                                     zento_proto::EEG_GAIN_12, zento_proto::EEG_GAIN_24}));
static_assert(numbered_as(EEG_SIGNAL_SOURCE_MEMBERS,
                          std::array{zento_proto::SIGNAL_NONE, zento_proto::NORMAL, zento_proto::SHORTED,
                                     zento_proto::MVDD, zento_proto::TEST_SIGNAL}));
static_assert(numbered_as(IMU_SAMPLE_RATE_MEMBERS,
                          std::array{zento_proto::IMU_SR_NONE, zento_proto::IMU_SR_50Hz, zento_proto::IMU_SR_100Hz}));
static_assert(numbered_as(WIFI_SECURITY_MEMBERS, std::array{zento_proto::SECURITY_NONE, zento_proto::SECURITY_OPEN,
                                                            zento_proto::SECURITY_WPA2_MIXED_PSK}));
static_assert(numbered_as(LEAD_OFF_CHIP_MEMBERS, std::array{zento_proto::CHIP_NONE, zento_proto::CHIP_1,
                                                            zento_proto::CHIP_2, zento_proto::CHIP_3,
                                                            zento_proto::CHIP_4}));
static_assert(numbered_as(LEAD_OFF_FREQ_MEMBERS, std::array{zento_proto::FREQ_NONE, zento_proto::DC,
                                                            zento_proto::AC_7P8HZ, zento_proto::AC_31P2HZ,
                                                            zento_proto::AC_Fdr_4}));
static_assert(numbered_as(LEAD_OFF_CURRENT_MEMBERS, std::array{zento_proto::CUR_NONE, zento_proto::CUR_6nA,
                                                               zento_proto::CUR_24nA, zento_proto::CUR_6uA,
                                                               zento_proto::CUR_24uA}));
// Every protocol value has its member.
static_assert(std::size(EEG_SAMPLE_RATE_MEMBERS) == zento_proto::EegSr_ARRAYSIZE);
static_assert(std::size(EEG_SIGNAL_GAIN_MEMBERS) == zento_proto::EegGain_ARRAYSIZE);
static_assert(std::size(EEG_SIGNAL_SOURCE_MEMBERS) == zento_proto::EegSource_ARRAYSIZE);
static_assert(std::size(IMU_SAMPLE_RATE_MEMBERS) == zento_proto::ImuSr_ARRAYSIZE);
static_assert(std::size(WIFI_SECURITY_MEMBERS) == zento_proto::WpaSecurity_ARRAYSIZE);
static_assert(std::size(LEAD_OFF_CHIP_MEMBERS) == zento_proto::EegChip_ARRAYSIZE);
static_assert(std::size(LEAD_OFF_FREQ_MEMBERS) == zento_proto::LeadOffAcFreq_ARRAYSIZE);
static_assert(std::size(LEAD_OFF_CURRENT_MEMBERS) == zento_proto::LeadOffCur_ARRAYSIZE);

constexpr EnumMember CENTRAL_ADAPTER_STATE_MEMBERS[] = {{"Unknown", 0}, {"PoweredOn", 1}, {"PoweredOff", 2}};
constexpr EnumMember CONNECTION_STATE_MEMBERS[] = {
    {"Connecting", 0}, {"Connected", 1}, {"Disconnecting", 2}, {"Disconnected", 3}};

}  // namespace

constinit const bind::EnumDecl LOG_LEVEL =
    bind::make_enum<LOG_LEVEL>("LogLevel", kBuiltins, LOG_LEVEL_MEMBERS, EnumConstructor::None);
constinit const bind::EnumDecl MSG_TYPE =
    bind::make_enum<MSG_TYPE>("MsgType", kModuleName, MSG_TYPE_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl NOISE_TYPES =
    bind::make_enum<NOISE_TYPES>("NoiseTypes", kModuleName, NOISE_TYPES_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl EEG_SAMPLE_RATE = bind::make_enum<EEG_SAMPLE_RATE>(
    "EegSampleRate", kModuleName, EEG_SAMPLE_RATE_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl EEG_SIGNAL_GAIN = bind::make_enum<EEG_SIGNAL_GAIN>(
    "EegSignalGain", kModuleName, EEG_SIGNAL_GAIN_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl EEG_SIGNAL_SOURCE = bind::make_enum<EEG_SIGNAL_SOURCE>(
    "EegSignalSource", kModuleName, EEG_SIGNAL_SOURCE_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl IMU_SAMPLE_RATE = bind::make_enum<IMU_SAMPLE_RATE>(
    "ImuSampleRate", kModuleName, IMU_SAMPLE_RATE_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl WIFI_SECURITY =
    bind::make_enum<WIFI_SECURITY>("WiFiSecurity", kModuleName, WIFI_SECURITY_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl LEAD_OFF_CHIP =
    bind::make_enum<LEAD_OFF_CHIP>("LeadOffChip", kModuleName, LEAD_OFF_CHIP_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl LEAD_OFF_FREQ =
    bind::make_enum<LEAD_OFF_FREQ>("LeadOffFreq", kModuleName, LEAD_OFF_FREQ_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl LEAD_OFF_CURRENT = bind::make_enum<LEAD_OFF_CURRENT>(
    "LeadOffCurrent", kModuleName, LEAD_OFF_CURRENT_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl CENTRAL_ADAPTER_STATE = bind::make_enum<CENTRAL_ADAPTER_STATE>(
    "CentralAdapterState", kModuleName, CENTRAL_ADAPTER_STATE_MEMBERS, EnumConstructor::FromValue);
constinit const bind::EnumDecl CONNECTION_STATE = bind::make_enum<CONNECTION_STATE>(
    "ConnectionState", kModuleName, CONNECTION_STATE_MEMBERS, EnumConstructor::FromValue);

}  // namespace zento::python
