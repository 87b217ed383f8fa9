// Certificate storages: indexed searches with first-match order, shared
// certificates that outlive their removal, chain lists and chains against
// `openssl verify -show_chain`, and the local validity check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/certificate_chain.h"
#include "pki/x509/crl.h"
#include "x509_test_support.h"

namespace storage_test {
namespace {

using namespace ovik;
using x509_test::ReadFile;
using x509_test::RunTool;
using x509_test::TempPath;

std::string Fixture(const std::string& name) { return x509_test::DataPath("crl/" + name); }

std::unique_ptr<TElX509Certificate> Load(const ByteArray& der) {
  auto cert = std::make_unique<TElX509Certificate>();
  cert->LoadFromBuffer(der);
  return cert;
}
std::unique_ptr<TElX509Certificate> LoadFixture(const std::string& name) {
  return Load(ReadFile(Fixture(name + ".der")));
}

std::string Subject(const TElX509Certificate& c) {
  TElRDNConverter names;
  names.SetSeparator(", ");
  names.SetInsertSeparatorPrefix(false);
  return names.SaveToString(c.GetSubjectRDN());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Pki {
  std::unique_ptr<TElX509Certificate> root = LoadFixture("root"), inter = LoadFixture("int"),
                                      leaf = LoadFixture("leaf"), other = LoadFixture("other"),
                                      stranger = LoadFixture("stranger");
};

const TDateTime kInside = EncodeDate(2026, 6, 1);

TEST(CertStorage, IndexedSearchesKeepFirstMatchAndFollowRemovals) {
  Pki p;
  TElMemoryCertStorage s;
  for (TElX509Certificate* c : {p.leaf.get(), p.inter.get(), p.root.get(), p.leaf.get(), p.other.get()})
    s.Add(c, false);
  ASSERT_EQ(s.GetCount(), 5);
  EXPECT_NE(s.GetCertificate(0).get(), p.leaf.get());  // a copy
  EXPECT_EQ(s.IndexOf(p.leaf.get()), 0);
  EXPECT_EQ(s.IndexOf(p.stranger.get()), -1);
  EXPECT_EQ(s.IndexOfHashSHA1(p.other->GetHashSHA1()), 4);
  EXPECT_EQ(s.IndexOfHashSHA1(ByteArray(19, 0)), -1);
  EXPECT_EQ(s.IndexOfSerial(p.leaf->GetSerialNumber()), 0);
  EXPECT_EQ(s.IndexOfSerial(p.leaf->GetSerialNumber(), 1), 3);
  EXPECT_EQ(s.IndexOfSubject(p.leaf->GetIssuerRDN()), 1);
  EXPECT_EQ(s.GetIssuerCertificate(p.leaf.get()), 1);
  EXPECT_EQ(s.GetIssuerCertificate(p.inter.get()), 2);
  EXPECT_EQ(s.GetIssuerCertificate(p.root.get()), -1);  // self-signed
  std::vector<TElCertificateRef> issuers;
  s.GetIssuerCertificates(p.other.get(), &issuers, true);
  ASSERT_EQ(issuers.size(), 1u);
  EXPECT_TRUE(issuers[0]->SameBinary(p.inter.get()));
  EXPECT_THROW(s.GetIssuerCertificates(p.leaf.get(), nullptr, false), EElCertStorageError);

  s.RemoveDuplicates();
  ASSERT_EQ(s.GetCount(), 4);
  EXPECT_EQ(s.IndexOf(p.other.get()), 3);
  s.Remove(0);  // every index shifts
  EXPECT_EQ(s.IndexOf(p.leaf.get()), -1);
  EXPECT_EQ(s.IndexOfSerial(p.leaf->GetSerialNumber()), -1);
  EXPECT_EQ(s.IndexOf(p.inter.get()), 0);
  EXPECT_EQ(s.IndexOfHashSHA1(p.other->GetHashSHA1()), 2);
  EXPECT_EQ(s.GetIssuerCertificate(p.other.get()), 0);
  EXPECT_THROW(s.Remove(-1), EListError);
  s.Clear();
  EXPECT_EQ(s.GetCount(), 0);
  EXPECT_EQ(s.GetCertificate(0), nullptr);
}

TEST(CertStorage, HandedOutCertificatesOutliveRemovalAndReaders) {
  Pki p;
  TElMemoryCertStorage s;
  s.Add(p.leaf.get(), false);
  TElCertificateRef held = s.GetCertificate(0);
  s.Clear();
  EXPECT_TRUE(held->SameBinary(p.leaf.get()));
  EXPECT_EQ(Subject(*held), "O=Ovik Test, CN=Ovik Test Leaf");

  // Readers search while a writer adds and removes.
  s.Add(p.root.get(), false);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      s.Add(p.inter.get(), false);
      s.Remove(s.GetCount() - 1);
    }
    stop = true;
  });
  std::thread chains([&] {
    while (!stop) {
      EXPECT_EQ(s.GetChainCount(), 1);  // the root alone, or the intermediate above it
      if (std::unique_ptr<TElX509CertificateChain> chain = s.GetCertificateChain(0)) {
        EXPECT_GE(chain->GetCount(), 1);
      }
    }
  });
  int seen = 0;
  while (!stop) {
    EXPECT_EQ(s.IndexOf(p.root.get()), 0);
    EXPECT_EQ(s.GetChainCount(), 1);  // two readers may rebuild the chain list at once
    if (TElCertificateRef c = s.GetCertificate(1)) seen += c->SameBinary(p.inter.get()) ? 1 : 100000;
  }
  writer.join();
  chains.join();
  EXPECT_LT(seen, 100000);
}

