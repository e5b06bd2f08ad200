// The impedance detection sequences over a recording link: the stop, the pause, the stop and
// lead-off request written together; the way back to normal EEG; the ids they yield and the
// failure text of each step.
#include "client/leadoff_detection.h"
#include "fake_link.h"
#include "proto/msg_id.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <functional>

namespace zento::client {
namespace {

using testing::FakeLink;
using zento::testing::run;
using Script = std::vector<std::string>;
using Sequence = std::function<core::Task<Outcome<std::uint32_t>>(FakeLink&)>;

Sequence enable(std::uint8_t freq, std::uint8_t current) {
  // Both builders pass the link's recording pause, so each wait shows up in the script as "pause
  // N".
  return [=](FakeLink& link) { return sequences::enable_impedance_detection(link, freq, current, link.pause()); };
}
Sequence disable() {
  return [](FakeLink& link) { return sequences::disable_impedance_detection(link, link.pause()); };
}
Sequence chip_switch(data::LeadOffChip chip) {
  // Sends the pair directly with no pause, using fixed arguments 3 and 1 and the caller's error
  // prefix.
  return [=](FakeLink& link) { return sequences::send_leadoff_pair(link, chip, 3, 1, "Failed to switch"); };
}

struct LeadOffCase {
  std::string name;
  Sequence sequence;
  Script script;
  std::uint32_t result;  // the id yielded, the counter starting at 100
  std::string first_failure;
  std::string second_failure;  // empty: one write only
};

void PrintTo(const LeadOffCase& c, std::ostream* out) { *out << c.name; }

// With the counter at 100, enabling draws 100 for the stop and then 101 and 102 for the stop plus
// lead-off pair, yielding 102; disable and the chip switch each draw two ids and yield 101.
const LeadOffCase kCases[] = {
    {"EnableDefaults", enable(3, 1), {"STOP_EEG", "pause 150", "STOP_EEG + LEADOFF 1/3/1"}, 102,
     "Failed to stop EEG stream: down", "Failed to start impedance detection: down"},
    {"EnableDcAt24uA", enable(1, 4), {"STOP_EEG", "pause 150", "STOP_EEG + LEADOFF 1/1/4"}, 102,
     "Failed to stop EEG stream: down", "Failed to start impedance detection: down"},
    {"Disable", disable(), {"STOP_EEG", "pause 150", "START_EEG"}, 101, "Failed to stop impedance detection: down",
     "Failed to start EEG stream: down"},
    {"SwitchToChip4", chip_switch(data::LeadOffChip::Chip4), {"STOP_EEG + LEADOFF 4/3/1"}, 101,
     "Failed to switch: down", ""},
};

class LeadOffSequences : public ::testing::TestWithParam<LeadOffCase> {};

TEST_P(LeadOffSequences, SendTheirMessagesAndPausesAndYieldTheLastId) {
  const auto& c = GetParam();
  FakeLink link;
  proto::MSG_ID_COUNTER.store(100);

  auto outcome = run(c.sequence(link));

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(link.script(), c.script);
  EXPECT_EQ(*outcome, c.result);
  // The counter ends one past the yielded id, so no id was drawn after the last write.
  EXPECT_EQ(proto::MSG_ID_COUNTER.load(), c.result + 1);
}

TEST_P(LeadOffSequences, AFailedWriteEndsThemWithItsText) {
  const auto& c = GetParam();
  // Step 2 is the write after the pause; a case with an empty second failure has no such write and
  // is skipped.
  for (auto [step, text] : {std::pair{std::size_t{0}, c.first_failure}, std::pair{std::size_t{2}, c.second_failure}}) {
    if (text.empty()) continue;
    SCOPED_TRACE(text);
    FakeLink link;
    link.fail_from(step, "down");

    auto outcome = run(c.sequence(link));

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), text);
    // The script is cut at the failing step: failing at 0 leaves nothing, and failing at 2 leaves
    // the first write and the pause.
    EXPECT_EQ(link.script(), Script(c.script.begin(), c.script.begin() + static_cast<std::ptrdiff_t>(step)));
  }
}

INSTANTIATE_TEST_SUITE_P(ImpedanceDetection, LeadOffSequences, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zento::client
