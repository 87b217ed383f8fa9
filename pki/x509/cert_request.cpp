// PKCS#10 requests (RFC 2986). Reading is strict DER; writing signs the
// CertificationRequestInfo with the request's own key or an outside signer.
#include "pki/x509/cert_request.h"

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/hash_function.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pem.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/random/random.h"
#include "pki/x509/cert_request_signing.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace ovik {

using keyfile::DERElement;
using keyfile::DERReader;

namespace {

[[noreturn]] void RaiseInvalid() { throw EElCertificateRequestError(0, "Invalid PKCS10 data"); }
[[noreturn]] void RaiseNoKey() { throw EElCertificateRequestError(0, "Private key is not available"); }
[[noreturn]] void RaiseBadKeyAlgorithm() { throw EElCertificateRequestError(0, "Invalid public key algorithm"); }

// Built on first use and shared afterwards, so the value does not depend on the order in which
// static objects of other source files are initialised.
const ByteArray& ExtensionRequestOID() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.9.14");
  return oid;
}
const ByteArray& LegacyExtensionRequestOID() {
  static const ByteArray oid = StrToOID("1.3.6.1.4.1.311.2.1.14");
  return oid;
}

// BIT STRING content of a key or signature: whole octets only.
ByteSpan BitStringOctets(ByteSpan Content) {
  // The first content octet counts the unused bits of the last octet, so it must be 0 and is then
  // dropped: 00 30 0A gives 30 0A. A lone 00 passes and gives an empty span.
  if (Content.empty() || Content[0] != 0) RaiseInvalid();
  return Content.subspan(1);
}

// The PrintableString alphabet. It has no '@', '*', '&' or '_', so one such character in a subject
// value makes WriteSubject pick another string type.
bool IsPrintableChar(uint8_t C) {
  if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9')) return true;
  switch (C) {
    case ' ': case '\'': case '(': case ')': case '+': case ',': case '-': case '.': case '/': case ':':
    case '=': case '?':
      return true;
    default:
      return false;
  }
}

std::unique_ptr<TElAlgorithmIdentifier> CloneId(const TElAlgorithmIdentifier* Id) {
  return Id ? Id->Clone() : nullptr;
}

// A Count that is zero, negative or larger than what is left means the rest of the stream. With
// 100 bytes and the position at 40, a Count of 0 or 80 reads 60 bytes and a Count of 10 reads 10.
ByteArray ReadStreamBytes(TElStream& Stream, int32_t Count) {
  // A position past the end would give a negative remainder, which is taken as nothing left.
  int64_t left = std::max<int64_t>(Stream.GetSize() - Stream.GetPosition(), 0);
  if (Count <= 0 || Count > left) Count = int32_t(std::min<int64_t>(left, INT32_MAX));
  ByteArray bytes(static_cast<size_t>(Count));
  if (Count) Stream.ReadBuffer(bytes.data(), Count);
  return bytes;
}

}  // namespace

// A negative index selects local signing in SignRequestInfo; zero or above selects the outside
// signer, so a new request signs with its own key.
TElCertificateRequest::TElCertificateRequest() { FRemoteSigningParams.SigningCertIndex = -1; }

TElCertificateRequest::~TElCertificateRequest() = default;

// FOptions, FUseExistingKey, FRemoteSigningParams and OnRemoteSign are left alone, so settings
// made before a load still hold after it.
void TElCertificateRequest::Clear() {
  FSubject.Clear();
  FAttributes.Clear();
  FPublicKey.clear();
  FSignature.clear();
  FEncodedRequest.clear();
  FExtensions.Clear();
  FVersion = 0;
  FSignatureAlgorithmIdentifier.reset();
  FPublicKeyAlgorithmIdentifier.reset();
  FKeyMaterial.reset();
}

// Makes a deep copy: key and identifiers are cloned, so the two requests share no objects.
// OnRemoteSign is not copied, and a null Source leaves this request cleared.
void TElCertificateRequest::Assign(const TElCertificateRequest* Source) {
  Clear();
  if (!Source || Source == this) return;
  FEncodedRequest = Source->FEncodedRequest;
  Source->FSubject.AppendTo(&FSubject);
  Source->FAttributes.AppendTo(&FAttributes);
  FVersion = Source->FVersion;
  FPublicKey = Source->FPublicKey;
  FSignature = Source->FSignature;
  FEncodedRequestInfo = Source->FEncodedRequestInfo;
  FExtensions.Assign(Source->FExtensions);
  // Clone hands back an owning pointer to the base key type. Releasing it and casting down moves
  // that ownership into FKeyMaterial, and the cast holds because the source was a public key
  // material itself.
  if (Source->FKeyMaterial)
    FKeyMaterial.reset(static_cast<TElPublicKeyMaterial*>(Source->FKeyMaterial->Clone().release()));
  FSignatureAlgorithmIdentifier = CloneId(Source->FSignatureAlgorithmIdentifier.get());
  FPublicKeyAlgorithmIdentifier = CloneId(Source->FPublicKeyAlgorithmIdentifier.get());
  FOptions = Source->FOptions;
  FUseExistingKey = Source->FUseExistingKey;
  FRemoteSigningParams.Assign(Source->FRemoteSigningParams);
}

