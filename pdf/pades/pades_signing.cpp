// The PAdES handler's set-up and signing: the CMS template, the signature
// dictionary entries, one-step CAdES signatures with the
// adbe-revocationInfoArchival attribute, signature and document
// time-stamps, and the size estimate.
#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/stream_processor.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/public_key_crypto.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/pades/pades_der.h"
#include "pdf/pades/pades_handler.h"
#include "pdf/security/password_handler.h"
#include "pki/cms/message/message_processor.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/dc/dc_async_state.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/tsp/tsp_client.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using PAdESError = EElPDFAdvancedPublicKeySecurityHandlerError;

// The content must already be encoded when the tag is a constructed one such as 0x30 or 0xA0.
// Wrap(0x30, 02 01 05) gives 30 03 02 01 05.
ByteArray Wrap(uint8_t tag, ByteSpan content) { return ASN1EncodePrimitive(tag, content); }

void Append(ByteArray& to, ByteSpan what) { to.insert(to.end(), what.begin(), what.end()); }

}  // namespace

// The three records have to exist before RestoreDefaults runs, since it dereferences each of them.
TElPDFAdvancedPublicKeySecurityHandler::TElPDFAdvancedPublicKeySecurityHandler()
    : FKnownRevocationInfo(std::make_unique<TElPDFPublicKeyRevocationInfo>()),
      FCollectedRevocationInfo(std::make_unique<TElPDFPublicKeyRevocationInfo>()),
      FDocumentTimestampInfo(std::make_unique<TElClientTSPInfo>()) {
  RestoreDefaults();
}

TElPDFAdvancedPublicKeySecurityHandler::~TElPDFAdvancedPublicKeySecurityHandler() = default;

// Replaces the whole message, so pointers taken from the former one, such as its signature, become
// invalid. The new message holds exactly one signature, which InternalSignHash insists on.
void TElPDFAdvancedPublicKeySecurityHandler::ApplyCMSTemplate() {
  FCMSMessage = std::make_unique<TElSignedCMSMessage>();
  FCMSMessage->CreateNew(nullptr, 0);
  TElCMSSignature* sig = FCMSMessage->GetSignature(FCMSMessage->AddSignature());
  sig->SetContentType(FCMSMessage->GetContentType());
  TSBCMSSigningOptions o = sig->GetSigningOptions();
  // The option names are bit positions, hence the shifts. Options already set by default are kept.
  o |= (1u << csoInsertMessageDigests) | (1u << csoIncludeCertToAttributes);
  // PAdES carries the signing time in the signature dictionary, so the CMS signing-time attribute
  // is switched off.
  o &= ~(1u << csoInsertSigningTime);
  sig->SetSigningOptions(o);
  sig->GetSigningCertificate().SetIncluded(true);
}

// What construction and Reset share; the signing settings of the parent
// are set again too, since signing needs a detached PKCS#7/CMS value.
void TElPDFAdvancedPublicKeySecurityHandler::RestoreDefaults() {
  // A fresh message also discards the revocation values and signed attributes that an earlier
  // signing added to the old one.
  ApplyCMSTemplate();
  FCMSBytes.clear();
  FDetachedContent.clear();
  FPAdESSignatureType = pastEnhanced;
  FKnownRevocationInfo->Clear();
  FCollectedRevocationInfo->Clear();
  FDeepValidation = true;
  FAutoCollectRevocationInfo = true;
  FIgnoreChainValidationErrors = false;
  FForceCompleteChainValidation = false;
  FIncludeRevocationInfoToAdbeAttribute = true;
  FValidationMoment = 0;
  FSignatureLoaded = false;
  FDocumentTimestampInfo->Reset();
  FDocumentTimestampVerified = false;
  FVRITime = 0;
  FVRITimestampInfo.reset();
  FVRIRevocationInfo.reset();
  FValidationStatus = PADES_STATUS_NOT_VALIDATED;
  FValidationErrorText.clear();
  FEncapsulatedDigest = false;
  // An assignment, not an OR: every other option bit is cleared.
  FPAdESOptions = 1u << poCompressDSS;
  FStrategy = psesSmart;
  FPredefinedSignatureSize = 0;
  FExtensionIdentifierMode = peimNoExtensionIdentifier;
  FReuseCollectedRevocationInfo = false;
  FOfflineMode = false;
  FCollectRevInfoForTimestamps = false;
  FSignerIdentifiers.clear();
  FTimestamps.clear();
  FTimestamped = false;
  FTimestampError.clear();
  // BindSigningFile refuses other formats, so this value has to be set again whenever the parent
  // has been reset.
  SetSignatureFormat(1);
  SetDetached(true);
  SetHashAlgorithm(0x7104);
}

