/*
 * Supplies the object identifiers of the message model, the mapping from content kind to
 * identifier, and the list of data sources that together form one content. Identifiers are built
 * on first use and returned by reference to statics, so callers can keep the reference. The list
 * owns its parts and keeps them separate until a caller needs one buffer, which lets a single
 * stream region be written without loading it first.
 */
#include "pki/cms/pkcs7/pkcs7_constants.h"

#include <string>

namespace ovik {

void RaisePKCS7Error(int32_t Code) {
  if (Code != 0) throw EElPKCS7Error(Code, "PKCS#7 error #" + std::to_string(Code));
}

namespace {
ByteArray PKCS9(std::initializer_list<uint8_t> Tail) {
  static constexpr uint8_t kArc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01};
  ByteArray r(sizeof kArc + Tail.size());
  // The inner copy returns the position just after the prefix, which is where the outer copy puts
  // the tail: 7 prefix octets and a tail of 2 give 9.
  std::copy(Tail.begin(), Tail.end(), std::copy(std::begin(kArc), std::end(kArc), r.begin()));
  return r;
}
}  // namespace

// The value is variadic because braces don't shield commas from the preprocessor: ByteArray{0x2B,
// 0x06} would otherwise arrive as two arguments.
#define OVIK_PKCS7_OID(Name, ...)          \
  const ByteArray& Name() {                \
    static const ByteArray v = __VA_ARGS__; \
    return v;                              \
  }

OVIK_PKCS7_OID(SB_OID_PKCS7_DATA, PKCS9({0x07, 0x01}))
OVIK_PKCS7_OID(SB_OID_PKCS7_SIGNED_DATA, PKCS9({0x07, 0x02}))
OVIK_PKCS7_OID(SB_OID_PKCS7_ENVELOPED_DATA, PKCS9({0x07, 0x03}))
OVIK_PKCS7_OID(SB_OID_PKCS7_SIGNED_AND_ENVELOPED_DATA, PKCS9({0x07, 0x04}))
OVIK_PKCS7_OID(SB_OID_PKCS7_DIGESTED_DATA, PKCS9({0x07, 0x05}))
OVIK_PKCS7_OID(SB_OID_PKCS7_ENCRYPTED_DATA, PKCS9({0x07, 0x06}))
OVIK_PKCS7_OID(SB_OID_PKCS7_AUTHENTICATED_DATA, PKCS9({0x09, 0x10, 0x01, 0x02}))
OVIK_PKCS7_OID(SB_OID_PKCS7_COMPRESSED_DATA, PKCS9({0x09, 0x10, 0x01, 0x09}))
OVIK_PKCS7_OID(SB_OID_PKCS7_TIMESTAMPED_DATA, PKCS9({0x09, 0x10, 0x01, 0x1F}))
OVIK_PKCS7_OID(SB_OID_PKCS7_AUTH_ENVELOPED_DATA, PKCS9({0x09, 0x10, 0x01, 0x17}))
OVIK_PKCS7_OID(SB_OID_PKCS7_COMPRESSION_ZLIB, PKCS9({0x09, 0x10, 0x03, 0x08}))
OVIK_PKCS7_OID(SB_OID_RI_OCSP_RESPONSE, ByteArray{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x10, 0x02})
OVIK_PKCS7_OID(SB_OID_OCSP_BASIC_RESPONSE, ByteArray{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x01})

#undef OVIK_PKCS7_OID

const ByteArray& PKCS7ContentTypeOID(TSBPKCS7ContentKind Kind) {
  // Static so that the reference returned for an unknown kind stays valid after the call.
  static const ByteArray none;
  switch (Kind) {
    case pckData: return SB_OID_PKCS7_DATA();
    case pckSignedData: return SB_OID_PKCS7_SIGNED_DATA();
    case pckEnvelopedData: return SB_OID_PKCS7_ENVELOPED_DATA();
    case pckSignedAndEnvelopedData: return SB_OID_PKCS7_SIGNED_AND_ENVELOPED_DATA();
    case pckDigestedData: return SB_OID_PKCS7_DIGESTED_DATA();
    case pckEncryptedData: return SB_OID_PKCS7_ENCRYPTED_DATA();
    case pckAuthenticatedData: return SB_OID_PKCS7_AUTHENTICATED_DATA();
    case pckCompressedData: return SB_OID_PKCS7_COMPRESSED_DATA();
    case pckTimestampedData: return SB_OID_PKCS7_TIMESTAMPED_DATA();
    case pckAuthEnvelopedData: return SB_OID_PKCS7_AUTH_ENVELOPED_DATA();
    default: return none;
  }
}

// A null Source still appends an empty part, so the count grows by one either way.
void TElPKCS7ContentParts::Add(const TElASN1DataSource* Source) {
  auto part = std::make_unique<TElASN1DataSource>();
  if (Source) Source->Clone(*part);
  FParts.push_back(std::move(part));
}

int32_t TElPKCS7ContentParts::AddEmpty() {
  FParts.push_back(std::make_unique<TElASN1DataSource>());
  return GetCount() - 1;
}

void TElPKCS7ContentParts::AddBytes(ByteSpan Bytes) {
  auto part = std::make_unique<TElASN1DataSource>();
  part->Init(Bytes);
  FParts.push_back(std::move(part));
}

TElASN1DataSource* TElPKCS7ContentParts::Get(int32_t Index) const {
  TElASN1DataSource* p = Find(Index);
  if (!p) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return p;
}

TElASN1DataSource* TElPKCS7ContentParts::Find(int32_t Index) const noexcept {
  return Index >= 0 && Index < GetCount() ? FParts[size_t(Index)].get() : nullptr;
}

ByteArray TElPKCS7ContentParts::Joined() const {
  ByteArray r;
  for (const auto& p : FParts) {
    ByteArray b = p->ToBuffer();
    r.insert(r.end(), b.begin(), b.end());
  }
  return r;
}

void TElPKCS7ContentParts::Set(ByteSpan Bytes) {
  Clear();
  AddBytes(Bytes);
}

// Changes an empty list: the count goes from 0 to 1, so the result is never null.
TElASN1DataSource* TElPKCS7ContentParts::First() {
  if (FParts.empty()) AddEmpty();
  return FParts[0].get();
}

int64_t TElPKCS7ContentParts::TotalSize() const {
  int64_t n = 0;
  for (const auto& p : FParts) n += p->GetSize();
  return n;
}

void TElPKCS7ContentParts::WriteTo(TElASN1SimpleTag* Tag) {
  // A lone part is cloned, so a stream region isn't read into memory here. An empty list takes
  // this branch too and gains an empty part through First. Several parts are joined in memory,
  // because the leaf has one source.
  if (GetCount() <= 1)
    First()->Clone(*Tag->GetDataSource());
  else
    Tag->GetDataSource()->InitBytes(Joined());
}

}  // namespace ovik
