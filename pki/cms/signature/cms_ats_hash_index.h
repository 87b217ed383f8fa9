#pragma once
// The ATSHashIndex of an archive time-stamp v3: the hashes of the
// certificates, revocation data and unsigned attributes the time-stamp
// covers, how each entry is computed, and a reader of a stored index.
#include <cstdint>
#include <memory>
#include <vector>

#include "pki/cms/cades/cms_attribute_base.h"
#include "rtl/bytes.h"

namespace ovik {

class TElCertificateRevocationList;
class TElCustomCertStorage;
class TElOCSPResponse;
class TElOCSPResponseStorage;
class TElPKCS7Attributes;
class TElX509Certificate;

constexpr int32_t SB_CMS_ERROR_INVALID_ATS_HASH_INDEX = 9241;  // 0x2419

inline constexpr uint8_t SB_OID_CMS_ATS_HASH_INDEX[] = {0x04, 0x00, 0x8D, 0x45, 0x02, 0x05};           // 0.4.0.1733.2.5
inline constexpr uint8_t SB_OID_CMS_ATS_HASH_INDEX_V2[] = {0x04, 0x00, 0x81, 0x95, 0x32, 0x01, 0x04};  // 0.4.0.19122.1.4
inline constexpr uint8_t SB_OID_CMS_ATS_HASH_INDEX_V3[] = {0x04, 0x00, 0x81, 0x95, 0x32, 0x01, 0x05};  // 0.4.0.19122.1.5

// Whether Type is one of the three index attribute types.
bool IsATSHashIndexType(ByteSpan Type);

// Entries of an index, each a digest with Algorithm.
namespace atsindex {
ByteArray CertificateHash(int32_t Algorithm, const TElX509Certificate& Certificate);
// The other-revocation-info [1] form of the response, under
// id-pkix-ocsp-basic (AsBasic) or id-ri-ocsp-response.
ByteArray OCSPHash(int32_t Algorithm, const TElOCSPResponse& Response, bool AsBasic);
// One entry per attribute (its DER SEQUENCE, missing encodings built in
// place without reordering), or, PerValue, one per value (the type's OID
// element followed by the value).
std::vector<ByteArray> AttributeHashes(int32_t Algorithm, TElPKCS7Attributes& Attributes, bool PerValue);
// The DER index value: the hash algorithm, then the three lists.
ByteArray Encode(int32_t Algorithm, const std::vector<ByteArray>& Certificates, const std::vector<ByteArray>& CRLs,
                 const std::vector<ByteArray>& Attributes);
}  // namespace atsindex

class TElATSHashIndexProcessor {
public:
  TElATSHashIndexProcessor() = default;
  ~TElATSHashIndexProcessor();
  TElATSHashIndexProcessor(const TElATSHashIndexProcessor&) = delete;
  TElATSHashIndexProcessor& operator=(const TElATSHashIndexProcessor&) = delete;

  // Empties the lists; the hash algorithm stays.
  void Clear();
  // Reads one index value (a DER SEQUENCE) of Size octets at Offset and
  // appends its entries. EElCMSError 9241 "Invalid ATSHashIndex attribute"
  // for any structural fault; the lists are then unchanged.
  void Load(ByteSpan Buffer, int32_t Offset, int32_t Size);
  void Load(ByteSpan Data) { Load(Data, 0, int32_t(Data.size())); }

  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  // Index errors raise EListError.
  ByteArray GetCertificateHash(int32_t Index) const;
  int32_t GetCertificateHashCount() const noexcept { return int32_t(FCertificateHashes.size()); }
  ByteArray GetCRLHash(int32_t Index) const;
  int32_t GetCRLHashCount() const noexcept { return int32_t(FCRLHashes.size()); }
  ByteArray GetUnsignedAttributeHash(int32_t Index) const;
  int32_t GetUnsignedAttributeHashCount() const noexcept { return int32_t(FUnsignedAttributeHashes.size()); }

  // Raise what the hash function raises for an unknown algorithm.
  bool ContainsCertificate(const TElX509Certificate& Certificate) const;
  bool ContainsCRL(const TElCertificateRevocationList& CRL) const;
  // Looked up among the CRL entries, in the id-ri-ocsp-response form.
  bool ContainsOCSPResponse(const TElOCSPResponse& Response) const;

private:
  using HashList = std::vector<std::unique_ptr<TElCMSHash>>;
  static bool ListHas(const HashList& List, ByteSpan Hash);

  int32_t FHashAlgorithm = 0x7FFF;
  HashList FCertificateHashes;
  HashList FCRLHashes;
  HashList FUnsignedAttributeHashes;
};

}  // namespace ovik
