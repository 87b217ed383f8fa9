#include "pki/cms/cades/cms_der.h"

#include "asn1/der_writers.h"
#include "crypto/front/hash_function.h"
#include "pki/cms/cades/cms_errors.h"

namespace ovik {

void RaiseCMSError(int32_t Code, const char* Message) { throw EElCMSError(Code, Message); }

namespace cmsder {

namespace {

// Deep enough for any attribute value; a deeper value is refused rather than
// walked on the stack.
constexpr int kMaxDepth = 64;

bool WellFormed(const DERElement& Element, int Depth) {
  if (!IsConstructed(Element)) return true;
  if (Depth >= kMaxDepth) return false;
  keyfile::DERReader r(Element.Content);
  while (!r.AtEnd()) {
    DERElement child;
    if (!r.Next(child) || !WellFormed(child, Depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool ParseSingle(ByteSpan Value, DERElement& Out) {
  keyfile::DERReader r(Value);
  DERElement e;
  if (!r.Next(e) || !r.AtEnd() || !WellFormed(e, 0)) return false;
  Out = e;
  return true;
}

bool Children(const DERElement& Element, std::vector<DERElement>& Out) {
  Out.clear();
  if (!IsConstructed(Element)) return false;
  keyfile::DERReader r(Element.Content);
  while (!r.AtEnd()) {
    DERElement child;
    if (!r.Next(child)) return false;
    Out.push_back(child);
  }
  return true;
}

bool ChildrenOf(const DERElement& Element, uint8_t Tag, std::vector<DERElement>& Out) {
  return Element.Tag == Tag && Children(Element, Out);
}

bool ReadAlgorithmIdentifier(const DERElement& Element, ByteArray& OID, ByteArray& Params) {
  std::vector<DERElement> f;
  if (!ChildrenOf(Element, kSequence, f) || f.empty() || f.size() > 2 || f[0].Tag != kOID) return false;
  OID = ToByteArray(f[0].Content);
  Params = f.size() == 2 ? ToByteArray(f[1].Encoding) : ByteArray();
  return true;
}

ByteArray WriteAlgorithmIdentifier(ByteSpan OID, ByteSpan Params) {
  return WriteArraySequence({WriteOID(OID), Params.empty() ? WriteNULL() : ToByteArray(Params)});
}

ByteArray HashOf(int32_t Algorithm, ByteSpan Data) {
  return TElHashFunction::Hash(Algorithm, Data.data(), int32_t(Data.size()));
}

bool ReadInt32(ByteSpan Content, int32_t& Value) noexcept {
  if (Content.empty() || Content.size() > 4 || !keyfile::DERIsMinimalInteger(Content)) return false;
  uint32_t v = (Content[0] & 0x80) ? 0xFFFFFFFFu : 0;
  for (uint8_t b : Content) v = v << 8 | b;
  Value = int32_t(v);
  return true;
}

bool FitsStringType(std::string_view Text, uint8_t Tag) noexcept {
  for (char ch : Text) {
    auto c = uint8_t(ch);
    if (c >= 0x80) return false;
    switch (Tag) {
      case kPrintableString: {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        for (char p : std::string_view(" '()+,-./:=?")) ok = ok || c == uint8_t(p);
        if (!ok) return false;
        break;
      }
      case kVisibleString:
        if (c < 0x20 || c == 0x7F) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

ByteArray WriteRestrictedString(uint8_t Tag, std::string_view Text, int32_t Code, const char* Message) {
  if (!FitsStringType(Text, Tag)) RaiseCMSError(Code, Message);
  return WritePrimitive(Tag, ByteSpan(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
}

std::string ReadText(const DERElement& Element) { return ASN1ReadString(Element.Content, Element.Tag); }

}  // namespace cmsder
}  // namespace ovik
