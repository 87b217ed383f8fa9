#pragma once
// The PFX and SPC forms of a certificate need the PKCS#12 and PKCS#7 writers,
// which sit above this library; they install their writer here, and
// TElX509Certificate::SaveToBytes and SaveToFile call it for cfPFX and cfSPC.
// Without one those formats stay unsupported. SaveToFile returns the code of
// the exception the writer raises when it carries one.
#include <string>

#include "pki/x509/certificate.h"

namespace ovik {

// Returns the encoding or raises, with the form's result code where it has one.
using TSBCertificateFormatWriter = ByteArray (*)(const TElX509Certificate& Certificate, TSBCertFileFormat Format,
                                                 const std::string& Password);
void SetCertificateFormatWriter(TSBCertificateFormatWriter Writer) noexcept;

}  // namespace ovik
