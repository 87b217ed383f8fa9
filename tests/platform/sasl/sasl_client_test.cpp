// The SASL client mechanisms against the exchanges their standards publish
// (RFC 2195, 2831, 5802, 7677), and the server proofs they insist on.
#include "platform/sasl/sasl_client.h"

#include <gtest/gtest.h>

namespace {

using namespace ovik;

std::string Str(const ByteArray& B) { return std::string(B.begin(), B.end()); }

std::unique_ptr<TElSASLClient> Make(const char* Name, const char* User, const char* Password,
                                    const char* Nonce = "") {
  auto m = CreateSASLClient(Name);
  EXPECT_TRUE(m) << Name;
  m->SetValue("UserName", User);
  m->SetValue("Password", Password);
  m->SetValue("Nonce", Nonce);
  return m;
}

TEST(SASLClientTest, PublishedExchanges) {
  auto plain = Make("plain", "tim", "tanstaaf");
  EXPECT_EQ(Str(plain->Step({})), std::string("\0tim\0tanstaaf", 13));
  EXPECT_TRUE(plain->GetComplete());
  EXPECT_TRUE(plain->SendsSecretInClear());

  auto login = Make("LOGIN", "tim", "tanstaaf");
  EXPECT_TRUE(login->Step({}).empty());
  EXPECT_EQ(Str(login->Step(BytesOf("Username:"))), "tim");
  EXPECT_EQ(Str(login->Step(BytesOf("Password:"))), "tanstaaf");
  EXPECT_TRUE(login->GetComplete());
  auto oauth = Make("XOAUTH2", "someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg");
  EXPECT_EQ(Str(oauth->Step({})),
            "user=someuser@example.com\x01" "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01");
  EXPECT_TRUE(oauth->SendsSecretInClear());

  auto cram = Make("CRAM-MD5", "tim", "tanstaaftanstaaf");
  EXPECT_TRUE(cram->Step({}).empty());
  EXPECT_EQ(Str(cram->Step(BytesOf("<1896.697170952@postoffice.reston.mci.net>"))),
            "tim b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_TRUE(cram->GetComplete());
  EXPECT_FALSE(cram->SendsSecretInClear());

  auto digest = Make("DIGEST-MD5", "chris", "secret", "OA6MHXh6VqTrRk");
  digest->SetValue("Service", "imap");
  digest->SetValue("Host", "elwood.innosoft.com");
  EXPECT_TRUE(digest->Step({}).empty());
  EXPECT_EQ(Str(digest->Step(BytesOf("realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\","
                                     "algorithm=md5-sess,charset=utf-8"))),
            "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,"
            "cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
            "response=d388dad90d4bbd760a152321f2143af7,qop=auth");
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
    EXPECT_FALSE(m->GetComplete());
    EXPECT_TRUE(m->Step(BytesOf(r.serverFinal)).empty());
    EXPECT_TRUE(m->GetComplete());
    EXPECT_THROW(m->Step({}), EElSASLError);
  }
  EXPECT_EQ(CreateSASLClient("GSSAPI"), nullptr);
}

// A server that cannot prove it knows the password, or that answers out of
// shape, ends the exchange with an error.
TEST(SASLClientTest, BadServersFail) {
  auto scram = Make("SCRAM-SHA-256", "user", "pencil", "rOprNGfwEbeRWgbNEkqO");
  scram->Step({});
  scram->Step(BytesOf("r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096"));
  EXPECT_THROW(scram->Step(BytesOf("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")), EElSASLError);
  EXPECT_FALSE(scram->GetComplete());
  for (const char* first : {"r=other,s=QSXCR+Q6sek8bf92,i=4096", "r=abc,s=QSXCR+Q6sek8bf92,i=4096",
                            "r=abcd,s=!!,i=4096", "r=abcd,s=QSXCR+Q6sek8bf92,i=0",
                            "r=abcd,s=QSXCR+Q6sek8bf92,i=99999999", "s=QSXCR+Q6sek8bf92"}) {
    auto m = Make("SCRAM-SHA-1", "user", "pencil", "abc");
    m->Step({});
    EXPECT_THROW(m->Step(BytesOf(first)), EElSASLError) << first;
  }
  auto digest = Make("DIGEST-MD5", "chris", "secret", "OA6MHXh6VqTrRk");
  digest->Step({});
  digest->Step(BytesOf("nonce=\"n\",qop=\"auth\",algorithm=md5-sess"));
  EXPECT_THROW(digest->Step(BytesOf("rspauth=00000000000000000000000000000000")), EElSASLError);
  for (const char* challenge : {"nonce=\"n\",qop=\"auth-conf\",algorithm=md5-sess", "nonce=\"n\",qop=\"auth\"",
                                "qop=\"auth\",algorithm=md5-sess", "nonce=\"unterminated"}) {
    auto m = Make("DIGEST-MD5", "chris", "secret");
    m->Step({});
    EXPECT_THROW(m->Step(BytesOf(challenge)), EElSASLError) << challenge;
  }
}

}  // namespace
