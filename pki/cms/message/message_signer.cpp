/*
 * Builds CMS SignedData or AuthenticatedData messages, countersigns existing messages and attaches
 * time-stamp tokens to signatures. The buffer and stream entry points pack their arguments into a
 * Request, and FSignatureType then chooses public-key or MAC mode. Public-key signing runs in a
 * fixed order: digest the content into FDigest, derive the octets to sign, add one signer per
 * certificate that has a private key, time-stamp, serialize. FDigest, FErrorInfo and the two
 * attribute sets are members shared by these steps, so a digest, content type or signing time put
 * into the signed attributes stays there for the next run. Methods return zero or an
 * SB_MESSAGE_ERROR code, and most failures inside the crypto calls are turned into such codes with
 * their text in FErrorInfo.
 */
#include "pki/cms/message/message_signer.h"
#include "pki/cms/message/message_signer_request.h"

#include <algorithm>
#include <cstring>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/hash_function.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/random/random.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/certificate_chain.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

// Like the accessors after it, this converts the dotted text once, on first use, and hands out a
// reference that stays valid afterwards. A function-local static also avoids depending on the
// initialization order of other source files.
const ByteArray& OIDContentType() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.9.3");
  return oid;
}
const ByteArray& OIDMessageDigest() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.9.4");
  return oid;
}
const ByteArray& OIDSigningTime() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.9.5");
  return oid;
}
const ByteArray& OIDCountersignature() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.9.6");
  return oid;
}
// The token covers a finished signature value, so TimestampSignatures puts this type among the
// unsigned attributes, where adding it cannot disturb what was signed.
const ByteArray& OIDTimestampToken() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.9.16.2.14");
  return oid;
}
const ByteArray& OIDRSASSAPSS() {
  static const ByteArray oid = StrToOID("1.2.840.113549.1.1.10");
  return oid;
}
const ByteArray& OIDDSA() {
  static const ByteArray oid = StrToOID("1.2.840.10040.4.1");
  return oid;
}
const ByteArray& OIDGOST2001() {
  static const ByteArray oid = StrToOID("1.2.643.2.2.19");
  return oid;
}

// Gives the attribute of type OID the single value Value, in place when the
// set holds one (so that a reused set never carries the type twice),
// appended otherwise.
void PutAttribute(TElPKCS7Attributes* Set, const ByteArray& OID, ByteArray Value) {
  int32_t i = Set->IndexOf(OID);
  if (i < 0) {
    i = Set->GetCount();
    Set->SetCount(i + 1);
    Set->SetAttributeType(i, OID);
  }
  // The stored encoding of this attribute describes its former value, so it is dropped whenever
  // the value is replaced.
  Set->SetRawAttributeSequence(i, {});
  TElByteArrayList* values = Set->GetValues(i);
  values->clear();
  values->push_back(std::move(Value));
}

// Sorts the set into DER SET OF order from fresh encodings and returns its
// SET OF encoding; empty when it cannot be written.
ByteArray SortedSetEncoding(TElPKCS7Attributes* Set) {
  // DER orders a SET OF by comparing the element encodings. With a data content type, a UTCTime
  // and a SHA-256 digest, the attributes start with 30 18, 30 1C and 30 2F, so the order is
  // content type, signing time, message digest, whatever order they were put in.
  for (int32_t i = 0; i < Set->GetCount(); ++i) Set->SetRawAttributeSequence(i, {});
  Set->RecalculateRawSequences();
  int64_t size = 0;
  // A null buffer only asks for the size. The second call writes, and the result is then trimmed
  // to the size that call reports.
  Set->SaveToBuffer(nullptr, size);
  if (size <= 0) return {};
  ByteArray out(static_cast<size_t>(size));
  if (!Set->SaveToBuffer(out.data(), size)) return {};
  out.resize(static_cast<size_t>(size));
  return out;
}

// Keys marked as PSS-only are left out on purpose: SignHash must send them to the PSS branch even
// when UsePSS is off, and MAC mode must not use them to transport a key.
bool IsRSAKey(int32_t Alg) { return Alg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION || Alg == SB_CERT_ALGORITHM_ID_RSAOAEP; }

// Runs a signing routine; every catchable failure is a false, its text
// kept in Error.
template <class Fn>
bool Guarded(std::string& Error, Fn&& Run) {
  try {
    return Run();
  } catch (const std::exception& e) {
    // Fatal exceptions go on to the caller. When Run merely returns false, Error keeps what it
    // held before, so a failure can come without a text.
    if (IsFatalException(e)) throw;
    Error = ExceptionMessage(e);
    return false;
  }
}

bool SameCertificate(const TElX509Certificate* A, const TElX509Certificate* B) {
  // Equal sizes are required before the comparison, so memcmp never reads past the shorter
  // encoding.
  return A == B || (A->GetCertificateSize() == B->GetCertificateSize() &&
                    std::memcmp(A->GetCertificateBinary(), B->GetCertificateBinary(),
                                size_t(A->GetCertificateSize())) == 0);
}

// Copies Bytes into the caller's buffer under the size protocol.
int32_t CopyOut(ByteSpan Bytes, void* OutBuffer, int32_t& OutSize) {
  const int32_t need = int32_t(Bytes.size());
  // With 300 octets to deliver and room for 256, nothing is copied, OutSize becomes 300 and the
  // caller can retry with a buffer of that size.
  if (!OutBuffer || OutSize < need) {
    OutSize = need;
    return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
  }
  // An empty span may have a null data pointer, which memcpy must not be given even for a length
  // of zero.
  if (need) std::memcpy(OutBuffer, Bytes.data(), Bytes.size());
  OutSize = need;
  return 0;
}

// Calls Op with a size query, then with a buffer of the size asked for.
template <class Op>
int32_t WithSizedOutput(ByteArray& Out, Op&& Call) {
  int32_t size = 0;
  // Call may run twice, so its size query should end before any costly or unrepeatable work. Sign
  // and TimestampMessage manage this by comparing OutSize with an estimate first. Any result other
  // than "buffer too small", success included, ends here with Out empty.
  int32_t rc = Call(nullptr, size);
  if (rc != SB_MESSAGE_ERROR_BUFFER_TOO_SMALL) {
    Out.clear();
    return rc;
  }
  Out.assign(static_cast<size_t>(size), 0);
  rc = Call(Out.data(), size);
  // The first size may be an estimate above the real length, so the buffer is cut to what the
  // second call reports, or emptied if that call failed.
  Out.resize(rc == 0 ? static_cast<size_t>(size) : 0);
  return rc;
}

}  // namespace


