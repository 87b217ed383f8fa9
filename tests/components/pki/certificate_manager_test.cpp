// The certificate manager component: imports with the request fallback,
// samples, re-signing and exports, checked with openssl.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "components/pki/certificate_manager.h"
#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "pki/x509/cert_context.h"
#include "pki/x509/cert_request_signing.h"
#include "rtl/streams.h"
#include "error_code.h"
#include "support/run_tool.h"

namespace ovik {
namespace {

using test::ErrorCodeOf;
using test::RunTool;


class CertManager : public testing::Test {
protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/ovik-cmgr-XXXXXX";
    Dir = mkdtemp(tmpl);
    Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Mgr CA'");
    Run("openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj '/CN=Mgr Leaf'");
    Run("openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 5 -days 30 -out leaf.pem");
    Run("openssl x509 -in leaf.pem -outform DER -out leaf.der");
    Run("openssl pkcs12 -export -in ca.pem -inkey ca.key -passout pass:pw -out ca.p12");
    Run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -passout pass:pw -out leaf.p12");
    Run("head -c 300 /dev/urandom > random.bin");
    Run("openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj '/CN=Mgr Other'");
    Run("openssl req -in leaf.csr -outform DER -out leaf.csr.der");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(Dir); }
  static void Run(const std::string& cmd) { RunTool("cd " + Dir + " && " + cmd + " 2>/dev/null"); }
  static std::string F(const std::string& name) { return Dir + "/" + name; }
  void Save(const ByteArray& data, const std::string& name) { WriteFileBytes(F(name), data); }

  static inline std::string Dir;
  TsbxCertificateManager M;
};

TEST_F(CertManager, ImportsFallBackToRequests) {
  EXPECT_EQ(M.GetCertificate(), nullptr);
  for (const char* name : {"leaf.der", "leaf.pem"}) {
    TElFileStream s(F(name), fmOpenRead);
    M.ImportFromStream(s, "");
    ASSERT_NE(M.GetCertificate(), nullptr) << name;
    EXPECT_EQ(M.GetCertificate()->GetSubject(), "Mgr Leaf");
  }
  TElFileStream csr(F("leaf.csr"), fmOpenRead);
  M.ImportFromStream(csr, "");
  EXPECT_EQ(M.GetCertificate(), nullptr);
  ASSERT_NE(M.GetCertificateRequest(), nullptr);
  EXPECT_NE(M.GetCertificateRequest()->GetSubjectRDN().find("Mgr Leaf"), std::string::npos);
  M.ImportFromFile(F("leaf.csr"), "");
  EXPECT_NE(M.GetCertificateRequest(), nullptr);

  TElFileStream rnd(F("random.bin"), fmOpenRead);
  EXPECT_EQ(ErrorCodeOf([&] { M.ImportFromStream(rnd, ""); }), 0x1B00015);
  EXPECT_EQ(ErrorCodeOf([&] { M.ImportFromFile(F("random.bin"), ""); }), 0x1B00016);
  EXPECT_EQ(M.GetCertificate(), nullptr);
  EXPECT_EQ(M.GetCertificateRequest(), nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { M.ImportFromFile(F("missing"), ""); }), 0x100007);
  EXPECT_EQ(ErrorCodeOf([&] { M.ImportKeyFromFile(F("leaf.key"), ""); }), 0x100002);
}

TEST_F(CertManager, EncryptedPfxAsksThroughTheEvent) {
  // Unassigned: the password stays empty and the loader's error arrives.
  int32_t code = ErrorCodeOf([&] { M.ImportFromFile(F("leaf.p12"), ""); });
  EXPECT_TRUE(code == 7955 || code == 7426) << code;
  int asked = 0;
  M.OnPasswordNeeded = [&](TObject*, std::string& Password, bool&) {
    ++asked;
    Password = "pw";
  };
  M.ImportFromFile(F("leaf.p12"), "");
  EXPECT_EQ(asked, 1);
  ASSERT_NE(M.GetCertificate(), nullptr);
  EXPECT_TRUE(M.GetCertificate()->GetPrivateKeyExists());
  M.OnPasswordNeeded = [&](TObject*, std::string&, bool& Cancel) { Cancel = true; };
  TElFileStream s(F("leaf.p12"), fmOpenRead);
  EXPECT_EQ(ErrorCodeOf([&] { M.ImportFromStream(s, ""); }), 0x100006);
}