// The parent goes first. In the other order its own defaults could overwrite the format, detached
// flag and hash algorithm that RestoreDefaults sets.
void TElPDFAdvancedPublicKeySecurityHandler::Reset() {
  TElPDFPublicKeySecurityHandler::Reset();
  RestoreDefaults();
}

void TElPDFAdvancedPublicKeySecurityHandler::BindSigningFile(TElPDFFile* file) {
  TElPDFPublicKeySecurityHandler::BindSigningFile(file);
  // SetSignatureFormat can change the value after the defaults are set, so it is checked again
  // when a file is bound.
  if (GetSignatureFormat() != 1)
    throw PAdESError(0xB0204, "Bad signature type (only PKCS#7/CMS signatures are supported by this handler)");
}

// Writes the entries that tell a reader which kind of signature this is, then, if a mode asks for
// it, the developer extensions in the catalog. Without a catalog the extensions are left out
// silently.
void TElPDFAdvancedPublicKeySecurityHandler::SaveCustomSignatureProps(TElPDFDictionary* d) {
  std::string subFilter = "UNKNOWN";
  switch (FPAdESSignatureType) {
    case pastBasic: subFilter = "adbe.pkcs7.detached"; break;
    case pastEnhanced:
      subFilter = HasOption(poCreatePBADCompatibleSignature) ? "PBAD.PAdES" : "ETSI.CAdES.detached";
      break;
    case pastDocumentTimestamp: subFilter = "ETSI.RFC3161"; break;
  }
  PutDictName(d, "SubFilter", subFilter, true);
  if (FPAdESSignatureType == pastDocumentTimestamp) PutDictName(d, "Type", "DocTimeStamp", true);
  if (FExtensionIdentifierMode == peimNoExtensionIdentifier) return;
  TElPDFDictionary* catalog = GetCatalog();
  if (!catalog) return;
  TElPDFDictionary* extensions = GetDictDictionary(catalog, "Extensions", false);
  if (!extensions) {
    extensions = new TElPDFDictionary(catalog->GetFile());
    extensions->SetChanged(true);
    catalog->AddEntry("Extensions", extensions);
  }
  // Reuses an entry that is already there and overwrites its BaseVersion and ExtensionLevel, so
  // calling it for a present prefix replaces the level found in the document.
  auto write = [&](const std::string& prefix, int32_t level) {
    TElPDFDictionary* entry = GetDictDictionary(extensions, prefix, false);
    if (!entry) {
      entry = new TElPDFDictionary(extensions->GetFile());
      entry->SetChanged(true);
      extensions->AddEntry(prefix, entry);
    }
    PutDictName(entry, "BaseVersion", "1.7", true);
    PutDictInteger(entry, "ExtensionLevel", level, true);
    GetDocument()->MarkObjectChanged(entry);
  };
  // Read before anything is written. If the document already has ADBE, peimBoth writes ESIC with
  // level 2 and leaves the ADBE level alone, whereas peimADBE sets it to 8 regardless.
  const bool hasADBE = extensions->GetValue("ADBE") != nullptr;
  switch (FExtensionIdentifierMode) {
    case peimESIC: write("ESIC", 2); break;
    case peimADBE: write("ADBE", 8); break;
    case peimADBEIfNotPresent:
      if (!hasADBE) write("ADBE", 8);
      break;
    case peimBoth:
      write("ESIC", 2);
      if (!hasADBE) write("ADBE", 8);
      break;
    default: break;
  }
}