// --- reading ---------------------------------------------------------------------

void TElCertificateRequest::LoadFromBuffer(const void* Buffer, int32_t Size) {
  // Declared outside the decoding call because the returned span may point into it and is still
  // read when FEncodedRequest is filled at the end.
  ByteArray decoded;
  ByteSpan input = DecodeBase64Input(
      ByteSpan(static_cast<const uint8_t*>(Buffer), Buffer && Size > 0 ? size_t(Size) : 0), decoded);
  // From here on the former contents are gone. If ParseRequest throws, the fields read so far stay
  // set, but FEncodedRequest is empty, since it is assigned only after a full parse.
  Clear();
  ParseRequest(input);
  FEncodedRequest.assign(input.begin(), input.end());
}

void TElCertificateRequest::LoadFromBufferPEM(const void* Buffer, int32_t Size) {
  SecureBytes der;
  std::string header;
  ByteSpan input(static_cast<const uint8_t*>(Buffer), Buffer && Size > 0 ? size_t(Size) : 0);
  if (PEMDecodeBytes(input, "", der, header) != 0) throw EElCertificateRequestError(0, "Invalid PEM data");
  LoadFromBuffer(der.data(), int32_t(der.size()));
}

void TElCertificateRequest::LoadFromStream(TElStream& Stream, int32_t Count) {
  LoadFromBuffer(ReadStreamBytes(Stream, Count));
}

void TElCertificateRequest::LoadFromStreamPEM(TElStream& Stream, int32_t Count) {
  ByteArray bytes = ReadStreamBytes(Stream, Count);
  LoadFromBufferPEM(bytes.data(), int32_t(bytes.size()));
}

TSBCertFileFormat TElCertificateRequest::DetectRequestFormat(TElStream& Stream) {
  // Detection reads to the end of the stream and then puts the position back, so the caller can
  // load from the same place afterwards.
  const int64_t start = Stream.GetPosition();
  ByteArray bytes = ReadStreamBytes(Stream, 0);
  Stream.SetPosition(start);
  TElCertificateRequest probe;
  try {
    // A wrong format shows up as an exception, so each attempt has its own handler. Base64 without
    // PEM lines is also reported as cfDER, because LoadFromBuffer accepts it. The probe can be
    // reused since each load clears it first.
    probe.LoadFromBuffer(bytes);
    return cfDER;
  } catch (...) {
    DefaultExceptionHandler();
  }
  try {
    probe.LoadFromBufferPEM(bytes.data(), int32_t(bytes.size()));
    return cfPEM;
  } catch (...) {
    DefaultExceptionHandler();
  }
  return cfUnknown;
}

TSBCertFileFormat TElCertificateRequest::DetectRequestFileFormat(const std::string& FileName) {
  // A file that cannot be opened gives cfUnknown, the same as one whose content is not recognised.
  try {
    TElFileStream file(FileName, fmOpenRead);
    return DetectRequestFormat(file);
  } catch (...) {
    DefaultExceptionHandler();
    return cfUnknown;
  }
}

