#pragma once
// Certificate files in the forms they travel in (DER, Base64, PEM, PFX and
// PKCS#7 certificate bundles), the detection of a buffer's form and the
// loaders that detect first. They sit above the PFX and CMS readers, which
// the certificate class itself cannot call.
#include <cstdint>
#include <string>

#include "pki/x509/certificate.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPKCS12Message;
class TElPKCS7Message;
class TElStream;

// The first "CERTIFICATE" (else "X509 CERTIFICATE") block: 0 or a PEM code;
// 7426 when the block's DER is no certificate. A private-key block beside it
// is loaded when it belongs to the certificate; a key that fails to load or
// belongs to another certificate changes the result only with
// ReportKeyLoadErrors.
int32_t LoadFromBufferPEM(TElX509Certificate& Certificate, const void* Buffer, int32_t Size,
                          const std::string& Password, bool ReportKeyLoadErrors = false);
// 0 or a PKCS#12 code. Of several certificates the end of the first chain,
// else the first with a private key, else the first that issued none of the
// others, else the first is taken, with its key. EElCertificateError 20488
// when the file holds no certificate.
int32_t LoadFromBufferPFX(TElX509Certificate& Certificate, const void* Buffer, int32_t Size,
                          const std::string& Password);
// A PKCS#7 SignedData in DER, Base64 or PEM: 0, a PEM or PKCS#7 code, or
// 20488 when it carries no usable certificate.
int32_t LoadFromBufferSPC(TElX509Certificate& Certificate, const void* Buffer, int32_t Size);
// Detects, then loads: 0, the format's code, or 20489 when no format fits.
int32_t LoadFromBufferAuto(TElX509Certificate& Certificate, const void* Buffer, int32_t Size,
                           const std::string& Password);
// Count bytes from the current position; 0 reads to the end.
int32_t LoadFromStreamAuto(TElX509Certificate& Certificate, TElStream& Stream, const std::string& Password,
                           int32_t Count = 0);
int32_t LoadFromFileAuto(TElX509Certificate& Certificate, const std::string& FileName, const std::string& Password);

// Never raise for bad input: what fits no format is cfUnknown.
TSBCertFileFormat DetectCertificateFormat(const void* Buffer, int32_t Size);
inline TSBCertFileFormat DetectCertificateFormat(ByteSpan Data) {
  return DetectCertificateFormat(Data.data(), int32_t(Data.size()));
}
// The bytes from the current position to the end; the position is restored.
TSBCertFileFormat DetectCertificateFormatFromStream(TElStream& Stream);
// cfUnknown when the file cannot be read.
TSBCertFileFormat DetectCertificateFormatFromFile(const std::string& FileName);

// Reads a PFX into Message; bytes after its DER are refused (7939).
int32_t LoadPFXInput(TElPKCS12Message& Message, ByteSpan Input);
// Reads a PKCS#7 input into Message: Base64 text (8-bit or UTF-16) is
// decoded, a "-----BEGIN " text is PEM-decoded without a password, anything
// else is read as it is. 0, the PEM code, 7681 for bytes after the
// message's definite-length encoding, or the message's code.
int32_t LoadPKCS7Input(TElPKCS7Message& Message, ByteSpan Input);

// The certificate's private key in the key material's own DER form; empty
// when there is none to give.
SecureBytes SavePrivateKey(TElX509Certificate& Certificate);
// Whether Key is a PKCS#8 PrivateKeyInfo rather than an algorithm's own form.
bool IsPrivateKeyInfo(ByteSpan Key);

}  // namespace ovik