// Both attribute sets are created here, and the methods below use them without null checks. The
// content type is plain data until it is set otherwise.
TElMessageSigner::TElMessageSigner()
    : FAuthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FUnauthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FContentType(SB_OID_PKCS7_DATA()) {}

TElMessageSigner::~TElMessageSigner() = default;

// --- entry points ---------------------------------------------------------

int32_t TElMessageSigner::Sign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                               bool Detached) {
  Request r;
  r.InBuffer = InBuffer;
  // A null buffer or a negative size counts as empty input, so later code can rely on a size of
  // zero or more.
  r.InSize = InBuffer && InSize > 0 ? InSize : 0;
  r.OutBuffer = OutBuffer;
  // The address is kept, not the value: the signing methods work on a copy of the Request and must
  // still report the size in the caller's variable.
  r.OutSize = &OutSize;
  r.Detached = Detached;
  return Dispatch(r);
}

int32_t TElMessageSigner::SignStream(TElStream* InStream, TElStream* OutStream, bool Detached, int64_t Count) {
  Request r;
  r.InStream = InStream;
  r.OutStream = OutStream;
  r.Count = Count;
  r.Detached = Detached;
  return Dispatch(r);
}

int32_t TElMessageSigner::Dispatch(const Request& R) {
  ClearErrorInfo();
  // Only these two modes produce a message. Countersigning does not pass through here, so
  // InternalCountersign checks the signature type itself.
  switch (FSignatureType) {
    case mstPublicKey:
      return SignPublicKey(R);
    case mstMAC:
      return SignMAC(R);
    default:
      return SB_MESSAGE_ERROR_WRONG_SIGNATURE_TYPE;
  }
}

int32_t TElMessageSigner::Countersign(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  ClearErrorInfo();
  Request r;
  r.InBuffer = InBuffer;
  r.InSize = InBuffer && InSize > 0 ? InSize : 0;
  r.OutBuffer = OutBuffer;
  r.OutSize = &OutSize;
  return InternalCountersign(r);
}

int32_t TElMessageSigner::CountersignStream(TElStream* InStream, TElStream* OutStream, int64_t Count) {
  ClearErrorInfo();
  Request r;
  r.InStream = InStream;
  r.OutStream = OutStream;
  r.Count = Count;
  return InternalCountersign(r);
}

int32_t TElMessageSigner::Sign(ByteSpan In, ByteArray& Out, bool Detached) {
  return WithSizedOutput(Out, [&](void* Buffer, int32_t& Size) {
    return Sign(In.data(), int32_t(In.size()), Buffer, Size, Detached);
  });
}

int32_t TElMessageSigner::Countersign(ByteSpan In, ByteArray& Out) {
  // Through streams: a size query would sign twice, and randomized
  // signatures need not come out the same length again.
  TElMemoryStream input(ToByteArray(In)), output;
  const int32_t rc = CountersignStream(&input, &output);
  // Writing leaves the position at the end of the output, so it is moved back before the result is
  // read.
  output.SetPosition(0);
  Out = rc == 0 ? output.ReadBytes() : ByteArray();
  return rc;
}

int32_t TElMessageSigner::TimestampMessage(ByteSpan In, ByteArray& Out) {
  // The size query returns before the message is parsed or the time-stamp client is called, so
  // tokens are requested only on the second call.
  return WithSizedOutput(Out, [&](void* Buffer, int32_t& Size) {
    return TimestampMessage(In.data(), int32_t(In.size()), Buffer, Size);
  });
}

// --- public-key signing ---------------------------------------------------

int32_t TElMessageSigner::ContentDigest(const Request& R) {
  // Cleared first so that a failed run cannot leave the digest of earlier content behind for
  // PrepareSignedData to sign.
  FDigest.clear();
  if (FInputIsHash) {
    // When the input is already a digest, the content itself is not at hand, and embedding would
    // place the digest where the content belongs. Hence only detached messages are accepted.
    if (!R.Detached) return SB_MESSAGE_ERROR_INPUT_IS_HASH_NOT_DETACHED;
    FDigest = ToByteArray(R.Input());
    return 0;
  }
  try {
    auto hash = TElHashFunction::CreateInManager(FHashAlgorithm, nullptr, GetCryptoProviderManager(), nullptr);
    // Declared ahead of input, which keeps only a pointer to it, so the region lives until the
    // digest has been calculated.
    TElASN1DataSource region;
    TElMessageInput input = TElMessageInput::FromBuffer(R.Input());
    if (R.InStream) {
      region.InitStream(R.InStream, R.Start, R.Count);
      input = TElMessageInput::FromSource(&region);
    }
    std::vector<ByteArray> digests;
    CalculateDigests(input, {hash.get()}, digests, true);
    if (!digests.empty()) FDigest = digests.front();
    // This throw lands in the handler just below: the caller receives the digest calculation error
    // as return code, and the text naming the algorithm through FErrorInfo.
    if (FDigest.empty())
      throw EElMessageError(SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM,
                            "Unsupported algorithm: " + std::to_string(FHashAlgorithm));
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    SetErrorInfo(ExceptionMessage(e));
    return SB_MESSAGE_ERROR_DIGEST_CALCULATION_FAILED;
  }
  return 0;
}

void TElMessageSigner::SetContent(const Request& R, TElPKCS7Message& Msg, bool Authenticated) {
  // A detached message still names its content type and its digest or MAC still covers the
  // content, but the content octets are not stored in it.
  if (R.Detached) return;
  TElASN1DataSource region;
  if (R.InStream) region.InitStream(R.InStream, R.Start, R.Count);
  if (Authenticated) {
    TElPKCS7AuthenticatedData* ad = Msg.GetAuthenticatedData();
    if (R.InStream)
      ad->AddContentPart(&region);
    else
      ad->AddContentBytes(R.Input());
  } else {
    TElPKCS7SignedData* sd = Msg.GetSignedData();
    if (R.InStream)
      sd->AddContentPart(&region);
    else
      sd->AddContentBytes(R.Input());
  }
}

