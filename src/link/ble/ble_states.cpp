/*
 * Gives each adapter and connection state the name the logs print.
 */
#include "link/ble/ble_states.h"

namespace zento::link::ble {

std::string_view value_name(CentralAdapterState state) {
  switch (state) {
    case CentralAdapterState::Unknown: return "Unknown";
    case CentralAdapterState::PoweredOn: return "PoweredOn";
    case CentralAdapterState::PoweredOff: return "PoweredOff";
  }
  // A value outside the enumerators, such as a stray byte cast to the enum, falls through the
  // switch and reads Unknown.
  return "Unknown";
}

std::string_view value_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Disconnecting: return "Disconnecting";
    case ConnectionState::Disconnected: return "Disconnected";
  }
  // The same kind of value reads Disconnected here.
  return "Disconnected";
}

}  // namespace zento::link::ble
