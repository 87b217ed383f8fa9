/*
 * Creates XML signatures in two stages. GenerateSignature checks method and key and fills the
 * FSignature model; Save then puts the written element into the DOM, digests the references
 * against that placed tree, canonicalizes and signs SignedInfo, swaps in the final SignatureValue
 * and completes the XAdES part. The order is binding, since each step hashes what earlier ones
 * wrote. Signing runs on the local key or, when OnRemoteSign is set, through that event.
 * FPlacedElement, FMovedNode, FPlacedInOwnDocument and FDigested record what a run has changed, so
 * that UndoPlacement can take it back when a step of Save throws.
 */
#include "xml/dsig/xml_signer.h"

#include <set>

#include "asn1/oid_tables.h"
#include "crypto/dsa/dsa.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/random/random.h"
#include "pki/x509/certificate.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_keyinfo_data.h"

namespace ovik {

namespace {

[[noreturn]] void SecurityError(int32_t code, const std::string& message) { throw EElXMLSecurityError(code, message); }

const char* const kInternalError = "Internal error";
const char* const kNotForCertificate = "Signature method not supported for this type of the certificate.";

// Empty text is blank too, as the search then finds nothing.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// r || s, each right-aligned in n bytes.
ByteArray FixedWidthRS(ByteSpan r, ByteSpan s, int32_t bits, const char* rTooWide, const char* sTooWide) {
  // Rounds up to whole bytes: 521 bits give n = 66 and a value of 132 bytes. The width comes from
  // the key and not from the numbers, because a verifier splits the value in the middle.
  size_t n = size_t(bits + 7) / 8;
  // A DER INTEGER has an extra 00 in front when its top bit is set and is short when its high
  // bytes are zero, so both numbers are trimmed first and padded afterwards. With n = 32, a
  // 33-byte r loses its 00 and fits exactly, while a 30-byte s is copied to offset 64 - 30 = 34. A
  // number still wider than n does not belong to this key size and is refused.
  ByteArray rt = TrimLeadingZeros(r, false), st = TrimLeadingZeros(s, false);
  if (rt.size() > n) SecurityError(SXMLSignerInternalErrorCode, rTooWide);
  if (st.size() > n) SecurityError(SXMLSignerInternalErrorCode, sTooWide);
  ByteArray value(2 * n, 0);
  std::copy(rt.begin(), rt.end(), value.begin() + long(n - rt.size()));
  std::copy(st.begin(), st.end(), value.begin() + long(2 * n - st.size()));
  return value;
}

void PrepareHashSigning(TElPublicKeyCrypto& crypto, TElPublicKeyMaterial* key, int32_t hashId) {
  crypto.SetKeyMaterial(key);
  crypto.SetInputEncoding(0);
  crypto.SetOutputEncoding(0);
  // The callers pass a finished digest from SignatureInput, which must not be hashed a second
  // time. The algorithm is still set, so the crypto object knows which hash the digest came from.
  crypto.SetInputIsHash(true);
  crypto.SetHashAlgorithm(hashId);
}

// Splits a DER signature into its two integers. Neither can be longer than the whole encoding, so
// both buffers start at that size; rs and ss go in as capacities and come back as real lengths,
// hence the two resizes. After false, r and s hold nothing usable.
bool DecodeRS(ByteSpan der, ByteArray& r, ByteArray& s) {
  if (der.empty() || der.size() > 0x10000) return false;
  int32_t rs = int32_t(der.size()), ss = int32_t(der.size());
  r.assign(der.size(), 0);
  s.assign(der.size(), 0);
  if (!DecodeSignature(der.data(), int32_t(der.size()), r.data(), rs, s.data(), ss)) return false;
  r.resize(size_t(rs));
  s.resize(size_t(ss));
  return true;
}

// Starts with the children, so attributes of the node passed in are not looked at; a null node
// adds nothing. The set is only added to, which lets the recursion share it.
void CollectIds(TElXMLDOMNode* node, std::set<std::string>& ids) {
  for (TElXMLDOMNode* c = node ? node->GetFirstChild() : nullptr; c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    auto* e = static_cast<TElXMLDOMElement*>(c);
    // The three spellings are collected independently, so one element can add several ids.
    // HasAttribute keeps an absent attribute from adding an entry.
    for (const char* name : {"Id", "id", "ID"})
      if (e->HasAttribute(name)) ids.insert(e->GetAttribute(name));
    CollectIds(c, ids);
  }
}

// True for the text followed by one or more digits: with "Signature-", the id "Signature-42"
// passes, while "Signature-" fails the size test and "Signature-4a" the digit test. The form alone
// decides, so an id of this shape set by a caller is treated as drawn as well.
bool IsGeneratedForm(const std::string& id, const std::string& text) {
  return id.size() > text.size() && id.starts_with(text) &&
         id.find_first_not_of("0123456789", text.size()) == std::string::npos;
}

}  // namespace

// Returns false, with value untouched, when the input is no DER pair of two non-empty integers.
// Once it is such a pair, an unknown width or a number too wide for it throws instead.
bool DERSignatureToRS(ByteSpan der, int32_t bits, ByteArray& value, const char* tooWide) {
  ByteArray r, s;
  if (!DecodeRS(der, r, s) || r.empty() || s.empty()) return false;
  if (bits <= 0) SecurityError(SXMLSignerInternalErrorCode, kInternalError);
  value = FixedWidthRS(r, s, bits, tooWide, tooWide);
  return true;
}

// Code further down walks FReferences without a null test, so a list exists from the start.
TElXMLSigner::TElXMLSigner(TComponent* owner) : TElXMLSigProcessor(owner) {
  FReferences = new TElXMLReferenceList();
  FOwnsReferences = true;
}

TElXMLSigner::~TElXMLSigner() { Reset(); }

void TElXMLSigner::SetCanonicalizationMethod(TElXMLCanonicalizationMethod method) {
  if (method == xcmNone) SecurityError(SXMLNoCanonicalizationCode, "No canonicalization method used.");
  FCanonicalizationMethod = method;
  // Only the exclusive methods use a prefix list. Dropping it here keeps a stale list out of
  // InternalGenerateSignature, which copies it into the model without asking for the method.
  if (method != xcmExclCanon && method != xcmExclCanonComment) FInclusiveNamespacesPrefixList.clear();
}

void TElXMLSigner::SetInclusiveNamespacesPrefixList(const std::string& text) {
  // The method has to be chosen first: the list is accepted only while an exclusive method is set,
  // and a later change to another kind clears it again.
  if (FCanonicalizationMethod != xcmExclCanon && FCanonicalizationMethod != xcmExclCanonComment)
    throw EElXMLError(SXMLPrefixListNotSupportedCode,
                      "Canonicalization method doesn't support InclusiveNamespaces PrefixList.");
  FInclusiveNamespacesPrefixList = text;
}

void TElXMLSigner::SetReferences(TElXMLReferenceList* list) {
  // Passing the list already in use changes nothing, not even its ownership, so the release below
  // cannot hit the list that is about to be kept.
  if (list == FReferences) return;
  ReleaseReferences();
  FReferences = list;
  FOwnsReferences = false;
}

// Creates the parameters on first use. SignDSA and SignECDSA come through here for local keys too,
// whereas SignatureInput tests the member directly and creates nothing.
TElRemoteSigningParams* TElXMLSigner::GetRemoteSigningParams() {
  if (!FRemoteSigningParams) FRemoteSigningParams = std::make_unique<TElRemoteSigningParams>();
  return FRemoteSigningParams.get();
}

uint32_t TElXMLSigner::DrawIdNumber() { return RandomInt(2147483647u); }

// "Ref-" and a drawn 17 give "Ref-17", the form IsGeneratedForm recognises. Draws can repeat;
// MakeGeneratedIdsUnique settles that later, when the target document is known.
std::string TElXMLSigner::NewId(const char* text) { return text + std::to_string(DrawIdNumber()); }

void TElXMLSigner::Reset() {
  if (FSignature) {
    // The references are ours or the caller's, never the model's.
    FSignature->GetSignedInfo()->SetReferences(nullptr);
  }
  FSignature.reset();
  FCanonicalSignedInfo.clear();
  // Generating a signature passes through here, so an insertion point has to be set between
  // GenerateSignature and Save; one set earlier is forgotten.
  FInsertBeforeNode = nullptr;
  // The getters and setters in this list capture raw pointers into the model that has just gone,
  // so the two must be emptied together.
  FGeneratedIds.clear();
  // Also ends the element that an earlier Save with a null node handed out, since it lives in this
  // document.
  FOwnDocument.reset();
}

void TElXMLSigner::GenerateSignature() { InternalGenerateSignature(false); }

void TElXMLSigner::GenerateSignatureAsync() { InternalGenerateSignature(true); }

// Fills the model only and touches no caller document. The previous signature is dropped before
// any check, so a call that throws leaves the earlier result gone.
void TElXMLSigner::InternalGenerateSignature(bool async) {
  Reset();
  if (async && (FSignatureMethodType == xmtMAC || FSignatureMethod == xsmGOST1994 || FSignatureMethod == xsmGOST2001 ||
                FSignatureMethod == xsmDSS || FSignatureMethod == xsmDSA_SHA256))
    SecurityError(SXMLAsyncNotSupportedCode, "Async mode is not supported for this signature method type.");
  // With OnRemoteSign the key data may be missing altogether; SignInternal then accepts a null
  // key.
  if (!async && !OnRemoteSign && !GetKeyData()) SecurityError(SXMLNoKeyDataCode, "No key data available.");
  TElXMLSignature* sig = GetSignature();
  TElXMLSignedInfo* si = sig->GetSignedInfo();
  si->SetCanonicalizationMethod(CanonicalizationMethodToURI(FCanonicalizationMethod));
  si->SetInclusiveNamespacesPrefixList(FInclusiveNamespacesPrefixList);
  sig->SetSignatureCompliance(FSignatureCompliance);
  if (FSignatureCompliance != xscDSIG) sig->SetNamespacePrefixes("");
  TElXMLSignatureMethodType* sm = si->GetSignatureMethod();
  if (FSignatureMethodType == xmtMAC) {
    std::string uri = MACMethodToURI(FMACMethod);
    if (uri.empty()) SecurityError(SXMLHMACNotSupportedCode, "HMAC method not supported.");
    sm->SetAlgorithm(uri);
    // Digests zero bytes just to learn the digest size: 32 bytes give an output length of 256, the
    // full MAC. A shorter length set in the model afterwards is checked by SignInternal.
    ByteArray probe = CalculateDigest("", 0, MACMethodToDigestMethod(FMACMethod));
    sm->SetHMACOutputLength(int32_t(probe.size()) * 8);
  } else {
    std::string uri = SignatureMethodToURI(FSignatureMethod);
    if (uri.empty()) SecurityError(SXMLSignatureMethodNotSupportedCode, "Signature method not supported.");
    sm->SetAlgorithm(uri);
  }
  // The model owns its parameters, so it gets a clone and the signer's own object stays
  // independent.
  if (FSignatureMethodParameters) sm->SetAlgorithmParameters(FSignatureMethodParameters->Clone());
  // The list is lent, not copied: references added between GenerateSignature and Save are still
  // written and digested. Reset takes it back.
  si->SetReferences(FReferences);
  if (FXAdESProcessor) {
    sig->SetQualifyingProperties(FXAdESProcessor->GetQualifyingProperties());
    sig->SetQualifyingPropertiesReferences(FXAdESProcessor->GetQualifyingPropertiesReferences());
    // The qualifying properties must already be in the model here. No reference may come of it, so
    // the digest method and index are set only if there is one.
    sig->SetUpSignedPropertiesReference();
    if (TElXMLReference* r = si->GetSignedPropertiesReference()) {
      r->SetDigestMethod(FXAdESProcessor->GetSignedPropertiesReferenceDigestMethod());
      si->SetSignedPropertiesReferenceIndex(FXAdESProcessor->GetSignedPropertiesReferenceIndex());
    }
  }
  if (async || OnRemoteSign) {
    if (FSignatureMethodType == xmtSig) SelectKey(false, GetRemoteSigningParams());
  } else {
    if (FSignatureMethodType == xmtSig) SelectKey(true, nullptr);
    // Run only for purely local signing; in the other case SignInternal tests the key family at
    // the moment of signing.
    CheckKey();
  }
  // The key itself goes into KeyInfo only on request, its name in either case.
  if (FIncludeKey && GetKeyData()) sig->GetKeyInfo()->SetKeyData(GetKeyData());
  sig->GetKeyInfo()->SetKeyName(GetKeyName());

  TElXMLQualifyingProperties* qp = sig->HasQualifyingProperties() ? sig->GetQualifyingProperties() : nullptr;
  // Draws an id, stores it, and keeps the accessors so that MakeGeneratedIdsUnique can replace it.
  // The set call must stay ahead of the std::move below it, and the captured pointers hold only
  // until Reset.
  auto track = [this](const char* text, std::function<std::string()> get, std::function<void(const std::string&)> set) {
    set(NewId(text));
    FGeneratedIds.push_back({text, std::move(get), std::move(set)});
  };
  // For these two XAdES versions SignedInfo and the references need ids of their own. Only empty
  // ids are filled; those the caller chose stay.
  if (qp && (qp->GetXAdESVersion() == XAdES_v1_1_1 || qp->GetXAdESVersion() == XAdES_v1_2_2)) {
    if (si->GetId().empty())
      track("SignedInfo-", [si] { return si->GetId(); }, [si](const std::string& v) { si->SetId(v); });
    for (int32_t i = 0; i < FReferences->GetCount(); i++) {
      // The accessors keep this pointer, so a reference must not be destroyed between
      // GenerateSignature and Save.
      TElXMLReference* r = FReferences->GetReference(i);
      if (r->GetId().empty())
        track("Ref-", [r] { return r->GetId(); }, [r](const std::string& v) { r->SetId(v); });
    }
    TElXMLReference* spr = si->GetSignedPropertiesReference();
    if (qp->HasSignedProperties() && spr && spr->GetId().empty())
      track("Ref-", [spr] { return spr->GetId(); }, [spr](const std::string& v) { spr->SetId(v); });
  }
  if (qp && qp->GetXAdESVersion() == XAdES_v1_1_1 && qp->HasSignedProperties()) {
    if (qp->HasSignedSignatureProperties() && qp->GetSignedSignaturePropertiesId().empty())
      track("SignedSignatureProperties-", [qp] { return qp->GetSignedSignaturePropertiesId(); },
            [qp](const std::string& v) { qp->SetSignedSignaturePropertiesId(v); });
    if (qp->HasSignedDataObjectProperties() && qp->GetSignedDataObjectPropertiesId().empty())
      track("SignedDataObjectProperties-", [qp] { return qp->GetSignedDataObjectPropertiesId(); },
            [qp](const std::string& v) { qp->SetSignedDataObjectPropertiesId(v); });
  }
  TElXMLSignatureValue* sv = sig->GetSignatureValue();
  if (FXAdESProcessor && FXAdESProcessor->HasTSPClient() && sv->GetId().empty())
    track("SignatureValue-", [sv] { return sv->GetId(); }, [sv](const std::string& v) { sv->SetId(v); });
  // Ids the XAdES side drew with the same texts are checked the same way;
  // what points at them follows.
  if (IsGeneratedForm(sig->GetId(), "Signature-"))
    FGeneratedIds.push_back({"Signature-", [sig] { return sig->GetId(); }, [sig, qp](const std::string& v) {
                               // The target is compared with the old id and therefore updated
                               // before SetId. In the reverse order GetId would already return the
                               // new id, "#Signature-5" would no longer match, and the target
                               // would point at nothing. A target that names something else is
                               // left alone.
                               if (qp && qp->GetTarget() == "#" + sig->GetId()) qp->SetTarget("#" + v);
                               sig->SetId(v);
                             }});
  if (qp && qp->HasSignedProperties() && IsGeneratedForm(qp->GetSignedPropertiesId(), "SignedProperties-"))
    FGeneratedIds.push_back({"SignedProperties-", [qp] { return qp->GetSignedPropertiesId(); },
                             [qp, si](const std::string& v) {
                               TElXMLReference* spr = si->GetSignedPropertiesReference();
                               // Same order as for the signature id: the URI follows first, then
                               // the properties get the new id. From "#SignedProperties-5" it
                               // becomes, for example, "#SignedProperties-9".
                               if (spr && spr->GetURI() == "#" + qp->GetSignedPropertiesId()) spr->SetURI("#" + v);
                               qp->SetSignedPropertiesId(v);
                             }});
}

// Tests the key type against the method before any work is done. Each supported family returns
// from its own branch, so the RSA test at the end meets whatever no earlier branch has claimed;
// both GOST methods end in an exception whatever the key.
void TElXMLSigner::CheckKey() {
  if (FSignatureMethodType == xmtMAC) {
    if (!dynamic_cast<TElXMLKeyInfoHMACData*>(GetKeyData()))
      SecurityError(SXMLHMACKeyExpectedCode, "HMAC key data expected.");
    MACMethodToHMACAlgorithm(FMACMethod);
    return;
  }
  if (IsDSASignatureMethod(FSignatureMethod)) {
    if (!dynamic_cast<TElDSAKeyMaterial*>(FKeyMaterial)) SecurityError(SXMLDSAKeyExpectedCode, "DSA key data expected.");
    return;
  }
  if (FSignatureMethod == xsmGOST1994)
    SecurityError(SXMLGOST94KeyExpectedCode, "GOST R 34.10-94 key data expected.");
  if (FSignatureMethod == xsmGOST2001)
    SecurityError(SXMLGOST2001KeyExpectedCode, "GOST R 34.10-2001 key data expected.");
  if (IsECDSASignatureMethod(FSignatureMethod)) {
    if (!dynamic_cast<TElECKeyMaterial*>(FKeyMaterial)) SecurityError(SXMLECDSAKeyExpectedCode, "ECDSA key data expected");
    return;
  }
  if (!dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial)) SecurityError(SXMLRSAKeyExpectedCode, "RSA key data expected.");
  // A certificate whose key is marked for RSA-PSS rules out the other RSA methods, whereas an
  // ordinary RSA key may be used with both kinds.
  bool pssOnly = FSelectedCertificate && FSelectedCertificate->GetPublicKeyAlgorithm() == SB_CERT_ALGORITHM_ID_RSAPSS;
  bool pss = IsRSAPSSSignatureMethod(FSignatureMethod);
  if (!(pss || (!pssOnly && IsRSASignatureMethod(FSignatureMethod))))
    SecurityError(SXMLSignatureMethodNotSupportedCode, kNotForCertificate);
}