// Takes the first certificate in storage order that has a private key, so the order matters when
// several do. A missing storage is treated like an empty one. The pointer is borrowed.
TElX509Certificate* TElPDFAdvancedPublicKeySecurityHandler::SigningCertificateForSigning(bool required) {
  TElCustomCertStorage* storage = GetCertStorage();
  for (int32_t i = 0; storage && i < storage->GetCount(); ++i) {
    TElCertificateRef c = storage->GetCertificate(i);
    if (c->GetPrivateKeyExists()) return c.get();
  }
  if (required) throw PAdESError(0xB0131, "No signing certificate found");
  return nullptr;
}

// Narrows the storage to the certificates that match the signer's identifier, then lets the
// signature choose among them. Null means no signer, no storage or no match.
TElX509Certificate* TElPDFAdvancedPublicKeySecurityHandler::FindSignerCertificate(TElCMSSignature* signature,
                                                                                TElCustomCertStorage* certificates) {
  if (!signature || !certificates) return nullptr;
  return signature->ChooseSignerCertificate(CertificatesIdentifiedBy(certificates, *signature->GetSignerIssuer())).get();
}

// Brings a response into the full encoding by loading and saving it. Bytes that cannot be loaded
// are returned unchanged, so a caller's odd record is not lost.
ByteArray TElPDFAdvancedPublicKeySecurityHandler::NormalizeOCSPResponse(ByteSpan data) {
  try {
    TElOCSPResponse r;
    r.Load(data);
    return r.SaveFullResponse();
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    return ToByteArray(data);
  }
}

// Certificates and CRLs go to the message as a whole, OCSP responses to the revocation values of
// its first signature. Items already held are skipped, so it can be called for one record after
// another. A null cms means the handler's own message.
void TElPDFAdvancedPublicKeySecurityHandler::AddRevocationInfoToCMS(TElPDFPublicKeyRevocationInfo& info,
                                                                     TElSignedCMSMessage* cms) {
  if (!cms) cms = FCMSMessage.get();
  TElMemoryCertStorage& certs = info.GetCertificates();
  for (int32_t i = 0; i < certs.GetCount(); ++i)
    if (!cms->GetCertificates()->IsPresent(certs.GetCertificate(i).get()))
      cms->GetCertificates()->Add(certs.GetCertificate(i).get(), false);
  // The collected and the caller's records may hold the same item once each.
  for (int32_t i = 0; i < info.GetCRLCount(); ++i) {
    // CRLs are compared by their encoded bytes, so two objects loaded from the same CRL count as
    // one.
    const ByteArray der = pades::CRLDer(info.GetCRL(i));
    bool held = false;
    for (const auto& c : *cms->GetCRLs()) held = held || (c && pades::Equal(c->GetCRLBinary(), der));
    auto crl = std::make_shared<TElCertificateRevocationList>();
    if (!held && crl->LoadFromBuffer(der) == 0) cms->GetCRLs()->push_back(crl);
  }
  // Returning here keeps the revocation values from being marked as included when there is nothing
  // to put in them.
  if (info.GetOCSPResponseCount() == 0 || cms->GetSignatureCount() == 0) return;
  TElCMSRevocationValues& values = cms->GetSignature(0)->GetRevocationValues();
  values.SetIncluded(true);
  for (int32_t i = 0; i < info.GetOCSPResponseCount(); ++i) {
    bool held = false;
    for (int32_t k = 0; k < values.GetOCSPResponseCount() && !held; ++k)
      held = values.GetOCSPResponse(k)->EqualsToBuffer(info.GetOCSPResponse(i));
    if (held) continue;
    // The slot has to exist before it can be loaded, so a response that fails to load is taken out
    // again. One bad response does not stop the rest.
    const int32_t k = values.AddOCSPResponse();
    try {
      values.GetOCSPResponse(k)->Load(info.GetOCSPResponse(i));
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
      values.RemoveOCSPResponse(k);
    }
  }
}

