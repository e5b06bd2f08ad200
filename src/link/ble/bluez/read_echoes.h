// Tells the Value changes that BlueZ makes of our own reads from the peripheral's notifications.
// BlueZ stores what a read returned in its cache and announces it as a change of the
// characteristic's Value, before it sends the read's reply; a BlueZ may also send it after the
// reply. So while a read of a characteristic is in flight its latest Value change is held back:
// the one just before the reply that carries the value read is the read's echo, and one that
// another change follows is a notification. A read whose reply comes first has its echo in the
// next change that carries the value read. Every other change is a notification, also one that
// carries the value a read returned. Not thread-safe: the mirror's lock guards it.
#pragma once

#include "link/ble/central.h"

#include <deque>
#include <map>
#include <optional>
#include <string>

namespace zento::link::ble::bluez {

class ReadEchoes {
 public:
  // A read of the characteristic at `path` goes out.
  void read_started(const std::string& path);
  // A Value change of `path`: the notification to deliver now, if any (the change itself, or one
  // held before that this one follows).
  std::optional<Bytes> changed(const std::string& path, Bytes value);
  // The read of `path` settled, with the value it returned or none (an error, no reply): the held
  // change to deliver now, if it was no echo.
  std::optional<Bytes> read_settled(const std::string& path, const std::optional<Bytes>& value);
  // The characteristic is gone, or the link of every characteristic under `device` went down.
  void forget(const std::string& path);
  void forget_device(const std::string& device);
  void clear() { states_.clear(); }

 private:
  struct State {
    int reads_in_flight = 0;
    std::optional<Bytes> held;  // the latest change while a read is in flight
    std::deque<Bytes> echoes;   // values of replies that came before their echo, in reply order
  };
  void drop_if_idle(std::map<std::string, State>::iterator it);

  std::map<std::string, State> states_;
};

}  // namespace zento::link::ble::bluez