TEST_F(CertManager, SamplesAsOpensslSeesThem) {
  struct Row {
    const char* Purpose;
    const char* Subject;
    std::vector<const char*> Want;
  };
  const std::vector<Row> rows = {
      {"tls", "127.0.0.1", {"Public-Key: (2048 bit)", "IP Address:127.0.0.1", "TLS Web Server Authentication",
                            "CN = 127.0.0.1", "O = \"Zar Edevide, Vuz.\""}},
      {"tls", "host.ovik.dev", {"DNS:host.ovik.dev"}},
      {"tls-client", "me", {"TLS Web Client Authentication"}},
      // Not the TLS purpose: the generic sample, with a key of full size.
      {"TLS", "x", {"Public-Key: (2048 bit)", "Non Repudiation", "CA:FALSE"}},
  };
  for (const Row& r : rows) {
    TsbxCertificateManager m;
    m.GetSampleCert(r.Purpose, r.Subject);
    ASSERT_NE(m.GetCertificate(), nullptr);
    EXPECT_TRUE(m.GetCertificate()->GetPrivateKeyExists());
    Save(m.ExportCert("", 2, false), "sample.pem");
    std::string text = RunTool("openssl x509 -noout -text -in " + F("sample.pem") + " 2>&1");
    for (const char* w : r.Want) EXPECT_NE(text.find(w), std::string::npos) << r.Purpose << " " << w << "\n" << text;
    std::string verify = RunTool("openssl verify -CAfile " + F("sample.pem") + " " + F("sample.pem") + " 2>&1");
    if (std::string(r.Purpose) == "tls") { EXPECT_NE(verify.find(": OK"), std::string::npos) << verify; }
  }
}

TEST_F(CertManager, UpdateResigns) {
  M.ImportFromFile(F("leaf.der"), "");
  // Not self-signed and no CA: nothing to sign with.
  EXPECT_EQ(ErrorCodeOf([&] { M.Update(); }), 0x100002);
  M.OnPasswordNeeded = [&](TObject*, std::string& Password, bool&) { Password = "pw"; };
  TsbxCertificateManager ca;
  ca.OnPasswordNeeded = M.OnPasswordNeeded;
  ca.ImportFromFile(F("ca.p12"), "");
  M.SetCACertificate(ca.GetCertificate());
  M.ImportFromFile(F("leaf.p12"), "");
  M.Update();
  EXPECT_EQ(M.Validate(), 0);
  Save(M.ExportCert("", 2, false), "updated.pem");
  EXPECT_NE(RunTool("openssl verify -CAfile " + F("ca.pem") + " " + F("updated.pem") + " 2>&1").find(": OK"),
            std::string::npos);
  M.SetCACertificate(nullptr);
  EXPECT_NE(M.Validate(), 0);
  // A self-signed certificate without its key cannot be signed again.
  TsbxCertificateManager bare;
  bare.ImportFromFile(F("ca.pem"), "");
  std::string msg;
  EXPECT_EQ(ErrorCodeOf([&] { bare.Update(); }, &msg), 0x100005);
  EXPECT_NE(msg.find("Private key not found"), std::string::npos);
}

// The outside signer of the tests: openssl with a key file, handed the
// digest the manager asks for.
// The message of the failure a call raises; empty when it succeeds.
std::string FailureOf(const std::function<void()>& f) {
  std::string msg;
  ErrorCodeOf(f, &msg);
  return msg;
}

std::string OpensslSign(const std::string& Dir, const std::string& Key, const std::string& HexDigest) {
  WriteFileBytes(Dir + "/digest.bin", CDavUtils::StringToBinary(HexDigest));
  RunTool("cd " + Dir + " && openssl pkeyutl -sign -inkey " + Key +
          " -pkeyopt digest:sha256 -in digest.bin -out sig.bin 2>/dev/null");
  return BinaryToHex(ReadFileBytes(Dir + "/sig.bin"));
}

