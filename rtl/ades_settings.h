#pragma once

#include <atomic>

namespace ovik {

// Process-wide: the order in which AdES validators walk a signature's
// time-stamps. The lower layers read it; the components set it.
inline std::atomic<bool> UseLegacyAdESValidation{true};

}  // namespace ovik