// Merges both records into a single signed attribute. It must run before the signature is made,
// since signed attributes are covered by it.
void TElPDFAdvancedPublicKeySecurityHandler::BuildRevocationInfoArchival(TElPDFPublicKeyRevocationInfo& a,
                                                                          TElPDFPublicKeyRevocationInfo& b) {
  auto empty = [](TElPDFPublicKeyRevocationInfo& r) {
    return r.GetCRLCount() == 0 && r.GetOCSPResponseCount() == 0 && r.GetOtherRevocationInfo().GetCount() == 0;
  };
  if (empty(a) && empty(b)) return;
  ByteArray crls, ocsps, others;
  for (TElPDFPublicKeyRevocationInfo* r : {&a, &b}) {
    for (int32_t i = 0; i < r->GetCRLCount(); ++i) Append(crls, pades::CRLDer(r->GetCRL(i)));
    for (int32_t i = 0; i < r->GetOCSPResponseCount(); ++i) Append(ocsps, NormalizeOCSPResponse(r->GetOCSPResponse(i)));
    TElRelativeDistinguishedName& other = r->GetOtherRevocationInfo();
    for (int32_t i = 0; i < other.GetCount(); ++i) {
      // Each other item becomes a SEQUENCE of its object identifier (tag 0x06) and its value as an
      // OCTET STRING (tag 0x04).
      ByteArray entry = Wrap(0x06, other.GetOID(i));
      Append(entry, Wrap(0x04, other.GetValue(i)));
      Append(others, Wrap(0x30, entry));
    }
  }
  ByteArray body;
  // The three lists are optional and told apart by their tags, so empty ones are left out. With
  // one CRL and nothing else the attribute is 30 { A0 { 30 { CRL } } }.
  if (!crls.empty()) Append(body, Wrap(0xA0, Wrap(0x30, crls)));
  if (!ocsps.empty()) Append(body, Wrap(0xA1, Wrap(0x30, ocsps)));
  if (!others.empty()) Append(body, Wrap(0xA2, Wrap(0x30, others)));
  TElPKCS7Attributes& attrs = FCMSMessage->GetSignature(0)->GetOtherSignedAttributes();
  // The old count is the index of the new slot: with two attributes present, k is 2 and the count
  // becomes 3. Existing attributes stay in place.
  const int32_t k = attrs.GetCount();
  attrs.SetCount(k + 1);
  attrs.SetAttributeType(k, pades::OIDRevocationArchival());
  attrs.GetValues(k)->push_back(Wrap(0x30, body));
}

void TElPDFAdvancedPublicKeySecurityHandler::SignHash(ByteArray& contents, ByteSpan digest) {
  // With this method the service builds the whole CMS message, so the local template is not used.
  // Document time-stamps are excluded because their contents come from the time-stamp client, not
  // from the signing service.
  if (FRemoteSigningMode && FRemoteSigningParams && FRemoteSigningParams->SigningMethod == 1 &&
      FPAdESSignatureType != pastDocumentTimestamp)
    return SignWholeContentsRemotely(contents, digest);
  InternalSignHash(contents, digest, false);
}

// The token from the time-stamp server itself becomes the signature contents; no signing
// certificate is involved. The client must be a TElCustomTSPClient, because the digest is sent
// directly.
void TElPDFAdvancedPublicKeySecurityHandler::SignDocumentTimestamp(ByteArray& contents, ByteSpan digest) {
  auto* client = dynamic_cast<TElCustomTSPClient*>(GetTSPClient());
  if (!client) throw PAdESError(0xB0135, "TSP client component not found");
  // The digest was computed with the handler's algorithm, and the request has to name that same
  // one.
  client->SetHashAlgorithm(GetHashAlgorithm());
  TSBPKIStatus status{};
  int32_t failureInfo = 0;
  ByteArray token;
  const int32_t r = client->Timestamp(digest, status, failureInfo, token);
  if (r != 0) throw PAdESError(r, Format("Timestamping failed (failure info is %d)", failureInfo));
  if (FAutoCollectRevocationInfo && FCollectRevInfoForTimestamps) {
    try {
      TElSignedCMSMessage tst;
      TElMemoryStream in;
      in.Bytes() = token;
      tst.Open(&in);
      TElX509Certificate* tsa =
          tst.GetSignatureCount() > 0
              ? FindSignerCertificate(tst.GetSignature(0), tst.GetCertificates())
              : nullptr;
      if (tsa) {
        TElPDFPublicKeyRevocationInfo record;
        CollectChainRevocationInfo(&tst, tsa, nullptr, nullptr, nullptr, &record);
        // With nothing collected the token keeps the exact bytes the server sent. It is re-encoded
        // only when there is something to add.
        if (!record.IsEmpty()) {
          AddRevocationInfoToCMS(record, &tst);
          TElMemoryStream out;
          tst.Save(&out);
          token = out.Bytes();
          FCollectedRevocationInfo->Assign(record, false);
        }
      }
    } catch (const std::exception& e) {
      // The token is replaced only after a complete save, so if collection fails and the failure
      // is tolerated, the token as received is still used.
      if (IsFatal(e) || !(GetIgnoreTimestampFailure() || FIgnoreChainValidationErrors)) throw;
    }
  }
  contents = std::move(token);
}

