/*
 * Keeps a state for each characteristic only while a read is in flight, a change is held, or
 * echoes are pending; drop_if_idle erases it otherwise, so a change to a path with no state passes
 * straight through.
 */
#include "link/ble/bluez/read_echoes.h"

namespace zento::link::ble::bluez {

// operator[] creates the state on the first read of a path.
void ReadEchoes::read_started(const std::string& path) { ++states_[path].reads_in_flight; }

std::optional<Bytes> ReadEchoes::changed(const std::string& path, Bytes value) {
  auto it = states_.find(path);
  if (it == states_.end()) return value;
  State& s = it->second;
  // A reply that came before its echo is matched here: a change equal to the oldest pending echo
  // is swallowed.
  if (!s.echoes.empty() && s.echoes.front() == value) {
    s.echoes.pop_front();
    drop_if_idle(it);
    return std::nullopt;
  }
  // The new change is held. The change it replaces was followed by another change, so that earlier
  // one is a notification.
  if (s.reads_in_flight > 0) {
    std::optional<Bytes> earlier = std::move(s.held);
    s.held = std::move(value);
    return earlier;
  }
  return value;
}

std::optional<Bytes> ReadEchoes::read_settled(const std::string& path, const std::optional<Bytes>& value) {
  auto it = states_.find(path);
  if (it == states_.end()) return std::nullopt;  // forgotten meanwhile: the link went down
  State& s = it->second;
  if (s.reads_in_flight > 0) --s.reads_in_flight;
  // A held change equal to the value read is the echo. A held change that differs is delivered,
  // and the value read waits in `echoes` for its own echo. With no value read, the held change is
  // delivered.
  std::optional<Bytes> notification = std::move(s.held);
  s.held.reset();
  if (value) {
    if (notification == value) {
      notification.reset();  // the echo came first
    } else {
      s.echoes.push_back(*value);
    }
  }
  drop_if_idle(it);
  return notification;
}

void ReadEchoes::forget(const std::string& path) { states_.erase(path); }

void ReadEchoes::forget_device(const std::string& device) {
  // The trailing slash keeps /dev_1 from also matching the states under /dev_10.
  std::erase_if(states_, [&](const auto& state) { return state.first.starts_with(device + "/"); });
}

void ReadEchoes::drop_if_idle(std::map<std::string, State>::iterator it) {
  const State& s = it->second;
  if (s.reads_in_flight == 0 && !s.held && s.echoes.empty()) states_.erase(it);
}

}  // namespace zento::link::ble::bluez
