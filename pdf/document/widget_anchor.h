#pragma once
// The corner or centre a signature box is placed from; one header of its
// own so that the component layer publishes the same enumeration.
#include <cstdint>

namespace ovik {

enum TSBPDFWidgetPositionAnchor : uint8_t {
  ppaDefault,
  ppaBottomLeft,
  ppaBottomRight,
  ppaTopLeft,
  ppaTopRight,
  ppaCenter
};

}  // namespace ovik
