/*
 * Checks HKDF and the TLS 1.3 chain of secrets in three ways: against records of a vector file, at
 * the limits of the expand step, and against the same derivation written in Python. Vectors picks
 * the records of one section, and the tests feed their fields to the engine's static functions.
 * The last test runs the probe program instead, so it covers that command's output as well.
 */
#include <gtest/gtest.h>

#include "crypto/hash_test_support.h"
#include "net/tls/tls_engine_base.h"
#include "../../support/run_tool.h"

namespace ovik {
namespace {

using test::ReadVecFile;

// An unknown section gives an empty list, over which a loop would pass without testing anything.
// That is why the callers assert the count first.
std::vector<test::VecRecord> Vectors(const std::string& section) {
  std::vector<test::VecRecord> out;
  for (auto& r : ReadVecFile("../net/tls/key_schedule.vec"))
    if (r.Section == section) out.push_back(r);
  return out;
}

TEST(TlsKeySchedule, HkdfRfc5869) {
  auto cases = Vectors("HKDF-SHA256");
  ASSERT_EQ(cases.size(), 3u);
  for (const auto& c : cases) {
    ByteArray prk = TElSSLClass::HKDFExtract(0x7104, c.Hex("Salt"), c.Hex("IKM"));
    EXPECT_EQ(prk, c.Hex("PRK")) << c.Line;
    EXPECT_EQ(TElSSLClass::HKDFExpand(0x7104, prk, c.Hex("Info"), std::stoi(c.Get("L"))), c.Hex("OKM")) << c.Line;
  }
}

TEST(TlsKeySchedule, Rfc8448SimpleHandshakeSecrets) {
  auto cases = Vectors("TLS13-SHA256");
  ASSERT_EQ(cases.size(), 1u);
  const auto& c = cases[0];
  const ByteArray shared = c.Hex("Shared"), hello = c.Hex("HelloHash");
  // The first argument picks the stage: 0 early, 1 handshake, 2 master. Every call starts again
  // from the PSK and the shared secret, so the stages can be asked for in any order.
  EXPECT_EQ(TElSSLClass::TLS13CalculateSecret(0, 0x7104, {}, shared), c.Hex("Early"));
  ByteArray hs = TElSSLClass::TLS13CalculateSecret(1, 0x7104, {}, shared);
  EXPECT_EQ(hs, c.Hex("Handshake"));
  // The label is given without the "tls13 " prefix, which the function puts in front itself.
  EXPECT_EQ(TElSSLClass::HKDFExpandLabel(0x7104, hs, "c hs traffic", hello, 32), c.Hex("ClientHandshakeTraffic"));
  EXPECT_EQ(TElSSLClass::HKDFExpandLabel(0x7104, hs, "s hs traffic", hello, 32), c.Hex("ServerHandshakeTraffic"));
  EXPECT_EQ(TElSSLClass::TLS13CalculateSecret(2, 0x7104, {}, shared), c.Hex("Master"));
  // A stage outside 0 to 2 yields an empty secret, not an exception.
  EXPECT_TRUE(TElSSLClass::TLS13CalculateSecret(3, 0x7104, {}, shared).empty());
  EXPECT_TRUE(TElSSLClass::TLS13CalculateSecret(-1, 0x7104, {}, shared).empty());
  // An empty PSK stands for HashLen zero bytes.
  EXPECT_EQ(TElSSLClass::TLS13CalculateSecret(0, 0x7104, ByteArray(32, 0), {}), c.Hex("Early"));
}

TEST(TlsKeySchedule, ExpandBounds) {
  const ByteArray prk(32, 7);
  // HKDF numbers its blocks with one byte, so the limit is 255 blocks: 255 * 32 = 8160 for
  // SHA-256.
  EXPECT_EQ(TElSSLClass::HKDFExpand(0x7104, prk, {}, 8160).size(), 8160u);
  // One byte over the limit, a key one byte shorter than the hash, an empty key, and a negative
  // length: all end in the same error.
  struct {
    size_t prkLen;
    int32_t length;
  } bad[] = {{32, 8161}, {31, 32}, {0, 1}, {32, -1}};
  for (const auto& b : bad) {
    try {
      TElSSLClass::HKDFExpand(0x7104, ByteArray(b.prkLen, 7), {}, b.length);
      ADD_FAILURE() << b.prkLen << " " << b.length;
    } catch (const EElSSLError& e) {
      EXPECT_EQ(e.ErrorCode(), 0x12815);
      EXPECT_STREQ(e.what(), "Invalid parameter");
    }
  }
  // SHA-384 has a 48-byte hash: a 32-byte key is too short for it.
  EXPECT_THROW(TElSSLClass::HKDFExpand(0x7105, prk, {}, 48), EElSSLError);
  EXPECT_EQ(TElSSLClass::HKDFExpand(0x7105, ByteArray(48, 1), {}, 48).size(), 48u);
}

// Application traffic secrets through the probe against the same
// derivation done by Python's hmac module.
TEST(TlsKeySchedule, ProbeSecretsAgreeWithPython) {
  // The letters are hex digits: 64 of them make 32 bytes of 0xAA, 0xBB and 0xCC.
  const std::string shared(64, 'a'), hello(64, 'b'), finished(64, 'c');
  // The PSK 0102 has to stay equal to bytes([1, 2]) in the script below, which has it built in.
  std::string ours = ovik::test::RunTool(std::string(OVIK_PROBE_PATH) + " tls secrets sha384 " + shared + " " +
                                         hello + " " + finished + " --psk 0102");
  const char* script = R"PY(
import hashlib, hmac, sys
H = hashlib.sha384
def ext(salt, ikm): return hmac.new(salt, ikm, H).digest()
def exp(prk, info, n):
    t, out, i = b'', b'', 1
    while len(out) < n:
        t = hmac.new(prk, t + info + bytes([i]), H).digest(); out += t; i += 1
    return out[:n]
def lab(s, l, c):
    l = b'tls13 ' + l
    return exp(s, (48).to_bytes(2, 'big') + bytes([len(l)]) + l + bytes([len(c)]) + c, 48)
z = bytes(48)
shared, hello, fin = (bytes.fromhex(a) for a in sys.argv[1:4])
early = ext(z, bytes([1, 2]))
hs = ext(lab(early, b'derived', H(b'').digest()), shared)
ms = ext(lab(hs, b'derived', H(b'').digest()), z)
for k, v in [('early', early), ('handshake', hs), ('c_hs_traffic', lab(hs, b'c hs traffic', hello)),
             ('s_hs_traffic', lab(hs, b's hs traffic', hello)), ('master', ms),
             ('c_ap_traffic', lab(ms, b'c ap traffic', fin)), ('s_ap_traffic', lab(ms, b's ap traffic', fin)),
             ('exp_master', lab(ms, b'exp master', fin))]:
    print(k + '=' + v.hex())
)PY";
  std::string py = ovik::test::RunTool("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(script) +
                                       "\nEOF\n)\" " + shared + " " + hello + " " + finished);
  // Without this, two tools that both failed and printed nothing would compare as equal.
  EXPECT_NE(py.find("exp_master="), std::string::npos) << py;
  // Compares the complete text, so the names and the order of the script's lines have to follow
  // the probe's output.
  EXPECT_EQ(ours, py);
}

}  // namespace
}  // namespace ovik
