// Shared state of the engine stand-in.
#pragma once
#include <mutex>

#include "engine/probe.h"

namespace engine::detail {

// True when the armed fault of this kind fires on this call.
bool injectFault(Fault kind);

}  // namespace engine::detail
