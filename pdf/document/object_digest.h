#pragma once
// Object digests of signature references: a tree of MD5 or SHA-1 hashes
// over the parts of the document a DocMDP or FieldMDP transform protects.
#include "rtl/bytes.h"

namespace ovik {

class TElPDFSecurityHandler;
class TElPDFSignature;
class TElPDFSigRefEntry;

// The /DigestValue bytes of one reference; empty for transforms without an
// object digest. EElPDFSecurityHandlerError 0xB0106 for a digest method
// other than MD5 and SHA-1.
ByteArray ComputeReferenceDigest(TElPDFSecurityHandler* handler, TElPDFSignature* signature,
                                 TElPDFSigRefEntry& reference);

}  // namespace ovik
