// How long the link waits on a device before it takes the device for gone: the limits that
// connections get from now on. Tests shorten them, so that a silent or stuck peer plays out in
// moments; the module reads no setting from its environment.
#pragma once

#include <chrono>

namespace zento::link {

struct LinkTimeLimits {
  // A read that brings no data for this long ends the reader.
  std::chrono::milliseconds read_timeout{5'000};
  // A disconnect that finds one write blocked this long breaks the connection.
  std::chrono::milliseconds write_stall{2'000};
  // A BLE central operation that gets no answer within this ends as timed out.
  std::chrono::milliseconds ble_operation{10'000};
};

// LinkTimeLimits{} unless tests shortened them.
LinkTimeLimits link_time_limits();
// A zero restores the built-in limit.
void set_link_time_limits(LinkTimeLimits limits);

}  // namespace zento::link
