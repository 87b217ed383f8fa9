/*
 * Checks the NTLM, Digest and Basic client answers against known vectors and damaged input.
 * ChallengeMessage plays the server's part by building a type 2 message, the code under test turns
 * it into a type 3 message, and Field cuts single payloads out of that result. Client challenge
 * and time are arguments, which makes the NTLM responses repeatable. The header tests call
 * AuthBuildHeader several times with one AUTH_SEQ, so the state carried from call to call is
 * checked too.
 */
#include "net/auth/http_auth.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "rtl/bytes.h"
#include "support/run_tool.h"
#include "rtl/text.h"

namespace ovik {
namespace {

std::string Hex(ByteSpan b) { return BinaryToHexLower(b); }

// The NTLMv2 example of MS-NLMP: user "User", domain "Domain", password
// "Password", server challenge 0123456789abcdef, client challenge aa x 8,
// time 0, target info NetBIOS domain "Domain" and computer "Server".
const char* const kTargetInfo = "02000c0044006f006d00610069006e00" "01000c00530065007200760065007200" "00000000";

// Writes a 48-byte header and puts the target info straight behind it. Bytes not stored here stay
// zero, the target name buffer at 12 among them. kTargetInfo is 36 bytes, so the message built
// from it has 84.
ByteArray ChallengeMessage(const std::string& targetInfoHex) {
  ByteArray ti = HexToBinary(targetInfoHex);
  ByteArray m(48, 0);
  // The literal has seven letters; copying eight characters takes its terminating zero along,
  // which is part of the signature.
  std::copy_n("NTLMSSP", 8, m.begin());
  StoreLE32(&m[8], 2);
  StoreLE32(&m[20], 0xE28A8233);
  ByteArray sc = HexToBinary("0123456789abcdef");
  std::copy(sc.begin(), sc.end(), m.begin() + 24);
  // A security buffer is a 16-bit length, a 16-bit allocated size and a 32-bit offset. Field reads
  // the same layout back from the answer, using length and offset.
  StoreLE16(&m[40], uint16_t(ti.size()));
  StoreLE16(&m[42], uint16_t(ti.size()));
  // Must equal the header size, because the target info is appended at exactly that point.
  StoreLE32(&m[44], 48);
  m.insert(m.end(), ti.begin(), ti.end());
  return m;
}

// A security buffer field of an authenticate message.
ByteArray Field(const ByteArray& msg, size_t at) {
  // The offset counts from the start of the message, not from the field.
  size_t len = LoadLE16(&msg[at]), off = LoadLE32(&msg[at + 4]);
  EXPECT_LE(off + len, msg.size());
  return ByteArray(msg.begin() + off, msg.begin() + off + len);
}

// The first value depends on the password alone; the second also mixes in user and domain.
TEST(NTLM, PublishedHashes) {
  EXPECT_EQ(Hex(NTLMHashMD4(Utf8ToUtf16LE("Password"))), "a46ecfd7d3e5be03630ec990b6f5164d");
  EXPECT_EQ(Hex(NTOWFv2("Password", "User", "Domain")), "0cf446880e611facb7821b2f543912ed");
  // The user name is upper-cased, the domain is not.
  EXPECT_EQ(NTOWFv2("Password", "user", "Domain"), NTOWFv2("Password", "User", "Domain"));
  EXPECT_NE(NTOWFv2("Password", "User", "DOMAIN"), NTOWFv2("Password", "User", "Domain"));
}

// Compares each payload of the type 3 message: LM response at 12, NT response at 20, then domain,
// user and workstation.
TEST(NTLM, AuthenticateMessageMatchesPublishedResponses) {
  ByteArray out;
  ByteArray cc(8, 0xAA);
  ASSERT_TRUE(NTLMAuthenticateMessage(ChallengeMessage(kTargetInfo), "User", "Domain", "Password", "COMPUTER", cc, 0,
                                      out));
  // The security buffers and the flags end at byte 64, so the fixed header has to be there before
  // its fields are read.
  ASSERT_GE(out.size(), 64u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 7), "NTLMSSP");
  EXPECT_EQ(LoadLE32(&out[8]), 3u);
  // 24 bytes: a 16-byte proof followed by the 8-byte client challenge, which shows as the run of
  // aa.
  EXPECT_EQ(Hex(Field(out, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  ByteArray nt = Field(out, 20);
  // Proof, blob header, target info and four closing zeros: 84 bytes in all.
  ASSERT_EQ(nt.size(), 16u + 28u + 36u + 4u);
  EXPECT_EQ(Hex(ByteSpan(nt.data(), 16)), "68cd0ab851e51c96aabc927bebef6a1c");
  // Behind the proof come version and reserved bytes, the time (zero here), the client challenge,
  // four zeros, and then the server's target info unchanged.
  EXPECT_EQ(Hex(ByteSpan(nt.data() + 16, nt.size() - 16)),
            std::string("0101000000000000") + "0000000000000000" + "aaaaaaaaaaaaaaaa" + "00000000" + kTargetInfo +
                "00000000");
  EXPECT_EQ(Field(out, 28), Utf8ToUtf16LE("Domain"));
  EXPECT_EQ(Field(out, 36), Utf8ToUtf16LE("User"));
  EXPECT_EQ(Field(out, 44), Utf8ToUtf16LE("COMPUTER"));
}

TEST(NTLM, MalformedChallengesAreRefused) {
  ByteArray good = ChallengeMessage(kTargetInfo), out;
  ByteArray cc(8, 0xAA);
  struct Case {
    const char* what;
    ByteArray msg;
  };
  // Each copy is damaged in one place, so a refusal can be traced to the check on that field.
  ByteArray badSig = good, badType = good, badOffset = good, badLength = good;
  badSig[0] = 'X';
  StoreLE32(&badType[8], 3);
  // Adding the length 36 to this offset wraps round to 20 in 32 bits; a bounds check done in that
  // width would let it pass.
  StoreLE32(&badOffset[44], 0xFFFFFFF0);
  // 65535 bytes from offset 48 run far past the 84-byte message.
  StoreLE16(&badLength[40], 0xFFFF);
  // 31 bytes cut off the last byte of the server challenge, which occupies 24 to 31.
  for (const Case& c : {Case{"short", ByteArray(good.begin(), good.begin() + 31)}, Case{"signature", badSig},
                        Case{"type", badType}, Case{"offset", badOffset}, Case{"length", badLength}})
    EXPECT_FALSE(NTLMAuthenticateMessage(c.msg, "User", "Domain", "Password", "W", cc, 0, out)) << c.what;
}

// A short challenge (squid's ntlm_fake_auth): no target-info flag, the
// target name's payload where the target-info fields would stand.
TEST(NTLM, ChallengeWithoutTargetInfoIsAnswered) {
  ByteArray ch, out;
  ASSERT_TRUE(Base64DecodeStrict("TlRMTVNTUAACAAAACQAJAK6qqqoHggigWQ8qdhHZ94IAAAAAAAA6AFdPUktHUk9VUA==", ch));
  ASSERT_TRUE(NTLMAuthenticateMessage(ch, "User", "Domain", "Password", "W", ByteArray(8, 0xAA), 0, out));
  // 48 bytes, against 84 when the 36 bytes of target info are present.
  EXPECT_EQ(Field(out, 20).size(), 16u + 28u + 4u);  // proof, blob without target info
}

// The NTLMv2 response beside python3-ntlm-auth's for names outside ASCII.
TEST(NTLM, ResponseMatchesPythonNtlmAuth) {
  if (access("/usr/lib/python3/dist-packages/ntlm_auth/compute_response.py", R_OK) != 0)
    GTEST_SKIP() << "python3-ntlm-auth not installed";
  // MD4 sits in OpenSSL's legacy provider, which Python reaches through it.
  char conf[] = "/tmp/ntlmlegacyXXXXXX";
  // mkstemp creates the file and fills in the name. The descriptor is closed at once because the
  // stream below opens the file again by that name.
  const int fd = mkstemp(conf);
  ASSERT_GE(fd, 0);
  close(fd);
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before
  // Python starts.
  std::ofstream(conf) << "openssl_conf = init\n[init]\nproviders = p\n[p]\ndefault = a\nlegacy = a\n[a]\nactivate = 1\n";
  // The script uses single quotes only, since the shell receives it between double quotes. Its
  // call takes user, password, domain, while NTLMAuthenticateMessage takes user, domain, password.
  const std::string script =
      "import sys, ntlm_auth.compute_response as c\n"
      "from ntlm_auth.messages import TargetInfo\n"
      "ti = TargetInfo(); ti.unpack(bytes.fromhex(sys.argv[1]))\n"
      "r, k = c.ComputeResponse._get_NTLMv2_response('\u0160imon', 'p\u00e4ss', 'Dom\u00e9na', "
      "bytes.fromhex('f0e1d2c3b4a59687'), bytes.fromhex('0011223344556677'), "
      "bytes.fromhex('00e0d3c2b1a0d901'), ti)\n"
      "print(r.hex())\n";
  const std::string ti = kTargetInfo;
  std::string theirs = test::RunTool("OPENSSL_CONF=" + std::string(conf) + " /usr/bin/python3 -c \"" + script +
                                     "\" " + ti);
  unlink(conf);
  // Python's print ends with a line break, which would spoil the comparison.
  theirs = Trim(theirs);
  ByteArray ch = ChallengeMessage(kTargetInfo), out;
  // Replaces the server challenge with the one in the script. The time passed below,
  // 0x01D9A0B1C2D3E000, is the script's 00e0d3c2b1a0d901 read as little-endian.
  std::copy_n(HexToBinary("f0e1d2c3b4a59687").begin(), 8, ch.begin() + 24);
  ASSERT_TRUE(NTLMAuthenticateMessage(ch, "\xC5\xA0imon", "Dom\xC3\xA9na", "p\xC3\xA4ss", "W",
                                      HexToBinary("0011223344556677"), 0x01D9A0B1C2D3E000ull, out));
  EXPECT_EQ(Hex(Field(out, 20)), theirs);
}

// An empty challenge yields the negotiate message and asks for another round; a real one yields
// the authenticate message and clears the flag.
TEST(NTLM, HeaderStepsNegotiateThenAuthenticate) {
  AUTH_SEQ seq;
  bool more = false;
  std::string line;
  ASSERT_TRUE(AuthBuildHeader(line, "NTLM", "", "Domain\\User", "Password", "proxy", more, true, seq));
  EXPECT_TRUE(more);
  ASSERT_EQ(line.rfind("Proxy-Authorization: NTLM ", 0), 0u);
  ByteArray neg;
  // 26 is the length of "Proxy-Authorization: NTLM ", so the rest is the bare token.
  ASSERT_TRUE(Base64DecodeStrict(line.substr(26), neg));
  EXPECT_EQ(neg, NTLMNegotiateMessage());
  ASSERT_TRUE(AuthBuildHeader(line, "NTLM", Base64Encode(ChallengeMessage(kTargetInfo)), "Domain\\User", "Password",
                              "proxy", more, true, seq));
  EXPECT_FALSE(more);
  ByteArray auth;
  ASSERT_TRUE(Base64DecodeStrict(line.substr(26), auth));
  EXPECT_EQ(LoadLE32(&auth[8]), 3u);
  // "Domain\User" has been split at the backslash into the two fields.
  EXPECT_EQ(Field(auth, 36), Utf8ToUtf16LE("User"));
  EXPECT_EQ(Field(auth, 28), Utf8ToUtf16LE("Domain"));
  more = true;
  EXPECT_FALSE(AuthBuildHeader(line, "NTLM", "not base64!", "u", "p", "proxy", more, true, seq));
}

TEST(Digest, PublishedExamples) {
  struct Case {
    const char* what;
    const char* challenge;
    const char* password;
    const char* cnonce;
    const char* response;
  };
  const Case cases[] = {
      {"RFC 2617", R"(realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")",
       "Circle Of Life", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
      {"RFC 7616 MD5", R"(realm="http-auth@example.org", qop="auth, auth-int", algorithm=MD5, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
       "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec"},
      {"RFC 7616 SHA-256", R"(realm="http-auth@example.org", qop="auth, auth-int", algorithm=SHA-256, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
       "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  // The password belongs to the case because the RFC 2617 example writes "Of" with a capital,
  // unlike the RFC 7616 ones.
  for (const Case& c : cases) {
    std::string token;
    ASSERT_TRUE(DigestAuthToken(c.challenge, "Mufasa", c.password, "GET", "/dir/index.html", 1, c.cnonce, token))
        << c.what;
    EXPECT_NE(token.find(std::string("response=\"") + c.response + "\""), std::string::npos) << c.what << token;
    // The servers offer auth-int as well, and plain auth has to be chosen. The count 1 is written
    // with eight digits.
    EXPECT_NE(token.find("qop=auth, nc=00000001, cnonce=\"" + std::string(c.cnonce) + "\""), std::string::npos)
        << c.what;
    EXPECT_NE(token.find("opaque=\""), std::string::npos) << c.what;
  }
}

TEST(Digest, UnanswerableChallengesAreRefused) {
  std::string token;
  // In turn: no nonce, an unsupported algorithm, and an offer without plain auth.
  for (const char* ch : {R"(realm="r")", R"(realm="r", nonce="n", algorithm=SHA-512-256)",
                         R"(realm="r", nonce="n", qop="auth-int")"})
    EXPECT_FALSE(DigestAuthToken(ch, "u", "p", "GET", "/", 1, "c", token)) << ch;
  // An empty method alone causes this refusal, as the challenge has all it needs.
  EXPECT_FALSE(DigestAuthToken(R"(realm="r", nonce="n")", "u", "p", "", "/", 1, "c", token));
}

TEST(Digest, NonceCountGrowsPerNonceAndTunnelUsesConnect) {
  AUTH_SEQ seq;
  seq.RequestURI = "example.org:443";
  seq.RequestMethod = 8;
  bool more = false;
  std::string line;
  const std::string ch = R"(realm="r", nonce="n1", qop="auth")";
  ASSERT_TRUE(AuthBuildHeader(line, "Digest", ch, "u", "p", "proxy", more, true, seq));
  EXPECT_EQ(line.rfind("Proxy-Authorization: Digest username=\"u\"", 0), 0u);
  EXPECT_NE(line.find("uri=\"example.org:443\""), std::string::npos);
  EXPECT_NE(line.find("nc=00000001"), std::string::npos);
  more = true;
  // The same nonce a second time: the count kept in seq moves on to 2.
  ASSERT_TRUE(AuthBuildHeader(line, "Digest", ch, "u", "p", "proxy", more, true, seq));
  EXPECT_NE(line.find("nc=00000002"), std::string::npos);
  more = true;
  // A new nonce starts again at 1 although seq is the same object.
  ASSERT_TRUE(AuthBuildHeader(line, "Digest", R"(realm="r", nonce="n2", qop="auth")", "u", "p", "proxy", more, true,
                              seq));
  EXPECT_NE(line.find("nc=00000001"), std::string::npos);
}

// User and password are joined with a colon before encoding.
TEST(Basic, Token) { EXPECT_EQ(BasicAuthToken("Aladdin", "open sesame"), "QWgmTVQrizupeAZnTFYvy4DjXS=="); }

}  // namespace
}  // namespace ovik