// Time-stamps the finished signature value and, when asked, gathers revocation data for the
// time-stamp's own chain. Needs SignPreparedCMS to have run.
void TElPDFAdvancedPublicKeySecurityHandler::TimestampSignerInfo() {
  TElCMSSignature* sig = FCMSMessage->GetSignature(0);
  try {
    if (sig->Timestamp(GetTSPClient()) < 0) throw PAdESError(0xB0205, "Timestamping failed (failure info is 0)");
    FTimestamped = true;
    if (FAutoCollectRevocationInfo && FCollectRevInfoForTimestamps) {
      // The time-stamp just added is the last one, so its index is the count minus one.
      TElCMSTimestamp* ts = sig->GetTimestamp(sig->GetTimestampCount() - 1);
      TElCMSSignature* tsSigner = ts && ts->GetSignatureCount() > 0 ? ts->GetSignature(0) : nullptr;
      TElX509Certificate* tsa =
          tsSigner ? FindSignerCertificate(tsSigner, &ts->GetCertificates()) : nullptr;
      if (tsa) {
        std::vector<ByteArray> ocsps;
        for (int32_t i = 0; i < ts->GetOCSPs().GetCount(); ++i)
          ocsps.push_back(ts->GetOCSPs().GetResponse(i)->SaveFullResponse());
        TElPDFPublicKeyRevocationInfo record;
        CollectChainRevocationInfo(nullptr, tsa, &ts->GetCertificates(), &ts->GetCRLs(), &ocsps, &record);
        // Unlike in SignDocumentTimestamp, the data goes into the handler's message and the token
        // itself is left untouched.
        AddRevocationInfoToCMS(record, FCMSMessage.get());
        FCollectedRevocationInfo->Assign(record, false);
      }
    }
  } catch (const std::exception& e) {
    // A signature the caller lets go out without its time-stamp says so:
    // it is never taken for a time-stamped one.
    if (IsFatal(e) || !GetIgnoreTimestampFailure()) throw;
    FTimestamped = false;
    FTimestampError = e.what();
    // The failure may come from the collection step, after a token was already attached. It is
    // removed here so that the message agrees with FTimestamped being false.
    sig->ClearTimestamps();
  }
}

