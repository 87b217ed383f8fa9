// Named curves and ECDSA against the openssl command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "crypto/ec_der.h"
#include "crypto/pubkey/dsa_sig_der.h"
#include "crypto/pubkey/ec_curve_table.h"
#include "crypto/pubkey/ecdsa.h"
#include "../support/run_tool.h"

namespace ovik {
namespace ec_openssl_test {
namespace {

std::string Shell(const std::string& cmd) {
  return ovik::test::RunTool(cmd);
}

// Strips leading zeros so that values padded to different widths compare equal: 00a1 becomes a1.
// All zeros, or no digits at all, become 0.
std::string MinHex(ByteSpan v) {
  std::string h = BinaryToHexLower(v);
  size_t i = h.find_first_not_of('0');
  return i == std::string::npos ? "0" : h.substr(i);
}

std::string MinHex(const std::string& hex) {
  size_t i = hex.find_first_not_of('0');
  return i == std::string::npos ? "0" : hex.substr(i);
}

// The fields of `openssl ecparam -param_enc explicit -text`, as minimal hex.
std::map<std::string, std::string> OpenSSLParams(const std::string& name) {
  std::istringstream in(Shell("openssl ecparam -name " + name + " -param_enc explicit -text -noout 2>/dev/null"));
  std::map<std::string, std::string> v;
  std::string line, key;
  while (std::getline(in, line)) {
    // A line that starts without a space opens a field, named by the text before the colon. The
    // indented lines after it carry its hex digits, and the separators between them are filtered
    // out.
    if (!line.empty() && line[0] != ' ') {
      size_t c = line.find(':');
      key = line.substr(0, c);
      std::string rest = c == std::string::npos ? "" : line.substr(c + 1);
      size_t p = rest.find_first_not_of(' ');
      if (p != std::string::npos && isdigit(uint8_t(rest[p]))) {
        char buf[32];
        // Small values stand in decimal on the heading line itself. stoull stops at the first
        // non-digit, so "4 (0x4)" is read as 4, then stored as hex. Clearing key keeps later
        // indented lines from being added to it.
        std::snprintf(buf, sizeof buf, "%llx", std::stoull(rest.substr(p)));
        v[key] = buf;
        key.clear();
      } else {
        v[key] = "";
      }
    } else if (!key.empty()) {
      for (char ch : line)
        if (HexDigitValue(ch) >= 0) v[key] += ch;
    }
  }
  return v;
}

TEST(ECOpenSSL, NamedCurveParametersMatch) {
  std::istringstream list(Shell("openssl ecparam -list_curves"));
  std::string line;
  int compared = 0;
  while (std::getline(list, line)) {
    size_t c = line.find(':');
    if (c == std::string::npos) continue;
    std::string name = line.substr(0, c);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    const uint32_t id = GetCurveByName(name);
    if (id == SB_EC_CUSTOM) continue;  // WAP/WTLS, Oakley and SM2 are not in the table
    TElECDomainParameters p;
    p.SetCurve(id);
    auto o = OpenSSLParams(name);
    ASSERT_FALSE(o.empty()) << name;
    const std::string field = o.count("Prime") ? o["Prime"] : o["Polynomial"];
    EXPECT_EQ(MinHex(p.GetP()), MinHex(field)) << name;
    EXPECT_EQ(MinHex(p.GetA()), MinHex(o["A"])) << name;
    EXPECT_EQ(MinHex(p.GetB()), MinHex(o["B"])) << name;
    // Drops the two hex digits of the point format byte, then halves the rest, as x and y have
    // equal width: 130 digits for a 256-bit field leave 64 for each.
    std::string g = o["Generator (uncompressed)"].substr(2);
    EXPECT_EQ(MinHex(p.GetX()), MinHex(g.substr(0, g.size() / 2))) << name;
    EXPECT_EQ(MinHex(p.GetY()), MinHex(g.substr(g.size() / 2))) << name;
    EXPECT_EQ(MinHex(p.GetN()), MinHex(o["Order"])) << name;
    char h[16];
    std::snprintf(h, sizeof h, "%x", unsigned(p.GetH()));
    EXPECT_EQ(h, MinHex(o["Cofactor"])) << name;
    // The base point is on the curve and has order N.
    EXPECT_TRUE(ValidateECKey(p, nullptr, 0, p.GetX().data(), p.GetX().size(), p.GetY().data(), p.GetY().size()))
        << name;
    ++compared;
  }
  // Unknown names and lines without a colon are skipped silently, so without this floor the test
  // would also pass if openssl listed nothing.
  EXPECT_GE(compared, 68);
}

// Makes a fresh directory for each test object and deletes it with its contents at the end of the
// scope. mkdtemp writes the chosen name over the X's, so t must be a writable array and not a
// pointer to a literal.
class TempDir {
public:
  TempDir() {
    char t[] = "/tmp/ovik-ec-XXXXXX";
    FPath = mkdtemp(t);
  }
  ~TempDir() { Shell("rm -rf '" + FPath + "'"); }
  std::string operator/(const std::string& n) const { return FPath + "/" + n; }

private:
  std::string FPath;
};

// Finds the label only at the start of a line, by searching for it behind a newline; callers put a
// newline before the text so that a label on the first line is found too. The rest of the label
// line is dropped, and hex digits are gathered until a line is empty or not indented. A missing
// label gives an empty array.
ByteArray TextField(const std::string& text, const std::string& label) {
  size_t p = text.find("\n" + label);
  if (p == std::string::npos) return {};
  std::istringstream in(text.substr(p + 1 + label.size()));
  std::string l, hex;
  std::getline(in, l);
  while (std::getline(in, l) && !l.empty() && l[0] == ' ')
    for (char c : l)
      if (HexDigitValue(c) >= 0) hex += c;
  return HexToBinary(hex);
}

void WriteFile(const std::string& path, ByteSpan data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
}

ByteArray ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteArray((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Our signatures verify with openssl and openssl's with us; one flipped bit
// fails both ways.
TEST(ECOpenSSL, SignaturesInteroperate) {
  for (const char* name : {"prime256v1", "secp384r1", "secp521r1", "secp256k1", "brainpoolP256r1", "sect283k1"}) {
    SCOPED_TRACE(name);
    TempDir d;
    const std::string key = d / "k.pem", hashf = d / "h.bin", ours = d / "o.der", theirs = d / "t.der";
    Shell(std::string("openssl ecparam -name ") + name + " -genkey -noout -out " + key + " 2>/dev/null");
    std::string text = "\n" + Shell("openssl ec -in " + key + " -text -noout 2>/dev/null");
    ByteArray D = TextField(text, "priv:"), Q = TextField(text, "pub:");
    ASSERT_FALSE(D.empty());
    TElECDomainParameters p;
    p.SetCurve(GetCurveByName(name));
    const size_t L = p.GetFieldBytes();
    // Q is one format byte, then x and y at full field width: for secp521r1 L is 66, which makes
    // 133 bytes.
    ASSERT_EQ(Q.size(), 2 * L + 1);
    ByteArray qx(Q.begin() + 1, Q.begin() + 1 + long(L)), qy(Q.begin() + 1 + long(L), Q.end());
    // 64 bytes are longer than a 256-bit order, so both sides must cut the hash the same way; 32
    // bytes are shorter than the 384-bit and 521-bit orders.
    for (size_t hashLen : {32u, 64u}) {
      ByteArray hash(hashLen);
      for (size_t i = 0; i < hashLen; ++i) hash[i] = uint8_t(i * 29 + hashLen);
      WriteFile(hashf, hash);
      ByteArray r(80), s(80);
      // rs and ss go in as buffer sizes and come back as the lengths written. The resizes must
      // come before the encoding, or unused tail bytes would become part of r and s.
      size_t rs = r.size(), ss = s.size();
      ASSERT_TRUE(SignECDSA(hash, D, p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(),
                            p.GetField(), 0, r.data(), rs, s.data(), ss));
      r.resize(rs);
      s.resize(ss);
      ByteArray der = test::EncodeSignatureDer(r, s);
      WriteFile(ours, der);
      const std::string verify = "openssl pkeyutl -verify -inkey " + key + " -in " + hashf + " -sigfile " + ours;
      EXPECT_NE(Shell(verify + " 2>&1").find("Verified Successfully"), std::string::npos);
      // s is the last integer in the encoding, so the third byte from the end belongs to its
      // value: the DER stays well formed and only the number changes.
      der[der.size() - 3] ^= 0x08;
      WriteFile(ours, der);
      EXPECT_EQ(Shell(verify + " 2>&1").find("Verified Successfully"), std::string::npos);

      Shell("openssl pkeyutl -sign -inkey " + key + " -in " + hashf + " -out " + theirs + " 2>/dev/null");
      ByteArray tr, ts;
      ASSERT_TRUE(DecodeSignaturePairDer(ReadFile(theirs), tr, ts));
      auto verifyOurs = [&](ByteSpan R, ByteSpan S) {
        return VerifyECDSA(hash, qx, qy, R, S, p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(),
                           p.GetFieldType(), p.GetField(), 0);
      };
      EXPECT_TRUE(verifyOurs(tr, ts));
      ts.back() ^= 0x01;
      EXPECT_FALSE(verifyOurs(tr, ts));
      // Restores s first, so that the altered hash is the only reason left for the last check to
      // fail. The change goes into the first byte because a shortened hash keeps its leading bits.
      ts.back() ^= 0x01;
      hash[0] ^= 0x80;
      EXPECT_FALSE(verifyOurs(tr, ts));
    }
  }
}

// The probe commands, end to end, where the probe has been built.
TEST(ECOpenSSL, ProbeCommands) {
  if (access(OVIK_PROBE_PATH, X_OK) != 0) GTEST_SKIP() << "ovik-probe not built";
  const std::string probe = OVIK_PROBE_PATH;
  std::string params = Shell(probe + " ec params sect163k1");
  // The final c9 is 1100 1001 in binary, that is x^7 + x^6 + x^3 + 1, and the leading 8 is x^163.
  EXPECT_EQ(params.substr(0, params.find('\n')), "800000000000000000000000000000000000000c9");
  // rfind starts ahead of the final newline and so finds the one before the last line, which must
  // be 2, the cofactor of this curve.
  EXPECT_EQ(params.substr(params.rfind('\n', params.size() - 2) + 1), "2\n");
  TempDir d;
  const std::string key = d / "k.pem";
  Shell("openssl ecparam -name prime256v1 -genkey -noout -out " + key + " 2>/dev/null");
  std::string text = "\n" + Shell("openssl ec -in " + key + " -text -noout 2>/dev/null");
  const std::string D = BinaryToHexLower(TextField(text, "priv:")), Q = BinaryToHexLower(TextField(text, "pub:"));
  const std::string hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string sig = Shell(probe + " ec sign prime256v1 " + D + " " + hash);
  ASSERT_GT(sig.size(), 10u);
  sig.pop_back();
  EXPECT_EQ(Shell(probe + " ec verify prime256v1 " + Q + " " + hash + " " + sig), "valid\n");
  std::string bad = sig;
  bad[bad.size() - 1] = bad.back() == '0' ? '1' : '0';
  EXPECT_EQ(Shell(probe + " ec verify prime256v1 " + Q + " " + hash + " " + bad), "invalid\n");
  // The same r and s in BER that is not DER: a long-form SEQUENCE length.
  ASSERT_EQ(sig.substr(0, 2), "30");
  // 30 LL becomes 30 81 LL. The body of a P-256 signature is at most 70 bytes, so its length fits
  // the one-byte form, and DER demands the shortest form.
  const std::string ber = "3081" + sig.substr(2);
  EXPECT_EQ(Shell(probe + " ec verify prime256v1 " + Q + " " + hash + " " + ber), "invalid\n");
  EXPECT_EQ(Shell(probe + " ec verify prime256v1 " + Q + " " + hash + " " + sig + "00"), "invalid\n");
  EXPECT_EQ(Shell(probe + " x25519 a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4 "
                        "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552\n");
}

}  // namespace
}  // namespace ec_openssl_test
}  // namespace ovik