void TElCertificateRequest::ParseRequest(ByteSpan Data) {
  // Elements are views into Data, not copies, so whatever must outlive this call is copied into
  // fields. Encoding covers tag, length and content; Content leaves out the header.
  DERElement req, info, alg, sig, e, subject, spki;
  if (!keyfile::DERReadSingle(Data, 0x30, req)) RaiseInvalid();
  DERReader outer(req.Content);
  // Exactly three elements are allowed: the signed info, the signature algorithm and the
  // signature. AtEnd turns down anything that follows them inside the outer SEQUENCE.
  if (!outer.Expect(0x30, info) || !outer.Expect(0x30, alg) || !outer.Expect(0x03, sig) || !outer.AtEnd())
    RaiseInvalid();

  DERReader r(info.Content);
  if (!r.Expect(0x02, e) || !keyfile::DERReadSmallInteger(e.Content, FVersion)) RaiseInvalid();
  if (!r.Expect(0x30, subject) || !FSubject.LoadFromBuffer(subject.Encoding.data(), 0, subject.Encoding.size()))
    RaiseInvalid();
  if (!r.Expect(0x30, spki)) RaiseInvalid();
  DERElement attrs;
  // A request that leaves the attributes out altogether is accepted. If anything follows the key,
  // it must be a single [0] element and the last one.
  const bool hasAttributes = !r.AtEnd();
  if (hasAttributes && (!r.Expect(0xA0, attrs) || !r.AtEnd())) RaiseInvalid();

  DERElement keyAlg, keyBits;
  DERReader k(spki.Content);
  if (!k.Expect(0x30, keyAlg) || !k.Expect(0x03, keyBits) || !k.AtEnd()) RaiseInvalid();
  // The certificate reader's identifiers, RFC 8410 Edwards OIDs included.
  FPublicKeyAlgorithmIdentifier = ReadX509AlgorithmIdentifier(keyAlg.Encoding);
  if (!FPublicKeyAlgorithmIdentifier) RaiseInvalid();
  ByteSpan key = BitStringOctets(keyBits.Content);
  FPublicKey.assign(key.begin(), key.end());
  // Needs FPublicKeyAlgorithmIdentifier, set just above, because the key class is chosen from it.
  CreateKeyMaterialFromPublicKey(key);

  if (hasAttributes) {
    auto tree = TElASN1ConstrainedTag::CreateInstance();
    if (!tree->LoadFromBuffer(attrs.Encoding) || tree->GetCount() != 1 ||
        ProcessAttributes(tree->GetField(0), &FAttributes) != 0)
      RaiseInvalid();
    // Works on FAttributes, so it can run only after ProcessAttributes has filled them.
    ReadExtensionRequests();
  }
  // The signature covers these exact bytes, header included. They are kept as received because
  // encoding the parsed fields again could give different bytes and make a good signature fail.
  FEncodedRequestInfo.assign(info.Encoding.begin(), info.Encoding.end());

  FSignatureAlgorithmIdentifier = ReadX509AlgorithmIdentifier(alg.Encoding);
  if (!FSignatureAlgorithmIdentifier) RaiseInvalid();
  ByteSpan signature = BitStringOctets(sig.Content);
  FSignature.assign(signature.begin(), signature.end());
}

void TElCertificateRequest::CreateKeyMaterialFromPublicKey(ByteSpan Key) {
  // The class of the identifier, not its number, decides which key material is made. For a kind
  // not listed FKeyMaterial stays null, so GetKeyBits gives 0 and ValidateSignature gives false.
  TElAlgorithmIdentifier* id = FPublicKeyAlgorithmIdentifier.get();
  std::unique_ptr<TElPublicKeyMaterial> m;
  if (dynamic_cast<TElRSAAlgorithmIdentifier*>(id) || dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(id) ||
      dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(id)) {
    auto rsa = TElRSAKeyMaterial::CreateInManager(nullptr, nullptr);
    // The BIT STRING of an RSA key holds the bare RSAPublicKey, with the algorithm stored beside
    // it, so the material must not expect a wrapped form.
    rsa->SetRawKey(true);
    m = std::move(rsa);
  } else if (dynamic_cast<TElDSAAlgorithmIdentifier*>(id)) {
    m = TElDSAKeyMaterial::CreateInManager(nullptr, nullptr);
  } else if (dynamic_cast<TElECAlgorithmIdentifier*>(id)) {
    m = TElECKeyMaterial::CreateInManager(nullptr, nullptr);
  } else if (dynamic_cast<TElEdDSAAlgorithmIdentifier*>(id)) {
    m = TElEdDSAKeyMaterial::CreateInManager(nullptr, nullptr);
  } else {
    return;  // a key kind without key material; the request still reads
  }
  try {
    // Parameters come first: an EC point or a DSA public number has no meaning until the curve or
    // domain values are known.
    m->LoadParameters(id);
    m->LoadPublic(Key.data(), int32_t(Key.size()));
  } catch (...) {
    DefaultExceptionHandler();
    // Whatever the key classes threw, the caller sees the one documented exception for bad request
    // data.
    RaiseInvalid();
  }
  // Stored only after both loads have succeeded, so a half-loaded key never ends up in the field.
  FKeyMaterial = std::move(m);
}

void TElCertificateRequest::ReadExtensionRequests() {
  for (int32_t i = 0; i < FAttributes.GetCount(); ++i) {
    ByteArray type = FAttributes.GetAttributeType(i);
    // Both identifiers are accepted on reading, whatever croLegacyExtensionRequestOID says; that
    // option only affects writing.
    if (type != ExtensionRequestOID() && type != LegacyExtensionRequestOID()) continue;
    const TElByteArrayList* values = FAttributes.GetValues(i);
    // An extension request without a value makes the whole request invalid, while a value that is
    // not a single SEQUENCE is merely passed over below.
    if (!values || values->empty()) RaiseInvalid();
    auto tree = TElASN1ConstrainedTag::CreateInstance();
    // Only the first value of the attribute is read.
    const ByteArray& first = (*values)[0];
    if (!tree->LoadFromBuffer(first) || tree->GetCount() != 1 || !tree->GetField(0)->CheckType(0x30, true))
      continue;
    auto* list = static_cast<TElASN1ConstrainedTag*>(tree->GetField(0));
    TElExtensionReader reader(&FExtensions, false);
    for (int32_t j = 0; j < list->GetCount(); ++j) {
      TElASN1CustomTag* ext = list->GetField(j);
      if (ext->CheckType(0x30, true)) reader.ReadExtensionTag(ext);
    }
  }
}