// Redraws generated ids until each differs from those in the document, from the signature's other
// ids and from one another. It must run before the model is written, because ids and the URIs that
// name them are copied into the DOM then.
void TElXMLSigner::MakeGeneratedIdsUnique(TElXMLDOMDocument* document) {
  if (FGeneratedIds.empty()) return;
  std::set<std::string> documentIds;
  CollectIds(document, documentIds);
  // Ids the signature itself will carry, besides the generated ones.
  std::set<std::string> fixed;
  TElXMLSignature* sig = FSignature.get();
  auto addFixed = [&](const std::string& id) {
    if (id.empty()) return;
    // A generated id must not land among the fixed ones: it would clash with itself below and be
    // redrawn needlessly.
    for (const auto& g : FGeneratedIds)
      if (g.get() == id) return;
    fixed.insert(id);
  };
  addFixed(sig->GetId());
  addFixed(sig->GetSignedInfo()->GetId());
  addFixed(sig->GetSignatureValue()->GetId());
  for (int32_t i = 0; i < FReferences->GetCount(); i++) addFixed(FReferences->GetReference(i)->GetId());
  if (sig->HasKeyInfo()) addFixed(sig->GetKeyInfo()->GetId());
  addFixed(sig->GetQualifyingPropertiesObjectId());
  for (int32_t i = 0; sig->GetObjects() && i < sig->GetObjects()->GetCount(); i++)
    addFixed(sig->GetObjects()->GetItem(i)->GetId());
  // The enveloping Object is added to the model only later, in PlaceSignature, so its id is not
  // found by the loop over the objects.
  if (FSignatureType == xstEnveloping) addFixed(FEnvelopingObjectID);
  std::set<std::string> used;
  for (auto& g : FGeneratedIds) {
    // A bound keeps a broken random source from looping for ever.
    for (int tries = 0;; tries++) {
      // If two references both drew "Ref-5", the first keeps it and the second finds it in used
      // and draws again. The setter also moves whatever points at the id, so each round leaves the
      // model consistent.
      std::string id = g.get();
      if (!documentIds.count(id) && !fixed.count(id) && !used.count(id)) break;
      if (tries == 1000) SecurityError(SXMLSignerInternalErrorCode, kInternalError);
      g.set(NewId(g.text));
    }
    used.insert(g.get());
  }
}