TEST(CertStorage, ChainsRunFromEndCertificateToRoot) {
  Pki p;
  TElMemoryCertStorage s;
  for (TElX509Certificate* c : {p.root.get(), p.inter.get(), p.leaf.get()}) s.Add(c, false);
  ASSERT_EQ(s.GetChainCount(), 1);
  EXPECT_EQ(s.GetChainEndIndex(0), 2);
  EXPECT_EQ(s.GetChainEndIndex(-1), -1);
  EXPECT_EQ(s.GetChainEndIndex(1), -1);
  std::unique_ptr<TElX509CertificateChain> chain = s.GetCertificateChain(0);
  ASSERT_EQ(chain->GetCount(), 3);
  EXPECT_TRUE(chain->GetCertificate(0)->SameBinary(p.leaf.get()));
  EXPECT_TRUE(chain->GetCertificate(1)->SameBinary(p.inter.get()));
  EXPECT_TRUE(chain->GetCertificate(2)->SameBinary(p.root.get()));
  EXPECT_EQ(s.GetCertificateChain(1), nullptr);
  EXPECT_EQ(s.GetCertificateChain(-1)->GetCount(), 0);

  // A second end certificate is a second chain; the list follows changes.
  s.Add(p.other.get(), false);
  EXPECT_EQ(s.GetChainCount(), 2);
  s.Remove(2);
  EXPECT_EQ(s.GetChainCount(), 1);
  EXPECT_EQ(s.GetChainEndIndex(0), 2);

  // A stored copy of a self-signed starting object is another object.
  EXPECT_EQ(s.BuildChain(p.root.get())->GetCount(), 2);
  TElMemoryCertStorage lone;
  lone.Add(p.leaf.get(), false);
  EXPECT_EQ(lone.GetChainCount(), 1);
  EXPECT_EQ(lone.GetCertificateChain(0)->GetCount(), 1);
}

TEST(CertStorage, ProbeChainMatchesOpensslShowChain) {
  std::string pem[5];
  const char* names[5] = {"root", "int", "leaf", "other", "stranger"};
  for (int i = 0; i < 5; ++i) {
    pem[i] = TempPath(std::string(names[i]) + ".pem");
    RunTool("openssl x509 -inform DER -in " + Fixture(std::string(names[i]) + ".der") + " -out " + pem[i]);
  }
  std::vector<std::string> expected;
  for (const std::string& line : Lines(RunTool("openssl verify -show_chain -CAfile " + pem[0] + " -untrusted " +
                                               pem[1] + " " + pem[2]))) {
    if (line.rfind("depth=", 0) != 0) continue;
    std::string subject = line.substr(line.find(": ") + 2);
    subject = subject.substr(0, subject.find(" (untrusted)"));
    for (size_t at; (at = subject.find(" = ")) != std::string::npos;) subject.replace(at, 3, "=");
    expected.push_back(subject);
  }
  ASSERT_EQ(expected.size(), 3u);
  // Only the leaf's chain, end first, though other chains end in other certificates given.
  EXPECT_EQ(Lines(RunTool(std::string(OVIK_PROBE_PATH) + " chain " + pem[0] + " " + pem[3] + " " + pem[4] + " " +
                          pem[1] + " " + pem[2])),
            expected);
  for (const std::string& f : pem) unlink(f.c_str());
}

// Issuers made by openssl with the given extensions, each with a leaf it signed.
struct MadeIssuer {
  std::unique_ptr<TElX509Certificate> issuer, leaf;
};
MadeIssuer MakeIssuer(const std::string& tag, const std::string& issuerExt) {
  const std::string key = TempPath(tag + ".key"), ca = TempPath(tag + ".pem"), csr = TempPath(tag + ".csr"),
                    lkey = TempPath(tag + "l.key"), leaf = TempPath(tag + "l.pem");
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
  RunTool("openssl req -x509" + ec + "-subj /CN=Issuer" + tag + " " + issuerExt + " -keyout " + key + " -out " +
          ca + " -days 30 2>/dev/null");
  RunTool("openssl req" + ec + "-subj /CN=Leaf" + tag + " -keyout " + lkey + " -out " + csr + " 2>/dev/null");
  RunTool("openssl x509 -req -in " + csr + " -CA " + ca + " -CAkey " + key + " -days 10 -out " + leaf +
          " 2>/dev/null");
  MadeIssuer m{Load(x509_test::CertificateDer(ca)), Load(x509_test::CertificateDer(leaf))};
  for (const std::string& f : {key, ca, csr, lkey, leaf}) unlink(f.c_str());
  return m;
}