// --- checking and fields ------------------------------------------------------------

bool TElCertificateRequest::ValidateSignature() {
  // False means either that the signature does not match or that it cannot be checked, for
  // instance without key material or with an unsupported hash. The check runs over the stored info
  // bytes, so later edits to the subject or extensions have no effect on it.
  if (!FSignatureAlgorithmIdentifier || !FKeyMaterial) return false;
  auto* sig = FSignatureAlgorithmIdentifier.get();
  // ecdsa-recommended names no digest: the key's size picks it.
  if (sig->GetAlgorithm() == SB_CERT_ALGORITHM_RECOMMENDED_ECDSA) {
    auto* ec = dynamic_cast<TElECKeyMaterial*>(FKeyMaterial.get());
    if (!ec) return false;
    auto* ecdsa = dynamic_cast<TElECDSAAlgorithmIdentifier*>(sig);
    // This writes the chosen hash into the request's own identifier, and it must happen before the
    // hash is looked up below.
    if (ecdsa) ecdsa->SetHashAlgorithm(ec->GetRecommendedHashAlgorithm());
  }
  auto* ed = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(sig);
  // Edwards identifiers skip this test because the scheme fixes its own hashing and names no
  // separate digest.
  if (!ed && !TElHashFunction::IsAlgorithmSupported(sig->GetSignatureHashAlgorithm())) return false;
  if (ed) {
    // id-EdDSA-sig names no variant: the key's is meant. An identifier that
    // names one must name the key's.
    auto* key = dynamic_cast<TElEdDSAKeyMaterial*>(FKeyMaterial.get());
    if (!key) return false;
    if (sig->GetAlgorithm() == SB_CERT_ALGORITHM_ID_EDDSA_SIGNATURE)
      ed->SetVariant(key->GetVariant());
    else if (ed->GetVariant() != key->GetVariant())
      return false;
  }
  return VerifyWithIdentifier(*sig, *FKeyMaterial, FEncodedRequestInfo, FSignature);
}

int32_t TElCertificateRequest::GetKeyBits() const { return FKeyMaterial ? FKeyMaterial->GetBits() : 0; }

int32_t TElCertificateRequest::GetPublicKeyAlgorithm() const {
  return FPublicKeyAlgorithmIdentifier ? FPublicKeyAlgorithmIdentifier->GetAlgorithm() : 0xFFFF;
}

int32_t TElCertificateRequest::GetSignatureAlgorithm() const {
  return FSignatureAlgorithmIdentifier ? FSignatureAlgorithmIdentifier->GetAlgorithm() : 0xFFFF;
}

// Generate uses this key only if SetUseExistingKey(true) was called as well; otherwise PrepareKey
// discards it and makes a new one. Null just drops the current key.
void TElCertificateRequest::SetKeyMaterial(TElPublicKeyMaterial* Material) {
  FKeyMaterial.reset();
  if (!Material) return;
  FKeyMaterial.reset(static_cast<TElPublicKeyMaterial*>(Material->Clone().release()));
  if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial.get())) rsa->SetRawKey(true);
}

// --- making a request -----------------------------------------------------------------

void TElCertificateRequest::Generate(const TElAlgorithmIdentifier* KeyAlgorithm, int32_t KeyBits,
                                     const TElAlgorithmIdentifier* SignatureAlgorithm) {
  RandomSeed(nullptr, 0);
  // Working on clones keeps the caller's identifiers unchanged when a curve or key parameters are
  // written into them later.
  FSignatureAlgorithmIdentifier = CloneId(SignatureAlgorithm);
  FPublicKeyAlgorithmIdentifier = CloneId(KeyAlgorithm);
  // A missing key algorithm stops here, before any key is made. A missing signature algorithm is
  // noticed only in SignRequestInfo, after the key exists.
  if (!FPublicKeyAlgorithmIdentifier) RaiseBadKeyAlgorithm();
  PrepareKey(FPublicKeyAlgorithmIdentifier.get(), KeyBits);
  // Copies the key's actual parameters, such as the curve of an existing EC key, into the
  // identifier, so that the algorithm written next to the public key describes that key.
  FKeyMaterial->SaveParameters(FPublicKeyAlgorithmIdentifier.get());
  // Has to come before the request is built, since the extensions are part of the signed bytes.
  AddSubjectKeyIdentifier();
  ByteArray encoded = BuildSignedRequest();
  // The reread request knows only the public half. This clone carries the private key over, so the
  // SaveKey methods still work after Generate.
  std::unique_ptr<TElKeyMaterial> keep = FKeyMaterial->Clone();
  // The stored fields are what a reader of these bytes sees.
  TElCertificateRequest reread;
  // Also proves that the new encoding can be read: if it cannot, this throws before
  // FEncodedRequest is replaced.
  reread.LoadFromBuffer(encoded);
  FEncodedRequest = std::move(encoded);
  FEncodedRequestInfo = reread.FEncodedRequestInfo;
  FSignature = reread.FSignature;
  FPublicKey = reread.FPublicKey;
  FVersion = reread.FVersion;
  // AppendTo adds to what is there, so without clearing first each subject entry would appear
  // twice.
  FSubject.Clear();
  reread.FSubject.AppendTo(&FSubject);
  FAttributes.Clear();
  reread.FAttributes.AppendTo(&FAttributes);
  FExtensions.Assign(reread.FExtensions);
  FSignatureAlgorithmIdentifier = std::move(reread.FSignatureAlgorithmIdentifier);
  FPublicKeyAlgorithmIdentifier = std::move(reread.FPublicKeyAlgorithmIdentifier);
  FKeyMaterial.reset(static_cast<TElPublicKeyMaterial*>(keep.release()));
}