// The order is fixed: choose the certificate, collect revocation data, add it to the message, set
// content and algorithms, sign, time-stamp, save. Attributes added after signing would not be
// covered, and a time-stamp made before it would have no value to cover.
void TElPDFAdvancedPublicKeySecurityHandler::InternalSignHash(ByteArray& contents, ByteSpan digest, bool twoStep) {
  contents.clear();
  FTimestamped = false;
  FTimestampError.clear();
  if (FPAdESSignatureType == pastDocumentTimestamp) {
    SignDocumentTimestamp(contents, digest);
    return;
  }
  // Two-step and remote signing take the certificate at the remote-signing
  // index, which holds no private key here; two-step may have none at all.
  TElX509Certificate* cert = nullptr;
  if (twoStep) cert = RemoteSigningCertificate();
  else if (FRemoteSigningMode) cert = RemoteSigningCertificate();
  else cert = SigningCertificateForSigning(true);
  if (!cert && !twoStep) throw PAdESError(0xB0131, "No signing certificate found");
  if (FCMSMessage->GetSignatureCount() != 1) throw PAdESError(0xB0203, "Exactly one signature is allowed");
  // EstimateSignatureSize may already have collected this data. With FReuseCollectedRevocationInfo
  // set and a non-empty record, it is used as it stands; otherwise it is cleared and collected
  // again. The psesBasic strategy collects nothing here.
  if (FStrategy != psesBasic && (FCollectedRevocationInfo->IsEmpty() || !FReuseCollectedRevocationInfo)) {
    FCollectedRevocationInfo->Clear();
    if (FAutoCollectRevocationInfo && cert) CollectSignatureRevocationInfo(cert);
  }
  TElCMSSignature* sig = FCMSMessage->GetSignature(0);
  // Enhanced signatures carry the data in the CMS structures and, by option, in the signed
  // attribute too. Other types have only the attribute, so the option is not consulted for them.
  if (FPAdESSignatureType == pastEnhanced) {
    AddRevocationInfoToCMS(*FCollectedRevocationInfo, FCMSMessage.get());
    AddRevocationInfoToCMS(*FKnownRevocationInfo, FCMSMessage.get());
    if (FIncludeRevocationInfoToAdbeAttribute) BuildRevocationInfoArchival(*FCollectedRevocationInfo, *FKnownRevocationInfo);
  } else {
    BuildRevocationInfoArchival(*FCollectedRevocationInfo, *FKnownRevocationInfo);
  }
  // Copied into a member because the content is given a pointer and a length, and the caller's
  // span need not outlive this call.
  FDetachedContent.assign(digest.begin(), digest.end());
  FCMSMessage->GetContent()->SetContentBuffer(FDetachedContent.data(), int64_t(FDetachedContent.size()));
  // The buffer is already the document's hash and must not be hashed a second time.
  FCMSMessage->GetContent()->SetIsDigest(true);
  FCMSMessage->SetCertStorage(GetCertStorage());
  sig->SetDigestAlgorithm(GetHashAlgorithm());
  sig->SetUsePSS(GetUsePSS());
  if (HasOption(poUseSigningCertificateV2)) {
    sig->SetSigningOptions(sig->GetSigningOptions() | (1u << csoForceSigningCertificateV2Usage));
    sig->SetSigningCertificatesHashAlgorithm(0x7104);
  }
  FCMSMessage->SetDetached(true);
  FCMSMessage->SetUseUndefSize(HasOption(poUseUndefBEREncoding));
  // The last point at which a handler can change the message and still have the change signed.
  if (OnBeforeSign) OnBeforeSign(this, FCMSMessage.get());
  SignPreparedCMS(cert, digest, twoStep);
  if (OnAfterSign) OnAfterSign(this, FCMSMessage.get());
  // In two-step mode there is no signature value yet, so CompleteAsyncSign adds the time-stamp
  // later.
  if (GetTSPClient() && !twoStep) TimestampSignerInfo();
  TElMemoryStream out;
  FCMSMessage->Save(&out);
  contents = out.Bytes();
}

// Adds up how much a record contributes, once per place it is stored, with a margin of 32 bytes
// per item for headers. A single 5000-byte CRL stored only in the attribute gives 128 + 5032 =
// 5160; stored in both places, 128 + 10064 = 10192.
int64_t TElPDFAdvancedPublicKeySecurityHandler::RevocationSize(TElPDFPublicKeyRevocationInfo& info, bool inCMS,
                                                               bool inAttribute) {
  const int64_t copies = int64_t(inCMS) + int64_t(inAttribute);
  int64_t size = inAttribute ? 128 : 0;
  TElMemoryCertStorage& certs = info.GetCertificates();
  for (int32_t i = 0; i < certs.GetCount(); ++i)
    size += copies * (int64_t(certs.GetCertificate(i)->GetCertificateBytes().size()) + 32);
  for (int32_t i = 0; i < info.GetCRLCount(); ++i) size += copies * (int64_t(pades::CRLDer(info.GetCRL(i)).size()) + 32);
  if (info.GetOCSPResponseCount() > 0 && inCMS) size += 48;
  for (int32_t i = 0; i < info.GetOCSPResponseCount(); ++i)
    size += copies * (int64_t(info.GetOCSPResponse(i).size()) + 32);
  // Other revocation items are written only by BuildRevocationInfoArchival, so they count once and
  // only for the attribute.
  if (inAttribute) {
    TElRelativeDistinguishedName& other = info.GetOtherRevocationInfo();
    for (int32_t i = 0; i < other.GetCount(); ++i)
      size += int64_t(other.GetOID(i).size() + other.GetValue(i).size()) + 32;
  }
  return size;
}