// Re-signing with the CA key held outside: the answer is used only when it
// verifies under the CA's public key; a refused answer keeps the old bytes.
TEST_F(CertManager, UpdateSignedOutside) {
  TsbxCertificateManager ca;
  ca.ImportFromFile(F("ca.pem"), "");  // public part only
  M.SetCACertificate(ca.GetCertificate());
  M.ImportFromFile(F("leaf.der"), "");
  const ByteArray before = M.ExportCert("", 1, false);
  // Without an external mode the missing CA key stops the update.
  EXPECT_EQ(ErrorCodeOf([&] { M.Update(); }), 0x100005);
  M.GetExternalCrypto()->SetMode(2);
  std::string key, hash, pars, data;
  M.OnExternalSign = [&](TObject*, const std::string& Op, const std::string& Hash, const std::string& Pars,
                         const std::string& Data, std::string& Signed) {
    EXPECT_EQ(Op, "");
    hash = Hash, pars = Pars, data = Data;
    if (key == "empty") return;
    Signed = OpensslSign(Dir, key, Data);
  };
  const std::pair<const char*, const char*> refused[] = {
      {"empty", "Remote signing produced no signature"},
      {"leaf.key", "Remote signature does not match the signing key"}};
  for (const auto& [wrong, why] : refused) {
    key = wrong;
    EXPECT_EQ(FailureOf([&] { M.Update(); }), why);
    EXPECT_EQ(M.ExportCert("", 1, false), before) << wrong;
  }
  key = "ca.key";
  M.Update();
  EXPECT_EQ(hash, "SHA256");
  EXPECT_EQ(pars, "InputIsHash=1;Scheme=PKCS1");
  EXPECT_EQ(data.size(), 64u);
  Save(M.ExportCert("", 2, false), "outside.pem");
  EXPECT_NE(RunTool("openssl verify -CAfile " + F("ca.pem") + " " + F("outside.pem") + " 2>&1").find(": OK"),
            std::string::npos);
  EXPECT_NE(M.ExportCert("", 1, false), before);

  // A self-signed certificate whose key is outside, signed in-process; the
  // signer hashes the data itself.
  TsbxCertificateManager holder;
  holder.OnPasswordNeeded = [](TObject*, std::string& Password, bool&) { Password = "pw"; };
  holder.ImportFromFile(F("ca.p12"), "");
  TElPublicKeyMaterial* caKey = holder.GetWorkingObject()->GetCertificate()->GetNativeCertificate()->GetKeyMaterial();
  ASSERT_NE(caKey, nullptr);
  TsbxCertificateManager self;
  self.ImportFromFile(F("ca.pem"), "");
  self.GetExternalCrypto()->SetMode(2);
  self.GetExternalCrypto()->SetExternalHashCalculation(true);
  self.OnExternalSign = [&](TObject*, const std::string&, const std::string&, const std::string& Pars,
                            const std::string& Data, std::string& Signed) {
    EXPECT_EQ(Pars, "InputIsHash=0;Scheme=PKCS1");
    auto sig = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION);
    Signed = "base64:" + Base64Encode(SignWithIdentifier(*sig, *caKey, CDavUtils::StringToBinary(Data)));
  };
  self.Update();
  Save(self.ExportCert("", 2, false), "self.pem");
  EXPECT_NE(RunTool("openssl verify -CAfile " + F("self.pem") + " " + F("self.pem") + " 2>&1").find(": OK"),
            std::string::npos);
}

