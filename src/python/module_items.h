// The module's classes and functions in registration order: what an import adds, and what the
// type stub describes.
#pragma once

#include "python/bind/module.h"

#include <span>

namespace zento::python {

std::span<const bind::ModuleItem> module_items();

}  // namespace zento::python
