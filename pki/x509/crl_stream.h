#pragma once
// Checks shared by the tree and the streaming CRL readers, so that both
// accept exactly the same encodings.
#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik::crl_internal {

// UTCTime (Tag 0x17) "YYMMDDhhmmssZ" or GeneralizedTime (0x18)
// "YYYYMMDDhhmmssZ", the forms DER allows.
bool ReadTime(uint8_t Tag, ByteSpan Content, TDateTime& Value);
// Data is a run of DER elements, nested ones included: definite minimal
// lengths, single-octet tags, no end-of-contents markers.
bool IsWellFormedDER(ByteSpan Data);

}  // namespace ovik::crl_internal
