/*
 * Encodes certificates as PFX, or a single one as a PKCS#7 signed-data message (SPC), into a
 * buffer, a stream or a byte array. The PFX entry points first choose algorithms on a fresh
 * TElPKCS12Message; shared helpers then add password, iterations and certificate, and encode. The
 * algorithms have to be set before that, since encoding is the helpers' last step on the message.
 * Buffer and stream functions report PKCS#12 errors as return codes, while SavePFX and the format
 * writer turn them into exceptions.
 */
#include "pki/pfx/pfx_save.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/pkcs7/pkcs7_signed_data.h"
#include "pki/x509/certificate.h"
#include "pki/x509/certificate_format_writer.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

// The size protocol over a whole encoding.
bool CopyOut(const ByteArray& Data, void* Buffer, int32_t& Size) {
  const int32_t needed = int32_t(Data.size());
  // A null Buffer never fits, which makes it a pure size query.
  const bool fits = Buffer && Size >= needed;
  if (fits && needed) std::memcpy(Buffer, Data.data(), Data.size());
  // Size is set on success and failure alike: with 1000 bytes to write and Size 400, nothing is
  // copied, Size becomes 1000 and the result is false.
  Size = needed;
  return fits;
}

// Leaves the algorithms as the caller set them on Message. The certificate's own GetExportKeyInPFX
// flag is passed to Add here, whereas SavePFX passes true for each certificate.
int32_t SaveCertificatePFX(const TElX509Certificate& Certificate, const std::string& Password,
                           TElPKCS12Message& Message, ByteArray& Out) {
  Message.SetPassword(Password);
  Message.SetIterations(PFXSaveIterations);
  Message.SetCryptoProviderManager(Certificate.GetCryptoProviderManager());
  Message.GetCertificates()->Add(&Certificate, Certificate.GetExportKeyInPFX());
  return Message.SaveToBytes(Out);
}

int32_t PFXToBuffer(const TElX509Certificate& Certificate, void* Buffer, int32_t& Size, const std::string& Password,
                    TElPKCS12Message& Message) {
  ByteArray pfx;
  // An encoding error returns before CopyOut, so Size keeps the caller's value; only the
  // buffer-too-small code comes with a needed length.
  if (int32_t r = SaveCertificatePFX(Certificate, Password, Message, pfx)) return r;
  return CopyOut(pfx, Buffer, Size) ? 0 : SB_PKCS12_ERROR_BUFFER_TOO_SMALL;
}

int32_t PFXToStream(const TElX509Certificate& Certificate, TElStream& Stream, const std::string& Password,
                    TElPKCS12Message& Message) {
  ByteArray pfx;
  if (int32_t r = SaveCertificatePFX(Certificate, Password, Message, pfx)) return r;
  // Written only once the whole encoding exists, so a failed encoding leaves the stream untouched.
  Stream.WriteBytes(pfx);
  return 0;
}

// The signed data serves purely as a certificate container: no content or signer is added here.
ByteArray SPCBytes(const TElX509Certificate& Certificate) {
  TElPKCS7Message message;
  message.SetContentType(pckSignedData);
  message.GetSignedData()->SetVersion(1);
  message.GetSignedData()->GetCertificates()->Add(&Certificate, true);
  return message.SaveToBytes();
}

ByteArray WriteFormat(const TElX509Certificate& Certificate, TSBCertFileFormat Format, const std::string& Password) {
  if (Format == cfSPC) return SPCBytes(Certificate);
  if (Format != cfPFX) throw EElX509Error("Unsupported certificate format");
  TElPKCS12Message message;
  ByteArray pfx;
  // The writer returns bytes and has no error code to give, so a failure has to leave as an
  // exception.
  RaisePKCS12Error(SaveCertificatePFX(Certificate, Password, message, pfx));
  return pfx;
}

}  // namespace

