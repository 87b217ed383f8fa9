#include "components/pki/records/certificate_loader.h"

#include "components/core/base_utils.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "pki/io/cert_formats.h"
#include "pki/io/key_formats.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

void CheckCertificateResult(int32_t Result) {
  if (Result != 0) CDavUtils::RaiseException(Result, "Failed to load the certificate");
}

void CheckKeyResult(int32_t Result) {
  if (Result != 0) CDavUtils::RaiseException(Result, "Failed to load the private key");
}

void RefuseURL(const std::string& Location) {
  if (Location.find("://") != std::string::npos)
    CDavUtils::RaiseException("The method is not supported on current platform");
}

// The rest of a stream from its current position.
ByteArray RestOf(TElStream& Stream) {
  int64_t left = Stream.GetSize() - Stream.GetPosition();
  ByteArray data(size_t(left > 0 ? left : 0));
  if (!data.empty()) data.resize(size_t(Stream.Read(data.data(), int64_t(data.size()))));
  return data;
}

void LoadCRLData(TElCertificateRevocationList& Crl, ByteSpan Data) {
  int32_t format = TElCertificateRevocationList::DetectCRLFileFormat(Data.data(), int32_t(Data.size()));
  int32_t r = -1;
  if (format == 1) r = Crl.LoadFromBuffer(Data);
  else if (format == 2) r = Crl.LoadFromBufferPEM(Data.data(), int32_t(Data.size()), std::string());
  if (r != 0) CDavUtils::RaiseException(kUnsupportedCRLFormat, "Unsupported CRL format");
}

// DER first; when that raises, PEM.
void LoadCSRData(TElCertificateRequest& Req, ByteSpan Data) {
  try {
    Req.LoadFromBuffer(Data);
  } catch (const std::exception&) {
    Req.LoadFromBufferPEM(Data.data(), int32_t(Data.size()));
  }
}

}  // namespace

void CheckBufferRange(size_t Size, int32_t StartIndex, int32_t Count) {
  if (StartIndex < 0 || Count < 0 || uint64_t(StartIndex) + uint64_t(Count) > Size)
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Invalid buffer range");
}

ByteSpan BufferRange(ByteSpan Bytes, int32_t StartIndex, int32_t Count) {
  CheckBufferRange(Bytes.size(), StartIndex, Count);
  return Bytes.subspan(size_t(StartIndex), size_t(Count));
}

void CCertificateLoader::LoadCertificate(TElX509Certificate& Cert, const std::string& URL,
                                         const std::string& Password) {
  ByteArray data = CBaseUtils::GetFileBytes(URL);
  CheckCertificateResult(LoadFromBufferAuto(Cert, data.data(), int32_t(data.size()), Password));
}

void CCertificateLoader::LoadCertificate(TElX509Certificate& Cert, ByteSpan Bytes, int32_t StartIndex, int32_t Count,
                                         const std::string& Password) {
  ByteSpan part = BufferRange(Bytes, StartIndex, Count);
  CheckCertificateResult(LoadFromBufferAuto(Cert, part.data(), int32_t(part.size()), Password));
}

void CCertificateLoader::LoadCertificate(TElX509Certificate& Cert, ByteSpan CertBytes, int32_t CertStartIndex,
                                         int32_t CertCount, ByteSpan KeyBytes, int32_t KeyStartIndex,
                                         int32_t KeyCount, const std::string& Password) {
  // Both ranges are checked before either buffer is read.
  CheckBufferRange(CertBytes.size(), CertStartIndex, CertCount);
  if (KeyCount > 0) CheckBufferRange(KeyBytes.size(), KeyStartIndex, KeyCount);
  LoadCertificate(Cert, CertBytes, CertStartIndex, CertCount, Password);
  if (KeyCount > 0) LoadPrivateKey(Cert, KeyBytes, KeyStartIndex, KeyCount, Password);
}

void CCertificateLoader::LoadCertificate(TElX509Certificate& Cert, const std::string& CertPath,
                                         const std::string& KeyPath, const std::string& Password) {
  LoadCertificate(Cert, CertPath, Password);
  if (!KeyPath.empty()) LoadPrivateKey(Cert, KeyPath, Password);
}

void CCertificateLoader::LoadCertificate(TElX509Certificate& Cert, TElStream& CertStream,
                                         const std::string& Password) {
  ByteArray data = RestOf(CertStream);
  CheckCertificateResult(LoadFromBufferAuto(Cert, data.data(), int32_t(data.size()), Password));
}

