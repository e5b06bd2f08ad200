/*
 * Loads the golden frames file once and serves its entries. Each "[name]" line starts a Vector.
 * The "type:", "expect:" and "frame:" lines that follow fill in the most recent Vector. golden()
 * finds an entry by name.
 */
#include "support/vectors.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zento::proto::testing {

namespace {

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  auto e = s.find_last_not_of(" \t\r");
  // A line of nothing but whitespace becomes empty, so the loader skips it like a blank line.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<Vector> load() {
  std::ifstream in(std::string(ZENTO_VECTORS_DIR) + "/frames.txt");
  if (!in) throw std::runtime_error("cannot open frames.txt");
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    // Trimming also drops the carriage return of CRLF files.
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // The first and last characters, the brackets, are cut off to leave the name.
      out.push_back(Vector{line.substr(1, line.size() - 2)});
      continue;
    }
    auto colon = line.find(':');
    // The key is not trimmed, so a space before the colon makes the line match no key. Unknown
    // keys are ignored.
    std::string key = line.substr(0, colon);
    std::string value = trim(line.substr(colon + 1));
    if (key == "type") {
      out.back().type = value;
    } else if (key == "expect") {
      out.back().expect = value;
    } else if (key == "frame") {
      std::istringstream hex(value);
      std::string token;
      while (hex >> token) {
        if (token != "|") out.back().frame.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
      }
    }
  }
  return out;
}

}  // namespace

const std::vector<Vector>& golden_vectors() {
  // The loader runs on first use. If it throws, the next call tries again.
  static const std::vector<Vector> vectors = load();
  return vectors;
}

const Vector& golden(const std::string& name) {
  for (const Vector& v : golden_vectors()) {
    // A linear search in file order, so the first entry with a duplicate name wins.
    if (v.name == name) return v;
  }
  throw std::runtime_error("no golden vector " + name);
}

}  // namespace zento::proto::testing
