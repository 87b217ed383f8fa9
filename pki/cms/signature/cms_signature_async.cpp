// Two-step signing of a typed CMS signature: the first step prepares the
// signer info and a request for a remote service, the second takes the
// service's answer, but only once it proves to be a signature over what
// the first step prepared.
#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/keyfile/der_reader.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// Splits signing into two calls that share a state object. InitiateAsyncSign saves the signed
// attributes, puts the digest and a new operation id into a request, marks the signature unsigned
// and stores the same id in an unsigned attribute. CompleteAsyncSign later finds the service's
// response in the returned state, pairs it with its request and branches by subtype. A PKCS#1
// answer is a bare value checked by CompleteAsyncPKCS1, while a PKCS#7 answer is a whole message
// checked through AnswerVerifies. Both branches write the result only after it has verified.
const uint8_t kOIDAsyncOperation[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x90, 0x22, 0x01, 0x01, 0x01};
const uint8_t kOIDDataType[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const char* const kMainOperation = "MainOperation";

[[noreturn]] void BadAsyncData() { throw EElCMSError(SB_CMS_ERROR_BAD_ASYNC_DATA, "Bad asynchronous data"); }

// Calls SaveToBuffer twice: with no buffer it only reports the size, then it writes, and the array
// is cut to the size finally reported. A failure gives the same empty array as an empty set, so
// callers cannot tell the two apart.
ByteArray EncodeAttributes(const TElPKCS7Attributes& Attributes) {
  if (Attributes.GetCount() == 0) return {};
  int64_t size = 0;
  Attributes.SaveToBuffer(nullptr, size);
  ByteArray out(size_t(size > 0 ? size : 0));
  if (out.empty() || !Attributes.SaveToBuffer(out.data(), size)) return {};
  out.resize(size_t(size));
  return out;
}

// The id an operation attribute holds: the content of its first value.
ByteArray OperationIDOf(const TElPKCS7Attributes& Attributes, int32_t Index) {
  const TElByteArrayList* values = Attributes.GetValues(Index);
  if (!values || values->empty()) return {};
  keyfile::DERElement e;
  // Tag 0x13 is PrintableString, the form InitiateAsyncSign writes the id in. Anything else gives
  // an empty id, which CompleteAsyncPKCS1 refuses.
  if (!keyfile::DERReadSingle(values->front(), 0x13, e)) return {};
  return ByteArray(e.Content.begin(), e.Content.end());
}

// Lists the key families SetSignatureFields can write an algorithm identifier for; a family added
// here needs a branch there too.
bool IsTwoStepPK(int32_t PK) {
  return PK == SB_ALGORITHM_PK_RSA || PK == SB_ALGORITHM_PK_DSA || PK == SB_ALGORITHM_PK_EC ||
         PK == SB_ALGORITHM_PK_ECDSA;
}

}  // namespace

