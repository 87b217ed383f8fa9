#pragma once
// Content kinds, object identifiers and result codes of the PKCS#7/CMS
// message model, and the ordered content-part list its content types share.
#include <cstdint>
#include <memory>
#include <vector>

#include "asn1/tag_tree.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElPKCS7Error, ERozozuRazivuzeError);

// Raises EElPKCS7Error "PKCS#7 error #Code"; nothing for 0.
void RaisePKCS7Error(int32_t Code);

enum TSBPKCS7ContentKind : uint8_t {
  pckData,
  pckSignedData,
  pckEnvelopedData,
  pckSignedAndEnvelopedData,
  pckDigestedData,
  pckEncryptedData,
  pckAuthenticatedData,
  pckCompressedData,
  pckTimestampedData,
  pckAuthEnvelopedData,
  pckUnknown
};

// Result codes of the readers.
constexpr int32_t SB_PKCS7_ERROR_INVALID_ASN_DATA = 7681;
constexpr int32_t SB_PKCS7_ERROR_NO_DATA = 7682;
constexpr int32_t SB_PKCS7_ERROR_INVALID_CONTENT_INFO = 7683;
constexpr int32_t SB_PKCS7_ERROR_UNKNOWN_DATA_TYPE = 7684;
constexpr int32_t SB_PKCS7_ERROR_INVALID_DATA = 7685;
constexpr int32_t SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA = 7686;
constexpr int32_t SB_PKCS7_ERROR_INVALID_ENVELOPED_DATA_VERSION = 7687;
constexpr int32_t SB_PKCS7_ERROR_INVALID_ENCRYPTED_CONTENT_INFO = 7688;
constexpr int32_t SB_PKCS7_ERROR_INVALID_RECIPIENT_INFOS = 7689;
constexpr int32_t SB_PKCS7_ERROR_INVALID_RECIPIENT_INFO = 7690;
constexpr int32_t SB_PKCS7_ERROR_INVALID_RECIPIENT_INFO_VERSION = 7691;
constexpr int32_t SB_PKCS7_ERROR_INVALID_ENCRYPTED_KEY = 7692;
constexpr int32_t SB_PKCS7_ERROR_INVALID_ISSUER = 7693;
constexpr int32_t SB_PKCS7_ERROR_INVALID_SIGNED_DATA = 7695;
constexpr int32_t SB_PKCS7_ERROR_INVALID_SIGNED_DATA_VERSION = 7696;
constexpr int32_t SB_PKCS7_ERROR_INVALID_SIGNER_INFOS = 7697;
constexpr int32_t SB_PKCS7_ERROR_INVALID_SIGNER_INFO_VERSION = 7698;
constexpr int32_t SB_PKCS7_ERROR_INVALID_SIGNER_INFO = 7699;
constexpr int32_t SB_PKCS7_ERROR_INTERNAL_ERROR = 7700;
constexpr int32_t SB_PKCS7_ERROR_INVALID_DIGESTED_DATA = 7702;
constexpr int32_t SB_PKCS7_ERROR_INVALID_DIGESTED_DATA_VERSION = 7703;
constexpr int32_t SB_PKCS7_ERROR_INVALID_ENCRYPTED_DATA = 7704;
constexpr int32_t SB_PKCS7_ERROR_INVALID_ENCRYPTED_DATA_VERSION = 7705;
constexpr int32_t SB_PKCS7_ERROR_INVALID_SIGNED_AND_ENVELOPED_DATA = 7706;
constexpr int32_t SB_PKCS7_ERROR_INVALID_SIGNED_AND_ENVELOPED_DATA_VERSION = 7707;
constexpr int32_t SB_PKCS7_ERROR_INVALID_AUTHENTICATED_DATA = 7708;
constexpr int32_t SB_PKCS7_ERROR_INVALID_AUTHENTICATED_DATA_VERSION = 7709;
constexpr int32_t SB_PKCS7_ERROR_INVALID_COMPRESSED_DATA = 7710;
constexpr int32_t SB_PKCS7_ERROR_INVALID_COMPRESSED_DATA_CONTENT = 7711;
constexpr int32_t SB_PKCS7_ERROR_INVALID_TIMESTAMPED_DATA = 7712;
constexpr int32_t SB_PKCS7_ERROR_INVALID_TIMESTAMPED_DATA_VERSION = 7713;
constexpr int32_t SB_PKCS7_ERROR_DATA_TOO_LARGE = 7715;
constexpr int32_t SB_PKCS7_ERROR_INVALID_AUTH_ENVELOPED_DATA = 7716;
constexpr int32_t SB_PKCS7_ERROR_INVALID_AUTH_ENVELOPED_DATA_VERSION = 7717;
constexpr int32_t SB_PKCS7_ERROR_INVALID_ORIGINATOR_INFO = 7718;