void TElCertificateRequest::PrepareKey(const TElAlgorithmIdentifier* KeyAlgorithm, int32_t KeyBits) {
  // Generate passes the request's own clone, so a curve chosen below is written there and later
  // ends up in the encoded key algorithm.
  auto* id = const_cast<TElAlgorithmIdentifier*>(KeyAlgorithm);
  const bool rsaId = dynamic_cast<TElRSAAlgorithmIdentifier*>(id) || dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(id);
  const bool pssId = dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(id) != nullptr;
  if (FUseExistingKey) {
    if (!FKeyMaterial) RaiseNoKey();
    // Local signing needs the private half. With an outside signer the public half is enough,
    // because it only has to be written out and to check the returned signature.
    if (!FKeyMaterial->GetIsSecretKey() && FRemoteSigningParams.SigningCertIndex < 0) RaiseNoKey();
    TElPublicKeyMaterial* m = FKeyMaterial.get();
    // The identifier and the key must be of the same family. KeyBits plays no part for an existing
    // key.
    const bool fits = ((rsaId || pssId) && dynamic_cast<TElRSAKeyMaterial*>(m)) ||
                      (dynamic_cast<TElDSAAlgorithmIdentifier*>(id) && dynamic_cast<TElDSAKeyMaterial*>(m)) ||
                      (dynamic_cast<TElECAlgorithmIdentifier*>(id) && dynamic_cast<TElECKeyMaterial*>(m)) ||
                      (dynamic_cast<TElEdDSAAlgorithmIdentifier*>(id) && dynamic_cast<TElEdDSAKeyMaterial*>(m));
    if (!fits) RaiseBadKeyAlgorithm();
    return;
  }
  // The old key is dropped before the new one is made, so a failed generation leaves the request
  // without a key rather than with a stale one.
  FKeyMaterial.reset();
  std::unique_ptr<TElPublicKeyMaterial> m;
  int32_t bits = KeyBits;
  if (rsaId || pssId) {
    m = TElRSAKeyMaterial::CreateInManager(nullptr, nullptr);
    if (pssId) m->LoadParameters(id);
  } else if (dynamic_cast<TElDSAAlgorithmIdentifier*>(id)) {
    m = TElDSAKeyMaterial::CreateInManager(nullptr, nullptr);
  } else if (auto* ec = dynamic_cast<TElECAlgorithmIdentifier*>(id)) {
    // KeyBits picks a curve only when the identifier names none; a curve that is already set wins.
    if (ec->CurveOID.empty()) ec->SetCurve(CurveForBits(KeyBits));
    m = TElECKeyMaterial::CreateInManager(nullptr, nullptr);
    m->LoadParameters(id);
    // The curve, and below it the Edwards variant, fixes the key size, so no bit count is passed
    // on.
    bits = 0;
  } else if (dynamic_cast<TElEdDSAAlgorithmIdentifier*>(id)) {
    m = TElEdDSAKeyMaterial::CreateInManager(nullptr, nullptr);
    m->LoadParameters(id);
    bits = 0;
  } else {
    RaiseBadKeyAlgorithm();
  }
  m->Generate(bits);
  // Loaded again after generation so that the finished PSS key carries the identifier's parameters
  // whatever Generate did to them.
  if (pssId) m->LoadParameters(id);
  FKeyMaterial = std::move(m);
}

void TElCertificateRequest::AddSubjectKeyIdentifier() {
  // Does nothing unless croAutoKeyIdentifier is set. With it, an identifier the caller put into
  // the extensions is overwritten by the SHA-1 hash of the public key, 20 bytes.
  if (!(FOptions & croAutoKeyIdentifier) || !FKeyMaterial) return;
  // Included is a bit mask indexed by extension number; setting the bit marks the extension as
  // present.
  FExtensions.Included |= 1u << xkSubjectKeyIdentifier;
  ByteArray key = FKeyMaterial->SavePublicToBytes();
  FExtensions.SubjectKeyIdentifier.SetKeyIdentifier(
      TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, key.data(), int32_t(key.size())));
}

