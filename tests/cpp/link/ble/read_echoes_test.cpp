#include "link/ble/bluez/read_echoes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zento::link::ble::bluez {
namespace {

const std::string kBattery = "/org/bluez/hci0/dev_02_00_5E_10_EE_01/service0010/char0011";

// One step at the characteristic: a read goes out, its Value changes, the read settles with a
// value or fails, or the link goes down.
struct Step {
  enum Kind { Read, Change, Reply, Failure, LinkDown } kind;
  std::uint8_t value = 0;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::uint8_t> notified;  // what reaches the notification streams, in order
};

class ReadEchoOrders : public ::testing::TestWithParam<Sequence> {};

TEST_P(ReadEchoOrders, OnlyTheEchoOfARead_IsNoNotification) {
  ReadEchoes echoes;
  std::vector<std::uint8_t> notified;
  auto deliver = [&](const std::optional<Bytes>& v) {
    if (v) notified.push_back(v->at(0));
  };
  for (const Step& s : GetParam().steps) {
    switch (s.kind) {
      case Step::Read: echoes.read_started(kBattery); break;
      case Step::Change: deliver(echoes.changed(kBattery, Bytes{s.value})); break;
      case Step::Reply: deliver(echoes.read_settled(kBattery, Bytes{s.value})); break;
      case Step::Failure: deliver(echoes.read_settled(kBattery, std::nullopt)); break;
      case Step::LinkDown: echoes.forget_device("/org/bluez/hci0/dev_02_00_5E_10_EE_01"); break;
    }
  }
  EXPECT_EQ(notified, GetParam().notified);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Orders, ReadEchoOrders,
    ::testing::Values(
        // BlueZ's order: the change, then the reply. A later change of the same value is notified.
        Sequence{"ChangeBeforeReply", {{S::Read}, {S::Change, 87}, {S::Reply, 87}, {S::Change, 87}}, {87}},
        Sequence{"ReplyBeforeChange", {{S::Read}, {S::Reply, 87}, {S::Change, 87}, {S::Change, 87}}, {87}},
        // A notification while the read is in flight is delivered, whatever it carries.
        Sequence{"NotifiedOtherLevelBeforeEcho", {{S::Read}, {S::Change, 90}, {S::Change, 87}, {S::Reply, 87}}, {90}},
        Sequence{"NotifiedSameLevelBeforeEcho", {{S::Read}, {S::Change, 87}, {S::Change, 87}, {S::Reply, 87}}, {87}},
        Sequence{"NotifiedBeforeReplyThenEcho", {{S::Read}, {S::Change, 90}, {S::Reply, 87}, {S::Change, 87}, {S::Change, 87}}, {90, 87}},
        Sequence{"NotifiedAfterEcho", {{S::Read}, {S::Change, 87}, {S::Reply, 87}, {S::Change, 64}}, {64}},
        // A failed read has no echo: what was held is a notification.
        Sequence{"FailedRead", {{S::Read}, {S::Change, 90}, {S::Failure}, {S::Change, 90}}, {90, 90}},
        Sequence{"NoRead", {{S::Change, 87}, {S::Change, 87}}, {87, 87}},
        Sequence{"TwoReadsInBlueZOrder", {{S::Read}, {S::Read}, {S::Change, 1}, {S::Reply, 1}, {S::Change, 2}, {S::Reply, 2}, {S::Change, 2}}, {2}},
        Sequence{"TwoReadsRepliedFirst", {{S::Read}, {S::Read}, {S::Reply, 1}, {S::Change, 1}, {S::Reply, 2}, {S::Change, 2}, {S::Change, 1}}, {1}},
        // The link went down under the read: its reply is an error, and nothing is left to echo.
        Sequence{"LinkDownDuringRead", {{S::Read}, {S::Change, 90}, {S::LinkDown}, {S::Failure}, {S::Change, 87}}, {87}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zento::link::ble::bluez