// OID content octets (no tag, no length).
const ByteArray& SB_OID_PKCS7_DATA();
const ByteArray& SB_OID_PKCS7_SIGNED_DATA();
const ByteArray& SB_OID_PKCS7_ENVELOPED_DATA();
const ByteArray& SB_OID_PKCS7_SIGNED_AND_ENVELOPED_DATA();
const ByteArray& SB_OID_PKCS7_DIGESTED_DATA();
const ByteArray& SB_OID_PKCS7_ENCRYPTED_DATA();
const ByteArray& SB_OID_PKCS7_AUTHENTICATED_DATA();
const ByteArray& SB_OID_PKCS7_COMPRESSED_DATA();
const ByteArray& SB_OID_PKCS7_TIMESTAMPED_DATA();
const ByteArray& SB_OID_PKCS7_AUTH_ENVELOPED_DATA();
const ByteArray& SB_OID_PKCS7_COMPRESSION_ZLIB();
const ByteArray& SB_OID_RI_OCSP_RESPONSE();   // 1.3.6.1.5.5.7.16.2
const ByteArray& SB_OID_OCSP_BASIC_RESPONSE();  // 1.3.6.1.5.5.7.48.1.1
// The content-type OID of a known kind; empty for pckUnknown.
const ByteArray& PKCS7ContentTypeOID(TSBPKCS7ContentKind Kind);

// An ordered list of owned objects (signers, recipients, time-stamps).
template <typename T>
class TElPKCS7OwnedList {
public:
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  // nullptr outside the list.
  T* Find(int32_t Index) const noexcept {
    return Index >= 0 && Index < GetCount() ? FItems[size_t(Index)].get() : nullptr;
  }
  T* Append() {
    FItems.push_back(std::make_unique<T>());
    return FItems.back().get();
  }
  int32_t Add() {
    Append();
    return GetCount() - 1;
  }
  bool Remove(int32_t Index) {
    if (!Find(Index)) return false;
    FItems.erase(FItems.begin() + Index);
    return true;
  }
  void Clear() { FItems.clear(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  std::vector<std::unique_ptr<T>> FItems;
};

// An ordered list of data sources whose concatenation is one content.
class TElPKCS7ContentParts {
public:
  TElPKCS7ContentParts() = default;
  TElPKCS7ContentParts(const TElPKCS7ContentParts&) = delete;
  TElPKCS7ContentParts& operator=(const TElPKCS7ContentParts&) = delete;

  // Copies the description: a stream region stays a region of the stream.
  void Add(const TElASN1DataSource* Source);
  int32_t AddEmpty();
  void AddBytes(ByteSpan Bytes);
  void Clear() { FParts.clear(); }
  int32_t GetCount() const noexcept { return int32_t(FParts.size()); }
  // Raises EListError outside the list.
  TElASN1DataSource* Get(int32_t Index) const;
  // nullptr outside the list.
  TElASN1DataSource* Find(int32_t Index) const noexcept;
  ByteArray Joined() const;
  void Set(ByteSpan Bytes);
  // Part 0, created empty when there is none.
  TElASN1DataSource* First();
  int64_t TotalSize() const;
  // Fills a leaf for writing: one part is cloned into it, several joined.
  void WriteTo(TElASN1SimpleTag* Tag);

private:
  std::vector<std::unique_ptr<TElASN1DataSource>> FParts;
};

}  // namespace ovik