std::unique_ptr<TElXMLFormatter> TElXMLSigner::MakeFormatter() {
  // Null is a normal result; the static Do... helpers of the formatter are called with it all the
  // same.
  if (!OnFormatElement && !OnFormatText) return nullptr;
  auto f = std::make_unique<TElXMLFormatter>();
  f->OnFormatElement = OnFormatElement;
  f->OnFormatText = OnFormatText;
  return f;
}

// Writes the model and puts the element where the signature type wants it. The node parameter goes
// both ways: for a null node and for an enveloping signature it ends up as the new Signature
// element, otherwise it stays. The members cleared here are set again as changes happen, so a
// throw halfway leaves UndoPlacement an accurate record.
TElXMLDOMElement* TElXMLSigner::PlaceSignature(TElXMLDOMNode*& node, TElXMLFormatter* f) {
  FPlacedElement = nullptr;
  FMovedNode = nullptr;
  FPlacedInOwnDocument = false;
  FDigested.clear();
  TElXMLSignature* sig = FSignature.get();
  TElXMLDOMDocument* doc;
  if (!node) {
    // Without a node there is nothing to envelop or be enveloped by, so only a detached signature
    // can go into a document of its own.
    if (FSignatureType != xstDetached) SecurityError(SXMLNoXMLElementCode, "No XML element available.");
    FOwnDocument = std::make_unique<TElXMLDOMDocument>();
    doc = FOwnDocument.get();
  } else if (node->GetNodeType() == DOCUMENT_NODE) {
    doc = static_cast<TElXMLDOMDocument*>(node);
  } else {
    doc = node->GetOwnerDocument();
  }
  MakeGeneratedIdsUnique(doc);
  TElXMLCustomFormatter::DoReset(f);
  TElXMLDOMElement* el = nullptr;
  if (!node) {
    el = sig->SaveToXMLEx(doc, f);
    doc->AppendChild(el);
    FPlacedElement = el;
    FPlacedInOwnDocument = true;
    node = el;
  } else if (FSignatureType == xstEnveloping) {
    if (node->GetNodeType() == DOCUMENT_NODE) SecurityError(SXMLInvalidElementCode, "Invalid XML element.");
    auto object = std::make_unique<TElXMLObject>();
    object->SetId(FEnvelopingObjectID);
    object->SetEncoding(FEnvelopingObjectEncoding);
    object->SetMimeType(FEnvelopingObjectMimeType);
    // A copy even of a free-standing node: the caller's node stays whole
    // until the signature is done.
    object->GetItems().emplace_back(std::unique_ptr<TElXMLDOMNode>(node->CloneNode(true)));
    TElXMLObjectList* objects = sig->GetObjects();
    // The Object joins the model just for the write and is removed on both paths; otherwise a
    // second Save of the same model would write it twice.
    int32_t index = objects->Add(std::move(object));
    try {
      el = sig->SaveToXMLEx(doc, f);
    } catch (...) {
      objects->Remove(index);
      throw;
    }
    // Fetched before the model object is removed. References aimed at the caller's node are turned
    // to the copy inside the Object, since that is what a verifier will find and digest.
    TElXMLDOMElement* written = objects->GetItem(index)->GetElement();
    TElXMLDOMNode* copy = written ? written->GetLastChild() : nullptr;
    for (int32_t i = 0; i < FReferences->GetCount(); i++)
      if (FReferences->GetReference(i)->GetDataNode() == node) FReferences->GetReference(i)->SetDataNode(copy);
    objects->Remove(index);
    if (TElXMLDOMNode* parent = node->GetParentNode()) {
      // The signature goes in while the node still marks the position, and only then is the node
      // detached, which leaves it alive for a rollback.
      parent->InsertBefore(el, node);
      FPlacedElement = el;
      parent->DetachChild(node);
    } else {
      FPlacedElement = el;
    }
    // From here on the node's fate hangs on the rest of Save: success deletes it, failure puts it
    // back if it had a parent. Callers must continue with the updated node, not with an old copy
    // of the pointer.
    FMovedNode = node;
    node = el;
  } else {
    TElXMLDOMNode* target = node;
    // A signature beside the root would make a second root.
    if (target->GetNodeType() == DOCUMENT_NODE) target = doc->GetDocumentElement();
    if (!target) SecurityError(SXMLNoXMLElementCode, "No XML element available.");
    el = sig->SaveToXMLEx(doc, f);
    // A blank last text is usually the indentation before the closing tag. Going in front of it
    // keeps that tag on its own line; an explicit insertion point comes first and must be a child
    // of target.
    TElXMLDOMNode* last = target->GetLastChild();
    if (FInsertBeforeNode)
      target->InsertBefore(el, FInsertBeforeNode);
    else if (last && last->GetNodeType() == TEXT_NODE && IsBlank(last->GetNodeValue()))
      target->InsertBefore(el, last);
    else
      target->AppendChild(el);
    FPlacedElement = el;
  }
  TElXMLDOMElement* siElement = FindDSigChildElement(el, "SignedInfo");
  if (!siElement) SecurityError(SXMLSignerInternalErrorCode, kInternalError);
  // Digesting waits until the element is in place, because references may cover the surrounding
  // document or parts of the signature itself. The SignedProperties digest follows last, after
  // timestamps may have been added.
  DigestReferences(el, siElement, f);
  TimestampAndPatchSignedProperties(el, f);
  return el;
}

