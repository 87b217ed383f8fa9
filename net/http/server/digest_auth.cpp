#include "net/http/server/digest_auth.h"

#include <cstring>

#include "crypto/hash/md.h"
#include "crypto/random/random.h"
#include "net/tls/tls_hmac.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {

namespace {
std::string MD5Hex(const std::string& s) {
  TMessageDigest128 d = HashMD5(s.data(), uint32_t(s.size()));
  return BinaryToHexLower(ByteSpan(d.data(), d.size()));
}

std::string UnquoteDigestValue(std::string v) {
  if (v.size() > 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// The nonce's time text: YYMMDDhhmmss and "Z".
std::string NonceTimeText(TDateTime t) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(t, y, mo, d, h, mi, s, ms);
  return Format("%02u%02u%02u%02u%02u%02uZ", unsigned(y % 100), unsigned(mo), unsigned(d), unsigned(h),
                unsigned(mi), unsigned(s));
}

bool ParseNonceTime(const std::string& text, TDateTime& t) {
  if (text.size() != 13 || text[12] != 'Z') return false;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    const char a = text[size_t(2 * i)], b = text[size_t(2 * i + 1)];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    v[i] = (text[size_t(2 * i)] - '0') * 10 + (text[size_t(2 * i + 1)] - '0');
  }
  TDateTime date, time;
  if (!TryEncodeDate(2000 + v[0], v[1], v[2], date) || !TryEncodeTime(v[3], v[4], v[5], 0, time)) return false;
  t = date + time;
  return true;
}

constexpr size_t kTimePart = 20, kRandomPart = 10, kMacPart = 32;
}  // namespace

TElDigestAuth::~TElDigestAuth() {
  for (std::string* s : {&UserName, &Password, &Response, &Nonce, &Opaque, &CNonce, &NC, &Realm, &Method, &URI, &QOP}) {
    SecureZero(s->data(), s->size());
    s->clear();
  }
}

void TElDigestAuth::ParseParameters(const std::string& Text) {
  size_t start = 0;
  while (start <= Text.size()) {
    size_t comma = Text.find(',', start);
    if (comma == std::string::npos) comma = Text.size();
    std::string piece = Text.substr(start, comma - start);
    start = comma + 1;
    size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    std::string name = UpperCase(Trim(piece.substr(0, eq)));
    std::string value = UnquoteDigestValue(Trim(piece.substr(eq + 1)));
    if (name == "USERNAME") UserName = value;
    else if (name == "RESPONSE") Response = value;
    else if (name == "NONCE") Nonce = value;
    else if (name == "OPAQUE") Opaque = value;
    else if (name == "CNONCE") CNonce = value;
    else if (name == "NC") NC = value;
    else if (name == "URI") URI = value;
    else if (name == "QOP") QOP = value;
    else if (name == "REALM") Realm = value;
  }
}

std::string TElDigestAuth::CalculateHA1(const std::string& UserName, const std::string& Realm,
                                        const std::string& Password) {
  return UpperCase(MD5Hex(UserName + ":" + Realm + ":" + Password));
}

std::string TElDigestAuth::CalculateResponse(const std::string& HA1) const {
  std::string ha1 = LowerCase(HA1.empty() ? CalculateHA1(UserName, Realm, Password) : HA1);
  std::string ha2 = MD5Hex(Method + ":" + URI);
  std::string text = ha1 + ":" + Nonce + ":";
  if (!QOP.empty()) {
    std::string nc = NC;
    if (nc.size() < 8) nc.insert(0, 8 - nc.size(), '0');
    text += nc + ":" + CNonce + ":" + QOP + ":";
  }
  std::string r = MD5Hex(text + ha2);
  SecureZero(ha1.data(), ha1.size());
  SecureZero(text.data(), text.size());
  return r;
}

TElDigestNonceRegistry::TElDigestNonceRegistry() : FKey(32) { RandomGenerate(FKey.data(), FKey.size()); }
TElDigestNonceRegistry::~TElDigestNonceRegistry() = default;

std::string TElDigestNonceRegistry::Mac(const std::string& Prefix) const {
  uint8_t out[64];
  TElTLSHMAC::Compute(daSHA256, ByteSpan(FKey.data(), FKey.size()),
                      {ByteSpan(reinterpret_cast<const uint8_t*>(Prefix.data()), Prefix.size())}, out);
  return BinaryToHexLower(ByteSpan(out, kMacPart / 2));
}

std::string TElDigestNonceRegistry::NewNonce() {
  const std::string t = NonceTimeText(Clock());
  std::string prefix = Base64Encode(BytesOf(t)) + BinaryToHexLower(RandomGenerate(5));
  return prefix + Mac(prefix);
}

TElDigestNonceRegistry::TCheck TElDigestNonceRegistry::CheckNonce(const std::string& Nonce, int32_t Lifetime) const {
  if (Nonce.size() != kTimePart + kRandomPart + kMacPart) return ncForged;
  const std::string prefix = Nonce.substr(0, kTimePart + kRandomPart);
  const std::string mac = Mac(prefix);
  if (!ConstantTimeEqual(ByteSpan(reinterpret_cast<const uint8_t*>(mac.data()), mac.size()),
                         ByteSpan(reinterpret_cast<const uint8_t*>(Nonce.data()) + prefix.size(), kMacPart)))
    return ncForged;
  if (Lifetime <= 0) return ncValid;
  ByteArray timeBytes;
  TDateTime issued;
  if (!Base64DecodeStrict(Nonce.substr(0, kTimePart), timeBytes) || !ParseNonceTime(StringOf(timeBytes), issued))
    return ncStale;
  return issued + double(Lifetime) / 86400.0 < Clock() ? ncStale : ncValid;
}

bool TElDigestNonceRegistry::UseCount(const std::string& Nonce, uint32_t Count) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FCounts.find(Nonce);
  if (it != FCounts.end()) {
    if (Count <= it->second.second) return false;
    it->second.second = Count;
    return true;
  }
  if (FCounts.size() >= MaxNonces) {
    auto oldest = FCounts.begin();
    for (auto i = FCounts.begin(); i != FCounts.end(); ++i)
      if (i->second.first < oldest->second.first) oldest = i;
    FCounts.erase(oldest);
  }
  FCounts.emplace(Nonce, std::make_pair(++FOrder, Count));
  return Count > 0;
}

}  // namespace ovik