ByteArray TElCertificateRequest::BuildSignedRequest() {
  // The same bytes are signed and then placed in the result. Encoding the info a second time would
  // risk a signature over something else.
  ByteArray info = WriteRequestInfo();
  FSignature = SignRequestInfo(info);
  ByteArray algorithm;
  if (auto* ed = dynamic_cast<TElEdDSAKeyMaterial*>(FKeyMaterial.get());
      ed && dynamic_cast<TElEdDSAAlgorithmIdentifier*>(FSignatureAlgorithmIdentifier.get())) {
    algorithm = EdDSAIdentifierRFC8410(ed->GetVariant());
  } else if (FSignatureAlgorithmIdentifier) {
    int32_t size = 0;
    // The first call, without a buffer, only reports the size; the second one writes.
    FSignatureAlgorithmIdentifier->SaveToBuffer(nullptr, size);
    algorithm.resize(size_t(std::max(size, 0)));
    FSignatureAlgorithmIdentifier->SaveToBuffer(algorithm.data(), size);
  }
  // The leading 0 is the unused-bits octet that BitStringOctets strips on reading. A 64-byte
  // Ed25519 signature thus gives 65 content octets, encoded as 03 41 00 and the signature.
  ByteArray bits{0};
  bits.insert(bits.end(), FSignature.begin(), FSignature.end());
  return WriteArraySequence({info, algorithm, WritePrimitive(0x03, bits)});
}

ByteArray TElCertificateRequest::WriteRequestInfo() {
  // The order matches what ParseRequest expects. The options must be set by now, since they decide
  // string types and the extension request identifier.
  return WriteArraySequence({WriteIntegerValue(FVersion), WriteSubject(), WriteSubjectPublicKeyInfo(),
                             WriteAttributes()});
}

// With ForceStringTypes each entry gets the narrowest fitting string type:
// PrintableString, IA5String for e-mail addresses, and UTF8String for any
// value those cannot hold (national letters), which a PrintableString tag
// would make unreadable.
ByteArray TElCertificateRequest::WriteSubject() {
  if (FOptions & croForceStringTypes) {
    static const ByteArray emailOID = StrToOID("1.2.840.113549.1.9.1");
    for (int32_t i = 0; i < FSubject.GetCount(); ++i) {
      ByteArray value = FSubject.GetValue(i);
      const bool email = FSubject.GetOID(i) == emailOID;
      const bool fits = email ? std::all_of(value.begin(), value.end(), [](uint8_t c) { return c < 0x80; })
                              : std::all_of(value.begin(), value.end(), IsPrintableChar);
      // Only the tag changes, not the bytes, so text outside ASCII must already be UTF-8. "Acme
      // Ltd" gets 0x13, "a_b" gets 0x0C because of the underscore, and an e-mail address in plain
      // ASCII gets 0x16, '@' included. An empty value that is not an e-mail address gets 0x13.
      FSubject.SetTag(i, !fits ? 0x0C : email ? 0x16 : 0x13);
    }
  }
  return FSubject.SaveToBuffer();
}

ByteArray TElCertificateRequest::WriteSubjectPublicKeyInfo() {
  if (!FPublicKeyAlgorithmIdentifier) return {};
  ByteArray algorithm;
  // For an Edwards key the algorithm follows the key's variant, not the stored identifier.
  if (auto* ed = dynamic_cast<TElEdDSAKeyMaterial*>(FKeyMaterial.get())) {
    algorithm = EdDSAIdentifierRFC8410(ed->GetVariant());
  } else {
    int32_t size = 0;
    FPublicKeyAlgorithmIdentifier->SaveToBuffer(nullptr, size);
    algorithm.resize(size_t(std::max(size, 0)));
    FPublicKeyAlgorithmIdentifier->SaveToBuffer(algorithm.data(), size);
  }
  // A freshly generated RSA key has not been switched to the raw form yet, and SavePublicToBytes
  // below must return the bare RSAPublicKey.
  if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial.get())) rsa->SetRawKey(true);
  ByteArray bits{0};
  ByteArray key = FKeyMaterial->SavePublicToBytes();
  bits.insert(bits.end(), key.begin(), key.end());
  return WriteArraySequence({algorithm, WritePrimitive(0x03, bits)});
}

