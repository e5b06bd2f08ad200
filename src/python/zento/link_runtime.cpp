/*
 * Holds the shared link runtime, built by core::Lazy from this lambda on first use.
 */
#include "python/zento/link_runtime.h"

namespace zento::client {

constinit const core::Lazy<core::Runtime> LINK_RUNTIME{[] { return new core::Runtime("zento-link", 1); }};

}  // namespace zento::client
