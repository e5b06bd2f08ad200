// Settings of an LSL outlet and of an LSL inlet, as Python code holds them. They are plain values:
// nothing in the module reads them, so changing one has no effect beyond the object itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zento::data {

struct LslConfig {
  std::string stream_name = "Tolvane-EEG-32Ch";
  std::string stream_type = "EEG";
  std::uint64_t channel_count = 32;
  double sample_rate = 250.0;
  std::string source_id = "tolvane-eeg-32ch-001";
};

struct LslInletConfig {
  std::optional<std::string> stream_name;  // absent: listen to every stream
  std::string stream_type = "Markers";
  double resolve_timeout = 5.0;  // seconds
};

}  // namespace zento::data