void TElMessageSigner::PutSigningTime() {
  // A signing time of zero means the current time. The choice of form follows the option alone,
  // not the date: 5 March 2024, 14:07:09 is 240305140709Z as UTCTime (tag 0x17) and
  // 20240305140709Z as GeneralizedTime (tag 0x18). PutAttribute replaces the value of an earlier
  // run.
  const TDateTime t = FSigningTime != 0 ? FSigningTime : NowUTC();
  const bool general = Option(soUseGeneralizedTimeFormat);
  const std::string text = general ? DateTimeToGeneralizedTime(t) : DateTimeToUTCTime(t);
  ByteArray value = ASN1EncodePrimitive(general ? 0x18 : 0x17, ByteArray(text.begin(), text.end()));
  PutAttribute(FAuthenticatedAttributes.get(), OIDSigningTime(), std::move(value));
}

void TElMessageSigner::AddCertificates(TElPKCS7SignedData* Data, bool All) {
  if (!FCertStorage || !All) return;
  TElMemoryCertStorage* target = Data->GetCertificates();
  const int32_t n = FCertStorage->GetCount();
  for (int32_t i = 0; i < n; ++i) target->Add(FCertStorage->GetCertificate(i).get(), false);
  // The chain is added only when the storage holds exactly one certificate; with several, the
  // storage itself is taken as the full list.
  if (!FIncludeChain || n != 1) return;
  TElCertificateRef only = FCertStorage->GetCertificate(0);
  const TElX509CertificateChain* chain = only->GetChain();
  for (int32_t i = 0; chain && i < chain->GetCount(); ++i) {
    const TElX509Certificate* c = chain->GetCertificate(i);
    // The chain may contain the signing certificate, which the loop above has already added, so it
    // is skipped here to avoid storing it twice.
    if (c && !SameCertificate(c, only.get())) target->Add(c, false);
  }
}

int32_t TElMessageSigner::SignPublicKey(const Request& In) {
  // Mode 1 is the first half of a two-step signature. It needs no local private key, so it
  // branches off before the search for one.
  if (FAsyncMode == 1) return InitiateAsyncStep(In);
  Request R = In;
  bool anyKey = false;
  // One private key is enough to go on. Certificates without a key are not an error: they produce
  // no signer but can still be included in the message.
  for (int32_t i = 0; FCertStorage && i < FCertStorage->GetCount(); ++i)
    anyKey = anyKey || FCertStorage->GetCertificate(i)->GetPrivateKeyExists();
  if (!anyKey) return SB_MESSAGE_ERROR_NO_CERTIFICATE;
  RandomSeed(nullptr, 0);
  if (!R.OutStream) {
    // Checked before digesting and signing, so a size query costs no private-key operation. The
    // estimate errs on the large side: if it gives 3000, a buffer of 3100 is refused because 3128
    // is asked for, even if the final message would take 2900.
    const int64_t need = CalculateEstimatedSize(R.InSize, R.Detached) + 128;
    if (int64_t(*R.OutSize) < need) {
      *R.OutSize = int32_t(need);
      return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
    }
  }
  // The stream is read once for the digest and again for the embedded content. Both reads start
  // from this recorded position, so they cover the same octets.
  if (R.InStream) R.Start = R.InStream->GetPosition();
  // Must come before PrepareSignedData, which takes the content digest from FDigest.
  if (int32_t rc = ContentDigest(R)) return rc;

  TElPKCS7Message msg;
  ByteArray toSign;
  if (int32_t rc = PrepareSignedData(R, msg, toSign)) return rc;
  TElPKCS7SignedData* sd = msg.GetSignedData();
  const ByteArray digestOID = GetOIDByHashAlgorithm(FHashAlgorithm);
  for (int32_t i = 0; i < FCertStorage->GetCount(); ++i) {
    TElCertificateRef cert = FCertStorage->GetCertificate(i);
    if (!cert->GetPrivateKeyExists()) continue;
    TElPKCS7Signer* signer = sd->GetSigner(sd->AddSigner());
    // All signers sign the same toSign value. The first one that fails ends the run, and nothing
    // has been written to the output by then.
    if (int32_t rc = FillSignerInfo(signer, cert.get(), digestOID, toSign)) return rc;
  }
  // Tokens are made over the signature values, so this step has to follow the signer loop and
  // precede the serialization.
  if (FTSPClient) {
    if (int32_t rc = TimestampSignatures(msg)) return rc;
  }
  return Output(msg, R, Option(soNoOuterContentInfo));
}

// The SignedData around the content with its certificates and the signed
// attributes; ToSign is what each signer signs.
int32_t TElMessageSigner::PrepareSignedData(const Request& R, TElPKCS7Message& Msg, ByteArray& ToSign) {
  TElPKCS7Message& msg = Msg;
  ByteArray& toSign = ToSign;
  msg.SetContentType(pckSignedData);
  msg.SetUseUndefSize(FUseUndefSize);
  TElPKCS7SignedData* sd = msg.GetSignedData();
  sd->SetVersion(1);
  AddCertificates(sd, FIncludeCertificates);
  sd->SetContentType(FContentType);
  SetContent(R, msg, false);

  // Done before the attribute count is tested, so this option alone is enough to switch from
  // signing the content digest directly to signing a set of attributes.
  if (Option(soInsertSigningTime)) PutSigningTime();
  if (FAuthenticatedAttributes->GetCount() == 0) {
    toSign = FDigest;
  } else {
    // RFC 5652 5.3: signed attributes always name the content type.
    if (FAuthenticatedAttributes->IndexOf(OIDContentType()) < 0)
      PutAttribute(FAuthenticatedAttributes.get(), OIDContentType(), ASN1EncodePrimitive(0x06, FContentType));
    if (Option(soInsertMessageDigests))
      PutAttribute(FAuthenticatedAttributes.get(), OIDMessageDigest(), ASN1EncodePrimitive(0x04, FDigest));
    // The signature covers the attributes under their SET OF tag, although SignerInfo stores them
    // under a context tag. Sorting works on the member set itself, which FillSignerInfo later
    // copies into the signer, so the order written is the order signed.
    const ByteArray encoded = SortedSetEncoding(FAuthenticatedAttributes.get());
    if (encoded.empty()) return SB_MESSAGE_ERROR_CANNOT_SERIALIZE;
    toSign = CalculateDigest(TElMessageInput::FromBuffer(encoded), FHashAlgorithm, false);
  }
  // CalculateDigest reports failure as an empty result, so this one test catches a failed
  // attribute digest as well as an empty content digest.
  if (toSign.empty()) return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
  return 0;
}