// Method 0 has the service sign a digest (PKCS#1), method 1 has it build a signed message
// (PKCS#7). The caller owns the returned state and hands it, with the answer added, to
// CompleteAsyncSign.
std::unique_ptr<TElDCAsyncState> TElCMSSignature::InitiateAsyncSign(const TElX509Certificate* Certificate,
                                                                    TElCustomCertStorage* Chain,
                                                                    const TElDCParameters* DCParameters,
                                                                    int32_t Method, ByteSpan UserData) {
  const int32_t method = DCParameters ? DCParameters->GetSigningMethod() : Method;
  if (method != 0 && method != 1) throw EElCMSError(0, "Unsupported async signing method");
  // A countersignature covers its parent's signature value, so the parent has to be signed first.
  if (FOwner && FOwner->GetNodeKind() == cnkSignature && static_cast<TElCMSSignature*>(FOwner)->GetUnsigned())
    throw EElCMSError(SB_CMS_ERROR_PARENT_NOT_SIGNED, "No signed data found");

  const int32_t digestAlg = GetDigestAlgorithm();
  int32_t alg = FSignatureAlgorithm;
  // The key's algorithm is taken only when none is set on the signature. In the other cases, an
  // algorithm named in DCParameters replaces the one set here.
  if (FSignatureAlgorithm == SB_ALGORITHM_UNKNOWN && Certificate)
    alg = Certificate->GetPublicKeyAlgorithm();
  else if (DCParameters && DCParameters->GetSignatureAlgorithm() != SB_ALGORITHM_UNKNOWN)
    alg = DCParameters->GetSignatureAlgorithm();
  // A plain EC key algorithm names no hash, so it is combined with the digest algorithm into a
  // full signature algorithm.
  if (alg == SB_CERT_ALGORITHM_EC) alg = GetSigAlgorithmByHashAlgorithm(SB_CERT_ALGORITHM_EC, digestAlg);
  const int32_t pk = GetPKAlgorithmBySigAlgorithm(alg);
  if (method == 0 && !IsTwoStepPK(pk))
    throw EElCMSError(SB_CMS_ERROR_UNSUPPORTED_ALGORITHM, "Unsupported algorithm: " + std::to_string(alg));

  const std::string id = DCNewOperationID();
  // The id and the caller's data travel inside the request. CompleteAsyncSign reads the id back,
  // ExtractAsyncData the caller's data.
  const ByteArray params = EncodeAsyncStateParams(BytesOf(id), UserData);
  TElDCDefaultRequestFactory factory;
  std::unique_ptr<TElDCAsyncState> state;
  if (method == 0) {
    // PrepareSigning ends with SaveSignedAttributes itself, so the branch without a certificate
    // runs just that step. Either must come before DigestToSign, which hashes the saved
    // attributes.
    if (Certificate)
      PrepareSigning(Certificate, Chain);
    else
      SaveSignedAttributes();
    const ByteArray digest = DigestToSign(false, 0);
    TElDCX509SignParameters x;
    x.PKAlgorithm = pk;
    x.UsePSS = pk == SB_ALGORITHM_PK_RSA &&
               (FUsePSS || (Certificate && Certificate->GetPublicKeyAlgorithm() == SB_CERT_ALGORITHM_ID_RSAPSS));
    if (x.UsePSS) {
      TwoStepPSSSettings(Certificate, x.SaltSize, x.MGFAlgorithm, x.TrailerField);
      x.PSSParamsPresent = true;
    }
    state = factory.CreatePKCS1SignRequest(kMainOperation, digest, digestAlg, x, true, params, DCParameters);
    // The algorithm identifier is written now, from the same settings as the request, because
    // CompleteAsyncPKCS1 later sets only the value and the signer identifier.
    SetSignatureFields(pk, x.UsePSS, x.SaltSize, x.MGFAlgorithm, x.TrailerField);
  } else {
    SaveSignedAttributes();
    // Here the request carries the digest of the content and, separately, the attributes; method 0
    // sends the hash over the encoded attributes when there are some.
    const ByteArray digest = SigningDigest();
    TElDCPKCS7SignParameters p;
    using F = TElDCPKCS7SignParameters;
    p.Set(F::pfIncludeCertToMessage, HasOption(csoIncludeCertToMessage));
    p.Set(F::pfReserved1, true);
    p.Set(F::pfIncludeCertToAttributes, HasOption(csoIncludeCertToAttributes));
    p.Set(F::pfForceSigningCertificateV2, HasOption(csoForceSigningCertificateV2Usage));
    p.Set(F::pfInsertMessageDigests, HasOption(csoInsertMessageDigests));
    p.Set(F::pfReserved2, true);
    p.Set(F::pfInsertSigningTime, HasOption(csoInsertSigningTime));
    p.Set(F::pfInsertContentType, HasOption(csoInsertContentType));
    p.Set(F::pfUseGeneralizedTime, HasOption(csoUseGeneralizedTimeFormat));
    p.Set(F::pfUsePSS, FUsePSS);
    TElSignedCMSMessage* message = FOwner && FOwner->GetNodeKind() == cnkMessage
                                       ? static_cast<TElSignedCMSMessage*>(FOwner)
                                       : nullptr;
    p.Version = message ? message->GetVersion() : 0;
    p.SigningTime = FSigningTime;
    p.ContentType = FContentType.empty() ? ByteArray(std::begin(kOIDDataType), std::end(kOIDDataType)) : FContentType;
    // Both sets are encoded before the operation attribute is appended below, so the marker just
    // being made does not go into the request.
    p.SignedAttributes = EncodeAttributes(*FOtherSignedAttributes);
    p.UnsignedAttributes = EncodeAttributes(*FOtherUnsignedAttributes);
    state = factory.CreatePKCS7SignRequest(kMainOperation, digest, digestAlg, p, params, DCParameters);
  }
  // The old count is the index of the new attribute: with two attributes present, the count
  // becomes 3 and the marker goes to index 2.
  const int32_t i = FOtherUnsignedAttributes->GetCount();
  FOtherUnsignedAttributes->SetCount(i + 1);
  FOtherUnsignedAttributes->SetAttributeType(i, kOIDAsyncOperation);
  FOtherUnsignedAttributes->GetValues(i)->push_back(WritePrintableStringText(id));
  // While this is set, time-stamping the signature and signing a countersignature over it are
  // refused.
  FUnsigned = true;
  return state;
}

