#include "net/auth/http_auth.h"

#include <unistd.h>

#include <map>

#include "crypto/hash/md.h"
#include "crypto/hash/sha2.h"
#include "crypto/random/random.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {
namespace {

const char* const kDigestMethods[] = {"", "GET", "POST", "HEAD", "OPTIONS", "DELETE", "TRACE", "PUT", "CONNECT"};

std::string Md5Hex(const std::string& s) {
  auto d = HashMD5(s.data(), uint32_t(s.size()));
  return BinaryToHexLower(ByteSpan(d.data(), d.size()));
}

std::string Sha256Hex(const std::string& s) {
  auto d = HashSHA256(s.data(), uint32_t(s.size()));
  return BinaryToHexLower(ByteSpan(d.data(), d.size()));
}

ByteArray HmacMD5(ByteSpan key, ByteSpan data) {
  uint8_t k[64] = {};
  if (key.size() > 64) {
    auto d = HashMD5Bytes(key);
    std::copy(d.begin(), d.end(), k);
  } else {
    std::copy(key.begin(), key.end(), k);
  }
  uint8_t ipad[64], opad[64];
  for (int i = 0; i < 64; ++i) {
    ipad[i] = k[i] ^ 0x36;
    opad[i] = k[i] ^ 0x5C;
  }
  TMD5Context c;
  MD5Initialize(c);
  MD5Update(c, ipad, 64);
  MD5Update(c, data.data(), uint32_t(data.size()));
  auto inner = MD5Finalize(c);
  MD5Initialize(c);
  MD5Update(c, opad, 64);
  MD5Update(c, inner.data(), uint32_t(inner.size()));
  auto outer = MD5Finalize(c);
  SecureZero(k, sizeof k);
  return ByteArray(outer.begin(), outer.end());
}

ByteArray Utf16LE(const std::string& s) { return Utf8ToUtf16LE(s); }

// Upper case of the UTF-16 text for NTOWFv2 (ASCII letters; Windows folds
// other letters too, which user names in practice do not need).
std::string UpperAscii(const std::string& s) { return UpperCase(s); }

// Parameters of a challenge: name=value or name="value", separated by commas.
std::map<std::string, std::string> ParseChallenge(const std::string& text) {
  std::map<std::string, std::string> r;
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && (text[p] == ' ' || text[p] == ',' || text[p] == '\t')) ++p;
    size_t eq = text.find('=', p);
    if (eq == std::string::npos) break;
    std::string name = LowerCase(Trim(text.substr(p, eq - p)));
    p = eq + 1;
    while (p < text.size() && text[p] == ' ') ++p;
    std::string value;
    if (p < text.size() && text[p] == '"') {
      ++p;
      while (p < text.size() && text[p] != '"') {
        if (text[p] == '\\' && p + 1 < text.size()) ++p;
        value += text[p++];
      }
      ++p;
    } else {
      size_t e = text.find(',', p);
      if (e == std::string::npos) e = text.size();
      value = Trim(text.substr(p, e - p));
      p = e;
    }
    r[name] = value;
  }
  return r;
}

bool DigestStep(const std::string& challenge, const std::string& user, const std::string& password,
                AUTH_SEQ& seq, std::string& token) {
  std::string method = seq.RequestMethod > 0 && seq.RequestMethod <= 8 ? kDigestMethods[seq.RequestMethod]
                                                                        : seq.CustomMethod;
  std::string nonce = ParseChallenge(challenge)["nonce"];
  if (method.empty() || nonce.empty()) return false;
  if (seq.DigestNonce != nonce) {
    seq.DigestNonce = nonce;
    seq.DigestNonceCount = 0;
  }
  return DigestAuthToken(challenge, user, password, method, seq.RequestURI, ++seq.DigestNonceCount,
                         BinaryToHexLower(RandomGenerate(8)), token);
}

constexpr uint32_t kNtlmFlags = 0xA0088207;  // unicode, OEM, target, NTLM, always sign, ESS, 128, 56

void PutField(ByteArray& msg, size_t at, ByteArray& payload, ByteSpan data, size_t payloadBase) {
  StoreLE16(&msg[at], uint16_t(data.size()));
  StoreLE16(&msg[at + 2], uint16_t(data.size()));
  StoreLE32(&msg[at + 4], uint32_t(payloadBase + payload.size()));
  payload.insert(payload.end(), data.begin(), data.end());
}

std::string HostShortName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string h = buf;
  size_t dot = h.find('.');
  return UpperCase(dot == std::string::npos ? h : h.substr(0, dot));
}

}  // namespace

