#pragma once
// CMS attribute sets, signer/recipient identifiers and AlgorithmIdentifier
// reading and writing.
#include <cstdint>
#include <memory>
#include <vector>

#include "names/rdn.h"
#include "rtl/bytes.h"

namespace ovik {

class TElASN1CustomTag;
class TElASN1ConstrainedTag;

constexpr int32_t SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER = 7694;  // 0x1E0E
constexpr int32_t SB_PKCS7_ERROR_INVALID_ATTRIBUTES = 7701;            // 0x1E15

using TElByteArrayList = std::vector<ByteArray>;

// Ordered attribute set: type OID, values as complete DER elements, and the
// DER of the whole attribute when known (used for sorting and hashing).
class TElPKCS7Attributes {
public:
  TElPKCS7Attributes() = default;
  TElPKCS7Attributes(const TElPKCS7Attributes&) = delete;
  TElPKCS7Attributes& operator=(const TElPKCS7Attributes&) = delete;

  void Clear() { SetCount(0); }
  int32_t GetCount() const noexcept { return int32_t(FAttributeTypes.size()); }
  void SetCount(int32_t Count);

  // Index arguments at or past the count give an empty result, nullptr or
  // no effect.
  ByteArray GetAttributeType(int32_t Index) const;
  void SetAttributeType(int32_t Index, ByteSpan OID);
  ByteArray GetRawAttributeSequence(int32_t Index) const;
  void SetRawAttributeSequence(int32_t Index, ByteSpan Octets);
  TElByteArrayList* GetValues(int32_t Index) const;
  int32_t IndexOf(ByteSpan OID) const;
  bool Remove(int32_t Index);
  void AppendTo(TElPKCS7Attributes* Dest) const;

  // Builds missing raw encodings, then sorts into DER SET OF order.
  void RecalculateRawSequences();
  // Builds missing raw encodings, keeping the order.
  void PrepareRawSequences();
  // The set as a SET (0x31); size protocol of the tree's buffer writer.
  bool SaveToBuffer(void* Buffer, int64_t& Size) const;

private:
  friend void SortAttributes(TElPKCS7Attributes& A, int32_t L, int32_t R);
  bool Valid(int32_t Index) const noexcept { return Index >= 0 && Index < GetCount(); }
  void Swap(int32_t I, int32_t J);

  std::vector<ByteArray> FAttributeTypes;
  std::vector<ByteArray> FRawAttributeSequences;
  std::vector<std::unique_ptr<TElByteArrayList>> FAttributeValues;
};

// DER SET OF ordering: the shorter encoding padded with 00 octets; the
// difference of the first differing octets, 0 when none differ.
int32_t CompareEncodings(ByteSpan A, ByteSpan B);
// Quicksort of entries L..R by their raw encodings (not stable).
void SortAttributes(TElPKCS7Attributes& A, int32_t L, int32_t R);

// Tag must be constructed (any identifier); 7701 on a malformed set.
int32_t ProcessAttributes(const TElASN1CustomTag* Tag, TElPKCS7Attributes* Attributes);
void SaveAttributes(TElASN1ConstrainedTag* Tag, const TElPKCS7Attributes* Attributes, uint8_t TagId = 0x31);
void SaveAlgorithmIdentifier(TElASN1ConstrainedTag* Tag, ByteSpan OID, ByteSpan Params, uint8_t TagId = 0,
                             bool WriteNullParams = true);
// 7694 on a malformed identifier; the outputs then stay as they were.
int32_t ProcessAlgorithmIdentifier(const TElASN1CustomTag* Tag, ByteArray& OID, ByteArray& Params,
                                   bool ImplicitTag = false);

enum TSBSignerIdKind : uint8_t { sikIssuerAndSerialNumber, sikSubjectKeyIdentifier };

class TElPKCS7Issuer {
public:
  TElPKCS7Issuer() : FIssuer(std::make_unique<TElRelativeDistinguishedName>()) {}
  TElPKCS7Issuer(const TElPKCS7Issuer&) = delete;
  TElPKCS7Issuer& operator=(const TElPKCS7Issuer&) = delete;

  void Clear();
  void Assign(const TElPKCS7Issuer* Source);

  TElRelativeDistinguishedName* GetIssuer() const noexcept { return FIssuer.get(); }
  const ByteArray& GetSerialNumber() const noexcept { return FSerialNumber; }
  void SetSerialNumber(ByteSpan Value) { FSerialNumber = ToByteArray(Value); }
  const ByteArray& GetSubjectKeyIdentifier() const noexcept { return FSubjectKeyIdentifier; }
  void SetSubjectKeyIdentifier(ByteSpan Value) { FSubjectKeyIdentifier = ToByteArray(Value); }
  TSBSignerIdKind GetIdentifierKind() const noexcept { return FIdentifierKind; }
  void SetIdentifierKind(TSBSignerIdKind Value) noexcept { FIdentifierKind = Value; }

private:
  std::unique_ptr<TElRelativeDistinguishedName> FIssuer;
  ByteArray FSerialNumber;
  ByteArray FSubjectKeyIdentifier;
  TSBSignerIdKind FIdentifierKind = sikIssuerAndSerialNumber;
};

}  // namespace ovik
