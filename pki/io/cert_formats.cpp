/*
 * Recognises the encoding of a certificate buffer (DER, PEM, PFX or a PKCS#7 bundle) and loads one
 * certificate from it, with its private key where the loader handles one. Detection runs a
 * structural pass and, if that finds nothing, tries each loader on a throwaway certificate.
 * LoadFromBufferAuto then parses the buffer again with the matching loader and the caller's
 * password. The stream and file functions feed these buffer functions. PFX and PKCS#7 containers
 * can hold several certificates, so their loaders have to choose one.
 */
#include "pki/io/cert_formats.h"

#include <memory>
#include <string_view>

#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/pkcs8.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/x509/cert_storage.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

// A null pointer or a size of zero or less becomes an empty span, so callers need only test
// empty().
ByteSpan SpanOf(const void* Buffer, int32_t Size) {
  if (!Buffer || Size <= 0) return {};
  return ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size));
}

std::string_view TextOf(ByteSpan Data) {
  return std::string_view(reinterpret_cast<const char*>(Data.data()), Data.size());
}

// The block from the begin marker to the end of the end marker; empty when
// either is missing or they are out of order.
ByteSpan FindBlock(ByteSpan Data, std::string_view Label) {
  std::string_view text = TextOf(Data);
  // The full marker is matched, so "PRIVATE KEY" does not find a "BEGIN RSA PRIVATE KEY" line, nor
  // "CERTIFICATE" an "X509 CERTIFICATE" one.
  const std::string begin = "-----BEGIN " + std::string(Label) + "-----";
  const std::string end = "-----END " + std::string(Label) + "-----";
  size_t b = text.find(begin);
  if (b == std::string_view::npos) return {};
  size_t e = text.find(end, b + begin.size());
  if (e == std::string_view::npos) return {};
  return Data.subspan(b, e + end.size() - b);
}

// Whether Candidate issued a certificate of Storage (itself included, as a
// self-signed certificate did).
bool IssuedAny(const std::vector<TElCertificateRef>& All, const TElX509Certificate& Candidate) {
  // Compares names only, not signatures. With root, intermediate and leaf, the first two match
  // some issuer name and the leaf does not, which is what FirstLeaf looks for.
  for (const TElCertificateRef& c : All)
    if (c && c->GetIssuerRDN().IsEqualAsStrings(Candidate.GetSubjectRDN())) return true;
  return false;
}

// The first certificate of All that issued none of them.
TElCertificateRef FirstLeaf(const std::vector<TElCertificateRef>& All) {
  // A lone self-signed certificate gives null, since it counts as its own issuer; callers handle
  // that case themselves.
  for (const TElCertificateRef& c : All)
    if (c && !IssuedAny(All, *c)) return c;
  return nullptr;
}

std::vector<TElCertificateRef> AllOf(TElCustomCertStorage& Storage) {
  std::vector<TElCertificateRef> all;
  for (int32_t i = 0, n = Storage.GetCount(); i < n; ++i) all.push_back(Storage.GetCertificate(i));
  return all;
}

// Loads Source's DER into Target, then its private key when it has one.
void AssignWithKey(TElX509Certificate& Source, TElX509Certificate& Target) {
  Target.LoadFromBuffer(Source.GetCertificateBytes());
  SecureBytes key = Source.GetPrivateKeyExists() ? SavePrivateKey(Source) : SecureBytes();
  if (!key.empty()) Target.LoadKeyFromBuffer(key.data(), int32_t(key.size()));
}

int32_t LoadKeyBeside(TElX509Certificate& Certificate, ByteSpan Data, const std::string& Password) {
  static constexpr std::string_view kLabels[] = {"RSA PRIVATE KEY", "DSA PRIVATE KEY",   "DH PRIVATE KEY",
                                                 "EC PRIVATE KEY",  "EDDSA PRIVATE KEY", "PRIVATE KEY"};
  // Tried in table order, not file order: if several keys are present, the first label listed that
  // has a block decides, and its failure ends the search.
  for (std::string_view label : kLabels) {
    ByteSpan block = FindBlock(Data, label);
    if (block.empty()) continue;
    SecureBytes key;
    std::string header;
    int32_t result = PEMDecodeBytes(block, Password, key, header);
    if (result != 0) return result;
    // A key of another certificate is never attached to this one.
    if (!Certificate.KeyCorresponds(key.data(), int32_t(key.size()))) return SB_X509_ERROR_INVALID_PRIVATE_KEY;
    try {
      Certificate.LoadKeyFromBuffer(key.data(), int32_t(key.size()));
    } catch (...) {
      DefaultExceptionHandler();
      return PEM_DECODE_RESULT_INVALID_PASSPHRASE;
    }
    return 0;
  }
  return 0;
}

