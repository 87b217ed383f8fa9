// The SASL client mechanisms against the exchanges their standards publish
// (RFC 2195, 2831, 5802, 7677), and the server proofs they insist on.
#include "net/auth/sasl_client.h"

#include <gtest/gtest.h>

namespace {

using namespace ovik;

std::string Str(const ByteArray& B) { return std::string(B.begin(), B.end()); }

// Sets the values the mechanisms here share. Handing in the client nonce makes the answers
// comparable with published text, which a random nonce would not allow.
std::unique_ptr<TElSASLClient> Make(const char* Name, const char* User, const char* Password,
                                    const char* Nonce = "") {
  auto m = CreateSASLClient(Name);
  EXPECT_TRUE(m) << Name;
  m->SetValue("UserName", User);
  m->SetValue("Password", Password);
  m->SetValue("Nonce", Nonce);
  return m;
}

// Feeds each mechanism the server's side of a known exchange and compares its answers byte for
// byte.
TEST(SASLClientTest, PublishedExchanges) {
  // The name is given in lower case and must still be found.
  auto plain = Make("plain", "tim", "tanstaaf");
  // The explicit length 13 keeps the two zero bytes; without it the string would end at the first
  // and be empty.
  EXPECT_EQ(Str(plain->Step({})), std::string("\0tim\0tanstaaf", 13));
  EXPECT_TRUE(plain->GetComplete());
  EXPECT_TRUE(plain->SendsSecretInClear());

  auto login = Make("LOGIN", "tim", "tanstaaf");
  // In LOGIN the server speaks first, so the opening step has nothing to send.
  EXPECT_TRUE(login->Step({}).empty());
  EXPECT_EQ(Str(login->Step(BytesOf("Username:"))), "tim");
  EXPECT_EQ(Str(login->Step(BytesOf("Password:"))), "tanstaaf");
  EXPECT_TRUE(login->GetComplete());
  auto oauth = Make("XOAUTH2", "someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg");
  // The password value carries the bearer token. The literal is split after \x01 because the hex
  // escape would otherwise swallow the "a" of "auth".
  EXPECT_EQ(Str(oauth->Step({})),
            "user=someuser@example.com\x01" "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01");
  EXPECT_TRUE(oauth->SendsSecretInClear());

  auto cram = Make("CRAM-MD5", "tim", "tanstaaftanstaaf");
  EXPECT_TRUE(cram->Step({}).empty());
  // The answer is the user name, a space and the keyed MD5 of the challenge in hex.
  EXPECT_EQ(Str(cram->Step(BytesOf("<1896.697170952@postoffice.reston.mci.net>"))),
            "tim b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_TRUE(cram->GetComplete());
  EXPECT_FALSE(cram->SendsSecretInClear());

  auto digest = Make("DIGEST-MD5", "chris", "secret", "OA6MHXh6VqTrRk");
  digest->SetValue("Service", "imap");
  digest->SetValue("Host", "elwood.innosoft.com");
  EXPECT_TRUE(digest->Step({}).empty());
  // The URI is built from Service and Host, and the nonce given to Make comes back as cnonce.
  EXPECT_EQ(Str(digest->Step(BytesOf("realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\","
                                     "algorithm=md5-sess,charset=utf-8"))),
            "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,"
            "cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
            "response=d388dad90d4bbd760a152321f2143af7,qop=auth");
  // The server's own proof has to match before the exchange counts as complete.
  EXPECT_TRUE(digest->Step(BytesOf("rspauth=ea40f60335c427b5527b84dbabcdfffd")).empty());
  EXPECT_TRUE(digest->GetComplete());

  const struct {
    const char* name;
    const char* nonce;
    const char* serverFirst;
    const char* clientFinal;
    const char* serverFinal;
  } scram[] = {
      {"SCRAM-SHA-1", "fyko+d2lbbFgONRv9qkxdawL", "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
       "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
       "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
      {"SCRAM-SHA-256", "rOprNGfwEbeRWgbNEkqO",
       "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
       "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
       "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
  };
  for (const auto& r : scram) {
    auto m = Make(r.name, "user", "pencil", r.nonce);
    EXPECT_EQ(Str(m->Step({})), std::string("n,,n=user,r=") + r.nonce) << r.name;
    EXPECT_EQ(Str(m->Step(BytesOf(r.serverFirst))), r.clientFinal) << r.name;
    // The client has sent its proof but not yet seen the server's, so the exchange is still open.
    EXPECT_FALSE(m->GetComplete());
    EXPECT_TRUE(m->Step(BytesOf(r.serverFinal)).empty());
    EXPECT_TRUE(m->GetComplete());
    // A finished mechanism refuses further steps instead of starting again.
    EXPECT_THROW(m->Step({}), EElSASLError);
  }
  // An unsupported name gives null, not an exception.
  EXPECT_EQ(CreateSASLClient("GSSAPI"), nullptr);
}

// NTLMv2 with the values of the published example: user "User" of domain
// "Domain", password "Password", time 0, client challenge aa..aa.
TEST(SASLClientTest, NTLMv2Answer) {
  // The nonce is hex text here: 16 digits for the 8-byte client challenge. The domain is taken
  // from the part of the user name before the backslash.
  auto m = Make("NTLM", "Domain\\User", "Password", "aaaaaaaaaaaaaaaa");
  // The expected proof holds for time 0 only, as the time is part of the hashed blob.
  m->SetValue("Time", "0");
  ByteArray negotiate = m->Step({});
  ASSERT_EQ(negotiate.size(), 32u);
  // Signature with its zero byte, then message type 1 in little-endian.
  EXPECT_EQ(Str(ByteArray(negotiate.begin(), negotiate.begin() + 12)), std::string("NTLMSSP\0\x01\0\0\0", 12));
  const ByteArray info = HexToBinary("02000c0044006f006d00610069006e0001000c005300650072007600650072000000" "0000");
  // Signature, type, target name buffer (12 bytes at 0x30), flags, server challenge and reserved
  // bytes: 40 in all.
  ByteArray challenge = HexToBinary("4e544c4d53535000" "02000000" "0c000c0030000000" "33828ae2"
                                    "0123456789abcdef" "0000000000000000");
  // Bytes 40 to 47 form the target info buffer: length and size 36, then offset 0x3C, which is the
  // 48-byte header plus the 12-byte target name.
  challenge.push_back(uint8_t(info.size()));
  challenge.insert(challenge.end(), {0, uint8_t(info.size()), 0, 0x3C, 0, 0, 0});
  challenge.resize(0x30, 0);
  challenge.insert(challenge.end(), 12, 0);  // target name
  challenge.insert(challenge.end(), info.begin(), info.end());
  ByteArray auth = m->Step(challenge);
  EXPECT_TRUE(m->GetComplete());
  ASSERT_GT(auth.size(), 64u + 24 + 16);
  // Reading at fixed positions also pins the payload order: the LM response directly behind the
  // 64-byte header, the NT response 24 bytes later.
  EXPECT_EQ(BinaryToHexLower(ByteSpan(auth).subspan(64, 24)),
            "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  EXPECT_EQ(BinaryToHexLower(ByteSpan(auth).subspan(88, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
  // One message breaks off inside its header, the other is a single zero byte; both must throw.
  for (const ByteArray& bad : {ByteArray(challenge.begin(), challenge.begin() + 20), HexToBinary("00")}) {
    auto n = Make("NTLM", "User", "Password");
    n->Step({});
    EXPECT_THROW(n->Step(bad), EElSASLError);
  }
  ByteArray outside = challenge;
  // The offset becomes 240, while the message has only 96 bytes.
  outside[44] = 0xF0;  // target information past the end
  auto n = Make("NTLM", "User", "Password");
  n->Step({});
  EXPECT_THROW(n->Step(outside), EElSASLError);
}

// A server that cannot prove it knows the password, or that answers out of
// shape, ends the exchange with an error.
TEST(SASLClientTest, BadServersFail) {
  auto scram = Make("SCRAM-SHA-256", "user", "pencil", "rOprNGfwEbeRWgbNEkqO");
  scram->Step({});
  scram->Step(BytesOf("r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"));
  // Only the first character of the server signature differs from the right one, 7 for 6.
  EXPECT_THROW(scram->Step(BytesOf("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")), EElSASLError);
  EXPECT_FALSE(scram->GetComplete());
  // The client nonce is "abc". In turn the server nonce does not start with it, adds nothing to
  // it, the salt is not Base64, the iteration count is zero, then far too high, and the last
  // message has no nonce at all.
  for (const char* first : {"r=other,s=QSXCR+Q6sek8bf92,i=4096", "r=abc,s=QSXCR+Q6sek8bf92,i=4096",
                            "r=abcd,s=!!,i=4096", "r=abcd,s=QSXCR+Q6sek8bf92,i=0",
                            "r=abcd,s=QSXCR+Q6sek8bf92,i=99999999", "s=QSXCR+Q6sek8bf92"}) {
    auto m = Make("SCRAM-SHA-1", "user", "pencil", "abc");
    m->Step({});
    EXPECT_THROW(m->Step(BytesOf(first)), EElSASLError) << first;
  }
  auto digest = Make("DIGEST-MD5", "chris", "secret", "OA6MHXh6VqTrRk");
  digest->Step({});
  // A challenge without a realm is accepted; the failure comes only with the wrong rspauth.
  digest->Step(BytesOf("nonce=\"n\",qop=\"auth\",algorithm=md5-sess"));
  EXPECT_THROW(digest->Step(BytesOf("rspauth=00000000000000000000000000000000")), EElSASLError);
  // Refused for offering only auth-conf, for not naming md5-sess, for having no nonce, and for an
  // open quote.
  for (const char* challenge : {"nonce=\"n\",qop=\"auth-conf\",algorithm=md5-sess", "nonce=\"n\",qop=\"auth\"",
                                "qop=\"auth\",algorithm=md5-sess", "nonce=\"unterminated"}) {
    auto m = Make("DIGEST-MD5", "chris", "secret");
    m->Step({});
    EXPECT_THROW(m->Step(BytesOf(challenge)), EElSASLError) << challenge;
  }
}

}  // namespace
