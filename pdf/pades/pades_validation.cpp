// The PAdES handler's reading and checking of signatures: the CMS or the
// document time-stamp token from /Contents, the range digest against the
// message digest, the signing-certificate attribute, the signer infos'
// time-stamps and revocation data, and the optional chain validation.
#include <algorithm>

#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "crypto/front/hash_function.h"
#include "names/general_names.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/signature_records.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/pades/pades_der.h"
#include "pdf/pades/pades_handler.h"
#include "pki/cms/message/message_processor.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/tsp/tsp_info.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "rtl/streams.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using PAdESError = EElPDFAdvancedPublicKeySecurityHandlerError;

// Gives the bytes inside a DER OCTET STRING, or nothing unless the buffer is exactly one such
// element with no bytes after it.
ByteArray OctetStringContent(ByteSpan der) {
  if (der.size() < 2 || der[0] != 0x04 || pades::ElementLength(der) != der.size()) return {};
  // A set high bit in the length byte means that its low seven bits count the length bytes that
  // follow: 04 14 has a header of 2 and a content of 20 bytes, 04 81 80 a header of 3 and a
  // content of 128.
  const size_t header = (der[1] & 0x80) ? 2 + (der[1] & 0x7F) : 2;
  return ByteArray(der.begin() + header, der.end());
}

// The entry is added first because the CRL object to load into belongs to it. A buffer that does
// not load, by result or by a non-fatal exception, takes its entry out again, so one bad CRL
// neither stops the caller nor leaves an empty entry.
void AddCRLTo(TElPDFPublicKeyRevocationInfo& info, ByteSpan der) {
  const int32_t k = info.AddCRL();
  bool keep = false;
  try {
    keep = info.GetCRL(k)->LoadFromBuffer(der) == 0;
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
  }
  if (!keep) info.RemoveCRL(k);
}

}  // namespace

// Hashes the covered bytes with the algorithm the token names and compares the result with the
// token's imprint. True also needs a parse result of 0 and a signer certificate meant for
// time-stamping. The caller still reads info after a false result, to decide whether the token is
// worth keeping.
bool PAdESTokenVerifies(TElClientTSPInfo& info, ByteSpan token, ByteSpan covered) {
  if (info.ParseCMS(token) != 0) return false;
  TElCertificateRef tsa = info.GetSignerCertificate();
  if (!tsa || !IsTimeStampingCertificate(*tsa)) return false;
  const int32_t alg = info.GetHashAlgorithm();
  // The token picks the algorithm, so an unsupported one has to be refused before Hash is asked
  // for it.
  if (!TElHashFunction::IsAlgorithmSupported(alg)) return false;
  const ByteArray digest = TElHashFunction::Hash(alg, covered.data(), int32_t(covered.size()));
  return pades::Equal(digest, info.GetHashedMessage());
}

// Derives the signature type and the place of the digest from the sub-filter. Both must be set
// before LoadSignatureCMS runs, since it chooses how to open the message by them. The digest of
// the ranges is not known yet, so the message is opened without one here, which is enough to learn
// the hash algorithm and the certificates; ValidateSignature opens it again.
void TElPDFAdvancedPublicKeySecurityHandler::LoadCustomSignatureProps(TElPDFDictionary* sigDict,
                                                                      int32_t referenceKind) {
  TElPDFPublicKeySecurityHandler::LoadCustomSignatureProps(sigDict, referenceKind);
  const std::string& subFilter = GetSubFilter();
  if (subFilter == "adbe.pkcs7.detached" || subFilter == "adbe.pkcs7.sha1") {
    FPAdESSignatureType = pastBasic;
    FEncapsulatedDigest = subFilter == "adbe.pkcs7.sha1";
  } else if (subFilter == "ETSI.CAdES.detached" || subFilter == "PBAD.PAdES") {
    FPAdESSignatureType = pastEnhanced;
    FEncapsulatedDigest = false;
  } else if (subFilter == "ETSI.RFC3161") {
    FPAdESSignatureType = pastDocumentTimestamp;
    FEncapsulatedDigest = false;
    LoadDocumentTimestamp();
  } else {
    throw PAdESError(0xB012D, "Unsupported security handler subfilter (" + subFilter + ")");
  }
  ReadVRI();
  LoadSignatureCMS({});
}

