// The record in which mDNS discovery reports a resolved headset service. The Python layer hands
// it over as a read-only object.
#pragma once

#include <cstdint>
#include <string>

namespace zento::link::mdns {

struct MdnsScanResult {
  std::string fullname;
  std::string hostname;
  std::string addr;
  std::uint16_t port = 0;
  std::string sn;     // TXT property "sn", empty when absent
  std::string model;  // TXT property "model", empty when absent
};

}  // namespace zento::link::mdns
