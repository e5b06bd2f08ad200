#include "link/ble/bluez/bluez_presence.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "link/ble/bluez/bus_thread.h"

#include <mutex>
#include <string>

namespace zento::link::ble::bluez {

namespace {

constexpr const char* kDaemon = "org.freedesktop.DBus";
constexpr const char* kOwnerChanges =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.bluez'";

void adopt(sd_bus* bus, Mirror& mirror, const std::string& owner) {
  if (load_mirror(bus, mirror, owner)) {
    ZLOG_DEBUG(log::targets::kBleLib, "BlueZ is on the bus as {}", owner);
  } else {
    ZLOG_WARN(log::targets::kBleLib, "BlueZ ({}) did not list its objects", owner);
  }
}

void lose(Mirror& mirror) {
  ZLOG_WARN(log::targets::kBleLib, "BlueZ is gone: every link it held is down");
  empty_mirror(mirror);
  fail_pending_calls();
}

int on_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& mirror = *static_cast<Mirror*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sender == nullptr || std::string_view(sender) != kDaemon) return 0;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0 || std::string_view(name) != kBluezService) return 0;
  // The bus thread is the one writer of the owner.
  if (!mirror.owner.empty() && mirror.owner != new_owner) lose(mirror);
  if (*new_owner != '\0' && mirror.owner != new_owner) adopt(sd_bus_message_get_bus(m), mirror, new_owner);
  return 0;
}

// The unique name that owns org.bluez in a GetNameOwner reply; empty for an error reply.
std::string owner_in(sd_bus_message* reply) {
  const char* owner = nullptr;
  if (reply == nullptr || sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "s", &owner) < 0) return {};
  return owner;
}

}  // namespace

void follow_bluez(sd_bus* bus, Mirror& mirror) {
  subscribe_mirror(bus, mirror);
  sd_bus_add_match(bus, nullptr, kOwnerChanges, on_owner_changed, &mirror);
  sd_bus_message* reply = nullptr;
  // No owner is the error reply, which leaves the mirror empty until one appears.
  (void)sd_bus_call_method(bus, kDaemon, "/org/freedesktop/DBus", kDaemon, "GetNameOwner", nullptr, &reply, "s", kBluezService);
  if (std::string owner = owner_in(reply); !owner.empty()) adopt(bus, mirror, owner);
  sd_bus_message_unref(reply);
}

void lose_bluez(Mirror& mirror) {
  if (!mirror.owner.empty()) lose(mirror);
}

void confirm_bluez(sd_bus* bus, Mirror& mirror, core::UniqueFunction<void()> done) {
  sd_bus_message* m = nullptr;
  int r;
  if (!mirror.owner.empty()) {
    // A round trip to BlueZ itself: its reply comes after every signal it sent before, so the
    // objects it announced until now (an adapter just plugged in) are in the mirror by then.
    r = sd_bus_message_new_method_call(bus, &m, mirror.owner.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping");
  } else {
    r = sd_bus_message_new_method_call(bus, &m, kDaemon, "/org/freedesktop/DBus", kDaemon, "GetNameOwner");
    if (r >= 0) r = sd_bus_message_append(m, "s", kBluezService);
  }
  if (r < 0) {
    sd_bus_message_unref(m);
    done();
    return;
  }
  call_async(bus, m, [bus, &mirror, done = std::move(done)](sd_bus_message* reply) mutable {
    // A Ping's reply holds no owner; an owner the mirror still lacks comes from GetNameOwner's.
    if (std::string owner = owner_in(reply); !owner.empty() && mirror.owner.empty()) adopt(bus, mirror, owner);
    done();
  });
  sd_bus_message_unref(m);
}

}  // namespace zento::link::ble::bluez
