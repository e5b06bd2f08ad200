// zento_stubgen OUTPUT: writes the module's type stub to OUTPUT, replacing it only when the text
// changed (so a rebuild that changes nothing leaves the file's time alone).
#include "python/module_items.h"
#include "python/stub/stub_writer.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zento_stubgen OUTPUT.pyi\n");
    return 2;
  }
  std::string stub = zento::python::stub::write_stub(zento::python::module_items());
  std::ifstream current(argv[1], std::ios::binary);
  std::stringstream old;
  old << current.rdbuf();
  if (current && old.str() == stub) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << stub;
  if (!out.flush()) {
    std::fprintf(stderr, "zento_stubgen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