ByteArray TElCMSSignature::ExtractAsyncData(const TElDCAsyncState& State) {
  ByteArray id, data;
  DecodeAsyncStateParams(TElDCDefaultRequestFactory().GetAsyncData(State), id, data);
  return data;
}

// Accepts only a standard state of the PKCS#1 or PKCS#7 subtype, and the subtype fixes which
// operation the response must carry.
void TElCMSSignature::CompleteAsyncSign(const TElDCAsyncState& State) {
  const bool pkcs1 = State.IsSubtype(SB_DC_SUBTYPE_PKCS1);
  if (!SameText(State.GetAsyncStateType(), SB_DC_STATE_STANDARD) || (!pkcs1 && !State.IsSubtype(SB_DC_SUBTYPE_PKCS7)))
    throw EElCMSError(SB_CMS_ERROR_BAD_ASYNC_STATE, "Bad asynchronous state");
  const int32_t op = pkcs1 ? SB_DC_OPERATION_PKCS1_SIGN : SB_DC_OPERATION_PKCS7_SIGN;
  const TElDCOperationResponseMessage* response = nullptr;
  // Stops at the first response for the expected operation. An error message met before it ends
  // the completion with the service's own text.
  for (int32_t i = 0; i < State.GetMessageCount() && !response; ++i) {
    const TElDCMessage* m = State.GetMessage(i);
    if (m->GetKind() == dmkError)
      throw EElCMSError(SB_CMS_ERROR_ASYNC_SERVICE_ERROR, static_cast<const TElDCErrorMessage*>(m)->GetErrorMessage());
    if (m->GetKind() == dmkOperationResponse && static_cast<const TElDCOperationResponseMessage*>(m)->GetOperation() == op)
      response = static_cast<const TElDCOperationResponseMessage*>(m);
  }
  // A response counts only together with the request it answers, since the id and the digest
  // source are read from that request.
  const TElDCOperationRequestMessage* request = response ? State.GetOriginalRequest(*response) : nullptr;
  if (!request || request->GetAsyncData().empty()) BadAsyncData();
  ByteArray id, data;
  DecodeAsyncStateParams(request->GetAsyncData(), id, data);
  if (pkcs1)
    CompleteAsyncPKCS1(*response, id);
  else
    CompleteAsyncPKCS7(*response, request->GetSource());
}

