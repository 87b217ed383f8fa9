#pragma once
// Private-key files of a certificate in whichever form they come: the
// detection of the form and the loaders that detect first. They sit here,
// above the PFX reader, which the certificate class itself cannot call.
#include <cstdint>
#include <string>

#include "pki/x509/certificate.h"

namespace ovik {

class TElStream;

// Never raises for bad input. PEM by its markers, then a PFX, PVK, PKCS#8
// or "private-key" container by structure (a wrong password still tells the
// form); anything else kffDER.
TSBX509KeyFileFormat DetectKeyFileFormat(const void* Buffer, int32_t Size, const std::string& Password);
// Detects, then loads into Certificate's key material: 0, the form's code,
// or 20489 when no form fits. A PFX replaces the certificate with its own,
// key included.
int32_t LoadKeyFromBufferAuto(TElX509Certificate& Certificate, const void* Buffer, int32_t Size,
                              const std::string& Password);
// Count bytes from the current position; 0 reads to the end.
int32_t LoadKeyFromStreamAuto(TElX509Certificate& Certificate, TElStream& Stream, const std::string& Password,
                              int32_t Count = 0);
int32_t LoadKeyFromFileAuto(TElX509Certificate& Certificate, const std::string& FileName,
                            const std::string& Password);

}  // namespace ovik
