// Probe commands of the message encryptor and decryptor:
//   cms encrypt DOC RECIPCERT [--alg aes256|aes256-gcm|des3|rc2-40] [--oaep]
//       the DER ContentInfo to stdout
//   cms decrypt FILE CERT KEY   the content to stdout
// Certificates are PEM or DER; the key is a PEM private key. DOC is read as
// a stream and the message written as it is produced.
#include <cstdio>
#include <string>

#include "pki/cms/message/message_encryptor.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "probe_streams.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {

namespace {

bool LoadCertificate(const ByteArray& Data, TElX509Certificate& Cert) {
  const std::string text(Data.begin(), Data.end());
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  const size_t pos = text.find(begin), stop = text.find(end);
  if (pos == std::string::npos || stop == std::string::npos || stop < pos) Cert.LoadFromBuffer(Data);
  else Cert.LoadFromBuffer(Base64DecodeTolerant(text.substr(pos + begin.size(), stop - pos - begin.size())));
  return Cert.GetCertificateSize() > 0;
}


}  // namespace

int RunCmsEncrypt(const Args& A) {
  const char* usage = "cms encrypt DOC RECIPCERT [--alg aes256|aes256-gcm|des3|rc2-40] [--oaep]";
  if (A.size() < 3) return Usage(usage);
  TElMessageEncryptor enc;
  enc.SetAlgorithm(0x7007);
  for (size_t i = 3; i < A.size(); ++i) {
    if (A[i] == "--oaep") {
      enc.SetUseOAEP(true);
    } else if (A[i] == "--alg" && i + 1 < A.size()) {
      const std::string& alg = A[++i];
      if (alg == "aes256") enc.SetAlgorithm(0x7007);
      else if (alg == "aes256-gcm") enc.SetAlgorithm(0x7504);
      else if (alg == "des3") enc.SetAlgorithm(0x7003);
      else if (alg == "rc2-40") { enc.SetAlgorithm(0x7004); enc.SetBitsInKey(40); }
      else return Usage(usage);
    } else {
      return Usage(usage);
    }
  }
  TElX509Certificate cert;
  if (!LoadCertificate(ReadFileArg(A[2]), cert)) {
    std::fprintf(stderr, "%s: not a certificate\n", A[2].c_str());
    return 1;
  }
  TElMemoryCertStorage storage;
  storage.Add(&cert, false);
  enc.SetCertStorage(&storage);
  TElFileStream in(A[1], fmOpenRead);
  TStdoutStream out;
  const int32_t r = enc.EncryptStream(&in, &out);
  if (r != 0) {
    std::fprintf(stderr, "encryption failed: 0x%X %s\n", unsigned(r), enc.GetErrorInfo().c_str());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunCmsDecrypt(const Args& A) {
  if (A.size() != 4) return Usage("cms decrypt FILE CERT KEY");
  TElX509Certificate cert;
  if (!LoadCertificate(ReadFileArg(A[2]), cert)) {
    std::fprintf(stderr, "%s: not a certificate\n", A[2].c_str());
    return 1;
  }
  ByteArray key = ReadFileArg(A[3]);
  if (cert.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), "") != 0) {
    std::fprintf(stderr, "%s: not a private key\n", A[3].c_str());
    return 1;
  }
  TElMemoryCertStorage storage;
  storage.Add(&cert, true);
  TElMessageDecryptor dec;
  dec.SetCertStorage(&storage);
  ByteArray out;
  const int32_t r = dec.Decrypt(ReadFileArg(A[1]), out);
  if (r != 0) {
    std::fprintf(stderr, "decryption failed: 0x%X %s\n", unsigned(r), dec.GetErrorInfo().c_str());
    return 1;
  }
  WriteStdout(out);
  return 0;
}

}  // namespace ovik::probe