TEST(CertStorage, ValidateExTrustsOnlyStoredAnchorsAndCAIssuers) {
  Pki p;
  constexpr uint32_t unknownCA = 1u << vrUnknownCA;
  TElMemoryCertStorage full, noRoot, rootOnly;
  for (TElX509Certificate* c : {p.root.get(), p.inter.get()}) full.Add(c, false);
  noRoot.Add(p.inter.get(), false);
  rootOnly.Add(p.root.get(), false);
  struct Case {
    const char* name;
    TElMemoryCertStorage* storage;
    TElX509Certificate* cert;
    TDateTime moment;
    TSBCertificateValidity validity;
    uint32_t reason;
  } cases[] = {
      {"leaf under stored issuer", &full, p.leaf.get(), kInside, cvOk, 0},
      {"stored self-signed root", &full, p.root.get(), kInside, cvSelfSigned, 0},
      {"self-signed root not stored", &noRoot, p.root.get(), kInside, cvInvalid, unknownCA},
      {"issuer absent", &rootOnly, p.leaf.get(), kInside, cvInvalid, unknownCA},
      {"expired, issuer verifies", &full, p.leaf.get(), EncodeDate(2040, 1, 1), cvInvalid, 1u << vrExpired},
      {"not yet valid", &full, p.inter.get(), EncodeDate(2020, 1, 1), cvInvalid, 1u << vrNotYetValid},
  };
  for (const Case& c : cases) {
    TSBCertificateValidityReason reason = 0xFF;
    EXPECT_EQ(c.storage->Validate(c.cert, reason, c.moment), c.validity) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }

  // A fresh self-signed certificate is no anchor; nor is a non-CA or a CA
  // whose key usage excludes certificate signing an issuer.
  struct Made {
    const char* tag;
    const char* ext;
  } made[] = {{"nonca", "-addext basicConstraints=critical,CA:FALSE"},
              {"noksign", "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,digitalSignature"},
              {"ca", "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"}};
  for (const Made& m : made) {
    MadeIssuer mi = MakeIssuer(m.tag, m.ext);
    ASSERT_GT(mi.leaf->GetCertificateSize(), 0) << m.tag;
    TSBCertificateValidityReason reason = 0;
    TElMemoryCertStorage empty, holding;
    EXPECT_EQ(empty.ValidateEx(mi.issuer.get(), reason, false, 0), cvInvalid) << m.tag;
    EXPECT_EQ(reason, unknownCA) << m.tag;
    holding.Add(mi.issuer.get(), false);
    const bool trusted = std::string(m.tag) == "ca";
    EXPECT_EQ(holding.ValidateEx(mi.leaf.get(), reason, false, 0), trusted ? cvOk : cvInvalid) << m.tag;
    EXPECT_EQ(reason, trusted ? 0u : unknownCA) << m.tag;
  }
}

// The attached CRL marks a revoked leaf; once its owner frees it the
// storage no longer reaches it.
TEST(CertStorage, AttachedCRLIsForgottenWhenFreed) {
  Pki p;
  TElMemoryCertStorage storage;
  storage.Add(p.inter.get(), false);
  auto crl = std::make_shared<TElCertificateRevocationList>();
  ASSERT_EQ(crl->LoadFromBuffer(ReadFile(Fixture("int.crl"))), 0);
  storage.SetCRL(crl);
  TSBCertificateValidityReason reason = 0;
  EXPECT_EQ(storage.Validate(p.leaf.get(), reason, kInside), cvInvalid);
  EXPECT_EQ(reason, 1u << vrRevoked);
  EXPECT_EQ(storage.GetCRL(), crl);
  crl.reset();
  EXPECT_EQ(storage.GetCRL(), nullptr);
  EXPECT_EQ(storage.Validate(p.leaf.get(), reason, kInside), cvOk);
  EXPECT_EQ(reason, 0u);
}

TEST(CertStorage, AssignToAddsToAnotherStorage) {
  Pki p;
  TElMemoryCertStorage from, to;
  from.Add(p.root.get(), false);
  from.Add(p.inter.get(), false);
  to.Add(p.leaf.get(), false);
  from.AssignTo(&to);
  ASSERT_EQ(to.GetCount(), 3);
  EXPECT_TRUE(to.GetCertificate(0)->SameBinary(p.leaf.get()));
  EXPECT_TRUE(to.GetCertificate(2)->SameBinary(p.inter.get()));
  // Into itself: one more copy of each, and the copy ends.
  from.AssignTo(&from);
  EXPECT_EQ(from.GetCount(), 4);
  TElBaseCertStorage notAStorage;
  EXPECT_THROW(from.AssignTo(&notAStorage), EConvertError);
  EXPECT_THROW(from.AssignTo(nullptr), EConvertError);
}

}  // namespace
}  // namespace storage_test