bool DigestAuthToken(const std::string& challenge, const std::string& user, const std::string& password,
                     const std::string& method, const std::string& uri, uint32_t nonceCount,
                     const std::string& cnonce, std::string& token) {
  auto params = ParseChallenge(challenge);
  std::string realm = params["realm"], nonce = params["nonce"];
  if (nonce.empty() || method.empty()) return false;
  std::string algorithm = params.count("algorithm") ? params["algorithm"] : "";
  const bool sha256 = SameText(algorithm, "SHA-256") || SameText(algorithm, "SHA-256-sess");
  const bool sess = SameText(algorithm, "MD5-sess") || SameText(algorithm, "SHA-256-sess");
  if (!algorithm.empty() && !sess && !sha256 && !SameText(algorithm, "MD5")) return false;
  auto H = [sha256](const std::string& text) { return sha256 ? Sha256Hex(text) : Md5Hex(text); };
  bool qopAuth = false;
  if (params.count("qop")) {
    for (auto& q : SplitString(params["qop"], ','))
      if (Trim(q) == "auth") qopAuth = true;
    if (!qopAuth) return false;  // auth-int alone needs the body
  }
  std::string nc = Format("%08x", nonceCount);
  std::string ha1 = H(user + ":" + realm + ":" + password);
  if (sess) ha1 = H(ha1 + ":" + nonce + ":" + cnonce);
  std::string ha2 = H(method + ":" + uri);
  std::string response = qopAuth ? H(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                 : H(ha1 + ":" + nonce + ":" + ha2);
  token = "username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
          "\", response=\"" + response + "\"";
  if (!algorithm.empty()) token += ", algorithm=" + algorithm;
  if (qopAuth) token += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
  if (params.count("opaque")) token += ", opaque=\"" + params["opaque"] + "\"";
  return true;
}

void AuthInit(AUTH_SEQ& seq) {
  seq.FirstStep = true;
  seq.Base64 = true;
  seq.Complete = false;
  seq.NTLMNegotiated = false;
  seq.DigestNonce.clear();
  seq.DigestNonceCount = 0;
}

void AuthTerm(AUTH_SEQ& seq) {
  seq.NTLMNegotiated = false;
  seq.FirstStep = true;
}

void SplitUserDomain(const std::string& name, int mode, std::string& user, std::string& domain) {
  size_t p = name.find('/');
  if (p == std::string::npos) p = name.find('\\');
  if (p != std::string::npos) {
    domain = name.substr(0, p);
    user = name.substr(p + 1);
    return;
  }
  p = name.find('@');
  if (p != std::string::npos) {
    if (mode == 0) {
      user = name.substr(0, p);
      domain = name.substr(p + 1);
    } else {
      user = name;
      domain = mode == 2 ? name.substr(p + 1) : std::string();
    }
    return;
  }
  user = name;
  domain = HostShortName();
}

void AuthFilterPreferences(std::vector<std::string>& prefs) {
  for (size_t i = prefs.size(); i-- > 0;)
    if (!SameText(prefs[i], "basic") && !SameText(prefs[i], "digest") && prefs[i] != "NTLM")
      prefs.erase(prefs.begin() + long(i));
}

std::string BasicAuthToken(const std::string& user, const std::string& password) {
  return Base64Encode(BytesOf(user + ":" + password));
}

ByteArray NTOWFv2(const std::string& password, const std::string& user, const std::string& domain) {
  ByteArray nt = NTLMHashMD4(Utf16LE(password));
  ByteArray r = HmacMD5(nt, Utf16LE(UpperAscii(user) + domain));
  SecureZero(nt.data(), nt.size());
  return r;
}

ByteArray NTLMNegotiateMessage() {
  ByteArray m(32, 0);
  std::copy_n("NTLMSSP", 8, m.begin());
  StoreLE32(&m[8], 1);
  StoreLE32(&m[12], kNtlmFlags);
  return m;
}

bool NTLMAuthenticateMessage(ByteSpan ch, const std::string& user, const std::string& domain,
                             const std::string& password, const std::string& workstation,
                             ByteSpan clientChallenge, uint64_t timestamp, ByteArray& out) {
  static const uint8_t kSig[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
  if (ch.size() < 32 || !std::equal(kSig, kSig + 8, ch.begin()) || LoadLE32(&ch[8]) != 2) return false;
  if (clientChallenge.size() != 8) return false;
  ByteSpan serverChallenge = ch.subspan(24, 8);
  ByteSpan targetInfo;
  // The target-info fields exist only when the flag says so; older
  // servers put the target name's payload where they would stand.
  constexpr uint32_t kNegotiateTargetInfo = 0x00800000;
  if ((LoadLE32(&ch[20]) & kNegotiateTargetInfo) && ch.size() >= 48) {
    size_t len = LoadLE16(&ch[40]), off = LoadLE32(&ch[44]);
    if (len > 0) {
      if (off > ch.size() || len > ch.size() - off) return false;
      targetInfo = ch.subspan(off, len);
    }
  }
  ByteArray key = NTOWFv2(password, user, domain);
  ByteArray temp = {1, 1, 0, 0, 0, 0, 0, 0};
  temp.resize(16);
  StoreLE64(&temp[8], timestamp);
  temp.insert(temp.end(), clientChallenge.begin(), clientChallenge.end());
  temp.insert(temp.end(), 4, 0);
  temp.insert(temp.end(), targetInfo.begin(), targetInfo.end());
  temp.insert(temp.end(), 4, 0);
  ByteArray sc(serverChallenge.begin(), serverChallenge.end());
  ByteArray proofIn = sc;
  proofIn.insert(proofIn.end(), temp.begin(), temp.end());
  ByteArray ntResponse = HmacMD5(key, proofIn);
  ntResponse.insert(ntResponse.end(), temp.begin(), temp.end());
  ByteArray lmIn = sc;
  lmIn.insert(lmIn.end(), clientChallenge.begin(), clientChallenge.end());
  ByteArray lmResponse = HmacMD5(key, lmIn);
  lmResponse.insert(lmResponse.end(), clientChallenge.begin(), clientChallenge.end());
  SecureZero(key.data(), key.size());
  if (ntResponse.size() > 0xFFFF) return false;

  constexpr size_t kHeader = 64;
  ByteArray m(kHeader, 0), payload;
  std::copy(kSig, kSig + 8, m.begin());
  StoreLE32(&m[8], 3);
  PutField(m, 12, payload, lmResponse, kHeader);
  PutField(m, 20, payload, ntResponse, kHeader);
  PutField(m, 28, payload, Utf16LE(domain), kHeader);
  PutField(m, 36, payload, Utf16LE(user), kHeader);
  PutField(m, 44, payload, Utf16LE(workstation), kHeader);
  PutField(m, 52, payload, ByteSpan(), kHeader);
  StoreLE32(&m[60], kNtlmFlags);
  m.insert(m.end(), payload.begin(), payload.end());
  out = std::move(m);
  return true;
}

bool AuthConverse(AUTH_SEQ& seq, ByteSpan inToken, ByteArray& outToken, bool& inProgress, const std::string& package,
                  const std::string& user, const std::string& password, const std::string& host, int mode) {
  (void)host;
  outToken.clear();
  if (SameText(package, "Digest")) {
    std::string token;
    if (!DigestStep(std::string(inToken.begin(), inToken.end()), user, password, seq, token)) return false;
    outToken = BytesOf(token);
    inProgress = false;
    return true;
  }
  if (!SameText(package, "NTLM")) return false;
  // Without a user there is no logged-on identity to fall back on.
  if (user.empty() && password.empty()) return false;
  ByteArray input(inToken.begin(), inToken.end());
  if (seq.Base64 && !input.empty() && !Base64DecodeStrict(Trim(std::string(input.begin(), input.end())), input))
    return false;
  ByteArray msg;
  if (seq.FirstStep || input.empty()) {
    msg = NTLMNegotiateMessage();
    seq.NTLMNegotiated = true;
    inProgress = true;
  } else {
    std::string u, d;
    SplitUserDomain(user, mode, u, d);
    const ByteArray cc = RandomGenerate(8);
    const uint64_t ts = uint64_t(DateTimeToFileTime(NowUTC()));
    if (!NTLMAuthenticateMessage(input, u, d, password, HostShortName(), cc, ts, msg)) return false;
    inProgress = false;
  }
  seq.FirstStep = false;
  outToken = seq.Base64 ? BytesOf(Base64Encode(msg)) : msg;
  return true;
}

bool AuthBuildHeader(std::string& line, const std::string& package, const std::string& challenge,
                     const std::string& user, const std::string& password, const std::string& host,
                     bool& inProgress, bool forProxy, AUTH_SEQ& seq) {
  line.clear();
  if (!inProgress) AuthInit(seq);
  if (SameText(package, "Digest")) seq.Base64 = false;
  ByteArray token;
  if (!AuthConverse(seq, BytesOf(challenge), token, inProgress, package, user, password, host, 0)) return false;
  line = std::string(forProxy ? "Proxy-Authorization: " : "Authorization: ") + package + " " + StringOf(token);
  return true;
}

}  // namespace ovik