int32_t TElMessageSigner::Output(TElPKCS7Message& Msg, const Request& R, bool Bare) {
  if (R.OutStream) {
    // Bare leaves out the outer ContentInfo and writes the SignedData alone. Only public-key
    // signing can ask for it; the other callers pass false.
    if (Bare)
      Msg.GetSignedData()->SaveToStream(R.OutStream);
    else
      Msg.SaveToStream(R.OutStream);
    return 0;
  }
  if (!R.OutSize) return 0;
  // SaveToBuffer takes the capacity in this variable and gives back the size written or needed. It
  // works with 64 bits, hence the local copy and the conversion back into the caller's variable.
  int64_t size = *R.OutSize;
  bool ok;
  if (Bare) {
    ok = Msg.GetSignedData()->SaveToBuffer(R.OutBuffer, size);
  } else {
    Msg.SetUseImplicitContent(Option(soUseImplicitContent));
    ok = Msg.SaveToBuffer(R.OutBuffer, size);
  }
  if (!ok) {
    *R.OutSize = int32_t(size);
    return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
  }
  *R.OutSize = int32_t(size);
  return 0;
}

int32_t TElMessageSigner::FillSignerInfo(TElPKCS7Signer* Signer, const TElX509Certificate* Certificate,
                                         ByteSpan DigestOID, ByteSpan Hash) {
  Signer->SetVersion(1);
  TElPKCS7Issuer* id = Signer->GetIssuer();
  id->SetIdentifierKind(sikIssuerAndSerialNumber);
  id->SetSerialNumber(GetCertificateSerialNumber(*Certificate));
  id->GetIssuer()->Assign(&Certificate->GetIssuerRDN());
  Signer->SetDigestAlgorithm(DigestOID);
  Signer->SetDigestAlgorithmParams({});
  // Hash was computed from the signed attributes as they stand now, so the set must not change
  // between that calculation and the copy made below.
  if (int32_t rc = SignHash(Signer, Certificate, DigestOID, Hash)) return rc;
  // A two-step completion keeps the attributes of the first step.
  if (FAsyncMode == 2) return 0;
  FAuthenticatedAttributes->AppendTo(Signer->GetAuthenticatedAttributes());
  FUnauthenticatedAttributes->AppendTo(Signer->GetUnauthenticatedAttributes());
  return 0;
}

