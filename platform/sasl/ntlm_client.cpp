#include "platform/sasl/ntlm_client.h"

#include <array>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/random/random.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {

namespace {

[[noreturn]] void NTLMFail(const std::string& Text) { throw EElSASLError("NTLM: " + Text); }

// MD4 (RFC 1320): the password hash NTLM is built on, needed nowhere else.
ByteArray MD4(ByteSpan Data) {
  uint32_t h[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  ByteArray m = ToByteArray(Data);
  const uint64_t bits = uint64_t(Data.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 0; i < 8; ++i) m.push_back(uint8_t(bits >> (8 * i)));
  auto rol = [](uint32_t x, int s) { return (x << s) | (x >> (32 - s)); };
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
      x[i] = uint32_t(m[off + 4 * i]) | uint32_t(m[off + 4 * i + 1]) << 8 | uint32_t(m[off + 4 * i + 2]) << 16 |
             uint32_t(m[off + 4 * i + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto hh = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
    static const int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    uint32_t* v[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 16; ++i) {
      uint32_t& t = *v[(16 - i) % 4];
      t = rol(t + f(*v[(17 - i) % 4], *v[(18 - i) % 4], *v[(19 - i) % 4]) + x[i], r1[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
      uint32_t& t = *v[(16 - i) % 4];
      t = rol(t + g(*v[(17 - i) % 4], *v[(18 - i) % 4], *v[(19 - i) % 4]) + x[o2[i]] + 0x5A827999, r2[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
      uint32_t& t = *v[(16 - i) % 4];
      t = rol(t + hh(*v[(17 - i) % 4], *v[(18 - i) % 4], *v[(19 - i) % 4]) + x[o3[i]] + 0x6ED9EBA1, r3[i % 4]);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  ByteArray out(16);
  for (int i = 0; i < 16; ++i) out[size_t(i)] = uint8_t(h[i / 4] >> (8 * (i % 4)));
  return out;
}

ByteArray HMACMD5(ByteSpan Key, ByteSpan Data) {
  ByteArray k = Key.size() > 64 ? TElHashFunction::Hash(SB_ALGORITHM_DGST_MD5, Key.data(), int32_t(Key.size()))
                                : ToByteArray(Key);
  k.resize(64, 0);
  ByteArray inner(64), outer(64);
  for (size_t i = 0; i < 64; ++i) {
    inner[i] = k[i] ^ 0x36;
    outer[i] = k[i] ^ 0x5C;
  }
  inner.insert(inner.end(), Data.begin(), Data.end());
  ByteArray h = TElHashFunction::Hash(SB_ALGORITHM_DGST_MD5, inner.data(), int32_t(inner.size()));
  outer.insert(outer.end(), h.begin(), h.end());
  return TElHashFunction::Hash(SB_ALGORITHM_DGST_MD5, outer.data(), int32_t(outer.size()));
}

void Put16(ByteArray& B, uint16_t V) {
  B.push_back(uint8_t(V));
  B.push_back(uint8_t(V >> 8));
}
void Put32(ByteArray& B, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(uint8_t(V >> (8 * i)));
}
uint32_t Get32(ByteSpan B, size_t At) {
  return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}
uint16_t Get16(ByteSpan B, size_t At) { return uint16_t(B[At] | B[At + 1] << 8); }

const char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
constexpr uint32_t kUnicode = 0x00000001, kRequestTarget = 0x00000004, kNTLM = 0x00000200,
                   kAlwaysSign = 0x00008000, kExtendedSecurity = 0x00080000, kTargetInfo = 0x00800000,
                   k128 = 0x20000000, k56 = 0x80000000;
constexpr uint32_t kOurFlags = kUnicode | kRequestTarget | kNTLM | kAlwaysSign | kExtendedSecurity | k128 | k56;

class TNTLM : public TElSASLClient {
public:
  TNTLM() : TElSASLClient("NTLM") {}

protected:
  ByteArray DoStep(ByteSpan ServerData) override {
    if (!FNegotiated) {
      if (!ServerData.empty()) NTLMFail("challenge before negotiation");
      FNegotiated = true;
      ByteArray m(kSignature, kSignature + 8);
      Put32(m, 1);
      Put32(m, kOurFlags);
      m.resize(m.size() + 16, 0);  // no domain, no workstation
      return m;
    }
    ByteArray out = Authenticate(ServerData);
    SetComplete();
    return out;
  }

private:
  ByteArray Authenticate(ByteSpan C) {
    if (C.size() < 32 || std::memcmp(C.data(), kSignature, 8) != 0 || Get32(C, 8) != 2)
      NTLMFail("malformed challenge");
    const uint32_t flags = Get32(C, 20);
    if (!(flags & kUnicode)) NTLMFail("the server does not speak Unicode");
    ByteSpan serverChallenge = C.subspan(24, 8);
    ByteSpan targetInfo;
    if (flags & kTargetInfo) {
      if (C.size() < 48) NTLMFail("malformed challenge");
      const size_t len = Get16(C, 40), at = Get32(C, 44);
      if (at > C.size() || len > C.size() - at) NTLMFail("target information out of the message");
      targetInfo = C.subspan(at, len);
    }
    // The server's own clock when it sends one.
    uint64_t time = 0;
    bool haveTime = false;
    for (size_t i = 0; i + 4 <= targetInfo.size();) {
      const uint16_t id = Get16(targetInfo, i), len = Get16(targetInfo, i + 2);
      if (len > targetInfo.size() - i - 4) NTLMFail("malformed target information");
      if (id == 7 && len == 8) {
        for (int k = 0; k < 8; ++k) time |= uint64_t(targetInfo[i + 4 + size_t(k)]) << (8 * k);
        haveTime = true;
      }
      if (id == 0) break;
      i += 4 + len;
    }
    if (!haveTime) {
      const std::string fixed = GetValue("Time");
      time = fixed.empty() ? uint64_t(DateTimeToFileTime(NowUTC())) : std::stoull(fixed);
    }
    std::string user = GetValue("UserName"), domain = GetValue("Domain");
    if (size_t slash = user.find('\\'); slash != std::string::npos) {
      domain = user.substr(0, slash);
      user = user.substr(slash + 1);
    }
    ByteArray clientChallenge = GetValue("Nonce").empty() ? RandomGenerate(8) : HexToBinary(GetValue("Nonce"));
    if (clientChallenge.size() != 8) NTLMFail("bad client challenge");

    ByteArray passwordHash = MD4(Utf8ToUtf16LE(GetValue("Password")));
    ByteArray key = HMACMD5(passwordHash, Utf8ToUtf16LE(UpperCase(user) + domain));
    ByteArray temp = {0x01, 0x01, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 8; ++k) temp.push_back(uint8_t(time >> (8 * k)));
    temp.insert(temp.end(), clientChallenge.begin(), clientChallenge.end());
    temp.resize(temp.size() + 4, 0);
    temp.insert(temp.end(), targetInfo.begin(), targetInfo.end());
    temp.resize(temp.size() + 4, 0);
    ByteArray proofInput = ToByteArray(serverChallenge);
    proofInput.insert(proofInput.end(), temp.begin(), temp.end());
    ByteArray nt = HMACMD5(key, proofInput);
    nt.insert(nt.end(), temp.begin(), temp.end());
    ByteArray lmInput = ToByteArray(serverChallenge);
    lmInput.insert(lmInput.end(), clientChallenge.begin(), clientChallenge.end());
    ByteArray lm = HMACMD5(key, lmInput);
    lm.insert(lm.end(), clientChallenge.begin(), clientChallenge.end());

    const ByteArray fields[5] = {lm, nt, Utf8ToUtf16LE(domain), Utf8ToUtf16LE(user), ByteArray()};
    ByteArray m(kSignature, kSignature + 8);
    Put32(m, 3);
    uint32_t offset = 64;
    ByteArray payload;
    for (const ByteArray& f : fields) {
      Put16(m, uint16_t(f.size()));
      Put16(m, uint16_t(f.size()));
      Put32(m, offset);
      offset += uint32_t(f.size());
      payload.insert(payload.end(), f.begin(), f.end());
    }
    // No session key: the exchange only authenticates.
    Put16(m, 0);
    Put16(m, 0);
    Put32(m, offset);
    Put32(m, flags & kOurFlags);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
  }

  bool FNegotiated = false;
};

}  // namespace

std::unique_ptr<TElSASLClient> CreateNTLMClient() { return std::make_unique<TNTLM>(); }

}  // namespace ovik