// Finds the data for each reference, computes its digest and replaces the Reference element
// written earlier. A digest set by the caller is kept, unless the reference points into the
// signature.
void TElXMLSigner::DigestReferences(TElXMLDOMElement* sigElement, TElXMLDOMElement* siElement, TElXMLFormatter* f) {
  TElXMLDOMDocument* doc = sigElement->GetOwnerDocument();
  TElXMLDOMElement* docElement = doc->GetDocumentElement();
  for (int32_t i = 0; i < FReferences->GetCount(); i++) {
    TElXMLReference* r = FReferences->GetReference(i);
    // A handler the caller has installed is left in place.
    if (!r->OnContentNeeded) HookReference(*r);
    std::string id;
    bool idURI = ParseIDReferenceURI(r->GetURI(), id) && !id.empty();
    TElXMLDOMElement* inside = nullptr;
    if (!r->GetDigestValue().empty() || r->HasContent()) {
      // A preset digest or content normally stands. A target inside the signature has only now
      // been written, though, so its digest is taken afresh from the placed element.
      if (idURI) inside = FindElementByID(sigElement, id);
    } else if (r->GetURI().empty() && r->GetURIPresent()) {
      // The whole document, as a verifier reads URI="": nodes beside the
      // root element are signed too.
      r->SetDataNode(doc);
    } else if (idURI) {
      // The signature is searched first and by itself: it may have no parent and then cannot be
      // reached from the document element. An id present in both places therefore resolves to the
      // one in the signature.
      TElXMLDOMElement* e = FindElementByID(sigElement, id);
      r->SetDataNode(e ? e : FindElementByID(docElement, id));
    }
    if (!r->GetDigestValue().empty() && !inside) continue;
    if (inside)
      r->SetDataNode(inside);
    else if (OnResolveReference && !r->HasContent())
      OnResolveReference(*this, r->GetURI(), *r);
    // Only digests that were empty are noted, so a rollback clears what this run computed and not
    // a value the caller supplied.
    if (r->GetDigestValue().empty()) FDigested.push_back(r);
    // What is signed is never nothing by a mistyped expression.
    r->GetTransformChain()->SetRefuseEmptySelection(true);
    r->CalculateDigestValue(GetCryptoProviderManager());
    // Read before saving, since the save binds the model to the fresh element and the old one
    // could no longer be found.
    TElXMLDOMElement* old = r->GetElement();
    // The Reference is written alone this time, so the formatter is led through its two ancestors
    // first to know how deep it sits.
    TElXMLCustomFormatter::DoEnterElement(f, sigElement);
    TElXMLCustomFormatter::DoEnterElement(f, siElement);
    TElXMLDOMElement* fresh = r->SaveToXMLEx(doc, f);
    TElXMLCustomFormatter::DoReset(f);
    if (!old || old->GetParentNode() != siElement) {
      // The fresh element has no parent yet and nothing else would free it.
      delete fresh;
      SecurityError(SXMLSignerInternalErrorCode, kInternalError);
    }
    siElement->ReplaceChild(fresh, old);
  }
}

