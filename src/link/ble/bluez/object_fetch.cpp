/*
 * Asks BlueZ over sd-bus for what a signal or listing could not carry. An interface's properties
 * come from GetAll, or, when sd-bus cannot read that reply whole, from one Get per wanted
 * property. An object's interfaces and children come from Introspect's XML.
 * FetchedInterface::source replays whichever replies were kept through the same entry callback a
 * readable message would use. parse_introspection scans the XML by hand and takes the first node
 * element as the object itself.
 */
#include "link/ble/bluez/object_fetch.h"

#include "core/log.h"
#include "core/log_targets.h"

#include <algorithm>
#include <cstring>

namespace zento::link::ble::bluez {

namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// The reply of a method of `owner`; nothing for an error reply or no reply.
MessagePtr ask(sd_bus* bus, const std::string& owner, const std::string& path, const char* interface, const char* member,
               const char* types, const char* first = nullptr, const char* second = nullptr) {
  sd_bus_message* reply = nullptr;
  // sd-bus reads only as many trailing arguments as `types` names, so the unused nullptr slots are
  // ignored. An error or a failed call yields a null pointer.
  const int r = sd_bus_call_method(bus, owner.c_str(), path.c_str(), interface, member, nullptr, &reply, types, first, second);
  return MessagePtr(r < 0 ? nullptr : reply);
}

bool wanted_name(std::span<const char* const> wanted, const std::string& name) {
  return std::any_of(wanted.begin(), wanted.end(), [&](const char* w) { return name == w; });
}

// Accepts only a nonempty run of letters, digits and underscore, the characters of one D-Bus path
// element, so no child name can add a '/' or an empty element to a path.
bool path_element(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The value of the attribute `name="..."` (or '...') in the tag that starts at `tag`; empty when it has none.
std::string_view attribute(std::string_view xml, std::size_t tag, std::string_view name) {
  // The tag ends at the next '>'; with none, the search runs to the end of the text.
  const std::size_t end = xml.find('>', tag);
  const std::string_view element = xml.substr(tag, end == std::string_view::npos ? std::string_view::npos : end - tag);
  // The leading space stops `name=` from matching the tail of another attribute, such as
  // `typename=`.
  const std::string key = std::string(" ") + std::string(name) + "=";
  const std::size_t at = element.find(key);
  // No character left after '=' means the attribute has no value.
  if (at == std::string_view::npos || at + key.size() >= element.size()) return {};
  const char quote = element[at + key.size()];
  if (quote != '"' && quote != '\'') return {};
  const std::size_t start = at + key.size() + 1;
  const std::size_t close = element.find(quote, start);
  return close == std::string_view::npos ? std::string_view{} : element.substr(start, close - start);
}

}  // namespace

PropertySource FetchedInterface::source() const {
  return [this](const PropertyEntry& entry) -> int {
    // fetch_interface resets `all` before it fills `each`, so only one of the two is used.
    if (all != nullptr) {
      // GetAll lists properties the mirror does not read; those are passed over as success.
      return read_properties(all.get(), [&](const std::string& name, sd_bus_message* m) { return wanted_name(wanted, name) ? entry(name, m) : 0; });
    }
    // Each reply holds one value: one that sd-bus refuses spoils none of the others.
    for (const auto& [name, reply] : each) (void)read_property(reply.get(), name, entry);
    return 0;
  };
}

std::optional<FetchedInterface> fetch_interface(sd_bus* bus, const std::string& owner, const std::string& path,
                                                const std::string& interface, std::span<const char* const> wanted) {
  // An error reply, such as for an interface the object lacks, makes `all` null and gives nothing.
  FetchedInterface fetched{path, interface, wanted, ask(bus, owner, path, kProperties, "GetAll", "s", interface.c_str()), {}};
  if (fetched.all == nullptr) return std::nullopt;
  if (fully_readable(fetched.all.get())) return fetched;
  ZLOG_DEBUG(log::targets::kBleLib, "sd-bus cannot read every property of {} ({}): asking for them one by one", path, interface);
  fetched.all.reset();
  // A property whose Get fails is left out of `each` and is simply missing from the source.
  for (const char* name : wanted) {
    if (MessagePtr reply = ask(bus, owner, path, kProperties, "Get", "ss", interface.c_str(), name)) fetched.each.emplace_back(name, std::move(reply));
  }
  return fetched;
}

std::optional<Introspection> introspect(sd_bus* bus, const std::string& owner, const std::string& path) {
  MessagePtr reply = ask(bus, owner, path, "org.freedesktop.DBus.Introspectable", "Introspect", "");
  const char* xml = nullptr;
  if (reply == nullptr || sd_bus_message_read(reply.get(), "s", &xml) < 0) return std::nullopt;
  return parse_introspection(xml);
}

Introspection parse_introspection(std::string_view xml) {
  Introspection out;
  bool root = true;  // the first node element describes the object itself
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    const std::string_view rest = xml.substr(at + 1);
    // "node" must be followed by whitespace, '/', '>' or the end, so a tag such as "nodes" is not
    // taken as a node.
    if (rest.starts_with("node") && (rest.size() == 4 || std::strchr(" \t\r\n/>", rest[4]) != nullptr)) {
      if (root) {
        root = false;
      } else if (std::string_view child = attribute(xml, at, "name"); path_element(child)) {
        out.children.emplace_back(child);
      }
    } else if (rest.starts_with("interface ")) {
      // The trailing space means an `<interface>` tag without attributes is skipped; an interface
      // with an empty name is dropped too.
      if (std::string_view name = attribute(xml, at, "name"); !name.empty()) out.interfaces.emplace_back(name);
    }
  }
  return out;
}

}  // namespace zento::link::ble::bluez