ByteArray TElCertificateRequest::WriteAttributes() {
  ByteArrayList list;
  for (int32_t i = 0; i < FAttributes.GetCount(); ++i) {
    const TElByteArrayList* values = FAttributes.GetValues(i);
    ByteArrayList set(values->begin(), values->end());
    // Each attribute is a SEQUENCE of its type and a SET of its values.
    list.push_back(WriteArraySequence({WriteOID(FAttributes.GetAttributeType(i)), WriteArraySet(set)}));
  }
  // The extensions travel as one more attribute, whose single value is the whole extension list.
  // Without extensions no such attribute is added.
  if (FExtensions.Included != 0 || FExtensions.GetOtherCount() > 0) {
    TElExtensionWriter writer(&FExtensions, false);
    // DER leaves out fields that equal their default value.
    writer.SetExplicitDefaults(false);
    const ByteArray& oid =
        (FOptions & croLegacyExtensionRequestOID) ? LegacyExtensionRequestOID() : ExtensionRequestOID();
    list.push_back(WriteArraySequence({WriteOID(oid), WriteArraySet({writer.WriteExtensions()})}));
  }
  // Called for an empty list too, since PKCS#10 treats the attributes field as mandatory even when
  // it has no entries. ParseRequest accepts both forms.
  return WriteConstructedFromArray(0xA0, list);
}

// Never an empty signature: a request nobody signed is refused here rather
// than written with a signature that cannot verify.
ByteArray TElCertificateRequest::SignRequestInfo(ByteSpan Info) {
  if (!FSignatureAlgorithmIdentifier || !FKeyMaterial) RaiseNoKey();
  TElAlgorithmIdentifier& sig = *FSignatureAlgorithmIdentifier;
  if (!sig.GetIsSignatureAlgorithm()) throw EElCertificateRequestError(0, "Invalid signature algorithm");
  // An Edwards signature is written under the key's own OID, so it runs in the key's variant.
  if (auto* ed = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(&sig))
    if (auto* key = dynamic_cast<TElEdDSAKeyMaterial*>(FKeyMaterial.get())) ed->SetVariant(key->GetVariant());
  ByteArray out;
  if (FRemoteSigningParams.SigningCertIndex < 0) {
    out = SignWithIdentifier(sig, *FKeyMaterial, Info);
    // An empty result means the key and the algorithm could not produce a signature together, so
    // it is reported as a key algorithm error.
    if (out.empty()) RaiseBadKeyAlgorithm();
  } else {
    // The handler gets this request as Sender. Without a handler an empty function is passed on.
    out = SignRemotely(sig, FRemoteSigningParams,
                       OnRemoteSign ? [this](const ByteArray& Data, ByteArray& Signature) {
                         OnRemoteSign(this, Data, Signature);
                       } : std::function<void(const ByteArray&, ByteArray&)>(),
                       Info);
    if (out.empty()) throw EElCertificateRequestError(0, "Remote signing produced no signature");
    // The outside signer may hold a different key from the one written in the request. Checking
    // against FKeyMaterial catches that before the request is encoded.
    if (!VerifyWithIdentifier(sig, *FKeyMaterial, Info, out))
      throw EElCertificateRequestError(0, "Remote signature does not match the signing key");
  }
  return out;
}

// --- saving ------------------------------------------------------------------------------

bool TElCertificateRequest::SaveToBuffer(void* Buffer, int32_t& Size) const {
  // Size goes in as capacity and comes out as length. For a 600-byte request, a null Buffer or a
  // Size of 100 returns false and sets Size to 600; a second call with that much room succeeds.
  if (!Buffer || Size < int32_t(FEncodedRequest.size())) {
    Size = int32_t(FEncodedRequest.size());
    return false;
  }
  std::copy(FEncodedRequest.begin(), FEncodedRequest.end(), static_cast<uint8_t*>(Buffer));
  Size = int32_t(FEncodedRequest.size());
  return true;
}

void TElCertificateRequest::SaveToStream(TElStream& Stream) const { Stream.WriteBytes(FEncodedRequest); }

bool TElCertificateRequest::SaveToBufferPEM(void* Buffer, int32_t& Size) const {
  return PEMEncode(FEncodedRequest.data(), int32_t(FEncodedRequest.size()), Buffer, Size, "CERTIFICATE REQUEST",
                   false, "");
}

ByteArray TElCertificateRequest::SaveToBytesPEM() const {
  int32_t size = 0;
  // The first pass only asks for the size. The second one writes, and the result is then cut to
  // the length really used.
  SaveToBufferPEM(nullptr, size);
  ByteArray out(size_t(std::max(size, 0)));
  if (!SaveToBufferPEM(out.data(), size)) return {};
  out.resize(size_t(size));
  return out;
}

void TElCertificateRequest::SaveToStreamPEM(TElStream& Stream) const { Stream.WriteBytes(SaveToBytesPEM()); }

