// How long an update waits for the device, and the deadlines that updates started from now on get.
#pragma once

#include <chrono>

namespace zento::dfu {

// Between two replies while the image is transferred, and from the end of the transfer until the
// device reports that it rebooted.
struct DfuDeadlines {
  std::chrono::milliseconds reply{15'000};
  std::chrono::milliseconds reboot{60'000};
};

// DfuDeadlines{} unless tests shortened them.
DfuDeadlines dfu_deadlines();
// A zero restores the built-in deadline.
void set_dfu_deadlines(DfuDeadlines deadlines);

}  // namespace zento::dfu
