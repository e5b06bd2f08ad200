// What EDFlib, an independent EDF+ reader, reads from a file: the tests check written files
// against it rather than against the writer's own idea of the format.
#pragma once

#include <edflib.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace zento::edf::testing {

struct EdflibAnnotation {
  long long onset;
  long long duration;  // -10000000 when the TAL has none
  std::string text;
  friend bool operator==(const EdflibAnnotation&, const EdflibAnnotation&) = default;
};

struct EdflibFile {
  int error = 0;  // EDFlib's refusal code, 0 when the file was read
  std::unique_ptr<edf_hdr_struct> header = std::make_unique<edf_hdr_struct>();
  std::vector<std::vector<int>> samples;  // digital samples of every data signal
  std::vector<EdflibAnnotation> annotations;
};

inline EdflibFile read_with_edflib(const std::filesystem::path& path) {
  EdflibFile file;
  edf_hdr_struct& hdr = *file.header;
  if (edfopen_file_readonly(path.c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
    file.error = hdr.filetype;
    return file;
  }
  for (int s = 0; s < hdr.edfsignals; ++s) {
    std::vector<int> samples(static_cast<std::size_t>(hdr.signalparam[s].smp_in_file));
    const int n = edfread_digital_samples(hdr.handle, s, static_cast<int>(samples.size()), samples.data());
    samples.resize(static_cast<std::size_t>(std::max(n, 0)));
    file.samples.push_back(std::move(samples));
  }
  for (long long a = 0; a < hdr.annotations_in_file; ++a) {
    edf_annotation_struct annotation;
    edf_get_annotation(hdr.handle, static_cast<int>(a), &annotation);
    file.annotations.push_back({annotation.onset, annotation.duration_l, annotation.annotation});
  }
  edfclose_file(hdr.handle);
  return file;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory of its own for each test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("zento_edf_") + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(::getpid());
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace zento::edf::testing
