#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

// The sanitizers bring their own allocator, which keeps its own count.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZENTO_SANITIZER_ALLOCATOR 1
#endif
#endif
#if ZENTO_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

extern "C" void free_string(char* s);

namespace {

// The bytes the program holds from malloc.
std::size_t allocated_bytes() {
#if ZENTO_SANITIZER_ALLOCATOR
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(FreeString, ReleasesTheMallocedStringItIsHandedAndIgnoresNull) {
  free_string(nullptr);
  const std::size_t before = allocated_bytes();
  // Larger than malloc's per-thread cache holds, so that the release shows in the count at once.
  constexpr std::size_t kSize = 4096;
  char* s = static_cast<char*>(std::malloc(kSize));
  std::memcpy(s, "hello", 6);
  ASSERT_GE(allocated_bytes(), before + kSize);
  free_string(s);  // the sanitizer build also catches a wrong deallocation
  EXPECT_EQ(allocated_bytes(), before);
}

}  // namespace
