#pragma once
// Fills core certificate, key, CRL, OCSP response and request objects from
// files, streams or parts of buffers, and turns the core's result codes into
// coded component exceptions.

#include <cstdint>
#include <string>

#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/cert_request.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "rtl/bytes.h"

namespace ovik {

class TElStream;

// Refuses a (StartIndex, Count) range that does not lie inside a buffer of
// Size bytes, before any byte is read: 0x100001.
void CheckBufferRange(size_t Size, int32_t StartIndex, int32_t Count);
// The bytes of [StartIndex, StartIndex + Count), checked as above.
ByteSpan BufferRange(ByteSpan Bytes, int32_t StartIndex, int32_t Count);

constexpr int32_t kUnsupportedCRLFormat = 0x1B0000C;
constexpr int32_t kUnsupportedRequestFormat = 0x1B00015;

class CCertificateLoader {
public:
  CCertificateLoader() = delete;

  static void LoadCertificate(TElX509Certificate& Cert, const std::string& URL, const std::string& Password);
  static void LoadCertificate(TElX509Certificate& Cert, ByteSpan Bytes, int32_t StartIndex, int32_t Count,
                              const std::string& Password);
  // The key follows when KeyCount is above 0, with the same password.
  static void LoadCertificate(TElX509Certificate& Cert, ByteSpan CertBytes, int32_t CertStartIndex,
                              int32_t CertCount, ByteSpan KeyBytes, int32_t KeyStartIndex, int32_t KeyCount,
                              const std::string& Password);
  // The key file follows when KeyPath is not empty.
  static void LoadCertificate(TElX509Certificate& Cert, const std::string& CertPath, const std::string& KeyPath,
                              const std::string& Password);
  static void LoadCertificate(TElX509Certificate& Cert, TElStream& CertStream, const std::string& Password);
  static void LoadCertificate(TElX509Certificate& Cert, TElStream& CertStream, TElStream* KeyStream,
                              const std::string& Password);

  static void LoadPrivateKey(TElX509Certificate& Cert, ByteSpan KeyBytes, int32_t KeyStartIndex, int32_t KeyCount,
                             const std::string& Password);
  static void LoadPrivateKey(TElX509Certificate& Cert, const std::string& KeyFile, const std::string& Password);
  static void LoadPrivateKey(TElX509Certificate& Cert, TElStream& KeyStream, const std::string& Password);

  // A location must be a file name: this layer does not download.
  static void LoadCRL(TElCertificateRevocationList& Crl, const std::string& URL);
  static void LoadCRL(TElCertificateRevocationList& Crl, ByteSpan Bytes, int32_t StartIndex, int32_t Count);
  static void LoadCRL(TElCertificateRevocationList& Crl, TElStream& Stream);

  static void LoadOCSP(TElOCSPResponse& Ocsp, const std::string& URL);
  static void LoadOCSP(TElOCSPResponse& Ocsp, ByteSpan Bytes, int32_t StartIndex, int32_t Count);
  static void LoadOCSP(TElOCSPResponse& Ocsp, TElStream& Stream);

  static void LoadCSR(TElCertificateRequest& Req, const std::string& Path);
  static void LoadCSR(TElCertificateRequest& Req, ByteSpan Bytes, int32_t StartIndex, int32_t Count);
  static void LoadCSR(TElCertificateRequest& Req, TElStream& Stream);
};

}  // namespace ovik
