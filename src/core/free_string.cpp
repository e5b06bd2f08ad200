// The one C-linkage function the module exports besides its Python entry point.
#include <cstdlib>

// Releases a NUL-terminated string that this library allocated with malloc and handed out.
extern "C" __attribute__((visibility("default"))) void free_string(char* s) {
  if (s == nullptr) return;
  s[0] = '\0';
  std::free(s);
}
