#pragma once
// Small encoding helpers the PAdES handler's files share.
#include <cstddef>
#include <cstdint>

#include "pki/x509/crl.h"
#include "rtl/bytes.h"

namespace ovik::pades {

// The OID of the adbe-revocationInfoArchival attribute.
const ByteArray& OIDRevocationArchival();

// The DER a CRL was read from or saved as; empty when it cannot be saved.
ByteArray CRLDer(const TElAbstractCRL* crl);

// The encoded length of the element at the start of the bytes (the rest of
// a /Contents window is padding); 0 when it is malformed or does not fit.
size_t ElementLength(ByteSpan b);

bool Equal(ByteSpan a, ByteSpan b) noexcept;

}  // namespace ovik::pades