// Leads the formatter from the Signature element inwards to the place where unsigned properties
// are added, going only as deep as elements exist. The QualifyingProperties element is used
// without a test, so callers check GetElement first.
void TElXMLSigner::EnterXAdESElements(TElXMLFormatter* f) {
  TElXMLQualifyingProperties* qp = FSignature->GetQualifyingProperties();
  TElXMLDOMElement* qpe = qp->GetElement();
  TElXMLCustomFormatter::DoEnterElement(f, FSignature->GetElement());
  TElXMLCustomFormatter::DoEnterElement(f, qpe->GetParentNode());
  TElXMLCustomFormatter::DoEnterElement(f, qpe);
  if (TElXMLDOMElement* u = qp->GetUnsignedPropertiesElement()) {
    TElXMLCustomFormatter::DoEnterElement(f, u);
    if (TElXMLDOMElement* us = qp->GetUnsignedSignaturePropertiesElement()) TElXMLCustomFormatter::DoEnterElement(f, us);
  }
}

void TElXMLSigner::TimestampAndPatchSignedProperties(TElXMLDOMElement* sigElement, TElXMLFormatter* f) {
  TElXMLSignature* sig = FSignature.get();
  if (!sig->HasQualifyingProperties()) return;
  TElXMLQualifyingProperties* qp = sig->GetQualifyingProperties();
  if (FXAdESProcessor && qp->GetElement()) {
    EnterXAdESElements(f);
    // Has its place between the two digest steps: these timestamps cover the data references, and
    // they are themselves signed properties, so the SignedProperties digest has to be taken after
    // them.
    int32_t result = FXAdESProcessor->AddPendingAllDataObjectsTimestamps(FReferences, f);
    TElXMLCustomFormatter::DoReset(f);
    if (result != 0) SecurityError(SXMLTimestampFailedCode, "Timestamp failed (" + std::to_string(result) + ").");
  }
  TElXMLSignedInfo* si = sig->GetSignedInfo();
  TElXMLReference* spr = si->GetSignedPropertiesReference();
  if (!qp->HasSignedProperties() || !spr) return;
  ByteArray before = spr->GetDigestValue();
  if (before.empty()) FDigested.push_back(spr);
  spr->CalculateDigestValue(GetCryptoProviderManager());
  // An unchanged digest means the text already written is right. Otherwise only the content of
  // DigestValue is replaced, and the Reference element stays where it is.
  if (spr->GetDigestValue() == before) return;
  TElXMLDOMElement* dv = spr->GetElement() ? FindDSigChildElement(spr->GetElement(), "DigestValue") : nullptr;
  if (!dv) SecurityError(SXMLSignerInternalErrorCode, kInternalError);
  while (TElXMLDOMNode* c = dv->GetFirstChild()) dv->RemoveChild(c);
  TElXMLCustomFormatter::DoEnterElement(f, nullptr);
  TElXMLCustomFormatter::DoEnterElement(f, sigElement);
  TElXMLCustomFormatter::DoEnterElement(f, si->GetElement());
  TElXMLCustomFormatter::DoEnterElement(f, spr->GetElement());
  TElXMLCustomFormatter::DoEnterElement(f, dv);
  TElXMLCustomFormatter::DoSetText(f, dv, BytesToBase64Text(spr->GetDigestValue()), ttBase64);
  TElXMLCustomFormatter::DoReset(f);
}