// Whether Data starts with a definite-length element that ends before Data
// does. An indefinite length is left to the reader.
bool HasTrailingData(ByteSpan Data) {
  if (Data.size() < 2 || (Data[0] & 0x1F) == 0x1F) return false;
  uint64_t length = Data[1], header = 2;
  // Long form: the low seven bits count the length bytes. For 30 82 01 00, n is 2, length 256 and
  // header 4, so 260 bytes are expected and a 261st is trailing.
  if (length & 0x80) {
    const size_t n = length & 0x7F;
    if (n == 0 || n > 4 || Data.size() < 2 + n) return false;
    length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | Data[2 + i];
    header += n;
  }
  return header + length < Data.size();
}

bool Loaded(const TElX509Certificate& Certificate) { return Certificate.GetCertificateSize() > 0; }

}  // namespace

int32_t LoadPFXInput(TElPKCS12Message& Message, ByteSpan Input) {
  if (HasTrailingData(Input)) return SB_PKCS12_ERROR_INVALID_DATA;
  return Message.LoadFromBuffer(Input);
}

int32_t LoadPKCS7Input(TElPKCS7Message& Message, ByteSpan Input) {
  ByteArray decoded;
  // The span may point into Input, decoded or der, so both buffers are declared at function level
  // to outlive the load.
  ByteSpan in = DecodeBase64Input(Input, decoded);
  SecureBytes der;
  if (in.data() == Input.data() && Input.size() > 10 && TextOf(Input).starts_with("-----BEGIN ")) {
    std::string header;
    if (int32_t result = PEMDecodeBytes(Input, "", der, header)) return result;
    in = der;
  }
  if (HasTrailingData(in)) return SB_PKCS7_ERROR_INVALID_ASN_DATA;
  return Message.LoadFromBuffer(in);
}

SecureBytes SavePrivateKey(TElX509Certificate& Certificate) {
  int32_t size = 0;
  // The first call, with no buffer, obtains the size; the second fills the buffer and may report a
  // smaller size, hence the resize.
  Certificate.SaveKeyToBuffer(nullptr, size);
  if (size <= 0) return {};
  SecureBytes key(size_t(size), 0);
  if (!Certificate.SaveKeyToBuffer(key.data(), size)) return {};
  key.resize(size_t(size));
  return key;
}

bool IsPrivateKeyInfo(ByteSpan Key) {
  TElPKCS8PrivateKeyInfo info;
  return info.LoadFromBytes(Key) == 0;
}

int32_t LoadFromBufferPEM(TElX509Certificate& Certificate, const void* Buffer, int32_t Size,
                          const std::string& Password, bool ReportKeyLoadErrors) {
  ByteSpan data = SpanOf(Buffer, Size);
  if (data.empty()) return PEM_DECODE_RESULT_INVALID_FORMAT;
  ByteSpan block = FindBlock(data, "CERTIFICATE");
  if (block.empty()) block = FindBlock(data, "X509 CERTIFICATE");
  if (block.empty()) return PEM_DECODE_RESULT_INVALID_FORMAT;
  SecureBytes der;
  std::string header;
  int32_t result = PEMDecodeBytes(block, Password, der, header);
  if (result != 0) return result;
  try {
    Certificate.LoadFromBuffer(der.data(), int32_t(der.size()));
  } catch (...) {
    DefaultExceptionHandler();
    // A parse failure here is reported as a bad passphrase, the code that both detection passes
    // accept as a sign of PEM.
    result = PEM_DECODE_RESULT_INVALID_PASSPHRASE;
  }
  int32_t keyResult = LoadKeyBeside(Certificate, data, Password);
  // Without ReportKeyLoadErrors, a key that fails to decode or does not match is dropped, and the
  // certificate's own result stands.
  if (keyResult != 0 && ReportKeyLoadErrors) result = keyResult;
  return result;
}

