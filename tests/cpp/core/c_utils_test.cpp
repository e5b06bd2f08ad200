#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

extern "C" void free_string(char* s);

namespace {

TEST(FreeString, IgnoresNullAndFreesAMallocedString) {
  free_string(nullptr);
  char* s = static_cast<char*>(std::malloc(6));
  std::memcpy(s, "hello", 6);
  free_string(s);  // the sanitizer build catches a wrong deallocation
}

}  // namespace