void TElPDFAdvancedPublicKeySecurityHandler::LoadDocumentTimestamp() {
  const ByteArray& value = GetSignatureValue();
  // /Contents is usually reserved larger than needed and padded, so only the first DER element is
  // parsed; a length of 0 means that no whole element was found.
  const size_t n = pades::ElementLength(value);
  if (n == 0) throw PAdESError(0xB012F, "Invalid PKCS#7 data");
  FDocumentTimestampInfo->Reset();
  FDocumentTimestampVerified = false;
  const int32_t r = FDocumentTimestampInfo->ParseCMS(ByteSpan(value.data(), n));
  if (r != 0) throw PAdESError(r, "Invalid TSP data");
  // The ranges must be hashed with the algorithm of the token's imprint, because ValidateSignature
  // compares the two values directly.
  SetHashAlgorithm(FDocumentTimestampInfo->GetHashAlgorithm());
}

// Rebuilds the message from /Contents on each call, so pointers into the former message must not
// be kept across it. An empty digest opens the message with no detached content.
void TElPDFAdvancedPublicKeySecurityHandler::LoadSignatureCMS(ByteSpan digest) {
  const ByteArray& value = GetSignatureValue();
  const size_t n = pades::ElementLength(value);
  if (n == 0) throw EElPDFPublicKeySecurityHandlerError(0xB0207, "Invalid CMS data");
  FCMSBytes.assign(value.begin(), value.begin() + ptrdiff_t(n));
  FCMSStream = std::make_unique<TElMemoryStream>();
  FCMSStream->Bytes() = FCMSBytes;
  FCMSMessage = std::make_unique<TElSignedCMSMessage>();
  // The message is opened by itself when it carries its own content: a time-stamp token holds its
  // TSP info, and adbe.pkcs7.sha1 holds the digest. Otherwise the digest is handed in as detached
  // content.
  const bool alone = digest.empty() || FPAdESSignatureType == pastDocumentTimestamp ||
                     (FPAdESSignatureType == pastBasic && FEncapsulatedDigest);
  try {
    if (alone) {
      FCMSMessage->Open(FCMSStream.get());
    } else {
      FDetachedContent.assign(digest.begin(), digest.end());
      FDetachedStream = std::make_unique<TElMemoryStream>();
      FDetachedStream->Bytes() = FDetachedContent;
      FCMSMessage->Open(FCMSStream.get(), FDetachedStream.get());
      // The detached stream holds the finished digest of the ranges and not the ranges themselves;
      // without this flag it would be taken for the data and hashed once more.
      FCMSMessage->GetContent()->SetIsDigest(true);
    }
  } catch (const EElCMSError&) {
    throw EElPDFPublicKeySecurityHandlerError(0xB0207, "Invalid CMS data");
  }
  if (FCMSMessage->GetSignatureCount() == 0) throw PAdESError(0xB0202, "Signature not found");
  // For a document time-stamp the algorithm was already taken from the imprint; the one the
  // token's signer used may differ and must not replace it.
  if (FPAdESSignatureType != pastDocumentTimestamp) SetHashAlgorithm(FCMSMessage->GetSignature(0)->GetDigestAlgorithm());
  FSignatureLoaded = true;
  TElMemoryCertStorage* carried = FCMSMessage->GetCertificates();
  // Loading and validating both come through here, so the presence test keeps the second pass from
  // adding each certificate twice.
  for (int32_t i = 0; i < carried->GetCount(); ++i)
    if (!GetSignatureCertificates()->IsPresent(carried->GetCertificate(i).get()))
      GetSignatureCertificates()->Add(carried->GetCertificate(i).get(), false);
}

TElX509Certificate* TElPDFAdvancedPublicKeySecurityHandler::GetSigningCertificate() {
  if (!FCMSMessage || FCMSMessage->GetSignatureCount() == 0) return nullptr;
  return FindSignerCertificate(FCMSMessage->GetSignature(0), FCMSMessage->GetCertificates());
}

// Ties the signature to its certificate: the attribute must be there and must match the
// certificate found for the first signer. It is also false when no signer certificate is found, a
// case ValidateSignature tells apart.
bool TElPDFAdvancedPublicKeySecurityHandler::CheckSigningCertificateAttribute() {
  TElX509Certificate* cert = GetSigningCertificate();
  if (!cert) return false;
  const TElCMSSigningCertificate& attr = FCMSMessage->GetSignature(0)->GetSigningCertificate();
  return attr.GetIncluded() && attr.MatchesCertificate(*cert);
}

