#pragma once
// Array types of the component interface: zero-based growable arrays.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {

using DavIntegerArray = std::vector<int32_t>;
using DavSmallIntArray = std::vector<int16_t>;
using DavInt64Array = std::vector<int64_t>;
using DavBoolArray = std::vector<bool>;
using DavDateTimeArray = std::vector<TDateTime>;
using DavByteArrayArray = std::vector<ByteArray>;

}  // namespace ovik