ByteArray TElCertificateRequest::ExportSecret() {
  // An empty result stands for no key, a public key only or a failed export; the callers do not
  // tell these apart.
  if (!FKeyMaterial || !FKeyMaterial->GetIsSecretKey()) return {};
  try {
    // Asks for the binary form, because the callers add their own PEM or PVK wrapping.
    if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial.get())) rsa->SetPEMEncode(false);
    SecureBytes secret = FKeyMaterial->SaveSecretToBytes();
    return ByteArray(secret.begin(), secret.end());
  } catch (...) {
    DefaultExceptionHandler();
    return {};
  }
}

bool TElCertificateRequest::SaveKeyToBuffer(void* Buffer, int32_t& Size) {
  // A Size of -1 is refused before the key is touched, and Size keeps that value.
  if (Size == -1) return false;
  SecureBytes key;
  {
    ByteArray k = ExportSecret();
    key.assign(k.begin(), k.end());
    // The intermediate copy is overwritten before its memory is released; the key then lives only
    // in the SecureBytes buffer.
    std::fill(k.begin(), k.end(), 0);
  }
  // Here Size is left as it was, whereas the failures below set it to the length needed.
  if (key.empty()) return false;
  // A Size of zero or less is a pure size query, even if Buffer is given.
  const bool write = Size > 0;
  if (!write) {
    Size = int32_t(key.size());
    return false;
  }
  if (!Buffer || Size < int32_t(key.size())) {
    Size = int32_t(key.size());
    return false;
  }
  std::copy(key.begin(), key.end(), static_cast<uint8_t*>(Buffer));
  Size = int32_t(key.size());
  return true;
}

// The key comes back in an ordinary byte array, so wiping it after use is up to the caller.
ByteArray TElCertificateRequest::SaveKeyToBytes() { return ExportSecret(); }

bool TElCertificateRequest::SaveKeyToBufferPEMEx(void* Buffer, int32_t& Size, int32_t Algorithm,
                                                 TSBSymmetricCryptoMode Mode, const std::string& Password) {
  ByteArray key = ExportSecret();
  if (key.empty()) return false;
  const char* label = "PRIVATE KEY";
  TElPublicKeyMaterial* m = FKeyMaterial.get();
  // The label follows the class of the key material, and a kind not listed keeps the general
  // "PRIVATE KEY".
  if (dynamic_cast<TElRSAKeyMaterial*>(m))
    label = "RSA PRIVATE KEY";
  else if (dynamic_cast<TElDSAKeyMaterial*>(m))
    label = "DSA PRIVATE KEY";
  else if (dynamic_cast<TElECKeyMaterial*>(m))
    label = "EC PRIVATE KEY";
  else if (dynamic_cast<TElEdDSAKeyMaterial*>(m))
    label = "EDDSA PRIVATE KEY";
  const bool ok = PEMEncode(key.data(), int32_t(key.size()), Buffer, Size, label, Algorithm, Mode, Password);
  // The plain key is overwritten whether or not the encoding worked.
  std::fill(key.begin(), key.end(), 0);
  return ok;
}

bool TElCertificateRequest::SaveKeyToBufferPEM(void* Buffer, int32_t& Size, const std::string& Password) {
  constexpr int32_t kTripleDES = 0x7003, kPlain = 0x700A;
  return SaveKeyToBufferPEMEx(Buffer, Size, Password.empty() ? kPlain : kTripleDES, cmCBC, Password);
}

ByteArray TElCertificateRequest::SaveKeyToBytesPEM(const std::string& Password) {
  int32_t size = 0;
  SaveKeyToBufferPEM(nullptr, size, Password);
  // Without an exportable key the size query returns before touching size, so it is still 0 here.
  if (size <= 0) return {};
  ByteArray out(static_cast<size_t>(size));
  if (!SaveKeyToBufferPEM(out.data(), size, Password)) return {};
  out.resize(size_t(size));
  return out;
}

int32_t TElCertificateRequest::SaveKeyToBufferPVK(void* Buffer, int32_t& Size, const std::string& Password,
                                                  bool StrongKey) {
  ByteArray key = ExportSecret();
  // The key kind comes from the public key identifier, which loading or Generate sets, not from
  // the key material. An empty key is passed on as well, so the result code is WritePVK's to
  // decide.
  int32_t result = WritePVK(key, GetPublicKeyAlgorithm(), Password, StrongKey, Buffer, Size);
  std::fill(key.begin(), key.end(), 0);
  return result;
}

ByteArray TElCertificateRequest::SaveKeyToBytesPVK(const std::string& Password) {
  int32_t size = 0;
  // The size query is expected to end with the buffer-too-small code. Any other result, success
  // included, means there is nothing to write.
  if (SaveKeyToBufferPVK(nullptr, size, Password, true) != SB_X509_ERROR_BUFFER_TOO_SMALL) return {};
  ByteArray out(static_cast<size_t>(size));
  if (SaveKeyToBufferPVK(out.data(), size, Password, true) != 0) return {};
  out.resize(size_t(size));
  return out;
}

}  // namespace ovik
