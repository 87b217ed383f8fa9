#include "pki/cms/signature/cms_ats_hash_index.h"

#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "names/pkcs7_attributes.h"
#include "pki/cms/cades/cms_der.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"

namespace ovik {

namespace {

using cmsder::DERElement;

[[noreturn]] void RaiseInvalidIndex() {
  RaiseCMSError(SB_CMS_ERROR_INVALID_ATS_HASH_INDEX, "Invalid ATSHashIndex attribute");
}

bool IsSequence(const DERElement& E) { return E.Tag == cmsder::kSequence; }

}  // namespace

bool IsATSHashIndexType(ByteSpan Type) {
  return std::ranges::equal(Type, SB_OID_CMS_ATS_HASH_INDEX) || std::ranges::equal(Type, SB_OID_CMS_ATS_HASH_INDEX_V2) ||
         std::ranges::equal(Type, SB_OID_CMS_ATS_HASH_INDEX_V3);
}

// --- entries ---------------------------------------------------------------------------------

namespace atsindex {

ByteArray CertificateHash(int32_t Algorithm, const TElX509Certificate& Certificate) {
  int32_t size = 0;
  Certificate.SaveToBuffer(nullptr, size);
  ByteArray der(size_t(std::max(size, 0)));
  if (!Certificate.SaveToBuffer(der.data(), size)) der.clear();
  der.resize(std::min(der.size(), size_t(std::max(size, 0))));
  return cmsder::HashOf(Algorithm, der);
}

ByteArray OCSPHash(int32_t Algorithm, const TElOCSPResponse& Response, bool AsBasic) {
  return Response.CalculateRevocationInfoHash(Algorithm, AsBasic);
}

std::vector<ByteArray> AttributeHashes(int32_t Algorithm, TElPKCS7Attributes& Attributes, bool PerValue) {
  std::vector<ByteArray> out;
  if (!PerValue) Attributes.PrepareRawSequences();
  for (int32_t i = 0; i < Attributes.GetCount(); ++i) {
    if (!PerValue) {
      out.push_back(cmsder::HashOf(Algorithm, Attributes.GetRawAttributeSequence(i)));
      continue;
    }
    const ByteArray type = WriteOID(Attributes.GetAttributeType(i));
    for (const ByteArray& value : *Attributes.GetValues(i)) {
      ByteArray joined = type;
      joined.insert(joined.end(), value.begin(), value.end());
      out.push_back(cmsder::HashOf(Algorithm, joined));
    }
  }
  return out;
}

ByteArray Encode(int32_t Algorithm, const std::vector<ByteArray>& Certificates, const std::vector<ByteArray>& CRLs,
                 const std::vector<ByteArray>& Attributes) {
  auto list = [](const std::vector<ByteArray>& Hashes) {
    ByteArrayList items;
    for (const ByteArray& h : Hashes) items.push_back(WriteOctetString(h));
    return WriteArraySequence(items);
  };
  return WriteArraySequence({WriteArraySequence({WriteOID(GetOIDByHashAlgorithm(Algorithm))}), list(Certificates),
                             list(CRLs), list(Attributes)});
}

}  // namespace atsindex

// --- reader ----------------------------------------------------------------------------------

TElATSHashIndexProcessor::~TElATSHashIndexProcessor() { Clear(); }

void TElATSHashIndexProcessor::Clear() {
  FCertificateHashes.clear();
  FCRLHashes.clear();
  FUnsignedAttributeHashes.clear();
}

void TElATSHashIndexProcessor::Load(ByteSpan Buffer, int32_t Offset, int32_t Size) {
  if (Offset < 0 || Size < 0 || size_t(Offset) > Buffer.size() || size_t(Size) > Buffer.size() - size_t(Offset))
    RaiseInvalidIndex();
  DERElement top;
  std::vector<DERElement> parts;
  if (!cmsder::ParseSingle(Buffer.subspan(size_t(Offset), size_t(Size)), top) ||
      !cmsder::ChildrenOf(top, cmsder::kSequence, parts))
    RaiseInvalidIndex();
  int32_t algorithm = 0x7104;  // the default when the identifier is left out
  size_t first = 0;
  if (parts.size() == 4 && std::ranges::all_of(parts, IsSequence)) {
    ByteArray oid, params;
    if (!cmsder::ReadAlgorithmIdentifier(parts[0], oid, params)) RaiseInvalidIndex();
    algorithm = GetHashAlgorithmByOID(oid);
    first = 1;
  } else if (parts.size() != 3 || !std::ranges::all_of(parts, IsSequence)) {
    RaiseInvalidIndex();
  }
  // Everything is read before anything is appended.
  std::vector<DERElement> lists[3];
  for (size_t k = 0; k < 3; ++k)
    if (!cmsder::Children(parts[first + k], lists[k])) RaiseInvalidIndex();
  HashList* targets[3] = {&FCertificateHashes, &FCRLHashes, &FUnsignedAttributeHashes};
  for (size_t k = 0; k < 3; ++k)
    for (const DERElement& e : lists[k]) {
      if (e.Tag != cmsder::kOctetString) continue;  // foreign entries are skipped
      auto hash = std::make_unique<TElCMSHash>();
      hash->SetAlgorithm(algorithm);
      hash->SetHashValue(e.Content);
      targets[k]->push_back(std::move(hash));
    }
  FHashAlgorithm = algorithm;
}

ByteArray TElATSHashIndexProcessor::GetCertificateHash(int32_t Index) const {
  return CMSListAt(FCertificateHashes, Index)->GetHashValue();
}

ByteArray TElATSHashIndexProcessor::GetCRLHash(int32_t Index) const {
  return CMSListAt(FCRLHashes, Index)->GetHashValue();
}

ByteArray TElATSHashIndexProcessor::GetUnsignedAttributeHash(int32_t Index) const {
  return CMSListAt(FUnsignedAttributeHashes, Index)->GetHashValue();
}

bool TElATSHashIndexProcessor::ListHas(const HashList& List, ByteSpan Hash) {
  return std::ranges::any_of(List, [&](const auto& h) { return std::ranges::equal(h->GetHashValue(), Hash); });
}

bool TElATSHashIndexProcessor::ContainsCertificate(const TElX509Certificate& Certificate) const {
  return ListHas(FCertificateHashes, atsindex::CertificateHash(FHashAlgorithm, Certificate));
}

bool TElATSHashIndexProcessor::ContainsCRL(const TElCertificateRevocationList& CRL) const {
  return ListHas(FCRLHashes, cmsder::HashOf(FHashAlgorithm, CRL.GetCRLBinary()));
}

bool TElATSHashIndexProcessor::ContainsOCSPResponse(const TElOCSPResponse& Response) const {
  return ListHas(FCRLHashes, atsindex::OCSPHash(FHashAlgorithm, Response, false));
}

}  // namespace ovik
