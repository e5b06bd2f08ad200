// What BlueZ holds, asked of it object by object, for the listings and signals that sd-bus cannot
// read to the end. sd-bus refuses some strings that dbus-daemon passes on (valid UTF-8 holding a
// Unicode noncharacter, which any advertiser may put in its name) and reads nothing after a value it
// refused. Such a message is not read at all; what it carried is asked of BlueZ instead: an
// object's interfaces and children by Introspect, an interface's properties by GetAll, and, where
// sd-bus cannot read that reply either, one property at a time by Get, so a refused value costs
// only itself. The calls run on the bus thread and wait for BlueZ's reply, as the first listing
// does; the signals BlueZ sends meanwhile wait in sd-bus's queue and are handled in order after.
#pragma once

#include "link/ble/bluez/dbus_read.h"

#include <systemd/sd-bus.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zento::link::ble::bluez {

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// The properties among `wanted` of one interface of one object, as BlueZ answered.
struct FetchedInterface {
  std::string path;
  std::string interface;
  std::span<const char* const> wanted;
  MessagePtr all;                                        // GetAll's reply, when sd-bus reads all of it
  std::vector<std::pair<std::string, MessagePtr>> each;  // else a Get reply per wanted property BlueZ has

  // Hands each wanted property to the entry; one that sd-bus refuses reads as none.
  PropertySource source() const;
};

// Nothing when the object has no such interface, or BlueZ did not answer.
std::optional<FetchedInterface> fetch_interface(sd_bus* bus, const std::string& owner, const std::string& path,
                                                const std::string& interface, std::span<const char* const> wanted);

struct Introspection {
  std::vector<std::string> interfaces;
  std::vector<std::string> children;  // names of the child objects, one path element each
};

// Nothing when BlueZ did not answer or sd-bus could not read the answer.
std::optional<Introspection> introspect(sd_bus* bus, const std::string& owner, const std::string& path);
// The interfaces of the described object and the names of its children; a child name that is no
// path element is left out.
Introspection parse_introspection(std::string_view xml);

}  // namespace zento::link::ble::bluez