// Gives the room to reserve for the contents before the signature exists. The smart strategies add
// up the parts with margins; the others return a fixed size. It is not free of side effects:
// revocation data is collected and a trial time-stamp may be requested.
int32_t TElPDFAdvancedPublicKeySecurityHandler::EstimateSignatureSize(bool twoStep) {
  if (FStrategy == psesPredefinedSize) return FPredefinedSignatureSize;
  const int32_t basic = FIncludeRevocationInfoToAdbeAttribute ? 32764 : 16384;
  if (FStrategy != psesSmart && FStrategy != psesSmartAndTrialTimestamp) return basic;
  if (FPAdESSignatureType == pastDocumentTimestamp) return FCollectRevInfoForTimestamps ? 20480 : 8192;
  TElX509Certificate* cert =
      twoStep ? nullptr : FRemoteSigningMode ? RemoteSigningCertificate() : SigningCertificateForSigning(false);
  if (!cert) {
    // Two-step signing passes no certificate here, so there is nothing to add up and the fixed
    // size is used.
    if (twoStep) return basic;
    throw PAdESError(0xB0131, "No signing certificate found");
  }
  // The collected record stays in the handler after the estimate, where InternalSignHash can pick
  // it up again.
  FCollectedRevocationInfo->Clear();
  if (FAutoCollectRevocationInfo) CollectSignatureRevocationInfo(cert);
  int64_t size = 192;
  const bool enhanced = FPAdESSignatureType == pastEnhanced;
  // Mirrors the choice InternalSignHash makes between CMS structures and attribute. Both places
  // must change together, or the estimate no longer matches what is written.
  const bool inAttr = enhanced ? FIncludeRevocationInfoToAdbeAttribute : true;
  size += RevocationSize(*FCollectedRevocationInfo, enhanced, inAttr);
  size += RevocationSize(*FKnownRevocationInfo, enhanced, inAttr);
  TElCustomCertStorage* storage = GetCertStorage();
  for (int32_t i = 0; storage && i < storage->GetCount(); ++i) {
    TElCertificateRef c = storage->GetCertificate(i);
    // Certificates already counted through one of the two records are not counted again.
    if (!FCollectedRevocationInfo->GetCertificates().IsPresent(c.get()) &&
        !FKnownRevocationInfo->GetCertificates().IsPresent(c.get()))
      size += 32 + int64_t(c->GetCertificateBytes().size());
  }
  size += 64;
  int64_t names = 0;
  const TElRelativeDistinguishedName& issuer = cert->GetIssuerRDN();
  for (int32_t i = 0; i < issuer.GetCount(); ++i) names += int64_t(issuer.GetOID(i).size() + issuer.GetValue(i).size()) + 24;
  size += names;
  size += int64_t(cert->GetSerialNumber().size()) + 16;
  const int32_t alg = cert->GetPublicKeyAlgorithm();
  // An RSA signature is as long as its key: 2048 bits give 2048 / 8 + 16 + 24 = 296 bytes. Other
  // algorithms get a flat 3072.
  size += (alg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION || alg == SB_CERT_ALGORITHM_ID_RSAPSS)
              ? cert->GetPublicKeySize() / 8 + 16 + 24
              : 3072;
  // The issuer name is counted a second time here, on top of the signer identifier above.
  size += names + 420;
  if (TElMessageTimestamper* tsp = GetTSPClient()) {
    auto* client = dynamic_cast<TElCustomTSPClient*>(tsp);
    if (FStrategy == psesSmartAndTrialTimestamp && client) {
      client->SetHashAlgorithm(GetHashAlgorithm());
      // The digest size is in bits, so 256 gives 32 bytes. The trial request sends that many zero
      // bytes, since only the length of the token matters.
      const int32_t length = TElHashFunction::GetDigestSize(GetHashAlgorithm()) / 8;
      ByteArray token;
      TSBPKIStatus status{};
      int32_t failure = 0;
      // Starts as a failure, so a client that throws leads to the flat 8192 below, just like one
      // that returns an error.
      int32_t r = -1;
      try {
        r = client->Timestamp(ByteArray(size_t(std::max(length, 1))), status, failure, token);
      } catch (const std::exception& e) {
        if (IsFatal(e)) throw;
      }
      size += r == 0 ? int64_t(token.size()) : 8192;
    } else {
      size += 8192;
    }
    if (FCollectRevInfoForTimestamps) size += 16384;
  }
  if (HasOption(poEnforcePDFACompliance) && size > 32764)
    throw PAdESError(0xB0118, "The signing chain is too large to preserve the PDF/A property.");
  // The sum is kept in 64 bits and capped at 536870911, so the conversion to a 32-bit result
  // cannot overflow.
  return int32_t(std::min<int64_t>(size, INT32_MAX / 4));
}