int32_t LoadFromBufferPFX(TElX509Certificate& Certificate, const void* Buffer, int32_t Size,
                          const std::string& Password) {
  TElPKCS12Message message;
  message.SetPassword(Password);
  message.SetCryptoProviderManager(Certificate.GetCryptoProviderManager());
  int32_t result = LoadPFXInput(message, SpanOf(Buffer, Size));
  if (result != 0) return result;
  TElMemoryCertStorage& storage = *message.GetCertificates();
  std::vector<TElCertificateRef> all = AllOf(storage);
  // This case throws while load failures return a code, so callers need to handle both;
  // DetectByLoading does it with Try.
  if (all.empty()) throw EElCertificateError(SB_X509_ERROR_NO_CERTIFICATE, "No certificate found");
  TElCertificateRef chosen;
  // Order of choice: the sole certificate, the end of the first chain, the first one with a
  // private key, the first leaf, and at last the first of all. Each step runs only while nothing
  // has been chosen.
  if (all.size() == 1) chosen = all[0];
  if (!chosen && storage.GetChainCount() > 0) {
    int32_t end = storage.GetChainEndIndex(0);
    if (end >= 0) chosen = storage.GetCertificate(end);
  }
  for (size_t i = 0; !chosen && i < all.size(); ++i)
    if (all[i]->GetPrivateKeyExists()) chosen = all[i];
  if (!chosen) chosen = FirstLeaf(all);
  if (!chosen) chosen = all[0];
  AssignWithKey(*chosen, Certificate);
  return 0;
}

int32_t LoadFromBufferSPC(TElX509Certificate& Certificate, const void* Buffer, int32_t Size) {
  TElPKCS7Message message;
  int32_t result = LoadPKCS7Input(message, SpanOf(Buffer, Size));
  // A successful load starts out as "no certificate", so the early returns below report failure
  // until one has been chosen.
  if (result == 0) result = SB_X509_ERROR_NO_CERTIFICATE;
  if (result != SB_X509_ERROR_NO_CERTIFICATE || message.GetContentType() != pckSignedData ||
      !message.GetSignedData())
    return result;
  TElMemoryCertStorage* storage = message.GetSignedData()->GetCertificates();
  std::vector<TElCertificateRef> all = storage ? AllOf(*storage) : std::vector<TElCertificateRef>();
  TElCertificateRef chosen = all.size() == 1 ? all[0] : FirstLeaf(all);
  // Unlike the PFX loader, there is no fallback to the first entry: two unrelated self-signed
  // certificates give no leaf and so an error.
  if (!chosen) return result;
  chosen->AssignTo(&Certificate);
  return 0;
}

namespace {

// Runs Step, treating an ordinary exception as "not this format".
template <class F>
TSBCertFileFormat Try(F Step) {
  try {
    return Step();
  } catch (...) {
    DefaultExceptionHandler();
    return cfUnknown;
  }
}

// An exception from here ends the pass and is turned into cfUnknown by the Try in
// DetectCertificateFormat.
TSBCertFileFormat DetectByStructure(ByteSpan Data) {
  std::string_view text = TextOf(Data);
  // Once both markers are present the answer is cfPEM or cfUnknown; the binary formats are not
  // tried in this pass.
  if (text.find("-----BEGIN ") != std::string_view::npos && text.find("-----END ") != std::string_view::npos) {
    TElX509Certificate probe;
    int32_t result = LoadFromBufferPEM(probe, Data.data(), int32_t(Data.size()), "");
    return result == PEM_DECODE_RESULT_INVALID_PASSPHRASE || (result == 0 && Loaded(probe)) ? cfPEM : cfUnknown;
  }
  TElPKCS12Message message;
  message.SetStructureCheckOnly(true);
  int32_t result = LoadPFXInput(message, Data);
  // A password error still counts as a match, since no password is known during detection.
  if (result == 0 || result == SB_PKCS12_ERROR_INVALID_PASSWORD || result == SB_PKCS12_ERROR_STRUCTURE_RECOGNIZED)
    return cfPFX;
  // Has its own Try, so that a DER failure goes on to the PKCS#7 test instead of ending the pass.
  TSBCertFileFormat der = Try([&] {
    TElX509Certificate probe;
    probe.LoadFromBuffer(Data);
    return cfDER;
  });
  if (der != cfUnknown) return der;
  TElX509Certificate spc;
  return LoadFromBufferSPC(spc, Data.data(), int32_t(Data.size())) == 0 && Loaded(spc) ? cfSPC : cfUnknown;
}

// The second opinion: each loader in turn. It finds what the first pass
// rules out by its markers, such as a PEM-framed PKCS#7 bundle.
TSBCertFileFormat DetectByLoading(ByteSpan Data) {
  const int32_t size = int32_t(Data.size());
  TSBCertFileFormat format = Try([&] {
    TElX509Certificate probe;
    probe.LoadFromBuffer(Data);
    return Loaded(probe) ? cfDER : cfUnknown;
  });
  if (format == cfUnknown)
    format = Try([&] {
      TElX509Certificate probe;
      int32_t result = LoadFromBufferPEM(probe, Data.data(), size, "");
      return result == PEM_DECODE_RESULT_INVALID_PASSPHRASE || (result == 0 && Loaded(probe)) ? cfPEM : cfUnknown;
    });
  if (format == cfUnknown)
    format = Try([&] {
      TElX509Certificate probe;
      int32_t result = LoadFromBufferPFX(probe, Data.data(), size, "");
      return result == SB_PKCS12_ERROR_INVALID_PASSWORD || (result == 0 && Loaded(probe)) ? cfPFX : cfUnknown;
    });
  if (format == cfUnknown)
    format = Try([&] {
      TElX509Certificate probe;
      return LoadFromBufferSPC(probe, Data.data(), size) == 0 && Loaded(probe) ? cfSPC : cfUnknown;
    });
  return format;
}

}  // namespace