int32_t TElMessageSigner::SignHash(TElPKCS7Signer* Signer, const TElX509Certificate* Certificate, ByteSpan DigestOID,
                                   ByteSpan Hash) {
  const int32_t keyAlg = Certificate->GetPublicKeyAlgorithm();
  // A custom identifier changes what is written in the signer, not which key operation runs. The
  // EC branch is the exception: there the identifier also takes part in choosing the crypto
  // object.
  const bool custom = !FDigestEncryptionAlgorithm.empty();
  // A two-step completion writes the algorithm fields around the remote value.
  const bool remote = FAsyncMode == 2;
  ByteArray sig;
  if (IsRSAKey(keyAlg) && !GetUsePSS()) {
    // The identifier is plain rsaEncryption whatever the digest, since the digest algorithm has a
    // field of its own in the signer.
    Signer->SetDigestEncryptionAlgorithm(custom ? FDigestEncryptionAlgorithm
                                                : GetOIDByPKAlgorithm(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION));
    Signer->SetDigestEncryptionAlgorithmParams({});
    if (!remote && !SignRSA(Certificate, Hash, DigestOID, sig)) return SB_MESSAGE_ERROR_RSA_SIGNING_FAILED;
  } else if (IsRSAKey(keyAlg) || keyAlg == SB_CERT_ALGORITHM_ID_RSAPSS) {
    // The provider gives the digest size in bits; the salt is as long as the digest.
    int32_t salt = TElHashFunction::GetDigestSizeInManager(GetHashAlgorithmByOID(DigestOID), GetCryptoProviderManager(),
                                                           nullptr) / 8;
    int32_t mgf = SB_CERT_MGF1;
    int32_t trailer = 1;
    // Parameters in the certificate's own key identifier replace the defaults. Without them a
    // SHA-256 signature gets a salt of 256 / 8 = 32 octets, MGF1 and trailer field 1.
    if (auto* pss = dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(Certificate->GetPublicKeyAlgorithmIdentifier())) {
      salt = pss->SaltSize;
      mgf = pss->MGF;
      trailer = pss->TrailerField;
    }
    Signer->SetDigestEncryptionAlgorithm(custom ? FDigestEncryptionAlgorithm : OIDRSASSAPSS());
    Signer->SetDigestEncryptionAlgorithmParams(TElRSAKeyMaterial::WritePSSParams(FHashAlgorithm, salt, mgf, trailer));
    // In a two-step completion the whole lambda is skipped and no key is touched. Otherwise a
    // missing key, a key of another class, an exception and an empty signature all end as the same
    // error code.
    const bool ok = remote || Guarded(FErrorInfo, [&] {
      // Works on a private copy of the key. It is declared before crypto and so destroyed after
      // it, which keeps the pointer handed over below valid for as long as crypto exists.
      auto key = KeyCopy<TElRSAKeyMaterial>(Certificate);
      if (!key) return false;
      auto crypto = TElRSAPublicKeyCrypto::CreateInManager(GetCryptoProviderManager(), nullptr);
      crypto->SetKeyMaterial(key.get());
      crypto->SetCryptoType(2);
      crypto->SetHashAlgorithm(FHashAlgorithm);
      crypto->SetSaltSize(salt);
      // The mask function is MGF1 over the signing digest, as written.
      crypto->SetMGFAlgorithm(GetMGF1AlgorithmByHashAlgorithm(FHashAlgorithm));
      crypto->SetTrailerField(trailer);
      // Hash is already a finished digest, and this tells the crypto object so, instead of having
      // it treated as a message to be digested.
      crypto->SetInputIsHash(true);
      sig = crypto->SignDetachedBytes(Hash);
      return !sig.empty();
    });
    if (!ok) return SB_MESSAGE_ERROR_PSS_SIGNING_FAILED;
  } else if (keyAlg == SB_CERT_ALGORITHM_ID_DSA) {
    Signer->SetDigestEncryptionAlgorithm(custom ? FDigestEncryptionAlgorithm : OIDDSA());
    Signer->SetDigestEncryptionAlgorithmParams({});
    const bool ok = remote || Guarded(FErrorInfo, [&] {
      auto key = KeyCopy<TElDSAKeyMaterial>(Certificate);
      if (!key) return false;
      // The object is created under the DSA with SHA-1 identifier whatever digest is in use; the
      // value to sign is passed in ready-made as a hash.
      auto crypto = TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(SB_CERT_ALGORITHM_ID_DSA_SHA1,
                                                                        GetCryptoProviderManager(), nullptr);
      crypto->SetKeyMaterial(key.get());
      crypto->SetInputIsHash(true);
      sig = crypto->SignDetachedBytes(Hash);
      return !sig.empty();
    });
    if (!ok) return SB_MESSAGE_ERROR_DSA_SIGNING_FAILED;
  } else if (keyAlg == SB_CERT_ALGORITHM_EC) {
    ByteArray oid = FDigestEncryptionAlgorithm;
    if (!custom) {
      // Unlike the RSA identifier above, an ECDSA identifier names the digest as well: a SHA-256
      // digest leads to ecdsa-with-SHA256. It is therefore derived from DigestOID.
      int32_t sigAlg = GetSigAlgorithmByHashAlgorithm(SB_CERT_ALGORITHM_EC, GetHashAlgorithmByOID(DigestOID));
      if (sigAlg == SB_ALGORITHM_UNKNOWN) sigAlg = SB_CERT_ALGORITHM_SHA1_ECDSA;
      oid = GetOIDByAlgorithm(sigAlg);
    }
    Signer->SetDigestEncryptionAlgorithm(oid);
    Signer->SetDigestEncryptionAlgorithmParams({});
    // ECDSA identifiers carry no parameters, not even NULL.
    Signer->SetWriteNullSignatureAlgorithmParams(false);
    const bool ok = remote || Guarded(FErrorInfo, [&] {
      auto key = KeyCopy<TElPublicKeyMaterial>(Certificate);
      if (!key) return false;
      // A custom identifier may be one the ECDSA class does not know. A general object is then
      // created, and the digest algorithm is set explicitly below in either case.
      auto crypto = TElECDSAPublicKeyCrypto::IsAlgorithmSupportedByOID(oid)
                        ? TElECDSAPublicKeyCrypto::CreateFromOIDInManager(oid, GetCryptoProviderManager(), nullptr)
                        : TElECDSAPublicKeyCrypto::CreateInManager(GetCryptoProviderManager(), nullptr);
      crypto->SetKeyMaterial(key.get());
      crypto->SetHashAlgorithm(GetHashAlgorithmByOID(DigestOID));
      crypto->SetInputIsHash(true);
      sig = crypto->SignDetachedBytes(Hash);
      return !sig.empty();
    });
    if (!ok) return SB_MESSAGE_ERROR_ECDSA_SIGNING_FAILED;
  } else if (keyAlg == SB_CERT_ALGORITHM_GOST_R3410_2001) {
    // No GOST signing primitive is built in.
    Signer->SetDigestEncryptionAlgorithm(custom ? FDigestEncryptionAlgorithm : OIDGOST2001());
    // Returned for a two-step completion too, as this branch does not look at remote.
    return SB_MESSAGE_ERROR_GOST_SIGNING_FAILED;
  } else {
    return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
  }
  // Reached only when the branch taken above has succeeded. A two-step completion stores the
  // signature value supplied from outside in place of a local one.
  Signer->SetEncryptedDigest(remote ? FAsyncValue : sig);
  return 0;
}

// --- time-stamps ----------------------------------------------------------

int32_t TElMessageSigner::TimestampSignatures(TElPKCS7Message& Msg) {
  if (!FTSPClient || Msg.GetContentType() != pckSignedData) return 0;
  TElPKCS7SignedData* sd = Msg.GetSignedData();
  for (int32_t i = 0; i < sd->GetSignerCount(); ++i) {
    TElPKCS7Signer* signer = sd->GetSigner(i);
    ByteArray digest;
    try {
      // The token's digest follows the client's algorithm, which may differ from FHashAlgorithm,
      // and runs over the signature value rather than the content.
      auto hash = TElHashFunction::CreateInManager(FTSPClient->GetHashAlgorithm(), nullptr,
                                                   GetCryptoProviderManager(), nullptr);
      const ByteArray& value = signer->GetEncryptedDigest();
      hash->Update(value.data(), int32_t(value.size()));
      digest = hash->Finish();
    } catch (const EElHashFunctionUnsupportedError&) {
      return SB_MESSAGE_ERROR_UNSUPPORTED_DIGEST;
    }
    ByteArray token;
    // With soIgnoreTimestampFailure set, the first failure ends the loop but counts as success. If
    // the second of three signers fails, the first keeps its token and the message goes out with
    // no new ones for the other two.
    if (int32_t rc = FTSPClient->Timestamp(digest, token)) return Option(soIgnoreTimestampFailure) ? 0 : rc;
    if (token.empty()) continue;
    TElPKCS7Attributes* unsigned_ = signer->GetUnauthenticatedAttributes();
    // A new attribute is appended instead of using PutAttribute, so tokens the signer already
    // carries are kept. The old count is the index of the new entry.
    const int32_t idx = unsigned_->GetCount();
    unsigned_->SetCount(idx + 1);
    unsigned_->SetAttributeType(idx, OIDTimestampToken());
    unsigned_->GetValues(idx)->push_back(std::move(token));
  }
  return 0;
}