// Takes back what PlaceSignature recorded. It also works when nothing was placed yet, as the
// members are then null or false.
void TElXMLSigner::UndoPlacement() {
  if (FPlacedElement) {
    if (TElXMLDOMNode* parent = FPlacedElement->GetParentNode()) {
      // The caller's node goes back first, while the signature element still marks its place;
      // after the removal the position would be lost.
      if (FMovedNode && !FMovedNode->GetParentNode()) parent->InsertBefore(FMovedNode, FPlacedElement);
      parent->RemoveChild(FPlacedElement);
    } else {
      // A signature element without a parent belongs to no tree, so it is deleted directly.
      delete FPlacedElement;
    }
  }
  // Comes after the element was removed from this document, so that it is not freed twice.
  if (FPlacedInOwnDocument) FOwnDocument.reset();
  FPlacedElement = nullptr;
  FMovedNode = nullptr;
  FPlacedInOwnDocument = false;
  // A digest of this run would otherwise pass for one the caller set.
  for (TElXMLReference* r : FDigested) r->SetDigestValue(ByteArray());
  FDigested.clear();
}

// Runs the whole second stage and generates the model first if there is none. On failure the
// document and the caller's pointer are put back before the exception goes on.
void TElXMLSigner::Save(TElXMLDOMNode*& node) {
  if (!FSignature) GenerateSignature();
  std::unique_ptr<TElXMLFormatter> f = MakeFormatter();
  // PlaceSignature may overwrite the caller's pointer, so the old value is kept for the catch
  // block.
  TElXMLDOMNode* original = node;
  try {
    TElXMLDOMElement* el = PlaceSignature(node, f.get());
    // All digests must be in the DOM by now: the bytes taken here are what gets signed, and a
    // later change in SignedInfo would make the signature invalid.
    CanonicalizeSignedInfo(FindDSigChildElement(el, "SignedInfo"), "TElXMLSigner", "Save");
    SignInternal(FCanonicalSignedInfo);
    WriteSignatureValue(f.get());
    // Follows the signature value because unsigned properties, such as a signature timestamp, are
    // computed over the written SignatureValue.
    CompleteXAdES(f.get());
  } catch (...) {
    node = original;
    UndoPlacement();
    throw;
  }
  // The enveloped element now lives on inside the signature's Object.
  FinishPlacement();
}

// Called only after every step has succeeded, as it deletes the caller's detached node and thereby
// ends the chance to roll back. The placed element is merely forgotten.
void TElXMLSigner::FinishPlacement() {
  if (FMovedNode) delete FMovedNode;
  FMovedNode = nullptr;
  FPlacedElement = nullptr;
  FDigested.clear();
}

// The type stays enveloped for later calls as well. The node comes by value, so the new element is
// reported through the result.
TElXMLDOMElement* TElXMLSigner::SaveEnveloped(TElXMLDOMNode* node) {
  FSignatureType = xstEnveloped;
  Save(node);
  return FSignature->GetElement();
}

