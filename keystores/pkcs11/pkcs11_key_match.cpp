#include "keystores/pkcs11/pkcs11_key_match.h"

#include <algorithm>

#include "crypto/keyfile/der_reader.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/pkcs11_defs.h"

namespace ovik {

using namespace p11;
using keyfile::DERElement;
using keyfile::DERReader;

namespace {

const uint8_t kOidRSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const uint8_t kOidRSAPSS[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
const uint8_t kOidDSA[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
const uint8_t kOidEC[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

bool Same(ByteSpan a, ByteSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

ByteArray Strip(ByteSpan v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return ByteArray(v.begin() + static_cast<ptrdiff_t>(i), v.end());
}

bool ReadIntegers(ByteSpan seq, std::initializer_list<ByteArray*> out) {
  DERReader r(seq);
  DERElement e;
  for (ByteArray* v : out) {
    if (!r.Expect(0x02, e) || !keyfile::DERReadUnsignedInteger(e.Content, *v)) return false;
    *v = Strip(*v);
  }
  return r.AtEnd();
}

}  // namespace

TElPKCS11PublicValues ParsePublicKeyInfo(ByteSpan spki) {
  TElPKCS11PublicValues v, none;
  DERElement outer, alg, oid, bits;
  if (!keyfile::DERReadSingle(spki, 0x30, outer)) return none;
  DERReader r(outer.Content);
  if (!r.Expect(0x30, alg) || !r.Expect(0x03, bits) || !r.AtEnd()) return none;
  if (bits.Content.empty() || bits.Content[0] != 0) return none;
  ByteSpan key = bits.Content.subspan(1);
  DERReader a(alg.Content);
  if (!a.Expect(0x06, oid)) return none;
  DERElement params;
  bool hasParams = !a.AtEnd();
  if (hasParams && (!a.Next(params) || !a.AtEnd())) return none;
  if (Same(oid.Content, kOidRSA) || Same(oid.Content, kOidRSAPSS)) {
    DERElement seq;
    if (!keyfile::DERReadSingle(key, 0x30, seq) || !ReadIntegers(seq.Content, {&v.N, &v.E})) return none;
    v.Type = TElPKCS11PublicValues::RSA;
  } else if (Same(oid.Content, kOidDSA)) {
    DERElement y;
    if (!hasParams || params.Tag != 0x30 || !ReadIntegers(params.Content, {&v.P, &v.Q, &v.G})) return none;
    if (!keyfile::DERReadSingle(key, 0x02, y) || !keyfile::DERReadUnsignedInteger(y.Content, v.Y)) return none;
    v.Y = Strip(v.Y);
    v.Type = TElPKCS11PublicValues::DSA;
  } else if (Same(oid.Content, kOidEC)) {
    if (!hasParams || key.empty()) return none;
    v.Params.assign(params.Encoding.begin(), params.Encoding.end());
    v.Point.assign(key.begin(), key.end());
    v.Type = TElPKCS11PublicValues::EC;
  }
  return v;
}

TElPKCS11KeyMatch PKCS11KeyMatches(const TElPKCS11Module& m, uint64_t s, uint64_t h, bool priv,
                                   const TElPKCS11PublicValues& v, uint64_t keyType) {
  auto read = [&](uint64_t type) { return TElPKCS11Utils::GetAttributeBytes(m, s, h, type); };
  if (keyType == ~uint64_t(0)) keyType = TElPKCS11Utils::GetAttributeULong(m, s, h, CKA_KEY_TYPE, ~uint64_t(0));
  bool unknown = false;
  // An empty token value is one the object does not show.
  auto check = [&](const ByteArray& token, const ByteArray& want) {
    if (token.empty()) {
      unknown = true;
      return true;
    }
    return Same(token, want);
  };
  switch (v.Type) {
    case TElPKCS11PublicValues::RSA:
      if (keyType != CKK_RSA) return kmDiffer;
      if (!check(Strip(read(CKA_MODULUS)), v.N) || !check(Strip(read(CKA_PUBLIC_EXPONENT)), v.E)) return kmDiffer;
      break;
    case TElPKCS11PublicValues::DSA:
      if (keyType != CKK_DSA) return kmDiffer;
      if (!check(Strip(read(CKA_PRIME)), v.P) || !check(Strip(read(CKA_SUBPRIME)), v.Q) ||
          !check(Strip(read(CKA_BASE)), v.G))
        return kmDiffer;
      // The private object's CKA_VALUE is x, not y.
      if (priv) unknown = true;
      else if (!check(Strip(read(CKA_VALUE)), v.Y)) return kmDiffer;
      break;
    case TElPKCS11PublicValues::EC: {
      if (keyType != CKK_EC) return kmDiffer;
      if (!check(read(CKA_EC_PARAMS), v.Params)) return kmDiffer;
      ByteArray point = read(CKA_EC_POINT);
      DERElement inner;
      // Modules give the point inside an OCTET STRING, some give it bare.
      if (keyfile::DERReadSingle(point, 0x04, inner) && !Same(point, v.Point))
        point.assign(inner.Content.begin(), inner.Content.end());
      if (!check(point, v.Point)) return kmDiffer;
      break;
    }
    default: return kmDiffer;
  }
  return unknown ? kmUnknown : kmEqual;
}

}  // namespace ovik