int32_t TElMessageSigner::TimestampMessage(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  ClearErrorInfo();
  if (!FTSPClient) return SB_MESSAGE_ERROR_NO_TSP_CLIENT;
  if (!InBuffer || InSize < 0) InSize = 0;
  // Adds 8192 octets for tokens to the input size: 5000 octets of input call for 13192. If the
  // tokens turn out larger, Output still reports the size needed, but by then they have been
  // requested.
  if (int64_t(OutSize) < int64_t(InSize) + 8192) {
    OutSize = InSize + 8192;
    return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
  }
  TElPKCS7Message msg;
  if (int32_t rc = msg.LoadFromBuffer(InBuffer, InSize)) return rc;
  if (msg.GetContentType() != pckSignedData) return SB_MESSAGE_ERROR_UNSUPPORTED_CONTENT;
  if (int32_t rc = TimestampSignatures(msg)) return rc;
  Request r;
  r.OutBuffer = OutBuffer;
  r.OutSize = &OutSize;
  return Output(msg, r, false);
}

// --- countersignatures ----------------------------------------------------

int32_t TElMessageSigner::InternalCountersign(const Request& In) {
  if (FSignatureType != mstPublicKey) return SB_MESSAGE_ERROR_WRONG_SIGNATURE_TYPE;
  if (!FCertStorage || FCertStorage->GetCount() == 0) return SB_MESSAGE_ERROR_NO_CERTIFICATE;
  Request R = In;
  if (R.InStream) R.Start = R.InStream->GetPosition();
  const int64_t total = R.InStream ? R.StreamSize() : R.InSize;
  CheckProgress(true, total, 0);
  // This value stands when raw mode finds no certificate with a private key, because the loop then
  // ends without having returned a result.
  int32_t result = SB_MESSAGE_ERROR_COUNTERSIGN_FAILED;
  // Raw mode does not parse the input: its octets are themselves the value to countersign, and the
  // output is a single SignerInfo. Otherwise the input must be a SignedData message, which is
  // written out again with the countersignatures inside.
  const bool raw = Option(soRawCountersign);
  try {
    TElPKCS7Message msg;
    if (!raw) {
      const int32_t rc = R.InStream ? msg.LoadFromStream(R.InStream, R.Count) : msg.LoadFromBuffer(R.InBuffer, R.InSize);
      if (rc != 0) return rc;
      if (msg.GetContentType() != pckSignedData) return SB_MESSAGE_ERROR_UNSUPPORTED_CONTENT;
      AddCertificates(msg.GetSignedData(), FIncludeCertificates);
    }
    // A countersignature carries no content type.
    for (int32_t i = FAuthenticatedAttributes->IndexOf(OIDContentType()); i >= 0;
         i = FAuthenticatedAttributes->IndexOf(OIDContentType()))
      FAuthenticatedAttributes->Remove(i);
    const ByteArray digestOID = GetOIDByHashAlgorithm(FHashAlgorithm);
    for (int32_t c = 0; c < FCertStorage->GetCount(); ++c) {
      TElCertificateRef cert = FCertStorage->GetCertificate(c);
      if (!cert->GetPrivateKeyExists()) continue;
      // Every certificate with a key countersigns every signer of the message, so two such
      // certificates and three signers give six countersignatures.
      const int32_t targets = raw ? 1 : msg.GetSignedData()->GetSignerCount();
      for (int32_t t = 0; t < targets; ++t) {
        TElPKCS7Signer* target = raw ? nullptr : msg.GetSignedData()->GetSigner(t);
        ByteArray digest;
        if (target) {
          // A countersignature covers the signature value of its target, not the content of the
          // message, so the content need not be present.
          digest = CalculateDigest(TElMessageInput::FromBuffer(target->GetEncryptedDigest()), FHashAlgorithm, false);
        } else if (R.InStream) {
          TElASN1DataSource region;
          region.InitStream(R.InStream, R.Start, R.Count);
          digest = CalculateDigest(TElMessageInput::FromSource(&region), FHashAlgorithm, false);
          R.InStream->SetPosition(R.Start);
        } else {
          digest = CalculateDigest(TElMessageInput::FromBuffer(R.Input()), FHashAlgorithm, false);
        }
        if (digest.empty()) return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
        ByteArray toSign = digest;
        if (FAuthenticatedAttributes->GetCount() > 0) {
          // The message digest differs from target to target. PutAttribute overwrites the one left
          // by the previous round, so the set always describes the current target when it is
          // encoded and copied into cs.
          PutAttribute(FAuthenticatedAttributes.get(), OIDMessageDigest(), ASN1EncodePrimitive(0x04, digest));
          // Written in the order it is signed: DER order, as for signing.
          const ByteArray encoded = SortedSetEncoding(FAuthenticatedAttributes.get());
          if (encoded.empty()) return SB_MESSAGE_ERROR_CANNOT_SERIALIZE;
          toSign = CalculateDigest(TElMessageInput::FromBuffer(encoded), FHashAlgorithm, false);
          if (toSign.empty()) return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
        }
        TElPKCS7Signer cs;
        if (int32_t rc = FillSignerInfo(&cs, cert.get(), digestOID, toSign)) return rc;
        auto tag = TElASN1ConstrainedTag::CreateInstance();
        SaveSignerInfo(tag.get(), &cs);
        ByteArray der = tag->SaveToBytes();
        // Raw output has room for one SignerInfo only, so the method returns with the first
        // certificate that has a private key.
        if (raw) {
          CheckProgress(true, total, total);
          if (R.OutStream) {
            R.OutStream->WriteBytes(der);
            return 0;
          }
          return CopyOut(der, R.OutBuffer, *R.OutSize);
        }
        // Unsigned attributes are outside what the target's signature covers, so the
        // countersignature can be added without invalidating it. Countersignatures already present
        // are kept.
        TElPKCS7Attributes* unsigned_ = target->GetUnauthenticatedAttributes();
        const int32_t idx = unsigned_->GetCount();
        unsigned_->SetCount(idx + 1);
        unsigned_->SetAttributeType(idx, OIDCountersignature());
        unsigned_->GetValues(idx)->push_back(std::move(der));
      }
    }
    if (!raw) result = Output(msg, R, false);
    CheckProgress(true, total, total);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    SetErrorInfo(ExceptionMessage(e));
    return SB_MESSAGE_ERROR_COUNTERSIGN_FAILED;
  }
  return result;
}