// Any value other than pfxaLegacy selects PBES2 for keys, certificates and CRLs. The PBES cipher
// and hash are set in both cases, but the legacy choice names SHA-1 based PBE schemes instead of
// PBES2.
void SetPFXAlgorithms(TElPKCS12Message& Message, TSBPFXAlgorithms Algorithms) {
  const bool legacy = Algorithms == pfxaLegacy;
  Message.SetKeyEncryptionAlgorithm(legacy ? SB_ALGORITHM_PBE_SHA1_3DES : SB_ALGORITHM_P5_PBES2);
  Message.SetCertEncryptionAlgorithm(legacy ? SB_ALGORITHM_PBE_SHA1_RC2_40 : SB_ALGORITHM_P5_PBES2);
  Message.SetCRLEncryptionAlgorithm(legacy ? SB_ALGORITHM_PBE_SHA1_RC2_40 : SB_ALGORITHM_P5_PBES2);
  Message.SetPBESEncryptionAlgorithm(SB_ALGORITHM_CNT_AES256);
  Message.SetPBESHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  Message.SetMACHashAlgorithm(legacy ? SB_ALGORITHM_DGST_SHA1 : SB_ALGORITHM_DGST_SHA256);
}

ByteArray SavePFX(std::span<const TElX509Certificate* const> Certificates, const std::string& Password,
                  TSBPFXAlgorithms Algorithms) {
  TElPKCS12Message message;
  SetPFXAlgorithms(message, Algorithms);
  message.SetPassword(Password);
  message.SetIterations(PFXSaveIterations);
  for (const TElX509Certificate* c : Certificates) message.GetCertificates()->Add(c, true);
  ByteArray pfx;
  RaisePKCS12Error(message.SaveToBytes(pfx));
  return pfx;
}

int32_t SaveToBufferPFX(const TElX509Certificate& Certificate, void* Buffer, int32_t& Size,
                        const std::string& Password) {
  TElPKCS12Message message;
  return PFXToBuffer(Certificate, Buffer, Size, Password, message);
}

// Only key and certificate encryption are chosen here; CRL, PBES and MAC settings keep the
// message's defaults.
int32_t SaveToBufferPFX(const TElX509Certificate& Certificate, void* Buffer, int32_t& Size,
                        const std::string& Password, int32_t KeyAlgorithm, int32_t CertAlgorithm) {
  TElPKCS12Message message;
  message.SetKeyEncryptionAlgorithm(KeyAlgorithm);
  message.SetCertEncryptionAlgorithm(CertAlgorithm);
  return PFXToBuffer(Certificate, Buffer, Size, Password, message);
}

// PBESHashAlgorithm goes to the PBES setting alone; the MAC hash stays at the message's default.
int32_t SaveToBufferPFX(const TElX509Certificate& Certificate, void* Buffer, int32_t& Size,
                        const std::string& Password, int32_t KeyAlgorithm, int32_t CertAlgorithm,
                        int32_t PBESAlgorithm, int32_t PBESHashAlgorithm) {
  TElPKCS12Message message;
  message.SetKeyEncryptionAlgorithm(KeyAlgorithm);
  message.SetCertEncryptionAlgorithm(CertAlgorithm);
  message.SetPBESEncryptionAlgorithm(PBESAlgorithm);
  message.SetPBESHashAlgorithm(PBESHashAlgorithm);
  return PFXToBuffer(Certificate, Buffer, Size, Password, message);
}

int32_t SaveToStreamPFX(const TElX509Certificate& Certificate, TElStream& Stream, const std::string& Password) {
  TElPKCS12Message message;
  return PFXToStream(Certificate, Stream, Password, message);
}

int32_t SaveToStreamPFX(const TElX509Certificate& Certificate, TElStream& Stream, const std::string& Password,
                        int32_t KeyAlgorithm, int32_t CertAlgorithm) {
  TElPKCS12Message message;
  message.SetKeyEncryptionAlgorithm(KeyAlgorithm);
  message.SetCertEncryptionAlgorithm(CertAlgorithm);
  return PFXToStream(Certificate, Stream, Password, message);
}

// Each call encodes again, the size query included. A short buffer gives the X.509 error code, not
// the PKCS#12 one of the PFX functions.
int32_t SaveToBufferSPC(const TElX509Certificate& Certificate, void* Buffer, int32_t& Size) {
  return CopyOut(SPCBytes(Certificate), Buffer, Size) ? 0 : SB_X509_ERROR_BUFFER_TOO_SMALL;
}

int32_t SaveToStreamSPC(const TElX509Certificate& Certificate, TElStream& Stream) {
  Stream.WriteBytes(SPCBytes(Certificate));
  return 0;
}

// WriteFormat is local to this unit, so registering its address is how outside code reaches it.
// Repeating the call sets the same pointer.
void InstallCertificateFormatWriter() { SetCertificateFormatWriter(&WriteFormat); }

}  // namespace ovik
