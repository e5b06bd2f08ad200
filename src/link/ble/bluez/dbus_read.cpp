/*
 * Walks sd-bus messages in the shapes BlueZ sends properties in. read_properties steps through an
 * a{sv} dictionary and passes each entry to read_property, which enters the variant, calls the
 * entry, then skips what the entry left so the reader ends past the variant. properties_in binds
 * that walk to one message as a PropertySource. Each small reader turns the value at the reader
 * into an optional, with none on a wrong type or a refused read; read_byte_map does the a{Kv} walk
 * for both manufacturer and service data.
 */
#include "link/ble/bluez/dbus_read.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "link/ble/uuid_text.h"

#include <fmt/format.h>

#include <string_view>

namespace zento::link::ble::bluez {

int read_property(sd_bus_message* m, const std::string& name, const PropertyEntry& entry) {
  const char* contents = nullptr;
  // The variant's inner signature is peeked only so that the variant can be entered; any negative
  // sd-bus code is returned as is, leaving the reader inside the container.
  int r = sd_bus_message_peek_type(m, nullptr, &contents);
  if (r < 0) return r;
  if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents)) < 0) return r;
  if ((r = entry(name, m)) < 0) return r;
  // Whatever the entry did not read is skipped with the variant.
  while ((r = sd_bus_message_at_end(m, false)) == 0) {
    if ((r = sd_bus_message_skip(m, nullptr)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int read_properties(sd_bus_message* m, const PropertyEntry& entry) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return r;
  // enter_container gives 0 at the end of the array, which ends the loop, and a negative code on
  // error, which is checked once the loop ends.
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
    if ((r = read_property(m, name, entry)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

PropertySource properties_in(sd_bus_message* m) {
  // The source keeps only the raw pointer: `m` must still be alive, with its reader at the a{sv},
  // when the source is called, and a second call starts wherever the first left the reader.
  return [m](const PropertyEntry& entry) { return read_properties(m, entry); };
}

bool fully_readable(sd_bus_message* m) {
  // Skipping reads (and checks) every value.
  const int r = sd_bus_message_skip(m, sd_bus_message_get_signature(m, true));
  // Rewinding the whole message puts the reader back at the start of the body, whether or not the
  // skip succeeded.
  sd_bus_message_rewind(m, true);
  return r >= 0;
}

std::optional<std::string> read_string(sd_bus_message* m) {
  char type = 0;
  // peek_type gives 0 at the end of a container, which also reads as none.
  if (sd_bus_message_peek_type(m, &type, nullptr) <= 0) return std::nullopt;
  // An object path reads as its text, the same as a string.
  if (type != 's' && type != 'o') return std::nullopt;
  const char* s = nullptr;
  if (sd_bus_message_read_basic(m, type, &s) < 0) return std::nullopt;
  return std::string(s);
}

core::Uuid read_uuid(sd_bus_message* m) {
  auto text = read_string(m);
  // Both an unreadable value and a text that parse_uuid rejects give the default Uuid.
  if (!text) return {};
  auto u = parse_uuid(*text);
  return u ? *u : core::Uuid{};
}

std::optional<bool> read_bool(sd_bus_message* m) {
  int b = 0;
  if (sd_bus_message_read(m, "b", &b) < 0) return std::nullopt;
  return b != 0;
}

std::optional<std::int16_t> read_int16(sd_bus_message* m) {
  std::int16_t v = 0;
  if (sd_bus_message_read(m, "n", &v) < 0) return std::nullopt;
  return v;
}

std::optional<std::vector<std::string>> read_strings(sd_bus_message* m) {
  char** strv = nullptr;
  // read_strv hands back a newly allocated array and strings, freed here once each string has been
  // copied.
  if (sd_bus_message_read_strv(m, &strv) < 0) return std::nullopt;
  std::vector<std::string> out;
  for (char** s = strv; s && *s; ++s) {
    out.emplace_back(*s);
    free(*s);
  }
  free(strv);
  return out;
}

std::optional<Bytes> read_bytes(sd_bus_message* m) {
  const void* data = nullptr;
  std::size_t size = 0;
  if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The data pointer refers into the message, so the bytes are copied before returning.
  return Bytes(p, p + size);
}

namespace {

// Reads a{Kv} whose values hold ay; `read_key` reads one key. An entry whose value holds anything
// else is skipped: it spoils neither the other entries nor the properties sent with it.
template <class Key, class ReadKey>
std::optional<std::map<Key, Bytes>> read_byte_map(sd_bus_message* m, const char* entry_signature, ReadKey read_key) {
  // For the entry signature "qv" this enters an array of "{qv}".
  std::string array_signature = std::string("{") + entry_signature + "}";
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, array_signature.c_str()) < 0) return std::nullopt;
  std::map<Key, Bytes> out;
  int r;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, entry_signature)) > 0) {
    std::optional<Key> key = read_key(m);
    const char* contents = nullptr;
    // A key or value that cannot be read fails the whole map, unlike a value of the wrong type,
    // which is only skipped.
    if (!key || sd_bus_message_peek_type(m, nullptr, &contents) < 0) return std::nullopt;
    if (std::string_view(contents) == "ay") {
      std::optional<Bytes> value;
      if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "ay") < 0 || !(value = read_bytes(m)) ||
          sd_bus_message_exit_container(m) < 0) {
        return std::nullopt;
      }
      // A repeated key keeps its last value.
      out[*key] = std::move(*value);
    } else {
      ZLOG_DEBUG(log::targets::kBleLib, "Skipped a data entry {} holding {} instead of bytes", fmt::to_string(*key), contents);
      // Skipping the whole variant moves the reader to the end of the dict entry, so exiting it
      // succeeds.
      if (sd_bus_message_skip(m, "v") < 0) return std::nullopt;
    }
    if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
  }
  if (r < 0 || sd_bus_message_exit_container(m) < 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::map<std::uint16_t, Bytes>> read_manufacturer_data(sd_bus_message* m) {
  return read_byte_map<std::uint16_t>(m, "qv", [](sd_bus_message* msg) -> std::optional<std::uint16_t> {
    std::uint16_t key = 0;
    if (sd_bus_message_read(msg, "q", &key) < 0) return std::nullopt;
    return key;
  });
}

std::optional<std::map<std::string, Bytes>> read_service_data(sd_bus_message* m) {
  return read_byte_map<std::string>(m, "sv", [](sd_bus_message* msg) { return read_string(msg); });
}

}  // namespace zento::link::ble::bluez