TSBCertFileFormat DetectCertificateFormat(const void* Buffer, int32_t Size) {
  ByteSpan data = SpanOf(Buffer, Size);
  if (data.empty()) return cfUnknown;
  TSBCertFileFormat format = Try([&] { return DetectByStructure(data); });
  return format != cfUnknown ? format : DetectByLoading(data);
}

// Detection works with an empty password and its own probes, so Certificate is first touched by
// the loader chosen here and stays as it was when no format is found.
int32_t LoadFromBufferAuto(TElX509Certificate& Certificate, const void* Buffer, int32_t Size,
                           const std::string& Password) {
  switch (DetectCertificateFormat(Buffer, Size)) {
    case cfDER:
      try {
        Certificate.LoadFromBuffer(Buffer, Size);
        return 0;
      } catch (...) {
        DefaultExceptionHandler();
        return SB_X509_ERROR_UNRECOGNIZED_FORMAT;
      }
    case cfPEM: return LoadFromBufferPEM(Certificate, Buffer, Size, Password);
    case cfPFX: return LoadFromBufferPFX(Certificate, Buffer, Size, Password);
    case cfSPC: return LoadFromBufferSPC(Certificate, Buffer, Size);
    default: return SB_X509_ERROR_UNRECOGNIZED_FORMAT;
  }
}

int32_t LoadFromStreamAuto(TElX509Certificate& Certificate, TElStream& Stream, const std::string& Password,
                           int32_t Count) {
  ByteArray data = Stream.ReadBytes(Count > 0 ? Count : -1);
  return LoadFromBufferAuto(Certificate, data.data(), int32_t(data.size()), Password);
}

int32_t LoadFromFileAuto(TElX509Certificate& Certificate, const std::string& FileName, const std::string& Password) {
  TElFileStream file(FileName, fmOpenRead);
  return LoadFromStreamAuto(Certificate, file, Password, 0);
}

TSBCertFileFormat DetectCertificateFormatFromStream(TElStream& Stream) {
  int64_t position = Stream.GetPosition();
  ByteArray data;
  try {
    data = Stream.ReadBytes(-1);
  } catch (...) {
    DefaultExceptionHandler();
  }
  // Runs after a failed read too, so the caller gets the stream back where it was; the empty data
  // then gives cfUnknown.
  Stream.SetPosition(position);
  // Larger sizes would not survive the cast to int32_t.
  if (data.size() > size_t(INT32_MAX)) return cfUnknown;
  return DetectCertificateFormat(data.data(), int32_t(data.size()));
}

// Failure to open the file is also answered with cfUnknown, so a caller cannot tell it from an
// unrecognised format.
TSBCertFileFormat DetectCertificateFormatFromFile(const std::string& FileName) {
  try {
    TElFileStream file(FileName, fmOpenRead);
    return DetectCertificateFormatFromStream(file);
  } catch (...) {
    DefaultExceptionHandler();
    return cfUnknown;
  }
}

}  // namespace ovik
