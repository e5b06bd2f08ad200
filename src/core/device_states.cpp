/*
 * Maps each device-state enum value to the name that the header's fmt formatter prints.
 */
#include "core/device_states.h"

namespace zento::core {

std::string_view value_name(CentralAdapterState state) {
  switch (state) {
    case CentralAdapterState::Unknown: return "Unknown";
    case CentralAdapterState::PoweredOn: return "PoweredOn";
    case CentralAdapterState::PoweredOff: return "PoweredOff";
  }
  // Only a value outside the enumerators reaches this line, for example a raw byte 7 cast to the
  // enum, which then prints as Unknown.
  return "Unknown";
}

std::string_view value_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Disconnecting: return "Disconnecting";
    case ConnectionState::Disconnected: return "Disconnected";
  }
  // Such an out-of-range value prints as Disconnected here, not as Connecting, the zero value.
  return "Disconnected";
}

std::string_view value_name(LeadOffChip chip) {
  switch (chip) {
    case LeadOffChip::None: return "None";
    case LeadOffChip::Chip1: return "Chip1";
    case LeadOffChip::Chip2: return "Chip2";
    case LeadOffChip::Chip3: return "Chip3";
    case LeadOffChip::Chip4: return "Chip4";
  }
  return "None";
}

}  // namespace zento::core
