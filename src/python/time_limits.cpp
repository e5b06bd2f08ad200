// The module's time limits as tests set them. The test kit (_zento_testkit) changes the link's
// limits and the firmware update's deadlines through this C entry point, so that a silent device,
// a peer that stopped reading or a slow reboot plays out in moments, and a BLE operation waiting
// for a bus that does not answer outlasts the test. It is no part of the Python interface, and
// the module reads no setting from its environment.
#include "client/firmware_update/dfu_deadlines.h"
#include "link/link_time_limits.h"

#include <chrono>
#include <cstdint>

// Each limit in milliseconds, for readers that start a wait, and disconnects, updates and BLE
// operations that start from now on; a zero restores the built-in limit.
extern "C" __attribute__((visibility("default"))) void zento_sdk_set_time_limits(std::uint32_t read_timeout_ms,
                                                                                std::uint32_t write_stall_ms,
                                                                                std::uint32_t dfu_reply_ms,
                                                                                std::uint32_t dfu_reboot_ms,
                                                                                std::uint32_t ble_operation_ms) {
  using std::chrono::milliseconds;
  zento::link::set_link_time_limits(
      {milliseconds(read_timeout_ms), milliseconds(write_stall_ms), milliseconds(ble_operation_ms)});
  zento::dfu::set_dfu_deadlines({milliseconds(dfu_reply_ms), milliseconds(dfu_reboot_ms)});
}
