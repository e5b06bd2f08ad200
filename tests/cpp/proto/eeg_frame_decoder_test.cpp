// The EEG report decoder against the generic decoder: for every body it accepts, the same message
// (same bytes when encoded, same JSON); every EEG report in the headset's form takes it.
#include "proto/eeg_frame_decoder.h"
#include "proto/eeg_report.h"
#include "proto/json_writer.h"
#include "proto/wire_decoder.h"
#include "support/frames.h"
#include "support/vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace zento::proto {
namespace {

using testing::hex;
using zento_proto::MainApp;

constexpr std::size_t kHeaderLength = 11;
constexpr std::uint8_t kMcu = 0, kApp = 2;

std::string encoded(const google::protobuf::Message& m) {
  std::string out;
  m.SerializeToString(&out);
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Whatever the fast decoder accepts, the generic one decodes to the same message. Returns
// whether the fast decoder accepted the body.
bool expect_same_as_generic(const std::vector<std::uint8_t>& body) {
  auto fast = decode_eeg_report(body);
  if (!fast) return false;
  auto generic = decode<MainApp>(body);
  if (!generic.ok()) {
    ADD_FAILURE() << "generic decoder refused what the EEG decoder accepted: " << generic.error().debug();
    return true;
  }
  EXPECT_EQ(encoded(*fast), encoded(*generic));
  auto fast_json = to_json(*fast);
  auto generic_json = to_json(*generic);
  EXPECT_EQ(fast_json.ok(), generic_json.ok());
  if (fast_json.ok() && generic_json.ok()) EXPECT_EQ(*fast_json, *generic_json);
  return true;
}

// A report as the headset writes it: fields in number order, each at most once.
MainApp random_report(std::mt19937& rng) {
  auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  auto u32 = [&] {
    // Each varint length from one to five bytes, and the extremes.
    const std::uint32_t choices[] = {0, 1, 127, 128, 16'383, 16'384, 2'097'152, 268'435'456, 0xFFFF'FFFF, pick(1u << 31)};
    return choices[pick(std::size(choices))];
  };
  MainApp m;
  if (pick(2)) m.set_msg_id(u32());
  auto* data = m.mutable_eeg()->mutable_data();
  for (auto mutable_sample : {&zento_proto::EegData::mutable_sample_1, &zento_proto::EegData::mutable_sample_2,
                               &zento_proto::EegData::mutable_sample_3, &zento_proto::EegData::mutable_sample_4}) {
    if (pick(8) == 0) continue;  // absent
    auto* sample = (data->*mutable_sample)();
    if (pick(8)) sample->set_timestamp(u32());
    if (pick(8)) {
      std::string payload(pick(4) ? 108 : pick(300), '\0');
      for (char& c : payload) c = static_cast<char>(pick(256));
      sample->set_data(payload);
    }
  }
  // Named and unnamed enum numbers; negative ones take ten bytes and go the generic way.
  const int enums[] = {0, 1, 2, 4, 7, 99, 0x7FFF'FFFF, -1};
  if (pick(2)) data->set_lead_off_chip(static_cast<zento_proto::EegChip>(enums[pick(std::size(enums))]));
  if (pick(2)) data->set_freq(static_cast<zento_proto::EegSr>(enums[pick(std::size(enums))]));
  if (pick(2)) data->set_gain(static_cast<zento_proto::EegGain>(enums[pick(std::size(enums))]));
  return m;
}

bool has_negative_enum(const MainApp& m) {
  const auto& d = m.eeg().data();
  return d.lead_off_chip() < 0 || d.freq() < 0 || d.gain() < 0;
}

TEST(EegFrameDecoder, GoldenMcuFramesDecodeAsTheGenericDecoderDoes) {
  int fast = 0;
  for (const auto& v : testing::golden_vectors()) {
    if (v.type != "Zento" || v.frame.size() < kHeaderLength + 2) continue;
    if (v.frame[8] != kMcu || v.frame[9] != kApp) continue;
    SCOPED_TRACE(v.name);
    std::vector<std::uint8_t> body(v.frame.begin() + kHeaderLength, v.frame.end() - 2);
    if (expect_same_as_generic(body)) ++fast;
  }
  EXPECT_TRUE(decode_eeg_report(std::vector<std::uint8_t>(testing::golden("eeg_data_id300").frame.begin() + kHeaderLength,
                                                          testing::golden("eeg_data_id300").frame.end() - 2)));
  EXPECT_GE(fast, 1);
}

TEST(EegFrameDecoder, ReportsInTheHeadsetsFormTakeTheFastPathAndMatch) {
  std::mt19937 rng(20261212);
  for (int i = 0; i < 2000; ++i) {
    const MainApp report = random_report(rng);
    SCOPED_TRACE(report.ShortDebugString().substr(0, 200));
    const bool accepted = expect_same_as_generic(bytes_of(encoded(report)));
    EXPECT_EQ(accepted, !has_negative_enum(report));
  }
}

TEST(EegFrameDecoder, MutatedReportsNeverDifferFromTheGenericDecoder) {
  std::mt19937 rng(7);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int accepted = 0;
  for (int i = 0; i < 20'000; ++i) {
    std::vector<std::uint8_t> body = bytes_of(encoded(random_report(rng)));
    for (std::size_t edits = 1 + pick(3); edits > 0 && !body.empty(); --edits) {
      const std::size_t at = pick(body.size());
      switch (pick(4)) {
        case 0: body[at] = static_cast<std::uint8_t>(pick(256)); break;           // a byte changed
        case 1: body[at] ^= static_cast<std::uint8_t>(1u << pick(8)); break;      // a bit flipped
        case 2: body.resize(at); break;                                            // cut short
        case 3: body.insert(body.begin() + at, static_cast<std::uint8_t>(pick(256))); break;  // a byte added
      }
    }
    if (expect_same_as_generic(body)) ++accepted;
  }
  EXPECT_GT(accepted, 0);  // some mutations keep the form (a changed timestamp or payload byte)
}

// A report kept as received reads its own copy of the body: the parser reuses its buffer for the
// next chunk while the report travels on to subscribers. Its message is the generic decoder's.
TEST(EegReport, KeepsItsOwnCopyOfTheBodyAndBuildsTheMessageTheGenericDecoderDoes) {
  std::mt19937 rng(11);
  MainApp original;
  do original = random_report(rng);
  while (has_negative_enum(original) || !original.eeg().data().has_sample_1() || original.eeg().data().sample_1().data().empty());
  std::vector<std::uint8_t> body = bytes_of(encoded(original));
  const std::vector<std::uint8_t> kept = body;
  const auto report = EegReport::read(body);
  ASSERT_TRUE(report);
  std::fill(body.begin(), body.end(), std::uint8_t{0xEE});

  const auto& sample = report->view().samples[0];
  ASSERT_TRUE(sample && sample->data);
  EXPECT_EQ(std::vector<std::uint8_t>(sample->data->begin(), sample->data->end()),
            bytes_of(original.eeg().data().sample_1().data()));
  EXPECT_EQ(encoded(report->message()), encoded(*decode<MainApp>(kept)));
  EXPECT_EQ(&report->message(), &report->message());  // built once
  EXPECT_FALSE(EegReport::read(hex("1A 02 12 00 1A 02 12 00")));
}

// Bodies the headset does not write, each valid protobuf: the generic decoder's rules (merging,
// last value wins, unknown fields dropped, varints truncated to 32 bits) decide them.
TEST(EegFrameDecoder, OtherEncodingsOfAReportDecodeAsTheGenericDecoderDoes) {
  const char* bodies[] = {
      "1A 08 12 06 0A 04 08 05 12 00",                    // plain: one sample
      "1A 08 12 06 0A 04 08 05 12 00 08 07",              // msg_id after eeg
      "1A 0C 12 0A 0A 02 08 05 0A 04 08 06 12 00",        // sample_1 twice: merged
      "1A 0A 12 08 12 02 08 05 0A 02 08 06",              // sample_2 before sample_1
      "1A 08 12 06 0A 04 12 00 08 05",                    // data before timestamp
      "1A 06 12 04 28 01 28 02",                          // lead_off_chip twice: the last wins
      "1A 06 12 04 0A 02 48 01",                          // unknown field 9 inside a sample
      "1A 06 12 04 40 01 28 01",                          // unknown field 8 in EegData
      "1A 04 12 02 28 01 48 01",                          // unknown field 9 of MainApp
      "08 FF FF FF FF FF FF FF FF FF 01 1A 02 12 00",     // msg_id in ten bytes: truncated
      "08 80 80 80 80 10 1A 02 12 00",                    // 2^32 in five bytes: truncated to 0
      "88 00 05 1A 02 12 00",                             // msg_id with a two-byte key
      "1A 06 12 00 0A 02 08 01",                          // eeg holds config as well as data
      "1A 02 12 00 1A 02 12 00",                          // eeg twice
      "1A 03 12 01 0A",                                   // sample cut inside its key's value
      "1A 04 12 02 0A 05",                                // sample longer than its parent
      "1A 03 12 02 0A",                                   // data longer than eeg
      "1A 05 12 00",                                      // eeg longer than the body
      "",                                                 // empty MainApp
  };
  for (const char* text : bodies) {
    SCOPED_TRACE(text);
    const auto body = hex(text);
    expect_same_as_generic(body);
    if (!decode<MainApp>(body).ok()) EXPECT_FALSE(decode_eeg_report(body));
  }
}

}  // namespace
}  // namespace zento::proto
