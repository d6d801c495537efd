#pragma once

#include "flow/operations.h"

namespace tw {
// The wizard's operations as the real program runs them.
Operations windowsOperations();
}  // namespace tw
