#include "pki/x509/netscape_extensions.h"

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "pki/x509/extension_der.h"
#include "pki/x509/extensions.h"

namespace ovik {

using namespace x509der;

namespace {

// Set bit n of CertType and its bit in the BIT STRING (bit 4 is reserved).
constexpr int kCertTypeBit[7] = {0, 1, 2, 3, 5, 6, 7};

}  // namespace

ByteArray TElNetscapeCertTypeExtension::ConstOID() {
  return {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x01};
}

void TElNetscapeCertTypeExtension::Clear() {
  TElCustomExtension::Clear();
  CertType = 0;
}

void TElNetscapeCertTypeExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  ByteArray c;
  if (!PrimitiveContent(ParseOne(tree, FValue), 0x03, c) || c.empty()) return RaiseIfCritical();
  uint32_t bits = ReadNamedBits(c, 8);
  for (int k = 0; k < 7; ++k)
    if (bits & (1u << kCertTypeBit[k])) CertType |= uint8_t(1u << k);
}

uint32_t TElNetscapeCertTypeExtension::GetBitStringBits() const {
  uint32_t bits = 0;
  for (int k = 0; k < 7; ++k)
    if (CertType & (1u << k)) bits |= 1u << kCertTypeBit[k];
  return bits;
}

ByteArray TElExtensionWriter::WriteNetscapeCertType() {
  const auto& e = FExtensions->NetscapeCertType;
  return WriteExtension(TElNetscapeCertTypeExtension::ConstOID(), false,
                        WritePrimitive(0x03, NamedBitsContent(e.GetBitStringBits(), 8)));
}

void TElNetscapeString::Clear() {
  TElCustomExtension::Clear();
  Content.clear();
}

void TElNetscapeString::SetValue(ByteSpan Value) {
  // Cleared and kept like every other kind, so a copied set carries the text.
  TElCustomExtension::SetValue(Value);
  TElASN1ConstrainedTag tree;
  if (FValue.empty() || !tree.LoadFromBuffer(FValue)) return RaiseIfCritical();
  if (tree.GetCount() != 1) return;
  TElASN1CustomTag* t = tree.GetField(0);
  if (t->CheckType(0x13, false) || t->CheckType(0x16, false) || t->CheckType(0x1A, false))
    Content = ASN1ReadString(x509der::Content(t), t->GetTagId());
}

ByteArray TElExtensionWriter::WriteNetscapeString(ByteSpan OID, std::string_view Text) {
  return WriteExtension(OID, false, WritePrimitive(0x16, BytesOf(Text)));
}

ByteArray TElOCSPNoCheckExtension::GetOID() const { return {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x05}; }

void TElOCSPNoCheckExtension::SetValue(ByteSpan Value) {
  TElCustomExtension::SetValue(Value);
  if (FValue != NullValue) RaiseIfCritical();
}

}  // namespace ovik
