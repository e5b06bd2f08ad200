#include "link/tcp/link_runtime.h"

namespace zento::link {

constinit const core::Lazy<core::Runtime> LINK_RUNTIME{[] { return new core::Runtime("zento-link", 1); }};

}  // namespace zento::link