void TElXMLSigner::WriteSignatureValue(TElXMLFormatter* f) {
  TElXMLSignatureValue* sv = FSignature->GetSignatureValue();
  TElXMLDOMElement* sigElement = FSignature->GetElement();
  // The element from the first write, made before the value existed. It must still be a direct
  // child of the signature, or there is nothing to replace.
  TElXMLDOMElement* old = sv->GetElement();
  if (!sigElement || !old || old->GetParentNode() != sigElement)
    SecurityError(SXMLSignerInternalErrorCode, kInternalError);
  TElXMLCustomFormatter::DoEnterElement(f, nullptr);
  TElXMLCustomFormatter::DoEnterElement(f, sigElement);
  TElXMLDOMElement* fresh = sv->SaveToXMLEx(sigElement->GetOwnerDocument(), f);
  TElXMLCustomFormatter::DoReset(f);
  sigElement->ReplaceChild(fresh, old);
}

// Has the XAdES processor add the unsigned properties once the signature value is in the DOM.
// Without a processor or written qualifying properties there is nothing to do.
void TElXMLSigner::CompleteXAdES(TElXMLFormatter* f) {
  if (!FSignature || !FSignature->GetElement()) SecurityError(SXMLTimestampFailedCode, "Timestamp failed (0).");
  if (!FXAdESProcessor || !FSignature->HasQualifyingProperties()) return;
  TElXMLQualifyingProperties* qp = FSignature->GetQualifyingProperties();
  if (!qp->GetElement()) return;
  EnterXAdESElements(f);
  TElXMLSignedInfo* si = FSignature->GetSignedInfo();
  TElXMLReference* spr = si->GetSignedPropertiesReference();
  TElXMLReferenceList* handed = si->GetReferences();
  int32_t inserted = -1;
  if (FReferences->GetCount() > 0 || si->GetReferences()->GetCount() <= 1) {
    handed = FReferences;
    if (spr) {
      int32_t index = si->GetSignedPropertiesReferenceIndex();
      if (index < 0 || index > FReferences->GetCount()) index = FReferences->GetCount();
      // Lets the processor see the SignedProperties reference among the others: with 2 references,
      // index 0 puts it first and -1 last. It is a clone, so deleting it on both paths leaves the
      // model's own reference alone and the caller's list as it was.
      FReferences->Insert(index, spr->Clone());
      inserted = index;
    }
  }
  int32_t result = 0;
  try {
    result = FXAdESProcessor->CompleteUnsignedProperties(si->GetElement(), FSignature->GetSignatureValue()->GetElement(),
                                                         FSignature->GetKeyInfo(), handed, FSignature->GetObjects(), f);
  } catch (...) {
    if (inserted >= 0) FReferences->Delete(inserted);
    throw;
  }
  if (inserted >= 0) FReferences->Delete(inserted);
  TElXMLCustomFormatter::DoReset(f);
  // Any result but 0 counts as failure, and the exception makes Save undo the whole placement,
  // although the signature value was already made.
  if (result != 0) SecurityError(SXMLTimestampFailedCode, "Timestamp failed (" + std::to_string(result) + ").");
}

// ---- signature values

TElXMLDigestMethod TElXMLSigner::SigningDigestMethod() {
  if (FSignatureMethod == xsmDSS) return xdmSHA1;
  if (FSignatureMethod == xsmDSA_SHA256) return xdmSHA256;
  // This method does not name its hash, so it is taken from the RSA key, else from the PSS
  // parameters, else SHA-256 applies. The other methods imply theirs.
  if (FSignatureMethod == xsmRSA_PSS) {
    if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial))
      return HashAlgorithmToDigestMethod(rsa->GetHashAlgorithm());
    if (auto* p = dynamic_cast<TElXMLRSAPSSParameters*>(FSignatureMethodParameters)) return p->GetHashAlgorithm();
    return xdmSHA256;
  }
  return SignatureMethodToDigestMethod(FSignatureMethod);
}

ByteArray TElXMLSigner::SignatureInput(const ByteArray& data, TElXMLDigestMethod digest) {
  // With external hashing the remote side gets the canonical SignedInfo itself and hashes it
  // there. Local signing always gets the digest.
  if (OnRemoteSign && FRemoteSigningParams && FRemoteSigningParams->ExternalHashCalculation) return data;
  return CalculateDigestEx(data.data(), int64_t(data.size()), digest, GetCryptoProviderManager(), nullptr);
}

// Shared by DSA and ECDSA: obtains a signature and brings a DER pair into the fixed-width form XML
// signatures use. The crypto pointer is null when OnRemoteSign is set and is used only in the
// local branch.
ByteArray TElXMLSigner::SignRS(const ByteArray& data, TElPublicKeyCrypto* crypto, int32_t keyBits,
                               int32_t remoteBits, const RSMessages& messages) {
  TElXMLDigestMethod dm = SigningDigestMethod();
  ByteArray input = SignatureInput(data, dm);
  ByteArray raw;
  if (OnRemoteSign) {
    OnRemoteSign(*this, input, raw);
  } else {
    PrepareHashSigning(*crypto, FKeyMaterial, DigestMethodToHashAlgorithm(dm));
    raw = crypto->SignDetachedBytes(input);
  }
  // A value that is no DER pair is the signer's own form: kept as it is.
  ByteArray r, s;
  if (!DecodeRS(raw, r, s) || r.empty() || s.empty()) return raw;
  // The local key's size wins; the remote parameter counts only when no key gave one. Without
  // either, the padding cannot be worked out.
  int32_t bits = keyBits > 0 ? keyBits : remoteBits;
  if (bits <= 0) SecurityError(SXMLSignerInternalErrorCode, messages.unknownWidth);
  return FixedWidthRS(r, s, bits, messages.rTooWide, messages.sTooWide);
}

ByteArray TElXMLSigner::SignDSA(const ByteArray& data) {
  if (!IsDSASignatureMethod(FSignatureMethod)) SecurityError(SXMLSignatureMethodNotSupportedCode, kNotForCertificate);
  auto* key = dynamic_cast<TElDSAKeyMaterial*>(FKeyMaterial);
  std::unique_ptr<TElDSAPublicKeyCrypto> crypto;
  if (!OnRemoteSign)
    crypto = TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(SB_CERT_ALGORITHM_ID_DSA, GetCryptoProviderManager(),
                                                                 nullptr);
  // The width is that of q, not of p: 160 bits give 20 bytes for each number and 40 in all. The
  // key may be null when signing remotely, and then DSAQBits decides.
  return SignRS(data, crypto.get(), key ? key->GetQBits() : 0, GetRemoteSigningParams()->DSAQBits,
                {"Unknown Q prime size for DSA signature method. Use RemoteSigningParams.DSAQBits property.",
                 "Internal error: TElXMLSigner.SignDSA.1", "Internal error: TElXMLSigner.SignDSA.2"});
}

