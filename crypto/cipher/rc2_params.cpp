#include "crypto/cipher/rc2_params.h"

#include "asn1/der_writers.h"
#include "asn1/tag_tree.h"

namespace ovik {

bool RC2ReadParameters(ByteSpan params, ByteArray& iv, int32_t& effectiveBits) {
  auto root = TElASN1ConstrainedTag::CreateInstance();
  if (!root->LoadFromBuffer(params) || root->GetCount() != 1) return false;
  TElASN1CustomTag* top = root->GetField(0);
  if (!top || !top->CheckType(0x30, true)) return false;
  auto* seq = static_cast<TElASN1ConstrainedTag*>(top);
  int32_t index = 0, bits = 32;
  if (seq->GetCount() > 0 && seq->GetField(0)->CheckType(0x02, false)) {
    uint32_t version = ASN1ReadInteger(static_cast<TElASN1SimpleTag*>(seq->GetField(0)));
    if (version == 160) bits = 40;
    else if (version == 120) bits = 64;
    else if (version == 58) bits = 128;
    else if (version >= 256 && version <= 0x7FFFFFFFu) bits = int32_t(version);
    else return false;
    index = 1;
  }
  if (seq->GetCount() <= index || !seq->GetField(index)->CheckType(0x04, false)) return false;
  iv = static_cast<TElASN1SimpleTag*>(seq->GetField(index))->GetContent();
  effectiveBits = bits;
  return true;
}

void RC2WriteParameters(ByteSpan iv, int32_t effectiveBits, ByteArray& der) {
  auto root = TElASN1ConstrainedTag::CreateInstance();
  auto* seq = static_cast<TElASN1ConstrainedTag*>(root->GetField(root->AddField(true)));
  seq->SetTagId(0x30);
  if (effectiveBits != 32) {
    int32_t version = effectiveBits == 40 ? 160 : effectiveBits == 64 ? 120 : effectiveBits == 128 ? 58 : effectiveBits;
    ASN1WriteIntegerValue(static_cast<TElASN1SimpleTag*>(seq->GetField(seq->AddField(false))), version);
  }
  auto* octets = static_cast<TElASN1SimpleTag*>(seq->GetField(seq->AddField(false)));
  octets->SetTagId(0x04);
  octets->SetContent(iv);
  der = seq->SaveToBytes();
}

}  // namespace ovik