bool TElPDFAdvancedPublicKeySecurityHandler::GetSignerDescription(std::string& name, std::string& details,
                                                                  std::string& algorithm) {
  // A document time-stamp is not made with a certificate of the handler's storage, so there is no
  // signer to describe and the strings are emptied.
  if (FPAdESSignatureType == pastDocumentTimestamp) {
    name.clear();
    details.clear();
    algorithm.clear();
    return false;
  }
  return TElPDFPublicKeySecurityHandler::GetSignerDescription(name, details, algorithm);
}

namespace pades {

// Converted from the dotted form once, on the first call; later calls return the same object.
const ByteArray& OIDRevocationArchival() {
  static const ByteArray oid = StrToOID("1.2.840.113583.1.1.8");
  return oid;
}

// The first call, with a null buffer, only asks for the size; the second fills the buffer and may
// report a smaller size, to which the result is cut. An empty result means the CRL could not be
// saved.
ByteArray CRLDer(const TElAbstractCRL* crl) {
  int32_t size = 0;
  crl->SaveToBuffer(nullptr, size);
  if (size <= 0) return {};
  ByteArray der(static_cast<size_t>(size));
  if (crl->SaveToBuffer(der.data(), size) != 0) return {};
  der.resize(static_cast<size_t>(size));
  return der;
}

// Length of the first ASN.1 element in a buffer that may have trailing bytes. Returns 0 for fewer
// than two bytes, for a parse failure and for a length beyond the buffer, so a non-zero result can
// be passed straight to first().
size_t ElementLength(ByteSpan b) {
  if (b.size() < 2) return 0;
  TElASN1StreamProcessor parser;
  const int64_t n = parser.Process(b.data(), int64_t(b.size()), true);
  return n > 0 && uint64_t(n) <= b.size() ? size_t(n) : 0;
}

// The sizes are compared first because std::equal with three iterators reads as many bytes from b
// as a holds.
bool Equal(ByteSpan a, ByteSpan b) noexcept { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

}  // namespace pades

void RegisterPAdESSecurityHandler() {
  for (const TElPDFSecurityHandlerClass* c : {TElPDFSecurityHandlerClassOf<TElPDFAdvancedPublicKeySecurityHandler>::Get(),
                                              TElPDFSecurityHandlerClassOf<TElPDFPasswordSecurityHandler>::Get(),
                                              TElPDFSecurityHandlerClassOf<TElPDFPublicKeySecurityHandler>::Get()}) {
    try {
      RegisterSecurityHandler(c);
    } catch (const EElPDFError& e) {
      // A handler that is already registered is passed over and the loop goes on, so calling this
      // twice does no harm. Any other registration error is raised.
      if (e.GetCode() != PDF_ERROR_HANDLER_ALREADY_REGISTERED) throw;
    }
  }
}

}  // namespace ovik