void CCertificateLoader::LoadCertificate(TElX509Certificate& Cert, TElStream& CertStream, TElStream* KeyStream,
                                         const std::string& Password) {
  LoadCertificate(Cert, CertStream, Password);
  if (KeyStream) LoadPrivateKey(Cert, *KeyStream, Password);
}

void CCertificateLoader::LoadPrivateKey(TElX509Certificate& Cert, ByteSpan KeyBytes, int32_t KeyStartIndex,
                                        int32_t KeyCount, const std::string& Password) {
  ByteSpan part = BufferRange(KeyBytes, KeyStartIndex, KeyCount);
  CheckKeyResult(LoadKeyFromBufferAuto(Cert, part.data(), int32_t(part.size()), Password));
}

void CCertificateLoader::LoadPrivateKey(TElX509Certificate& Cert, const std::string& KeyFile,
                                        const std::string& Password) {
  ByteArray data = CBaseUtils::GetFileBytes(KeyFile);
  CheckKeyResult(LoadKeyFromBufferAuto(Cert, data.data(), int32_t(data.size()), Password));
}

void CCertificateLoader::LoadPrivateKey(TElX509Certificate& Cert, TElStream& KeyStream,
                                        const std::string& Password) {
  ByteArray data = RestOf(KeyStream);
  CheckKeyResult(LoadKeyFromBufferAuto(Cert, data.data(), int32_t(data.size()), Password));
}

void CCertificateLoader::LoadCRL(TElCertificateRevocationList& Crl, const std::string& URL) {
  RefuseURL(URL);
  LoadCRLData(Crl, CBaseUtils::GetFileBytes(URL));
}

void CCertificateLoader::LoadCRL(TElCertificateRevocationList& Crl, ByteSpan Bytes, int32_t StartIndex,
                                 int32_t Count) {
  LoadCRLData(Crl, BufferRange(Bytes, StartIndex, Count));
}

void CCertificateLoader::LoadCRL(TElCertificateRevocationList& Crl, TElStream& Stream) {
  LoadCRLData(Crl, RestOf(Stream));
}

void CCertificateLoader::LoadOCSP(TElOCSPResponse& Ocsp, const std::string& URL) {
  RefuseURL(URL);
  Ocsp.Load(CBaseUtils::GetFileBytes(URL));
}

void CCertificateLoader::LoadOCSP(TElOCSPResponse& Ocsp, ByteSpan Bytes, int32_t StartIndex, int32_t Count) {
  Ocsp.Load(BufferRange(Bytes, StartIndex, Count));
}

void CCertificateLoader::LoadOCSP(TElOCSPResponse& Ocsp, TElStream& Stream) { Ocsp.Load(RestOf(Stream)); }

void CCertificateLoader::LoadCSR(TElCertificateRequest& Req, const std::string& Path) {
  TSBCertFileFormat format = TElCertificateRequest::DetectRequestFileFormat(Path);
  if (format != cfDER && format != cfPEM)
    CDavUtils::RaiseException(kUnsupportedRequestFormat, "Unsupported certificate or certificate request format");
  ByteArray data = CBaseUtils::GetFileBytes(Path);
  if (format == cfDER) Req.LoadFromBuffer(data);
  else Req.LoadFromBufferPEM(data.data(), int32_t(data.size()));
}

void CCertificateLoader::LoadCSR(TElCertificateRequest& Req, ByteSpan Bytes, int32_t StartIndex, int32_t Count) {
  LoadCSRData(Req, BufferRange(Bytes, StartIndex, Count));
}

void CCertificateLoader::LoadCSR(TElCertificateRequest& Req, TElStream& Stream) {
  int64_t start = Stream.GetPosition();
  TSBCertFileFormat format = TElCertificateRequest::DetectRequestFormat(Stream);
  Stream.Seek(start, soBeginning);
  if (format != cfDER && format != cfPEM)
    CDavUtils::RaiseException(kUnsupportedRequestFormat, "Unsupported certificate or certificate request format");
  ByteArray data = RestOf(Stream);
  if (format == cfDER) Req.LoadFromBuffer(data);
  else Req.LoadFromBufferPEM(data.data(), int32_t(data.size()));
}

}  // namespace ovik