// A certificate for a key made elsewhere, from its request: signed by a CA
// key here or outside; a key that does not match the request is refused.
TEST_F(CertManager, GenerateExternalFromRequest) {
  const ByteArray csr = ReadFileBytes(F("leaf.csr"));
  EXPECT_EQ(ErrorCodeOf([&] { M.GenerateExternal(csr, {}, ""); }), 0x100002);
  TsbxCertificateManager ca;
  ca.OnPasswordNeeded = [](TObject*, std::string& Password, bool&) { Password = "pw"; };
  ca.ImportFromFile(F("ca.p12"), "");
  M.SetCACertificate(ca.GetCertificate());
  M.GenerateExternal(csr, ReadFileBytes(F("leaf.key")), "");
  ASSERT_NE(M.GetCertificate(), nullptr);
  EXPECT_EQ(M.GetCertificate()->GetSubject(), "Mgr Leaf");
  EXPECT_TRUE(M.GetCertificate()->GetPrivateKeyExists());
  Save(M.ExportCert("pw", 3, true), "external.p12");
  std::string info = RunTool("openssl pkcs12 -info -nodes -passin pass:pw -in " + F("external.p12") + " 2>&1");
  EXPECT_NE(info.find("BEGIN PRIVATE KEY"), std::string::npos) << info;
  Save(M.ExportCert("", 2, false), "external.pem");
  EXPECT_NE(RunTool("openssl verify -CAfile " + F("ca.pem") + " " + F("external.pem") + " 2>&1").find(": OK"),
            std::string::npos);
  const ByteArray issued = M.ExportCert("", 1, false);

  ByteArray tampered = ReadFileBytes(F("leaf.csr.der"));
  tampered[tampered.size() - 10] ^= 1;  // inside the signature
  const std::pair<ByteArray, std::string> refused[] = {{csr, "other.key"}, {tampered, ""}};
  for (const auto& [request, keyFile] : refused) {
    EXPECT_NE(FailureOf([&] {
                M.GenerateExternal(request, keyFile.empty() ? ByteArray() : ReadFileBytes(F(keyFile)), "");
              }),
              "")
        << keyFile;
    EXPECT_EQ(M.ExportCert("", 1, false), issued);
  }

  // The CA key outside, asked through the event.
  TsbxCertificateManager caPublic;
  caPublic.ImportFromFile(F("ca.pem"), "");
  M.SetCACertificate(caPublic.GetCertificate());
  M.GetExternalCrypto()->SetMode(2);
  M.OnExternalSign = [&](TObject*, const std::string&, const std::string&, const std::string&,
                         const std::string& Data, std::string& Signed) { Signed = OpensslSign(Dir, "ca.key", Data); };
  M.GenerateExternal(ReadFileBytes(F("other.csr")), {}, "");
  EXPECT_EQ(M.GetCertificate()->GetSubject(), "Mgr Other");
  Save(M.ExportCert("", 2, false), "external2.pem");
  EXPECT_NE(RunTool("openssl verify -CAfile " + F("ca.pem") + " " + F("external2.pem") + " 2>&1").find(": OK"),
            std::string::npos);
}

// "Ext" keys: an extension's value octets by OID, in hexadecimal.
TEST_F(CertManager, ExtensionConfigKeys) {
  EXPECT_EQ(M.Config("Ext2.5.29.19"), "");
  M.GetSampleCert("tls", "ext.ovik.dev");
  EXPECT_EQ(M.Config("Ext2.5.29.19"), "3000");  // basic constraints, not a CA
  M.Config("ext1.2.3.4=0500");
  EXPECT_EQ(M.Config("EXT1.2.3.4"), "0500");
  EXPECT_NE(M.ListExtensions().find("1.2.3.4"), std::string::npos);
  EXPECT_NE(FailureOf([&] { M.Config("Ext1.2.3.4=0G"); }), "");
  EXPECT_EQ(M.Config("Ext1.2.3.4"), "0500");
  M.Config("Ext1.2.3.4=");
  EXPECT_EQ(M.Config("Ext1.2.3.4"), "");
  EXPECT_EQ(M.ListExtensions().find("1.2.3.4"), std::string::npos);
}

