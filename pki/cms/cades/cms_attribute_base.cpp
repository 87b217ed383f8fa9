#include "pki/cms/cades/cms_attribute_base.h"

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "crypto/front/hash_function.h"
#include "pki/cms/cades/cms_der.h"
#include "pki/cms/cades/cms_errors.h"
#include "names/pkcs7_attributes.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "pki/x509/extension_der.h"

namespace ovik {

using cmsder::DERElement;

namespace {

[[noreturn]] void InvalidIdentifier() {
  RaiseCMSError(SB_CMS_ERROR_INVALID_SIGNER_IDENTIFIER, "Invalid signer identifier");
}

}  // namespace

void CheckCMSListIndex(int32_t Index, size_t Count) {
  if (Index < 0 || size_t(Index) >= Count) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

ByteArray TimestampTypeToOID(TSBCMSTimestampType Type) {
  switch (Type) {
    case cvtGeneric: return ToByteArray(SB_OID_CMS_TIMESTAMP_GENERIC);
    case cvtESC: return ToByteArray(SB_OID_CMS_TIMESTAMP_ESC);
    case cvtCertsAndCRLs: return ToByteArray(SB_OID_CMS_TIMESTAMP_CERTS_AND_CRLS);
    case cvtArchive: return ToByteArray(SB_OID_CMS_TIMESTAMP_ARCHIVE);
    case cvtArchive2: return ToByteArray(SB_OID_CMS_TIMESTAMP_ARCHIVE2);
    case cvtArchive3: return ToByteArray(SB_OID_CMS_TIMESTAMP_ARCHIVE3);
    case cvtContent: return ToByteArray(SB_OID_CMS_TIMESTAMP_CONTENT);
  }
  return {};
}

// --- TElCMSProperty ---------------------------------------------------------------

ByteArray TElCMSProperty::EncodedValue() {
  if (!FModified) return FStoredValue;
  FStoredValue = Encode();
  return FStoredValue;
}

void TElCMSProperty::ReadValue(ByteSpan Value) {
  TElCMSProperty::SetValue(ByteArray(Value.begin(), Value.end()));
  Parse(FStoredValue);
  FModified = false;
}

// --- TElCMSHash -------------------------------------------------------------------

void TElCMSHash::Clear() {
  FAlgorithm = SB_ALGORITHM_UNKNOWN;
  FAlgorithmParams.clear();
  FHashValue.clear();
}

ByteArray TElCMSHash::SaveToTag() const {
  return WriteArraySequence(
      {cmsder::WriteAlgorithmIdentifier(GetOIDByAlgorithm(FAlgorithm), FAlgorithmParams), WriteOctetString(FHashValue)});
}

void TElCMSHash::LoadFromTag(const DERElement& Tag) {
  if (Tag.Tag == cmsder::kOctetString) {
    FAlgorithm = SB_ALGORITHM_DGST_SHA1;
    FHashValue = ToByteArray(Tag.Content);
    return;
  }
  std::vector<DERElement> f;
  ByteArray oid, params;
  if (!cmsder::ChildrenOf(Tag, cmsder::kSequence, f) || f.size() != 2 || f[1].Tag != cmsder::kOctetString ||
      !cmsder::ReadAlgorithmIdentifier(f[0], oid, params))
    RaiseCMSError(SB_CMS_ERROR_INVALID_HASH, "Invalid other hash");
  FAlgorithm = GetAlgorithmByOID(oid);
  FAlgorithmParams = std::move(params);
  FHashValue = ToByteArray(f[1].Content);
}

// --- TElCMSSignerIdentifier -------------------------------------------------------

TElCMSSignerIdentifier::TElCMSSignerIdentifier() { Clear(); }

void TElCMSSignerIdentifier::Clear() {
  FHash.Clear();
  FIssuerNames.Clear();
  FSerialNumber.clear();
  FKind = ckESSCertID;
}

void TElCMSSignerIdentifier::SetFromCertificate(const TElX509Certificate& Certificate, int32_t HashAlgorithm) {
  if (FKind == ckESSCertID && HashAlgorithm != SB_ALGORITHM_DGST_SHA1)
    RaiseCMSError(SB_CMS_ERROR_ESSCERTID_SHA1_ONLY, "ESSCertID type supports only SHA1 hash algorithm");
  FSerialNumber = GetCertificateSerialNumber(Certificate);
  FIssuerNames.Clear();
  TElGeneralName* name = FIssuerNames.GetName(FIssuerNames.Add());
  name->NameType = gnDirectoryName;
  name->DirectoryName->Assign(&Certificate.GetIssuerRDN());
  FHash.SetAlgorithm(HashAlgorithm);
  FHash.SetHashValue(cmsder::HashOf(HashAlgorithm, Certificate.GetCertificateBytes()));
}

ByteArray TElCMSSignerIdentifier::SaveToBuffer() const {
  ByteArrayList parts;
  switch (FKind) {
    case ckESSCertID:
      if (FHash.GetAlgorithm() != SB_ALGORITHM_DGST_SHA1 || FHash.GetHashValue().size() != 20)
        RaiseCMSError(SB_CMS_ERROR_INVALID_HASH, "Invalid hash value");
      parts.push_back(WriteOctetString(FHash.GetHashValue()));
      break;
    case ckESSCertIDv2:
      // SHA-256 is the default and is left out.
      if (FHash.GetAlgorithm() != SB_ALGORITHM_DGST_SHA256)
        parts.push_back(cmsder::WriteAlgorithmIdentifier(GetOIDByHashAlgorithm(FHash.GetAlgorithm()),
                                                         FHash.GetAlgorithmParams()));
      parts.push_back(WriteOctetString(FHash.GetHashValue()));
      break;
    default:
      parts.push_back(FHash.SaveToTag());
      break;
  }
  if (FIssuerNames.GetCount() > 0)
    parts.push_back(WriteArraySequence(
        {x509der::EncodeGeneralNames(FIssuerNames), WritePrimitive(cmsder::kInteger, FSerialNumber)}));
  return WriteArraySequence(parts);
}

void TElCMSSignerIdentifier::LoadFromBuffer(ByteSpan Value) {
  DERElement top;
  std::vector<DERElement> f;
  if (!cmsder::ParseSingle(Value, top) || !cmsder::ChildrenOf(top, cmsder::kSequence, f) || f.empty() ||
      f.size() > 3)
    InvalidIdentifier();
  size_t pos = 1;
  switch (FKind) {
    case ckESSCertID:
      if (f[0].Tag != cmsder::kOctetString) InvalidIdentifier();
      FHash.SetAlgorithm(SB_ALGORITHM_DGST_SHA1);
      FHash.SetHashValue(f[0].Content);
      break;
    case ckOtherCertID:
      if (f[0].Tag == cmsder::kSequence) {
        FHash.LoadFromTag(f[0]);
      } else {
        if (f[0].Tag != cmsder::kOctetString) InvalidIdentifier();
        FHash.SetAlgorithm(SB_ALGORITHM_DGST_SHA1);
        FHash.SetHashValue(f[0].Content);
      }
      break;
    case ckESSCertIDv2:
      if (f[0].Tag == cmsder::kSequence) {
        ByteArray oid, params;
        if (!cmsder::ReadAlgorithmIdentifier(f[0], oid, params))
          throw EElCMSError(SB_CMS_ERROR_PKCS7_READ,
                            "PKCS7 read error " + std::to_string(SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER));
        int32_t alg = GetHashAlgorithmByOID(oid);
        if (alg == SB_ALGORITHM_UNKNOWN) alg = GetHashAlgorithmBySigAlgorithm(GetSigAlgorithmByOID(oid));
        if (f.size() < 2 || f[1].Tag != cmsder::kOctetString) InvalidIdentifier();
        FHash.SetAlgorithm(alg);
        FHash.SetAlgorithmParams(params);
        FHash.SetHashValue(f[1].Content);
        pos = 2;
      } else {
        if (f[0].Tag != cmsder::kOctetString) InvalidIdentifier();
        FHash.SetAlgorithm(SB_ALGORITHM_DGST_SHA256);
        FHash.SetHashValue(f[0].Content);
      }
      break;
  }
  if (f.size() != pos + 1) return;
  std::vector<DERElement> serial;
  if (!cmsder::ChildrenOf(f[pos], cmsder::kSequence, serial)) InvalidIdentifier();
  if (serial.size() != 2 || serial[0].Tag != cmsder::kSequence || serial[1].Tag != cmsder::kInteger) return;
  if (!keyfile::DERIsMinimalInteger(serial[1].Content)) InvalidIdentifier();
  TElASN1ConstrainedTag tree;
  auto* names = x509der::AsConstructed(x509der::ParseOne(tree, serial[0].Encoding), cmsder::kSequence);
  if (!names || !FIssuerNames.LoadFromTag(names, false)) {
    FIssuerNames.Clear();
    InvalidIdentifier();
  }
  FSerialNumber = ToByteArray(serial[1].Content);
}

bool TElCMSSignerIdentifier::MatchesCertificate(const TElX509Certificate& Certificate) const {
  if (!FSerialNumber.empty() && FSerialNumber != GetCertificateSerialNumber(Certificate)) return false;
  // The issuer is named by one of the directory names among the general
  // names; a name of another type names no issuer, whatever it holds.
  if (FIssuerNames.GetCount() > 0) {
    bool named = false;
    for (int32_t i = 0; i < FIssuerNames.GetCount() && !named; ++i) {
      const TElGeneralName* n = FIssuerNames.GetName(i);
      named = n && n->NameType == gnDirectoryName && n->DirectoryName &&
              IsSameName(*n->DirectoryName, Certificate.GetIssuerRDN());
    }
    if (!named) return false;
  }
  if (!TElHashFunction::IsAlgorithmSupported(FHash.GetAlgorithm())) return false;
  return cmsder::HashOf(FHash.GetAlgorithm(), Certificate.GetCertificateBytes()) == FHash.GetHashValue();
}

// --- TElCMSCertificateRefs --------------------------------------------------------

ByteArray TElCMSCertificateRefs::GetOID() const { return ToByteArray(SB_OID_CMS_CERTIFICATE_REFS); }

int32_t TElCMSCertificateRefs::AddCertificateRef() {
  FModified = true;
  return CMSListAdd(FRefs);
}

void TElCMSCertificateRefs::RemoveCertificateRef(int32_t Index) {
  CMSListRemove(FRefs, Index);
  FModified = true;
}

void TElCMSCertificateRefs::ClearCertificateRefs() {
  FRefs.clear();
  FModified = true;
}

TElCMSSignerIdentifier* TElCMSCertificateRefs::GetCertificateRef(int32_t Index) const {
  return CMSListAt(FRefs, Index);
}

void TElCMSCertificateRefs::SetValue(ByteSpan Value) {
  FRefs.clear();
  ReadValue(Value);
}

ByteArray TElCMSCertificateRefs::Encode() {
  ByteArrayList refs;
  for (auto& r : FRefs) {
    r->SetKind(ckOtherCertID);
    refs.push_back(r->SaveToBuffer());
  }
  return WriteArraySequence(refs);
}

void TElCMSCertificateRefs::Parse(ByteSpan Value) {
  DERElement top;
  std::vector<DERElement> f;
  if (!cmsder::ParseSingle(Value, top) || !cmsder::ChildrenOf(top, cmsder::kSequence, f))
    RaiseCMSError(SB_CMS_ERROR_INVALID_CERTIFICATE_REFS, "Invalid certificate references");
  for (const DERElement& e : f) {
    auto ref = std::make_unique<TElCMSSignerIdentifier>();
    ref->SetKind(ckOtherCertID);
    if (TryReadEntry([&] { ref->LoadFromBuffer(e.Encoding); })) FRefs.push_back(std::move(ref));
  }
}

// --- TElCMSRevocationValues -------------------------------------------------------

TElCMSRevocationValues::TElCMSRevocationValues() = default;
TElCMSRevocationValues::~TElCMSRevocationValues() = default;

ByteArray TElCMSRevocationValues::GetOID() const { return ToByteArray(SB_OID_CMS_REVOCATION_VALUES); }

void TElCMSRevocationValues::Clear() {
  FCRLs.clear();
  FOCSPResponses.clear();
  FModified = true;
}

int32_t TElCMSRevocationValues::AddCRL() {
  FModified = true;
  return CMSListAdd(FCRLs);
}

int32_t TElCMSRevocationValues::AddOCSPResponse() {
  FModified = true;
  return CMSListAdd(FOCSPResponses);
}

void TElCMSRevocationValues::RemoveCRL(int32_t Index) {
  CMSListRemove(FCRLs, Index);
  FModified = true;
}

void TElCMSRevocationValues::RemoveOCSPResponse(int32_t Index) {
  CMSListRemove(FOCSPResponses, Index);
  FModified = true;
}

void TElCMSRevocationValues::ClearCRLs() {
  FCRLs.clear();
  FModified = true;
}

void TElCMSRevocationValues::ClearOCSPResponses() {
  FOCSPResponses.clear();
  FModified = true;
}

TElCertificateRevocationList* TElCMSRevocationValues::GetCRL(int32_t Index) const {
  return CMSListAt(FCRLs, Index);
}

TElOCSPResponse* TElCMSRevocationValues::GetOCSPResponse(int32_t Index) const {
  return CMSListAt(FOCSPResponses, Index);
}

void TElCMSRevocationValues::SetOtherRevValType(ByteSpan Value) {
  FOtherRevValType.assign(Value.begin(), Value.end());
  FModified = true;
}

void TElCMSRevocationValues::SetOtherRevVals(ByteSpan Value) {
  FOtherRevVals.assign(Value.begin(), Value.end());
  FModified = true;
}

void TElCMSRevocationValues::SetValue(ByteSpan Value) {
  Clear();
  // Other values of an earlier read must not be written with this one.
  FOtherRevValType.clear();
  FOtherRevVals.clear();
  ReadValue(Value);
}

ByteArray TElCMSRevocationValues::Encode() {
  ByteArrayList parts;
  if (!FCRLs.empty()) {
    ByteArrayList crls;
    for (auto& c : FCRLs) crls.push_back(c->GetCRLBinary());
    parts.push_back(WriteConstructedFromArray(0xA0, {WriteArraySequence(crls)}));
  }
  if (!FOCSPResponses.empty()) {
    ByteArrayList responses;
    for (auto& r : FOCSPResponses) responses.push_back(r->GetData());
    parts.push_back(WriteConstructedFromArray(0xA1, {WriteArraySequence(responses)}));
  }
  if (!FOtherRevValType.empty())
    parts.push_back(WriteConstructedFromArray(0xA2, {WriteArraySequence({WriteOID(FOtherRevValType), FOtherRevVals})}));
  return WriteArraySequence(parts);
}

void TElCMSRevocationValues::Parse(ByteSpan Value) {
  DERElement top;
  std::vector<DERElement> f;
  if (!cmsder::ParseSingle(Value, top) || !cmsder::ChildrenOf(top, cmsder::kSequence, f))
    RaiseCMSError(SB_CMS_ERROR_INVALID_REVOCATION_VALUES, "Invalid revocation values");
  size_t pos = 0;
  // The SEQUENCE inside a [n] wrapper, when that is all the wrapper holds.
  auto listIn = [&](uint8_t Tag, std::vector<DERElement>& Items) {
    std::vector<DERElement> w;
    bool ok = pos < f.size() && cmsder::ChildrenOf(f[pos], Tag, w);
    if (!ok) return false;
    ++pos;
    return w.size() == 1 && cmsder::ChildrenOf(w[0], cmsder::kSequence, Items);
  };
  std::vector<DERElement> items;
  if (listIn(0xA0, items))
    for (const DERElement& e : items) {
      auto crl = std::make_unique<TElCertificateRevocationList>();
      bool ok = TryReadEntry([&] {
        if (crl->LoadFromBuffer(e.Encoding) != 0) throw EElCMSError(SB_CMS_ERROR_INVALID_REVOCATION_VALUES, "");
      });
      if (ok) FCRLs.push_back(std::move(crl));
    }
  if (listIn(0xA1, items))
    for (const DERElement& e : items) {
      auto response = std::make_unique<TElOCSPResponse>();
      if (TryReadEntry([&] { response->Load(e.Encoding); })) FOCSPResponses.push_back(std::move(response));
    }
  std::vector<DERElement> w, other;
  if (pos < f.size() && cmsder::ChildrenOf(f[pos], 0xA2, w) && w.size() == 1 &&
      cmsder::ChildrenOf(w[0], cmsder::kSequence, other) && other.size() == 2 && other[0].Tag == cmsder::kOID) {
    FOtherRevValType = ToByteArray(other[0].Content);
    FOtherRevVals = ToByteArray(other[1].Encoding);
  }
}

}  // namespace ovik