// --- MAC mode -------------------------------------------------------------

int32_t TElMessageSigner::SignMAC(const Request& In) {
  Request R = In;
  FDigest.clear();
  if (!FRecipientCerts || FRecipientCerts->GetCount() == 0) return SB_MESSAGE_ERROR_NO_CERTIFICATE;
  RandomSeed(nullptr, 0);
  if (!R.OutStream && R.OutSize) {
    const int64_t need = CalculateEstimatedSize(R.InSize, R.Detached) + 128;
    if (int64_t(*R.OutSize) < need) {
      *R.OutSize = int32_t(need);
      return SB_MESSAGE_ERROR_BUFFER_TOO_SMALL;
    }
  }
  if (R.InStream) R.Start = R.InStream->GetPosition();
  TElPKCS7Message msg;
  msg.SetContentType(pckAuthenticatedData);
  msg.SetUseUndefSize(FUseUndefSize);
  TElPKCS7AuthenticatedData* ad = msg.GetAuthenticatedData();
  ad->SetVersion(0);
  ad->SetContentType(FContentType);

  int32_t keyLen = 64;
  for (int32_t i = 0; i < FRecipientCerts->GetCount(); ++i) {
    TElCertificateRef cert = FRecipientCerts->GetCertificate(i);
    // All recipients share one MAC key, so the smallest RSA key sets its length, leaving 16 octets
    // of the block for padding. A 2048-bit key would allow 256 - 16 = 240, capped at 64; a 512-bit
    // key gives 64 - 16 = 48.
    if (IsRSAKey(cert->GetPublicKeyAlgorithm())) keyLen = std::min(keyLen, cert->GetPublicKeySize() / 8 - 16);
  }
  if (keyLen <= 0) return SB_MESSAGE_ERROR_NO_RECIPIENTS;
  SecureBytes key(static_cast<size_t>(keyLen));
  RandomGenerate(key.data(), key.size());
  for (int32_t i = 0; i < FRecipientCerts->GetCount(); ++i) {
    TElCertificateRef cert = FRecipientCerts->GetCertificate(i);
    if (!IsRSAKey(cert->GetPublicKeyAlgorithm())) continue;
    TElPKCS7Recipient* recipient = ad->GetRecipient(ad->AddRecipient());
    // The recipient is filled in place, so a failed one is the last entry and is taken out again.
    // The message can thus have fewer recipients than there are certificates; only having none is
    // an error.
    if (!FillRecipient(recipient, cert.get(), ByteSpan(key.data(), key.size())))
      ad->RemoveRecipient(ad->GetRecipientCount() - 1);
  }
  if (ad->GetRecipientCount() == 0) return SB_MESSAGE_ERROR_NO_RECIPIENTS;
  SetContent(R, msg, true);
  if (Option(soInsertSigningTime)) PutSigningTime();

  ByteArray mac;
  const ByteSpan keySpan(key.data(), key.size());
  // Without attributes the MAC runs straight over the content. With them, the content is only
  // digested, and the MAC covers the attribute set that carries this digest.
  if (FAuthenticatedAttributes->GetCount() == 0) {
    TElASN1DataSource region;
    TElMessageInput input = TElMessageInput::FromBuffer(R.Input());
    if (R.InStream) {
      region.InitStream(R.InStream, R.Start, R.Count);
      input = TElMessageInput::FromSource(&region);
    }
    try {
      if (!CalculateMAC(input, keySpan, FMacAlgorithm, mac, true)) return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      SetErrorInfo(ExceptionMessage(e));
      return SB_MESSAGE_ERROR_MAC_CALCULATION_FAILED;
    }
  } else {
    if (int32_t rc = ContentDigest(R)) return rc;
    if (Option(soInsertMessageDigests))
      PutAttribute(FAuthenticatedAttributes.get(), OIDMessageDigest(), ASN1EncodePrimitive(0x04, FDigest));
    if (FAuthenticatedAttributes->IndexOf(OIDContentType()) < 0)
      PutAttribute(FAuthenticatedAttributes.get(), OIDContentType(), ASN1EncodePrimitive(0x06, FContentType));
    // The sets are copied into the message first, and the encoding for the MAC is then taken from
    // the message's copy. Attributes added to the members after this point would be neither
    // written nor covered.
    FAuthenticatedAttributes->AppendTo(ad->GetAuthenticatedAttributes());
    FUnauthenticatedAttributes->AppendTo(ad->GetUnauthenticatedAttributes());
    // The MAC covers the DER encoding, and the set is written as it is covered.
    ad->GetAuthenticatedAttributes()->RecalculateRawSequences();
    ad->RecalculateAuthenticatedAttributes();
    const ByteArray encoded = ad->GetEncodedAuthenticatedAttributes();
    if (!CalculateMAC(TElMessageInput::FromBuffer(encoded), keySpan, FMacAlgorithm, mac, false))
      return SB_MESSAGE_ERROR_INVALID_SIGNATURE_ALGORITHM;
    // Set in this branch only: the digest algorithm belongs in the message just when there are
    // authenticated attributes.
    ad->SetDigestAlgorithm(GetOIDByHashAlgorithm(FHashAlgorithm));
  }
  ad->SetMacAlgorithm(GetOIDByAlgorithm(FMacAlgorithm));
  ad->SetMac(mac);
  if (R.OutBuffer && R.OutSize && *R.OutSize > 0) return Output(msg, R, false);
  if (R.OutStream) msg.SaveToStream(R.OutStream);
  return 0;
}

// --- size estimate --------------------------------------------------------