TEST_F(CertManager, ExtensionsByOid) {
  M.GetSampleCert("tls", "ext.ovik.dev");
  M.Generate(2048);
  std::string list = M.ListExtensions();
  EXPECT_NE(list.find("2.5.29.15"), std::string::npos) << list;
  EXPECT_EQ(M.GetExtensionState("2.5.29.17"), 1);
  M.SetExtensionState("2.5.29.19", 2);
  // An extension of its own: a UTF8String under a private OID.
  const ByteArray value{0x0C, 0x03, 'o', 'v', 'k'};
  M.SetExtensionData("1.3.6.1.4.1.99999.1", value);
  M.SetExtensionState("2.5.29.37", 0);
  M.Generate(2048);
  Save(M.ExportCert("", 2, false), "ext.pem");
  std::string text = RunTool("openssl x509 -noout -text -in " + F("ext.pem") + " 2>&1");
  EXPECT_NE(text.find("Basic Constraints: critical"), std::string::npos) << text;
  EXPECT_NE(text.find("1.3.6.1.4.1.99999.1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Extended Key Usage"), std::string::npos) << text;
  TsbxCertificateManager back;
  back.ImportFromFile(F("ext.pem"), "");
  EXPECT_EQ(back.GetExtensionData("1.3.6.1.4.1.99999.1"), value);
  EXPECT_EQ(back.GetExtensionState("2.5.29.19"), 2);
  EXPECT_EQ(back.GetExtensionState("2.5.29.37"), 0);
  EXPECT_EQ(ErrorCodeOf([&] { back.GetExtensionState("not an oid"); }), 0x100001);
}

// One HTTP answer with Body to the first client on 127.0.0.1; the port.
int ServeOnce(const ByteArray& Body, std::thread& Worker) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  // A client that never comes must not hold the test forever.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Worker = std::thread([fd, Body] {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) {
      ::close(fd);
      return;
    }
    char buf[4096];
    std::string req;
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, size_t(n));
    }
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/pkix-cert\r\nContent-Length: " +
                       std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n";
    ::send(c, head.data(), head.size(), 0);
    ::send(c, Body.data(), Body.size(), 0);
    ::close(c);
    ::close(fd);
  });
  return ntohs(a.sin_port);
}

TEST_F(CertManager, DownloadImports) {
  std::thread worker;
  int port = ServeOnce(ReadFileBytes(F("leaf.der")), worker);
  M.Download("http://127.0.0.1:" + std::to_string(port) + "/leaf.cer");
  worker.join();
  ASSERT_NE(M.GetCertificate(), nullptr);
  EXPECT_EQ(M.GetCertificate()->GetSubject(), "Mgr Leaf");
  std::string msg;
  ErrorCodeOf([&] { M.GenerateAsyncBegin(2048); }, &msg);
  EXPECT_NE(msg.find("not yet implemented"), std::string::npos) << msg;
}

TEST_F(CertManager, ImportFromContext) {
  TSBCertContextHandle ctx = CertCreateCertificateContext(ReadFileBytes(F("leaf.der")));
  ASSERT_NE(ctx, 0u);
  M.ImportFromObject(int64_t(ctx));
  CertFreeCertificateContext(ctx);
  ASSERT_NE(M.GetCertificate(), nullptr);
  EXPECT_EQ(M.GetCertificate()->GetBytes(), ReadFileBytes(F("leaf.der")));
  EXPECT_NE(ErrorCodeOf([&] { M.ImportFromObject(12345); }), 0);
  EXPECT_EQ(M.GetCertificate(), nullptr);
}

TEST_F(CertManager, GenerationExportsAndSettings) {
  M.GetSampleCert("tls", "gen.ovik.dev");
  M.GenerateCSR(2048);
  Save(M.ExportCSR(2), "gen.csr");
  EXPECT_NE(RunTool("openssl req -verify -noout -in " + F("gen.csr") + " 2>&1").find("OK"), std::string::npos);
  Save(M.ExportCert("pw3", 3, true), "gen.p12");
  std::string info = RunTool("openssl pkcs12 -info -nodes -passin pass:pw3 -in " + F("gen.p12") + " 2>&1");
  EXPECT_NE(info.find("BEGIN PRIVATE KEY"), std::string::npos) << info;
  M.ExportKeyToFile(F("gen.key"), "", 6);
  EXPECT_NE(RunTool("openssl pkey -noout -text -in " + F("gen.key") + " 2>&1").find("Private-Key: (2048 bit"),
            std::string::npos);
  M.Config("SignaturePIN=4321");
  EXPECT_EQ(M.Config("SignaturePIN"), "");
  EXPECT_EQ(ErrorCodeOf([&] { M.DoAction("x", ""); }), 0x100001);
  EXPECT_EQ(ErrorCodeOf([&] { M.Generate(1000); }), 0x100001);
}

}  // namespace
}  // namespace ovik
