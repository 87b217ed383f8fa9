#pragma once
// Process-wide switches of the system-store crypto provider. The component
// layer sets them; the provider reads them when it signs, decrypts or
// measures a key.
#include <atomic>

namespace ovik {

// OAEP and PSS done by the system's own key functions (true at start).
inline std::atomic<bool> UseSystemOAEPAndPSS{true};
// Sizes of outputs taken from the system rather than worked out here.
inline std::atomic<bool> UseSystemNativeSizeCalculation{false};
// Smart-card PINs handed to the system with the key.
inline std::atomic<bool> AssignSystemSmartCardPins{false};

}  // namespace ovik