ByteArray TElXMLSigner::SignECDSA(const ByteArray& data) {
  auto* key = dynamic_cast<TElECKeyMaterial*>(FKeyMaterial);
  std::unique_ptr<TElECDSAPublicKeyCrypto> crypto;
  if (!OnRemoteSign) crypto = TElECDSAPublicKeyCrypto::CreateInManager(GetCryptoProviderManager(), nullptr);
  // The curve's field size sets the width, so 256 bits make a 64-byte value.
  return SignRS(data, crypto.get(), key ? key->GetFieldBits() : 0, GetRemoteSigningParams()->ECDSAFieldBits,
                {"Unknown elliptic curve field size for ECDSA signature method. Use RemoteSigningParams.ECDSAFieldBits "
                 "property.",
                 "Internal error SignECDSA-1", "Internal error SignECDSA-2"});
}

ByteArray TElXMLSigner::SignRSA(const ByteArray& data) {
  bool pss = IsRSAPSSSignatureMethod(FSignatureMethod);
  if (!pss && !IsRSASignatureMethod(FSignatureMethod)) SecurityError(SXMLSignatureMethodNotSupportedCode, kNotForCertificate);
  TElXMLDigestMethod dm = SigningDigestMethod();
  ByteArray input = SignatureInput(data, dm);
  ByteArray raw;
  if (OnRemoteSign) {
    OnRemoteSign(*this, input, raw);
    // An RSA signature is a single number with no pair to convert, so the remote result is passed
    // on as it is.
    return raw;
  }
  // A static cast is enough because SignInternal has already tested the type; without OnRemoteSign
  // it lets nothing but an RSA key through.
  auto* rsa = static_cast<TElRSAKeyMaterial*>(FKeyMaterial);
  int32_t hashId = DigestMethodToHashAlgorithm(dm);
  auto crypto = TElRSAPublicKeyCrypto::CreateInManager(GetCryptoProviderManager(), nullptr);
  crypto->SetUseAlgorithmPrefix(true);
  crypto->SetCryptoType(pss ? 2 : 0);
  PrepareHashSigning(*crypto, rsa, hashId);
  if (pss) {
    // Salt size and trailer come from the key, while the mask function uses the same hash as the
    // data.
    crypto->SetSaltSize(rsa->GetSaltSize());
    crypto->SetTrailerField(rsa->GetTrailerField());
    crypto->SetMGFAlgorithm(GetMGF1AlgorithmByHashAlgorithm(hashId));
  }
  return crypto->SignDetachedBytes(input);
}

// Computes the value and stores it in the model only; WriteSignatureValue brings it into the DOM
// afterwards.
void TElXMLSigner::SignInternal(const ByteArray& data) {
  TElXMLSignatureValue* sv = FSignature->GetSignatureValue();
  if (FSignatureMethodType == xmtMAC) {
    auto* hd = dynamic_cast<TElXMLKeyInfoHMACData*>(GetKeyData());
    if (!hd) SecurityError(SXMLHMACKeyExpectedCode, "HMAC key data expected.");
    auto hmac = TElHashFunction::CreateHMACInManager(MACMethodToHMACAlgorithm(FMACMethod), hd->GetKeyMaterial(),
                                                     GetCryptoProviderManager(), nullptr);
    hmac->UpdateBytes(data);
    ByteArray mac = hmac->Finish();
    int32_t length = FSignature->GetSignedInfo()->GetSignatureMethod()->GetHMACOutputLength();
    if (length > 0) {
      // What a verifier refuses is never written: whole bytes, at least
      // half the MAC and 80 bits, at most all of it.
      int32_t full = int32_t(mac.size()) * 8;
      // For a 256-bit MAC this accepts 128 to 256 in steps of 8: 96 falls below half and 130 is
      // not whole bytes. An accepted 128 leaves the first 16 bytes of the MAC.
      if (length % 8 != 0 || length > full || length < 80 || length < full / 2)
        SecurityError(SXMLHMACNotSupportedCode, "HMACOutputLength not supported.");
      mac.resize(size_t(length + 7) / 8);
    }
    sv->SetValue(mac);
    return;
  }
  bool remote = bool(OnRemoteSign);
  // A key of the right family passes, and so does no key at all when signing remotely. A key of
  // another family is refused even then.
  auto fits = [&](bool isFamily) { return isFamily || (remote && !FKeyMaterial); };
  ByteArray value;
  if (IsDSASignatureMethod(FSignatureMethod)) {
    if (!fits(dynamic_cast<TElDSAKeyMaterial*>(FKeyMaterial))) SecurityError(SXMLDSAKeyExpectedCode, "DSA key data expected.");
    value = SignDSA(data);
  } else if (FSignatureMethod == xsmGOST1994) {
    SecurityError(SXMLGOST94KeyExpectedCode, "GOST R 34.10-94 key data expected.");
  } else if (FSignatureMethod == xsmGOST2001) {
    SecurityError(SXMLGOST2001KeyExpectedCode, "GOST R 34.10-2001 key data expected.");
  } else if (IsECDSASignatureMethod(FSignatureMethod)) {
    if (!fits(dynamic_cast<TElECKeyMaterial*>(FKeyMaterial))) SecurityError(SXMLECDSAKeyExpectedCode, "ECDSA key data expected");
    value = SignECDSA(data);
  } else {
    if (!fits(dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial))) SecurityError(SXMLRSAKeyExpectedCode, "RSA key data expected.");
    value = SignRSA(data);
  }
  sv->SetValue(value);
}

}  // namespace ovik
