// The golden frames of tests/vectors/frames.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zento::proto::testing {

struct Vector {
  std::string name;
  std::string type = "Zento";  // MsgType name of the parser that reads it
  std::vector<std::uint8_t> frame;
  std::string expect;  // the decoded message's JSON, or the error text of a refused frame
};

const std::vector<Vector>& golden_vectors();
const Vector& golden(const std::string& name);

}  // namespace zento::proto::testing