// FTimestamps and FTimestampVerified run in parallel: entry k of one belongs to entry k of the
// other, so both are pushed together or not at all. An issuer or token that raises a non-fatal
// exception is skipped and the rest are still read.
void TElPDFAdvancedPublicKeySecurityHandler::CollectSignerIdentifiersAndTimestamps() {
  FSignerIdentifiers.clear();
  FTimestamps.clear();
  FTimestampVerified.clear();
  for (int32_t i = 0; i < FCMSMessage->GetSignatureCount(); ++i) {
    TElCMSSignature* sig = FCMSMessage->GetSignature(i);
    try {
      auto copy = std::make_unique<TElPKCS7Issuer>();
      copy->Assign(sig->GetSignerIssuer());
      FSignerIdentifiers.push_back(std::move(copy));
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
    // A signature time-stamp covers the signature value, so these are the bytes each token's
    // imprint is checked against.
    const ByteArray value = sig->GetSignatureValue();
    for (int32_t k = 0; k < sig->GetTimestampCount(); ++k) {
      try {
        const ByteArray token = sig->GetTimestamp(k)->GetEncoded();
        auto info = std::make_unique<TElClientTSPInfo>();
        const bool verified = PAdESTokenVerifies(*info, token, value);
        // A token is dropped only if it failed to parse and gave no time either. One that parsed
        // but has a wrong imprint stays in the list, marked as not verified.
        if (info->GetParseResult() != 0 && info->GetTime() == 0) continue;
        FTimestamps.push_back(std::move(info));
        FTimestampVerified.push_back(verified);
      } catch (const std::exception& e) {
        if (IsFatal(e)) throw;
      }
    }
  }
}

// Gathers from two places: the certificates, CRLs and OCSP responses of the message itself, then
// the revocation values attribute of the first signature. It appends, so ValidateSignature clears
// the revocation info beforehand; otherwise a repeated validation would pile up copies.
void TElPDFAdvancedPublicKeySecurityHandler::CopyCMSRevocationData() {
  TElPDFPublicKeyRevocationInfo& info = GetRevocationInfo();
  TElMemoryCertStorage* certs = FCMSMessage->GetCertificates();
  for (int32_t i = 0; i < certs->GetCount(); ++i) info.GetCertificates().Add(certs->GetCertificate(i).get(), false);
  for (const auto& crl : *FCMSMessage->GetCRLs())
    if (crl) AddCRLTo(info, crl->GetCRLBinary());
  TElOCSPResponseStorage* ocsps = FCMSMessage->GetOCSPs();
  for (int32_t i = 0; ocsps && i < ocsps->GetCount(); ++i)
    info.SetOCSPResponse(info.AddOCSPResponse(), ocsps->GetResponse(i)->SaveFullResponse());
  TElCMSRevocationValues& values = FCMSMessage->GetSignature(0)->GetRevocationValues();
  for (int32_t i = 0; i < values.GetCRLCount(); ++i) AddCRLTo(info, values.GetCRL(i)->GetCRLBinary());
  for (int32_t i = 0; i < values.GetOCSPResponseCount(); ++i)
    info.SetOCSPResponse(info.AddOCSPResponse(), values.GetOCSPResponse(i)->SaveFullResponse());
}

// Reads the revocation archival attribute of the first signer. The signed attributes are searched
// before the unsigned ones and the first match with a value wins. A missing attribute or a
// malformed outer structure adds nothing and raises no error, and a member of unexpected shape is
// passed over.
void TElPDFAdvancedPublicKeySecurityHandler::ReadRevocationInfoAttribute() {
  TElPKCS7Signer* signer = FCMSMessage->GetSignature(0)->GetSigner();
  const ByteArray* found = nullptr;
  for (TElPKCS7Attributes* attrs : {signer->GetAuthenticatedAttributes(), signer->GetUnauthenticatedAttributes()}) {
    for (int32_t i = 0; attrs && i < attrs->GetCount() && !found; ++i) {
      if (!pades::Equal(attrs->GetAttributeType(i), pades::OIDRevocationArchival())) continue;
      const TElByteArrayList* values = attrs->GetValues(i);
      if (values && !values->empty()) found = &values->front();
    }
    if (found) break;
  }
  if (!found) return;
  TElASN1ConstrainedTag root;
  if (!root.LoadFromBuffer(*found) || root.GetCount() != 1) return;
  auto* seq = dynamic_cast<TElASN1ConstrainedTag*>(root.GetField(0));
  if (!seq || seq->GetTagId() != 0x30) return;
  TElPDFPublicKeyRevocationInfo& info = GetRevocationInfo();
  for (int32_t m = 0; m < seq->GetCount(); ++m) {
    auto* member = dynamic_cast<TElASN1ConstrainedTag*>(seq->GetField(m));
    if (!member || member->GetCount() != 1) continue;
    auto* list = dynamic_cast<TElASN1ConstrainedTag*>(member->GetField(0));
    if (!list || list->GetTagId() != 0x30) continue;
    for (int32_t k = 0; k < list->GetCount(); ++k) {
      TElASN1CustomTag* e = list->GetField(k);
      // The context tag tells what the inner list holds: 0xA0 CRLs, 0xA1 OCSP responses, 0xA2
      // other revocation data, where each entry is a pair of an OID (0x06) and an OCTET STRING
      // (0x04).
      if (member->GetTagId() == 0xA0) {
        AddCRLTo(info, e->SaveToBytes());
      } else if (member->GetTagId() == 0xA1) {
        info.SetOCSPResponse(info.AddOCSPResponse(), e->SaveToBytes());
      } else if (member->GetTagId() == 0xA2) {
        auto* pair = dynamic_cast<TElASN1ConstrainedTag*>(e);
        if (!pair || pair->GetTagId() != 0x30 || pair->GetCount() != 2) continue;
        auto* type = dynamic_cast<TElASN1SimpleTag*>(pair->GetField(0));
        auto* val = dynamic_cast<TElASN1SimpleTag*>(pair->GetField(1));
        if (type && val && type->GetTagId() == 0x06 && val->GetTagId() == 0x04)
          info.GetOtherRevocationInfo().Add(type->GetContent(), val->GetContent());
      }
    }
  }
}

// The digest is that of the signed ranges, made with the hash algorithm set at load time. Most
// failures set a status and return false, but a bad signing-certificate attribute throws and
// leaves the status at not validated.
bool TElPDFAdvancedPublicKeySecurityHandler::ValidateSignature(ByteSpan digest) {
  FValidationStatus = PADES_STATUS_NOT_VALIDATED;
  FValidationErrorText.clear();
  if (FPAdESSignatureType == pastDocumentTimestamp) {
    // The token must cover these ranges and be a time-stamp authority's.
    const ByteArray& value = GetSignatureValue();
    const size_t n = pades::ElementLength(value);
    TElClientTSPInfo check;
    FDocumentTimestampVerified = false;
    if (!pades::Equal(FDocumentTimestampInfo->GetHashedMessage(), digest) || n == 0) {
      FValidationStatus = PADES_STATUS_INVALID;
      return false;
    }
    if (check.ParseCMS(ByteSpan(value.data(), n)) != 0 || !check.GetSignerCertificate()) {
      FValidationStatus = PADES_STATUS_INVALID;
      return false;
    }
    // The imprint compared above is the digest of the ranges: the token is
    // checked here for its signer alone.
    if (!IsTimeStampingCertificate(*check.GetSignerCertificate())) {
      FValidationStatus = PADES_STATUS_INVALID;
      return false;
    }
    FDocumentTimestampVerified = true;
    // The token is itself a signed CMS message, so it is reloaded as one, and its first signature
    // gives the final verdict.
    LoadSignatureCMS({});
    CollectSignerIdentifiersAndTimestamps();
    GetRevocationInfo().Clear();
    CopyCMSRevocationData();
    return FinishValidation(FCMSMessage->GetSignature(0)->Validate());
  }
  LoadSignatureCMS(digest);
  CollectSignerIdentifiersAndTimestamps();
  GetRevocationInfo().Clear();
  // A basic signature is searched for the archival attribute alone; the other kind uses the CMS
  // data and adds the attribute only when the option asks for it.
  if (FPAdESSignatureType == pastBasic) {
    ReadRevocationInfoAttribute();
  } else {
    CopyCMSRevocationData();
    if (FIncludeRevocationInfoToAdbeAttribute) ReadRevocationInfoAttribute();
  }
  TElCMSSignature* sig = FCMSMessage->GetSignature(0);
  // A signer the lookup did not determine within its budget has no
  // attribute to compare: the verdict below says that the lookup stopped.
  if (FPAdESSignatureType == pastEnhanced && !CheckSigningCertificateAttribute() &&
      !HasOption(poTolerateMissingSigningCertificate) && (GetSigningCertificate() || !sig->GetSignerLookup().Reached()))
    throw PAdESError(0xB0208, "Bad signing certificate attribute");
  if (FEncapsulatedDigest) {
    TElCMSContent* content = FCMSMessage->GetContent();
    const int64_t size = content ? content->GetSize() : 0;
    // The clamp bounds the buffer whatever size is claimed: a content of 5000 bytes allocates 2048
    // and is then refused by the size test before Read is called, while a 20-byte digest is read
    // whole and compared.
    ByteArray data(size_t(std::clamp<int64_t>(size, 0, 2048)));
    if (size >= 2048 || !content || (size > 0 && content->Read(data.data(), int32_t(size), 0) != int32_t(size)) ||
        !pades::Equal(data, digest)) {
      FValidationStatus = PADES_STATUS_INVALID;
      return false;
    }
  } else {
    // With signed attributes the signature covers them alone: one of them
    // must hold the digest of the ranges, or nothing ties it to the file.
    TElPKCS7Attributes* attrs = sig->GetSigner()->GetAuthenticatedAttributes();
    if (attrs && attrs->GetCount() > 0) {
      const int32_t i = attrs->IndexOf(StrToOID("1.2.840.113549.1.9.4"));
      const TElByteArrayList* values = i >= 0 ? attrs->GetValues(i) : nullptr;
      // Exactly one value is accepted. OctetStringContent gives nothing for a malformed value,
      // which would equal an empty digest, so an empty digest is refused as well.
      if (!values || values->size() != 1 || !pades::Equal(OctetStringContent(values->front()), digest) ||
          digest.empty()) {
        FValidationStatus = PADES_STATUS_INVALID;
        return false;
      }
    }
  }
  return FinishValidation(sig->Validate());
}

// Turns the verdict on the first signature into status, text and result. Any verdict without a
// case of its own leaves the status ValidateSignature set at its start.
bool TElPDFAdvancedPublicKeySecurityHandler::FinishValidation(TSBCMSSignatureValidity validity) {
  SetUsePSS(FCMSMessage->GetSignature(0)->GetUsePSS());
  // MD2 and MD5 collide at will: a value made over them proves nothing.
  if (validity == csvValid && FCMSMessage->GetSignature(0)->GetWeakDigestAlgorithm()) validity = csvInvalid;
  switch (validity) {
    case csvValid:
      if (FDeepValidation) {
        try {
          // Runs only once the signature itself is valid. A chain failure then makes the result
          // false, with its own status and the exception's message, so callers can tell it from a
          // broken signature.
          CollectSignatureRevocationInfo(nullptr);
        } catch (const std::exception& e) {
          if (IsFatal(e)) throw;
          FValidationStatus = PADES_STATUS_CHAIN_FAILED;
          FValidationErrorText = e.what();
          return false;
        }
      }
      FValidationStatus = PADES_STATUS_VALID;
      return true;
    case csvInvalid: FValidationStatus = PADES_STATUS_INVALID; break;
    case csvSignerNotFound:
      FValidationStatus = PADES_STATUS_SIGNER_NOT_FOUND;
      // Separates a lookup that ran out of budget from one that tried all candidates and found
      // none; only the former gets an explanation.
      if (FCMSMessage->GetSignature(0)->GetSignerLookup().Reached())
        FValidationErrorText =
            "signer not determined: the signer lookup's budget was spent before every certificate that names the "
            "signer was tried";
      break;
    case csvGeneralFailure: FValidationStatus = PADES_STATUS_FAILURE; break;
    default: break;
  }
  return false;
}

TPDFSignatureCheck SignatureCheckOf(TElPDFSignature& signature, bool olderEnabled) {
  // Ranges that do not read tell no signed bytes to check.
  if (!signature.FByteRangeFault.empty()) return TPDFSignatureCheck::NotCheckable;
  TElPDFSecurityHandler* handler = signature.GetHandler();
  // The PAdES handler is also a public-key handler, so it must be tested first or it would be
  // reported as an older one.
  if (dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(handler)) return TPDFSignatureCheck::PAdES;
  if (dynamic_cast<TElPDFPublicKeySecurityHandler*>(handler) && olderEnabled) return TPDFSignatureCheck::Older;
  if (!handler && signature.FRevisionsUnread) return TPDFSignatureCheck::Unreadable;
  return TPDFSignatureCheck::NotCheckable;
}

// Words the reason for a signature that SignatureCheckOf calls not checkable, testing the range
// fault first as that function does. A /Filter that cannot be read leaves the name empty and does
// not hide the message.
std::string NotCheckableReason(TElPDFSignature& signature) {
  if (!signature.FByteRangeFault.empty()) return "The signature cannot be checked: " + signature.FByteRangeFault;
  std::string filter;
  try {
    if (signature.FSignatureDictionary) filter = GetDictName(signature.FSignatureDictionary, "Filter", "", false);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  return signature.GetHandler()
             ? "The signature cannot be checked: its handler /" + filter + " is one of older signatures, not enabled"
             : "The signature cannot be checked: no handler reads its /Filter /" + filter;
}

}  // namespace ovik