int64_t TElMessageSigner::CalculateEstimatedSize(int64_t InSize, bool Detached) {
  // Builds a throwaway message filled with placeholders of generous size and lets the serializer
  // measure it. No digest, signature or encryption is done.
  const bool mac = FSignatureType == mstMAC;
  TElCustomCertStorage* certs = mac ? FRecipientCerts : FCertStorage;
  if (!certs) return 0;
  TElPKCS7Message msg;
  msg.SetContentType(mac ? pckAuthenticatedData : pckSignedData);
  msg.SetUseUndefSize(FUseUndefSize);
  ByteArray content(static_cast<size_t>(Detached || InSize < 0 ? 0 : InSize));
  // Fills the algorithm identifier fields below; only its length matters.
  const ByteArray zeros12(12, 0);
  // Room for what signing adds to the signed attributes: a signing time
  // and the message digest.
  TElPKCS7Attributes attrs;
  // A local set takes the additions, so asking for an estimate leaves the caller's signed
  // attributes unchanged.
  FAuthenticatedAttributes->AppendTo(&attrs);
  // Fifteen characters fit GeneralizedTime, the longer of the two forms PutSigningTime can write.
  if (Option(soInsertSigningTime) && attrs.IndexOf(OIDSigningTime()) < 0)
    PutAttribute(&attrs, OIDSigningTime(), ASN1EncodePrimitive(0x18, ByteArray(15, '0')));
  // In MAC mode the room is reserved even if no attributes will be used. The 64 octets match a
  // SHA-512 digest, so shorter digests fit as well.
  if ((attrs.GetCount() > 0 || mac) && attrs.IndexOf(OIDMessageDigest()) < 0)
    PutAttribute(&attrs, OIDMessageDigest(), ASN1EncodePrimitive(0x04, ByteArray(64, 0)));
  if ((attrs.GetCount() > 0 || mac) && attrs.IndexOf(OIDContentType()) < 0)
    PutAttribute(&attrs, OIDContentType(), ASN1EncodePrimitive(0x06, FContentType));
  int32_t signers = 0;
  if (!mac) {
    TElPKCS7SignedData* sd = msg.GetSignedData();
    sd->SetVersion(1);
    // Certificates are counted whether or not FIncludeCertificates is set, which can make the
    // estimate too large but not too small on that account.
    AddCertificates(sd, true);
    sd->SetContentType(FContentType);
    if (!content.empty()) sd->AddContentBytes(content);
    for (int32_t i = 0; i < certs->GetCount(); ++i) {
      TElCertificateRef cert = certs->GetCertificate(i);
      if (!cert->GetPrivateKeyExists()) continue;
      TElPKCS7Signer* s = sd->GetSigner(sd->AddSigner());
      ++signers;
      s->SetVersion(1);
      s->GetIssuer()->SetSerialNumber(GetCertificateSerialNumber(*cert));
      s->GetIssuer()->GetIssuer()->Assign(&cert->GetIssuerRDN());
      s->SetDigestAlgorithm(zeros12);
      attrs.AppendTo(s->GetAuthenticatedAttributes());
      FUnauthenticatedAttributes->AppendTo(s->GetUnauthenticatedAttributes());
      const int32_t alg = cert->GetPublicKeyAlgorithm();
      // Rounds up to whole octets: a 521-bit curve needs (521 + 7) / 8 = 66.
      const int32_t bytes = (cert->GetPublicKeySize() + 7) / 8;
      s->SetDigestEncryptionAlgorithm(zeros12);
      if (IsRSAKey(alg) && !GetUsePSS()) {
        s->SetEncryptedDigest(ByteArray(size_t(bytes), 0));
      } else if (IsRSAKey(alg) || alg == SB_CERT_ALGORITHM_ID_RSAPSS) {
        // The largest parameters PSS is written with.
        s->SetDigestEncryptionAlgorithmParams(
            TElRSAKeyMaterial::WritePSSParams(SB_ALGORITHM_DGST_SHA512, 64, SB_CERT_MGF1, 2));
        s->SetEncryptedDigest(ByteArray(size_t(bytes), 0));
      } else if (alg == SB_CERT_ALGORITHM_ID_DSA) {
        // Ample for DSA, whose two integers are sized by the subgroup order: with a 2048-bit key
        // and a 256-bit order, 256 octets are reserved for at most 72.
        s->SetEncryptedDigest(ByteArray(size_t(bytes), 0));
      } else if (alg == SB_CERT_ALGORITHM_EC) {
        // DER (r, s): two INTEGERs of the order's size with a sign octet each.
        s->SetEncryptedDigest(ByteArray(size_t(2 * bytes + 9), 0));
      }
    }
  } else {
    TElPKCS7AuthenticatedData* ad = msg.GetAuthenticatedData();
    for (int32_t i = 0; i < certs->GetCount(); ++i) {
      TElCertificateRef cert = certs->GetCertificate(i);
      ad->GetOriginatorCertificates()->Add(cert.get(), false);
      TElPKCS7Recipient* r = ad->GetRecipient(ad->AddRecipient());
      r->GetIssuer()->SetSerialNumber(GetCertificateSerialNumber(*cert));
      r->GetIssuer()->GetIssuer()->Assign(&cert->GetIssuerRDN());
      r->SetKeyEncryptionAlgorithm(zeros12);
      r->SetEncryptedKey(ByteArray(size_t(cert->GetPublicKeySize() / 8 + 4), 0));
    }
    ad->SetContentType(FContentType);
    if (!content.empty()) ad->AddContentBytes(content);
    ad->SetMacAlgorithm(zeros12);
    ad->SetDigestAlgorithm(zeros12);
    ad->SetMac(ByteArray(64, 0));
    attrs.AppendTo(ad->GetAuthenticatedAttributes());
    FUnauthenticatedAttributes->AppendTo(ad->GetUnauthenticatedAttributes());
  }
  int64_t size = 0;
  msg.SaveToBuffer(nullptr, size);
  // Allows 4096 octets per signer for its token plus 2048 in general, so two signers add 10240.
  // MAC messages are never time-stamped and get no such addition.
  if (FTSPClient && !mac) size += 4096 * int64_t(signers) + 2048;
  return size + FExtraSpace;
}

}  // namespace ovik
