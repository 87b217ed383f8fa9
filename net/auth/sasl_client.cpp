#include "net/auth/sasl_client.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/keyfile/password_kdf.h"
#include "crypto/random/random.h"
#include "net/auth/ntlm_client.h"
#include "rtl/text.h"

namespace ovik {

namespace {

[[noreturn]] void Fail(const std::string& Text) { throw EElSASLError(Text); }

ByteArray Digest(int32_t Algorithm, ByteSpan Data) {
  return TElHashFunction::Hash(Algorithm, Data.data(), int32_t(Data.size()));
}

ByteArray HMAC(int32_t Algorithm, ByteSpan Key, ByteSpan Data) {
  const size_t block = 64;  // MD5, SHA-1 and SHA-256
  ByteArray k = Key.size() > block ? Digest(Algorithm, Key) : ToByteArray(Key);
  k.resize(block, 0);
  ByteArray inner(block), outer(block);
  for (size_t i = 0; i < block; ++i) {
    inner[i] = k[i] ^ 0x36;
    outer[i] = k[i] ^ 0x5C;
  }
  inner.insert(inner.end(), Data.begin(), Data.end());
  ByteArray h = Digest(Algorithm, inner);
  outer.insert(outer.end(), h.begin(), h.end());
  return Digest(Algorithm, outer);
}

std::string Text(ByteSpan Data) { return std::string(Data.begin(), Data.end()); }

class TPlain : public TElSASLClient {
public:
  TPlain() : TElSASLClient("PLAIN") {}
  bool SendsSecretInClear() const noexcept override { return true; }

protected:
  ByteArray DoStep(ByteSpan) override {
    SetComplete();
    return BytesOf(std::string(1, '\0') + GetValue("UserName") + std::string(1, '\0') + GetValue("Password"));
  }
};

class TLogin : public TElSASLClient {
public:
  TLogin() : TElSASLClient("LOGIN") {}
  bool SendsSecretInClear() const noexcept override { return true; }

protected:
  // No initial answer; then the name, then the password, whatever the
  // server's prompts say.
  ByteArray DoStep(ByteSpan ServerData) override {
    if (StepIndex() == 0 && ServerData.empty()) return {};
    if (StepIndex() <= 1 && !FNameSent) {
      FNameSent = true;
      return BytesOf(GetValue("UserName"));
    }
    SetComplete();
    return BytesOf(GetValue("Password"));
  }

private:
  bool FNameSent = false;
};

class TCramMD5 : public TElSASLClient {
public:
  TCramMD5() : TElSASLClient("CRAM-MD5") {}

protected:
  ByteArray DoStep(ByteSpan ServerData) override {
    if (ServerData.empty()) {
      if (StepIndex() == 0) return {};
      Fail("CRAM-MD5: no challenge");
    }
    ByteArray mac = HMAC(SB_ALGORITHM_DGST_MD5, BytesOf(GetValue("Password")), ServerData);
    SetComplete();
    return BytesOf(GetValue("UserName") + " " + BinaryToHexLower(mac));
  }
};

class TXOAuth2 : public TElSASLClient {
public:
  TXOAuth2() : TElSASLClient("XOAUTH2") {}
  bool SendsSecretInClear() const noexcept override { return true; }

protected:
  // The password holds the bearer token.
  ByteArray DoStep(ByteSpan) override {
    SetComplete();
    return BytesOf("user=" + GetValue("UserName") + "\x01" + "auth=Bearer " + GetValue("Password") + "\x01\x01");
  }
};

// RFC 2831 directives: name=value or name="quoted", comma separated.
bool ParseDirectives(const std::string& S, std::vector<std::pair<std::string, std::string>>& Out) {
  size_t i = 0;
  auto skip = [&] {
    while (i < S.size() && (S[i] == ' ' || S[i] == '\t' || S[i] == ',')) ++i;
  };
  for (skip(); i < S.size(); skip()) {
    size_t eq = S.find('=', i);
    if (eq == std::string::npos) return false;
    std::string name = LowerCase(Trim(S.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    if (i < S.size() && S[i] == '"') {
      for (++i;; ++i) {
        if (i >= S.size()) return false;
        if (S[i] == '\\' && i + 1 < S.size()) value += S[++i];
        else if (S[i] == '"') break;
        else value += S[i];
      }
      ++i;
    } else {
      size_t end = S.find(',', i);
      if (end == std::string::npos) end = S.size();
      value = Trim(S.substr(i, end - i));
      i = end;
    }
    Out.emplace_back(name, value);
  }
  return true;
}

std::string Quoted(const std::string& V) {
  std::string out = "\"";
  for (char c : V) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class TDigestMD5 : public TElSASLClient {
public:
  TDigestMD5() : TElSASLClient("DIGEST-MD5") {}

protected:
  ByteArray DoStep(ByteSpan ServerData) override {
    if (FExpected.empty()) {
      if (ServerData.empty()) {
        if (StepIndex() == 0) return {};
        Fail("DIGEST-MD5: no challenge");
      }
      return Answer(Text(ServerData));
    }
    std::vector<std::pair<std::string, std::string>> d;
    if (!ParseDirectives(Text(ServerData), d) || d.size() != 1 || d[0].first != "rspauth" ||
        !ConstantTimeEqual(BytesOf(LowerCase(d[0].second)), BytesOf(FExpected)))
      Fail("DIGEST-MD5: the server's proof does not match");
    SetComplete();
    return {};
  }

private:
  std::string HexMD5(const std::string& S) { return BinaryToHexLower(Digest(SB_ALGORITHM_DGST_MD5, BytesOf(S))); }

  ByteArray Answer(const std::string& Challenge) {
    std::vector<std::pair<std::string, std::string>> d;
    if (Challenge.size() > 2048 || !ParseDirectives(Challenge, d)) Fail("DIGEST-MD5: malformed challenge");
    std::string realm, nonce, qop = "auth", algorithm;
    bool haveRealm = false, utf8 = false;
    for (const auto& [n, v] : d) {
      if (n == "realm" && !haveRealm) {
        realm = v;
        haveRealm = true;
      } else if (n == "nonce") {
        if (!nonce.empty()) Fail("DIGEST-MD5: two nonces");
        nonce = v;
      } else if (n == "qop") {
        qop = v;
      } else if (n == "algorithm") {
        algorithm = v;
      } else if (n == "charset") {
        utf8 = LowerCase(v) == "utf-8";
      }
    }
    bool auth = false;
    for (const std::string& q : SplitString(qop, ','))
      if (Trim(q) == "auth") auth = true;
    if (nonce.empty() || algorithm != "md5-sess" || !auth) Fail("DIGEST-MD5: unsupported challenge");
    const std::string user = GetValue("UserName");
    const std::string service = GetValue("Service").empty() ? "ldap" : GetValue("Service");
    const std::string uri = service + "/" + GetValue("Host");
    const std::string cnonce = GetValue("Nonce").empty() ? BinaryToHexLower(RandomGenerate(16)) : GetValue("Nonce");
    const std::string nc = "00000001";
    ByteArray a1 = Digest(SB_ALGORITHM_DGST_MD5, BytesOf(user + ":" + realm + ":" + GetValue("Password")));
    const std::string tail = ":" + nonce + ":" + cnonce;
    a1.insert(a1.end(), tail.begin(), tail.end());
    const std::string ha1 = BinaryToHexLower(Digest(SB_ALGORITHM_DGST_MD5, a1));
    auto response = [&](const std::string& A2) {
      return HexMD5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + HexMD5(A2));
    };
    FExpected = response(":" + uri);
    std::string out;
    if (utf8) out += "charset=utf-8,";
    out += "username=" + Quoted(user);
    if (haveRealm) out += ",realm=" + Quoted(realm);
    out += ",nonce=" + Quoted(nonce) + ",nc=" + nc + ",cnonce=" + Quoted(cnonce) + ",digest-uri=" + Quoted(uri) +
           ",response=" + response("AUTHENTICATE:" + uri) + ",qop=auth";
    return BytesOf(out);
  }

  std::string FExpected;
};

constexpr int32_t kMaxSCRAMIterations = 1000000;

class TScram : public TElSASLClient {
public:
  TScram(const char* Name, int32_t Hash, int32_t Mac) : TElSASLClient(Name), FHash(Hash), FMac(Mac) {}

protected:
  ByteArray DoStep(ByteSpan ServerData) override {
    switch (FState) {
      case 0: {
        std::string user;
        for (char c : GetValue("UserName")) {
          if (c == '=') user += "=3D";
          else if (c == ',') user += "=2C";
          else user += c;
        }
        FNonce = GetValue("Nonce").empty() ? Base64Encode(RandomGenerate(18)) : GetValue("Nonce");
        FClientFirstBare = "n=" + user + ",r=" + FNonce;
        FState = 1;
        return BytesOf("n,," + FClientFirstBare);
      }
      case 1: {
        const std::string first = Text(ServerData);
        std::vector<std::string> f = SplitString(first, ',');
        if (f.size() < 3 || f[0].rfind("r=", 0) != 0 || f[1].rfind("s=", 0) != 0 || f[2].rfind("i=", 0) != 0)
          Fail("SCRAM: malformed server message");
        const std::string nonce = f[0].substr(2);
        if (nonce.size() <= FNonce.size() || nonce.compare(0, FNonce.size(), FNonce) != 0)
          Fail("SCRAM: the server's nonce does not extend ours");
        ByteArray salt;
        if (!Base64DecodeStrict(f[1].substr(2), salt) || salt.empty()) Fail("SCRAM: bad salt");
        const std::string count = f[2].substr(2);
        if (count.empty() || count.size() > 7 || !std::all_of(count.begin(), count.end(), ::isdigit))
          Fail("SCRAM: bad iteration count");
        const int32_t iterations = std::stoi(count);
        if (iterations < 1 || iterations > kMaxSCRAMIterations) Fail("SCRAM: bad iteration count");
        const int32_t size = int32_t(Digest(FHash, {}).size());
        SecureBytes salted = PBKDF2(FMac, BytesOf(GetValue("Password")), salt, iterations, size);
        ByteSpan sp(salted.data(), salted.size());
        ByteArray clientKey = HMAC(FHash, sp, BytesOf("Client Key"));
        ByteArray storedKey = Digest(FHash, clientKey);
        const std::string withoutProof = "c=biws,r=" + nonce;
        const std::string authMessage = FClientFirstBare + "," + first + "," + withoutProof;
        ByteArray signature = HMAC(FHash, storedKey, BytesOf(authMessage));
        for (size_t i = 0; i < clientKey.size(); ++i) clientKey[i] ^= signature[i];
        FServerSignature = HMAC(FHash, HMAC(FHash, sp, BytesOf("Server Key")), BytesOf(authMessage));
        FState = 2;
        return BytesOf(withoutProof + ",p=" + Base64Encode(clientKey));
      }
      default: {
        const std::string last = Text(ServerData);
        ByteArray proof;
        if (last.rfind("v=", 0) != 0 || !Base64DecodeStrict(last.substr(2), proof) ||
            proof.size() != FServerSignature.size() || !ConstantTimeEqual(proof, FServerSignature))
          Fail("SCRAM: the server's proof does not match");
        SetComplete();
        return {};
      }
    }
  }

private:
  int32_t FHash, FMac;
  int32_t FState = 0;
  std::string FNonce, FClientFirstBare;
  ByteArray FServerSignature;
};

}  // namespace

std::string TElSASLClient::GetValue(const std::string& Name) const {
  auto it = FValues.find(Name);
  return it == FValues.end() ? std::string() : it->second;
}

ByteArray TElSASLClient::Step(ByteSpan ServerData) {
  if (FComplete) Fail(FName + ": the exchange is complete");
  ByteArray out = DoStep(ServerData);
  ++FStep;
  return out;
}

std::unique_ptr<TElSASLClient> CreateSASLClient(const std::string& Mechanism) {
  const std::string m = UpperCase(Mechanism);
  if (m == "PLAIN") return std::make_unique<TPlain>();
  if (m == "LOGIN") return std::make_unique<TLogin>();
  if (m == "CRAM-MD5") return std::make_unique<TCramMD5>();
  if (m == "DIGEST-MD5") return std::make_unique<TDigestMD5>();
  if (m == "XOAUTH2") return std::make_unique<TXOAuth2>();
  if (m == "NTLM") return CreateNTLMClient();
  if (m == "SCRAM-SHA-1") return std::make_unique<TScram>("SCRAM-SHA-1", SB_ALGORITHM_DGST_SHA1, SB_ALGORITHM_MAC_HMACSHA1);
  if (m == "SCRAM-SHA-256")
    return std::make_unique<TScram>("SCRAM-SHA-256", SB_ALGORITHM_DGST_SHA256, SB_ALGORITHM_MAC_HMACSHA256);
  return nullptr;
}

}  // namespace ovik
