#include "edf/recording_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zento::edf {

Result<EdfWriter, std::string> create_recording_writer(const std::optional<std::string>& output_dir, std::time_t now) {
  const std::string dir = output_dir.value_or(kDefaultRecordingDirectory);
  // The system would read the path only up to the null byte: a file somewhere else.
  if (dir.find('\0') != std::string::npos) return Err{std::string("embedded null byte")};
  if (!dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);  // permissions 0o777 before the process mask
    if (error) return Err{os_error_text(error.value())};
  }
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  const std::string stem = dir.empty() ? fmt::format("streaming_EEG_{}", stamp) : fmt::format("{}/streaming_EEG_{}", dir, stamp);
  for (unsigned suffix = 0;; ++suffix) {
    const std::string path = suffix == 0 ? stem + ".edf" : fmt::format("{}_{}.edf", stem, suffix);
    auto writer = EdfWriter::create(path, EdfOutput::Create::Exclusive);
    if (writer) return std::move(*writer);
    if (writer.error().os_error != EEXIST) return Err{writer.error().to_string()};
  }
}

}  // namespace zento::edf
