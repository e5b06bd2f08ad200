// The type stub of the module (_zento_sdk.pyi), written from the same declarations that build the
// live classes and functions, so the stub cannot drift from what an import gives.
#pragma once

#include "python/bind/module.h"

#include <span>
#include <string>

namespace zento::python::stub {

std::string write_stub(std::span<const bind::ModuleItem> items);

}  // namespace zento::python::stub