// The id is matched first, then the certificate is chosen and the value verified, and only after
// that are the signer info and attributes changed. A refused answer therefore leaves the operation
// marker in place.
void TElCMSSignature::CompleteAsyncPKCS1(const TElDCOperationResponseMessage& Response, ByteSpan OperationID) {
  TElPKCS7Attributes& unsignedAttrs = *FSigner->GetUnauthenticatedAttributes();
  const int32_t at = unsignedAttrs.IndexOf(kOIDAsyncOperation);
  const ByteArray id = at >= 0 ? OperationIDOf(unsignedAttrs, at) : ByteArray();
  // Ties the answer to the operation started on this very signature. The test for an empty id
  // comes first so that two missing ids never count as a match.
  if (id.empty() || !std::ranges::equal(id, OperationID)) BadAsyncData();

  const bool collect = HasOption(csoIncludeCertToMessage);
  std::vector<std::unique_ptr<TElX509Certificate>> collected;
  std::unique_ptr<TElX509Certificate> signingOnly;
  const TElX509Certificate* signing = nullptr;
  const TElDCParameterList& params = Response.GetParameters();
  for (int32_t i = 0; i < params.GetCount(); ++i) {
    // Only the first signing certificate counts; a further entry under that key is skipped. Other
    // certificates are parsed only when they are to go into the message.
    const bool isSigning = !signing && params.GetKey(i) == SB_DC_KEY_SIGNING_CERTIFICATE;
    if (!isSigning && !(collect && params.GetKey(i) == SB_DC_KEY_CERTIFICATE)) continue;
    auto cert = std::make_unique<TElX509Certificate>();
    try {
      cert->LoadFromBuffer(params.GetValue(i));
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      BadAsyncData();
    }
    // The raw pointer stays good after the moves below, because they hand over ownership without
    // moving the certificate object.
    if (isSigning) signing = cert.get();
    if (isSigning && !collect) {
      signingOnly = std::move(cert);
      break;
    }
    collected.push_back(std::move(cert));
  }
  TElCertificateRef fallback;
  const TElX509Certificate* cert = signing;
  if (!cert) {
    TElSignedCMSMessage* message = FindMessage();
    TElMemoryCertStorage* certs = message ? message->GetCertificates() : nullptr;
    if (!certs || certs->GetCount() == 0)
      throw EElCMSError(SB_CMS_ERROR_NO_SIGNING_CERTIFICATE, "No signing certificate available");
    // With no certificate in the answer, the first one in the message is tried, and the
    // verification below decides whether it fits. The reference in fallback keeps it alive until
    // the method returns.
    fallback = certs->GetCertificate(0);
    cert = fallback.get();
  }

  // The value must verify under that certificate over the signed
  // attributes prepared here, and the certificate be the one they name.
  if (FSigningCertificate->GetIncluded() && FSigningCertificate->GetCertIDCount() > 0 &&
      !FSigningCertificate->MatchesCertificate(*cert))
    BadAsyncData();
  const ByteArray& digestOID = FSigner->GetDigestAlgorithm();
  ByteArray signedDigest, asRead;
  // With signed attributes, the value covers their encoding, hashed both sorted and as held;
  // without them it covers the content digest directly.
  if (FSigner->GetAuthenticatedAttributes()->GetCount() > 0) {
    signedDigest = HashData(digestOID, FSigner->GetSortedAuthenticatedAttributes());
    asRead = HashData(digestOID, FSigner->GetEncodedAuthenticatedAttributes());
  } else {
    signedDigest = asRead = SigningDigest();
  }
  // Starts as a failure, so an exception swallowed below counts as a value that did not verify.
  TSBCMSSignatureValidity v = csvGeneralFailure;
  try {
    v = VerifyValue(*cert, signedDigest, asRead, Response.GetResult());
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  if (v != csvValid) BadAsyncData();

  // The index found at the top still holds, as nothing has changed the set since. The marker is
  // removed from the signer's attributes and from the separately kept set alike.
  unsignedAttrs.Remove(at);
  const int32_t other = FOtherUnsignedAttributes->IndexOf(kOIDAsyncOperation);
  if (other >= 0) FOtherUnsignedAttributes->Remove(other);
  FSigner->SetEncryptedDigest(Response.GetResult());
  SetSignerIdentifier(*cert);
  // Certificates from the answer join the message only now, without private keys and without
  // duplicates.
  if (IElPKCS7SignedDataCommon* parts = GetArchivalParts()) {
    TElMemoryCertStorage* certs = parts->GetCertificates();
    for (auto& c : collected)
      if (certs->IndexOf(c.get()) < 0) certs->Add(c.get(), false);
  }
}

// Works on a temporary signature built from Signer, so this object is not changed. With signed
// attributes, the message digest must match when one is given; without them, DataDigest is
// required. CompleteAsyncPKCS7 passes none, so it refuses an answer that has no signed attributes.
bool TElCMSSignature::AnswerVerifies(const TElPKCS7Signer& Signer, TElCustomCertStorage* Certificates,
                                     const TElX509Certificate* Certificate, ByteSpan MessageDigest,
                                     ByteSpan DataDigest) {
  auto probe = CreateFromSigner(nullptr, &Signer);
  probe->SetExtraCertificates(Certificates);
  TElPKCS7Signer& s = *probe->FSigner;
  TElPKCS7Attributes* attrs = s.GetAuthenticatedAttributes();
  ByteArray signedDigest, asRead;
  if (attrs->GetCount() > 0) {
    const int32_t md = attrs->IndexOf(SB_OID_CMS_MESSAGE_DIGEST);
    if (md < 0 || attrs->GetValues(md)->size() != 1 || !SignerHasOneMessageDigest(s)) return false;
    keyfile::DERElement value;
    // Compares the content of the OCTET STRING (tag 0x04), not its encoding. An empty
    // MessageDigest skips the comparison.
    if (!MessageDigest.empty() && (!keyfile::DERReadSingle(attrs->GetValues(md)->front(), 0x04, value) ||
                                   !std::ranges::equal(value.Content, MessageDigest)))
      return false;
    signedDigest = probe->HashData(s.GetDigestAlgorithm(), s.GetSortedAuthenticatedAttributes());
    asRead = probe->HashData(s.GetDigestAlgorithm(), s.GetEncodedAuthenticatedAttributes());
  } else {
    if (DataDigest.empty()) return false;
    signedDigest = asRead = ToByteArray(DataDigest);
  }
  TElCertificateRef found;
  if (!Certificate) {
    found = probe->FindSignerCertificate(nullptr);
    Certificate = found.get();
  }
  if (!Certificate) return false;
  try {
    // Any result other than csvValid counts as a failure, and so does an exception that is not
    // fatal.
    return probe->VerifyValue(*Certificate, signedDigest, asRead, s.GetEncryptedDigest()) == csvValid;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return false;
  }
}

// Takes the whole returned message in place of local parts, so everything is checked before
// ApplyTemplate receives ownership of it.
void TElCMSSignature::CompleteAsyncPKCS7(const TElDCOperationResponseMessage& Response, ByteSpan LocalDigest) {
  auto reply = std::make_unique<TElPKCS7Message>();
  if (reply->LoadFromBuffer(Response.GetResult()) != 0 || reply->GetContentType() != pckSignedData) BadAsyncData();
  TElPKCS7SignedData* sd = reply->GetSignedData();
  // One signer whose message digest is the digest computed here and whose
  // value verifies under its own certificate.
  // A detached message opened without its content has nothing to hash: the
  // digest is the one the first step computed, which the state keeps.
  const auto* owner = FOwner && FOwner->GetNodeKind() == cnkMessage ? static_cast<TElSignedCMSMessage*>(FOwner)
                                                                    : nullptr;
  const bool contentAbsent =
      owner && owner->GetDetached() && (!owner->GetContent() || owner->GetContent()->GetSize() == 0);
  ByteArray local = contentAbsent ? ByteArray() : SigningDigest();
  // When the content is at hand, its own digest decides; the one kept in the state is used only if
  // nothing could be computed.
  if (local.empty()) local = ToByteArray(LocalDigest);
  // The count is tested first, since the later conditions read signer 0.
  if (sd->GetSignerCount() != 1 || local.empty() ||
      DigestAlgorithmOf(sd->GetSigner(0)->GetDigestAlgorithm()) != GetDigestAlgorithm() ||
      !AnswerVerifies(*sd->GetSigner(0), sd->GetCertificates(), nullptr, local, {}))
    BadAsyncData();
  TElSignedCMSMessage* message = FindMessage();
  if (!message) BadAsyncData();
  message->ApplyTemplate(std::move(reply));
}

}  // namespace ovik
