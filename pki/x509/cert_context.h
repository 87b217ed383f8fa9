#pragma once
// Certificate contexts: reference-counted records of a certificate's DER and
// its properties (the friendly name and the like), handed out as opaque
// handles so that key material can carry one as a number. A handle stays valid
// until every reference taken on it is released.
#include <cstdint>
#include <string>

#include "rtl/bytes.h"

namespace ovik {

using TSBCertContextHandle = uint64_t;  // 0 is no context

constexpr uint32_t CERT_FRIENDLY_NAME_PROP_ID = 11;

// A new context holding a copy of Encoded, with one reference.
TSBCertContextHandle CertCreateCertificateContext(ByteSpan Encoded);
// Takes one more reference; the same handle, or 0 when Context is not live.
TSBCertContextHandle CertDuplicateCertificateContext(TSBCertContextHandle Context);
// Drops one reference; the record goes with the last one. False for a handle
// that is not live.
bool CertFreeCertificateContext(TSBCertContextHandle Context);
// The DER of a live context; false otherwise.
bool CertGetEncodedCertificate(TSBCertContextHandle Context, ByteArray& Encoded);
// Property values as bytes; false when the context or the property is absent.
bool CertGetCertificateContextProperty(TSBCertContextHandle Context, uint32_t PropId, ByteArray& Value);
// An empty Value removes the property; false for a handle that is not live.
bool CertSetCertificateContextProperty(TSBCertContextHandle Context, uint32_t PropId, ByteSpan Value);

}  // namespace ovik
