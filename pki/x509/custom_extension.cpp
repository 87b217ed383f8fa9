/*
 * Holds an extension as OID, critical flag and raw value octets, and turns it into DER.
 * EncodeExtension builds the envelope from what the virtual getters return; SaveToTag parses that
 * encoding back and copies its fields into the caller's tag.
 */
#include "pki/x509/custom_extension.h"

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"
#include "pki/x509/extension_der.h"

#include <algorithm>

namespace ovik {

void TElCustomExtension::Clear() {
  FOID.clear();
  FValue.clear();
}

ByteArray TElCustomExtension::GetOID() const { return FOID; }

void TElCustomExtension::SetOID(ByteSpan Value) { FOID = ToByteArray(Value); }

// Clear is virtual, so a kind's own fields are reset too. The base Clear also drops the OID, so
// SetOID must follow SetValue.
void TElCustomExtension::SetValue(ByteSpan Value) {
  ByteArray copy = ToByteArray(Value);  // Value may be our own octets
  Clear();
  FValue = std::move(copy);
}

ByteArray TElCustomExtension::GetValue() const { return FValue; }

void TElCustomExtension::SaveToTag(TElASN1ConstrainedTag* Tag) const {
  ByteArray der = EncodeExtension(GetOID(), FCritical, GetValue(), FAlwaysWriteCritical);
  TElASN1ConstrainedTag tree;
  if (!tree.LoadFromBuffer(der) || tree.GetCount() != 1) throw EElCertificateError("Cannot encode extension");
  auto* seq = static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
  Tag->Clear();
  Tag->SetTagId(0x30);
  // The parsed tree dies with this call, so its fields are copied. The casts hold because OID,
  // BOOLEAN and OCTET STRING are all primitive.
  for (int32_t i = 0; i < seq->GetCount(); ++i) {
    auto* src = static_cast<TElASN1SimpleTag*>(seq->GetField(i));
    auto* dst = static_cast<TElASN1SimpleTag*>(Tag->GetField(Tag->AddField(false)));
    dst->SetTagId(src->GetTagId());
    dst->SetContent(src->GetContent());
  }
}

void TElCustomExtension::SetOIDFromBuffer(ByteSpan Buffer, int32_t Start, int32_t Count) {
  if (Start < 0 || size_t(Start) > Buffer.size()) throw EArgumentError("Index out of bounds");
  // Five octets with Start 3 and Count 10 give min(10, 2) = 2; a negative Count gives an empty
  // OID.
  size_t n = Count < 0 ? 0 : std::min(size_t(Count), Buffer.size() - size_t(Start));
  FOID.assign(Buffer.begin() + Start, Buffer.begin() + Start + ptrdiff_t(n));
}

void TElCustomExtension::RaiseIfCritical() const {
  if (FCritical) throw EElCertificateError("Unrecognized critical certificate extension");
}

ByteArray EncodeExtension(ByteSpan OID, bool Critical, ByteSpan Value, bool WriteFlag) {
  ByteArray oid = WriteOID(OID);
  ByteArray flag = Critical || WriteFlag ? WriteBoolean(Critical) : ByteArray();
  ByteArray value = WriteOctetString(Value);
  return WriteListSequence({oid, flag, value});
}

}  // namespace ovik
