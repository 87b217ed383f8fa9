// The token certificate storage against SoftHSM: certificates and keys
// written by OpenSC's pkcs11-tool from openssl-made files, checked back with
// both tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "asn1/oid_tables.h"
#include "crypto/pubkey/public_key_material.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/pkcs11_cert_storage.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/slot_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "p11_support.h"
#include "names/rdn.h"
#include "pki/x509/certificate.h"

namespace ovik {
namespace {

using namespace p11_test;

// One key and a self-signed certificate for it, as files made by openssl.
struct Pair {
  // Used both as the stem of the pair's file names and as the label of its token objects.
  const char* Name;
  const char* KeyArgs;  // openssl req -newkey argument
  // Goes to the shell inside single quotes, so it must not contain one.
  const char* Subject;
};

const Pair kRSA{"rsa", "rsa:2048", "/CN=Token RSA/O=Ovik"};
const Pair kEC{"ec", "ec -pkeyopt ec_paramgen_curve:prime256v1", "/CN=Token EC/O=Ovik"};
// kTwin and kOther have the same subject but separate keys, so a subject match alone cannot tell
// which key belongs to the twin certificate.
const Pair kTwin{"twin", "rsa:2048", "/CN=Twin/O=Ovik"};
const Pair kOther{"other", "rsa:2048", "/CN=Twin/O=Ovik"};

// One token serves the whole suite, while each test gets its own provider and storage. Objects
// that a test writes or removes stay that way for the tests after it in the same process, so the
// order of tests that count objects matters.
class TokenCertStorage : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // Without the module or the tools, Token stays null and no files are made, so nothing may use
    // Token before SetUp has checked for them.
    if (!HaveFile(kSoftHSM) || !HaveTool("softhsm2-util") || !HaveTool("pkcs11-tool")) return;
    Token = new SoftHSMToken();
    for (const Pair* p : {&kRSA, &kEC, &kTwin, &kOther}) MakePair(*p);
    Write(kRSA, "01", true, true, true);
    Write(kEC, "02", true, true, true);
    // Two keys under one subject: the certificate's ID names the wrong one.
    Write(kTwin, "11", false, false, true);
    // Puts the other pair's keys under ID 11, the ID of the twin certificate. The twin's real keys
    // go under 12 on the next line.
    Write(kOther, "11", true, true, false);
    Write(kTwin, "12", true, true, false);
  }
  static void TearDownTestSuite() {
    delete Token;
    Token = nullptr;
  }
  static std::string File(const Pair& p, const char* ext) { return Token->Dir() + "/" + p.Name + ext; }
  // Makes five files in the token's directory: .key and .pem from the request, then .der, .key.der
  // and .pub.der, the DER forms that Write hands to pkcs11-tool. The steps are chained with &&, so
  // a failed one stops the rest. KeyArgs is left unquoted so that the EC pair can pass -pkeyopt
  // along with it.
  static void MakePair(const Pair& p) {
    RunTool(std::string("cd ") + Token->Dir() + " && openssl req -x509 -utf8 -newkey " + p.KeyArgs +
            " -nodes -keyout " + p.Name + ".key -out " + p.Name + ".pem -days 30 -subj '" + p.Subject +
            "' 2>/dev/null && openssl x509 -in " + p.Name + ".pem -outform DER -out " + p.Name +
            ".der && openssl pkey -in " + p.Name + ".key -outform DER -out " + p.Name +
            ".key.der && openssl pkey -in " + p.Name + ".key -pubout -outform DER -out " + p.Name + ".pub.der");
  }
  // Stores the chosen parts of a pair under one ID and label. The ID is hex text, so "01" becomes
  // a single byte on the token.
  static void Write(const Pair& p, const char* id, bool priv, bool pub, bool cert) {
    auto put = [&](const char* ext, const char* type) {
      Token->Tool(std::string("--login --pin 1234 --write-object ") + File(p, ext) + " --type " + type +
                  " --id " + id + " --label " + p.Name);
    };
    if (priv) put(".key.der", "privkey");
    if (pub) put(".pub.der", "pubkey");
    if (cert) put(".der", "cert");
  }
  // Returns the colon-separated SHA-1 that openssl prints after the equals sign. If there is no
  // equals sign the whole output comes back, so it matches no certificate.
  static std::string Fingerprint(const Pair& p) {
    std::string out = RunTool("openssl x509 -noout -fingerprint -sha1 -in " + File(p, ".pem"));
    size_t eq = out.find('=');
    return eq == std::string::npos ? out : ovik::test::Chomp(out.substr(eq + 1));
  }

  // Opens the storage and looks the slot up by token label, because the slot's position in the
  // module's list is not fixed in advance. No session is opened here; each test does that itself.
  void SetUp() override {
    OVIK_NEED_SOFTHSM();
    St = NewStorage();
    St->SetDLLName(kSoftHSM);
    St->Open();
    for (int32_t i = 0; i < St->GetModule()->GetSlotCount(); ++i)
      if (St->GetModule()->GetSlot(i)->GetTokenLabel() == "ovik") Slot = i;
    ASSERT_GE(Slot, 0);
  }
  void TearDown() override { St.reset(); }
  // Storages take a provider of the test's own, which gives the module back
  // when it goes: the shared default provider keeps it to the end of the process.
  std::unique_ptr<TElPKCS11CertStorage> NewStorage() {
    auto st = std::make_unique<TElPKCS11CertStorage>();
    st->SetCryptoProvider(P.get());
    return st;
  }

  // For tests that need private objects from the start. The session is the storage's first, so
  // Attribute can reach it as session 0.
  TElPKCS11SessionInfo* OpenAndLogin() {
    TElPKCS11SessionInfo* s = St->OpenSession(Slot, false);
    s->Login(1, kPin);
    return s;
  }
  // Finds a certificate by SHA-1, dropping openssl's colons to match BinaryToHex. Gives -1 when it
  // is not listed. The index holds only until the list changes, so look it up again after a
  // refresh or a removal.
  int32_t IndexOf(const Pair& p) {
    std::string want = Fingerprint(p);
    want.erase(std::remove(want.begin(), want.end(), ':'), want.end());
    for (int32_t i = 0; i < St->GetCount(); ++i)
      if (BinaryToHex(St->GetCertificate(i)->GetHashSHA1()) == want) return i;
    return -1;
  }
  // Reads straight from the token through session 0, so a session must be open, and logged in if
  // the object is private.
  ByteArray Attribute(uint64_t handle, uint64_t type) {
    return TElPKCS11Utils::GetAttributeBytes(*St->GetModule(), St->GetSession(0)->GetHandle(), handle, type);
  }
  // The slot ID in the hex form that the tests pass to ovik-probe. This is the token's slot ID,
  // not the index kept in Slot.
  std::string Slot0x() {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llX",
                  static_cast<unsigned long long>(St->GetModule()->GetSlot(Slot)->GetSlotID()));
    return b;
  }

  static SoftHSMToken* Token;
  // Declared before St so that it is destroyed after it: the storages are handed a bare pointer to
  // this provider.
  std::unique_ptr<TElCustomCryptoProvider> P = TElCustomCryptoProvider::Create<TElPKCS11CryptoProvider>();
  std::unique_ptr<TElPKCS11CertStorage> St;
  int32_t Slot = -1;
};
SoftHSMToken* TokenCertStorage::Token = nullptr;

// Needs the token as SetUpTestSuite left it: three certificates, since kOther's was not written.
// Follows one session through login and logout and checks which key handles each certificate gets.
TEST_F(TokenCertStorage, CertificatesPairWithTheirKeysAfterLogin) {
  TElPKCS11SessionInfo* s = St->OpenSession(Slot, false);
  // Before login only public objects show: certificates without private keys.
  ASSERT_EQ(St->GetCount(), 3);
  for (int32_t i = 0; i < St->GetCount(); ++i) EXPECT_EQ(St->GetCertificateContext(i)->PrivateKeyHandle, 0u);
  s->Login(1, kPin);
  ASSERT_EQ(St->GetCount(), 3);
  // The ID and key type that each pair must show on the token. The twin is left out here and
  // checked after the loop.
  struct Case {
    const Pair& P;
    const char* ID;
    uint32_t KeyType;
  } cases[] = {{kRSA, "01", p11::CKK_RSA}, {kEC, "02", p11::CKK_EC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.P.Name);
    int32_t i = IndexOf(c.P);
    ASSERT_GE(i, 0);
    TElCertificateRef cert = St->GetCertificate(i);
    const TElPKCS11StgCtx* ctx = St->GetCertificateContext(i);
    EXPECT_EQ(cert->GetOrigin(), 2u);
    EXPECT_EQ(BinaryToHexLower(cert->GetPKCS11ID()), c.ID);
    EXPECT_EQ(cert->GetPKCS11Label(), c.P.Name);
    ASSERT_NE(ctx->PrivateKeyHandle, 0u);
    ASSERT_NE(ctx->PublicKeyHandle, 0u);
    EXPECT_EQ(BinaryToHexLower(Attribute(ctx->PrivateKeyHandle, p11::CKA_ID)), c.ID);
    EXPECT_EQ(BinaryToHexLower(Attribute(ctx->PublicKeyHandle, p11::CKA_ID)), c.ID);
    // The key type is read at the module's CK_ULONG width (8 bytes here).
    EXPECT_EQ(ctx->KeyType, c.KeyType);
    // The certificate's key signs on the token through the session's provider.
    TElCustomCryptoKey* key = cert->GetKeyMaterial()->GetCryptoKey();
    // The key object carries the token handles as 8-byte buffers, and they must be the same
    // handles that the storage's context reports.
    EXPECT_EQ(key->GetKeyProp(MakePropID("p11-key-handle"), {}), GetBufferFromInt64(int64_t(ctx->PrivateKeyHandle)));
    EXPECT_EQ(key->GetKeyProp(MakePropID("p11-pubkey-handle"), {}), GetBufferFromInt64(int64_t(ctx->PublicKeyHandle)));
    TElRelativeDistinguishedName params;
    params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
    const std::string data = "signed on the token";
    ByteArray sig(512);
    // Holds the buffer's capacity on the way in and the signature's length on the way out, hence
    // the resize after the call.
    int32_t size = static_cast<int32_t>(sig.size());
    // The data goes in whole with the hash named in params. For the EC key the signature must come
    // out DER-encoded, since that is the form openssl dgst verifies.
    s->GetCryptoProvider()->Sign(key->GetAlgorithm(), key, true, data.data(), static_cast<int32_t>(data.size()),
                                 sig.data(), size, &params);
    sig.resize(static_cast<size_t>(size));
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openssl reads it.
    std::ofstream(Token->Dir() + "/doc.bin") << data;
    std::ofstream(Token->Dir() + "/doc.sig", std::ios::binary)
        .write(reinterpret_cast<const char*>(sig.data()), static_cast<std::streamsize>(sig.size()));
    // Verifies with the public key taken from the certificate file, so this passes only if the
    // token key really belongs to that certificate.
    EXPECT_EQ(RunTool("cd " + Token->Dir() + " && openssl x509 -in " + File(c.P, ".pem") +
                      " -pubkey -noout > doc.pub && openssl dgst -sha256 -verify doc.pub -signature doc.sig doc.bin"),
              "Verified OK\n");
    // A key that stays on the token cannot be copied with its certificate.
    try {
      St->AddToSession(0, cert.get(), true, false);
      ADD_FAILURE() << "copied";
    } catch (const EElX509Error& e) {
      EXPECT_EQ(e.GetCode(), 20500);
      EXPECT_STREQ(e.what(), "Private key not extractable");
    }
    // Six lines: kind, token serial, fingerprint, slot, module, storage.
    std::string fp = Fingerprint(c.P);
    fp.erase(std::remove(fp.begin(), fp.end(), ':'), fp.end());
    TElPKCS11SlotInfo* slot = St->GetModule()->GetSlot(Slot);
    // Each line ends in CR LF, the last one included. The slot ID is decimal; the fingerprint,
    // module ID and storage ID are upper-case hex.
    EXPECT_EQ(cert->GetStorageName(),
              "PKCS#11\r\n" + slot->GetTokenSerial() + "\r\n" + fp + "\r\n" + std::to_string(slot->GetSlotID()) +
                  "\r\n" + BinaryToHex(St->GetModule()->GetModuleID()) + "\r\n" + BinaryToHex(St->GetStorageID()) +
                  "\r\n");
  }
  // The twin certificate's own ID names a key of another pair.
  int32_t twin = IndexOf(kTwin);
  ASSERT_GE(twin, 0);
  // ID 11 leads to kOther's key, which does not fit the certificate. The right key, under 12, is
  // not bound either until its CKA_SUBJECT is set, as a later test does.
  EXPECT_EQ(St->GetCertificateContext(twin)->PrivateKeyHandle, 0u);
  // Logging out must clear the private key handles from the contexts again, while the certificates
  // stay listed.
  s->Logout();
  for (int32_t i = 0; i < St->GetCount(); ++i) EXPECT_EQ(St->GetCertificateContext(i)->PrivateKeyHandle, 0u);
}

TEST_F(TokenCertStorage, ProbeListsCertificatesWithFingerprintAndKey) {
  if (!HaveFile(OVIK_PROBE_PATH)) GTEST_SKIP() << "ovik-probe is not built";
  std::string base = std::string(OVIK_PROBE_PATH) + " p11 certs " + kSoftHSM + " " + Slot0x();
  // The same listing without and with the PIN. Certificates show in both, but the key column may
  // appear only in the second.
  std::string before = RunTool(base);
  std::string after = RunTool(base + " --pin 1234");
  for (const Pair* p : {&kRSA, &kEC}) {
    std::string id = p == &kRSA ? "01" : "02";
    EXPECT_NE(before.find(Fingerprint(*p) + "\t"), std::string::npos) << before;
    // Expects fingerprint, subject, the word key and the ID, separated by tabs on one line. The
    // [^\t]* parts keep the match within the subject column.
    EXPECT_TRUE(std::regex_search(after, std::regex(Fingerprint(*p) + "\t[^\t]*CN=Token[^\t]*\tkey\t" + id + "\n")))
        << after;
  }
  EXPECT_EQ(before.find("\tkey\t"), std::string::npos) << before;
}

// A PFX file's certificate and key go to the token as three objects with
// one ID and label; pkcs11-tool signs with the key, and removal takes all
// three away.
TEST_F(TokenCertStorage, ProbeAddsPFXKeyThatSignsThenRemovesIt) {
  if (!HaveFile(OVIK_PROBE_PATH)) GTEST_SKIP() << "ovik-probe is not built";
  static const Pair kPFX{"pfx", "rsa:2048", "/CN=PFX Signer/O=Ovik"};
  MakePair(kPFX);
  const std::string dir = Token->Dir();
  RunTool("cd " + dir + " && openssl pkcs12 -export -inkey pfx.key -in pfx.pem -out pfx.p12 -passout pass:pw");
  const std::string probe = std::string(OVIK_PROBE_PATH) + " p11 ";
  // Module, slot and PIN, shared by the add and remove commands. The final certs call leaves the
  // PIN out, since certificates are listed without a login.
  const std::string where = std::string(kSoftHSM) + " " + Slot0x() + " 1234 ";
  std::string added = RunTool(probe + "add " + where + "--pfx " + dir + "/pfx.p12 --pass pw");
  std::string fp = Fingerprint(kPFX);
  std::string bare = fp;
  bare.erase(std::remove(bare.begin(), bare.end(), ':'), bare.end());
  // The add command prints the fingerprint without colons, a tab and the new ID. A result of 0
  // from rfind with position 0 means the output starts with that text.
  ASSERT_EQ(added.rfind(bare + "\t", 0), 0u) << added;
  std::string id = ovik::test::Chomp(added.substr(bare.size() + 1));
  ASSERT_FALSE(id.empty());

  // Lists the kinds of object that carry the new ID, as pkcs11-tool sees them. A multiset is used
  // so that an object written twice would show.
  auto objectsWithID = [&] {
    std::string out = Token->Tool("-O --login --pin 1234");
    // The label must come right after the heading, then any indented lines up to the ID. Headings
    // are not indented, so a match cannot run on into the next object.
    std::regex objRe(R"((Certificate|Public Key|Private Key) Object[^\n]*\n  label:\s+([^\n]*)\n(?:  [^\n]*\n)*?  ID:\s+)" +
                     id + "\n");
    std::multiset<std::string> kinds;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), objRe); it != std::sregex_iterator(); ++it) {
      kinds.insert((*it)[1].str());
      EXPECT_EQ((*it)[2].str(), "PFX Signer | PFX Signer");
    }
    return kinds;
  };
  EXPECT_EQ(objectsWithID(), (std::multiset<std::string>{"Certificate", "Private Key", "Public Key"}));
  std::ofstream(dir + "/doc.txt") << "a document signed with the imported key";
  // The hash and the signature are both made through the imported key by another program, which
  // shows that the key is usable outside this library.
  Token->Tool("--login --pin 1234 --sign -m SHA256-RSA-PKCS --id " + id + " -i " + dir + "/doc.txt -o " + dir +
              "/doc.p11sig");
  EXPECT_EQ(RunTool("cd " + dir + " && openssl x509 -in pfx.pem -pubkey -noout > pfx.pub && openssl dgst -sha256 "
                    "-verify pfx.pub -signature doc.p11sig doc.txt"),
            "Verified OK\n");

  EXPECT_EQ(RunTool(probe + "remove " + where + fp), "removed\n");
  EXPECT_TRUE(objectsWithID().empty());
  // The certs listing prints fingerprints with colons, so this searches for fp and not for bare.
  EXPECT_EQ(RunTool(probe + "certs " + std::string(kSoftHSM) + " " + Slot0x()).find(fp), std::string::npos);
}

// Two private keys carry the twin certificate's subject; the one with the
// certificate's ID belongs to another certificate. Only the key that holds
// the certificate's public key is bound, and only it goes with Remove.
TEST_F(TokenCertStorage, OnlyTheKeyWithTheCertificatesPublicKeyIsBoundAndRemoved) {
  TElPKCS11SessionInfo* s = OpenAndLogin();
  int32_t twin = IndexOf(kTwin);
  ASSERT_GE(twin, 0);
  // Taken from the certificate object itself, so that the keys get exactly the encoding the token
  // holds.
  ByteArray subject = Attribute(St->GetCertificateContext(twin)->ObjectHandle, p11::CKA_SUBJECT);
  ASSERT_FALSE(subject.empty());
  for (int32_t i = 0; i < s->GetObjectCount(); ++i) {
    TElPKCS11Object* o = s->GetObject(i);
    std::string id = BinaryToHexLower(Attribute(o->GetHandle(), p11::CKA_ID));
    // The cast leaves the twin certificate, which also has ID 11, out of this. Four objects are
    // changed: the private and public keys under 11 and 12.
    if (dynamic_cast<TElPKCS11KeyObject*>(o) && (id == "11" || id == "12"))
      TElPKCS11Utils::SetAttribute(*St->GetModule(), s->GetHandle(), o->GetHandle(), p11::CKA_SUBJECT, subject);
  }
  // The attributes were changed on the token behind the storage's back, so pairing has to run
  // again. The index and context are looked up anew afterwards.
  St->RefreshSession(0);
  twin = IndexOf(kTwin);
  const TElPKCS11StgCtx* ctx = St->GetCertificateContext(twin);
  ASSERT_NE(ctx->PrivateKeyHandle, 0u);
  EXPECT_EQ(BinaryToHexLower(Attribute(ctx->PrivateKeyHandle, p11::CKA_ID)), "12");
  EXPECT_EQ(BinaryToHexLower(Attribute(ctx->PublicKeyHandle, p11::CKA_ID)), "12");
  int32_t count = St->GetCount();
  St->Remove(twin);
  EXPECT_EQ(St->GetCount(), count - 1);
  EXPECT_EQ(IndexOf(kTwin), -1);
  // Asks pkcs11-tool and not the storage, so that the check sees what is really left on the token.
  std::string objects = Token->Tool("-O --login --pin 1234");
  std::regex idRe(R"(\n  ID:\s+([0-9a-f]+))");
  std::multiset<std::string> ids;
  for (auto it = std::sregex_iterator(objects.begin(), objects.end(), idRe); it != std::sregex_iterator(); ++it)
    ids.insert((*it)[1].str());
  EXPECT_EQ(ids.count("12"), 0u) << objects;
  // There were three objects under 11: the twin certificate and kOther's two keys. Only the
  // certificate may be gone.
  EXPECT_EQ(ids.count("11"), 2u) << objects;  // the other pair's private and public key
}

TEST_F(TokenCertStorage, AddedCertificateGetsUTF8LabelAndUniqueID) {
  static const Pair kSimon{"simon", "rsa:2048", "/CN=Šimon/O=Ovik"};
  MakePair(kSimon);
  OpenAndLogin();
  // The options are a bit mask indexed by the pcso constants. With this bit cleared, each add
  // below writes the certificate without a public key object.
  St->SetPKCS11Options(St->GetPKCS11Options() & ~(1u << pcsoCreatePublicKeyObjects));
  TElX509Certificate cert;
  std::ifstream in(File(kSimon, ".der"), std::ios::binary);
  // The empty braces give the end-of-stream iterator, so the whole file is read.
  ByteArray der((std::istreambuf_iterator<char>(in)), {});
  cert.LoadFromBuffer(der);
  int32_t before = St->GetCount();
  St->AddToSessionEx(0, &cert, false, false, {}, {});
  // The same certificate again, with ID and label left empty so that the storage has to choose
  // them. A second copy is allowed but must get another ID.
  St->AddToSessionEx(0, &cert, false, false, {}, {});
  ASSERT_EQ(St->GetCount(), before + 2);
  const TElPKCS11StgCtx* first = St->GetCertificateContext(before);
  const TElPKCS11StgCtx* second = St->GetCertificateContext(before + 1);
  EXPECT_EQ(first->Label, "Šimon | Šimon");
  // The default ID is the subject key identifier as hex text, not its raw bytes: a 20-byte
  // identifier gives 40 characters.
  EXPECT_EQ(StringOf(first->ID), BinaryToHex(cert.GetEncodedSubjectKeyIdentifier()));
  EXPECT_EQ(second->ID.size(), 40u);
  EXPECT_NE(second->ID, first->ID);
  EXPECT_EQ(St->GetCertificate(before)->GetHashSHA1(), cert.GetHashSHA1());
  std::string objects = Token->Tool("-O --type cert");
  size_t n = 0;
  for (size_t p = objects.find("label:      Šimon | Šimon\n"); p != std::string::npos;
       p = objects.find("label:      Šimon | Šimon\n", p + 1))
    ++n;
  EXPECT_EQ(n, 2u) << objects;
  // By default the certificate's public key goes with it, and pairs with it.
  St->SetPKCS11Options(St->GetPKCS11Options() | (1u << pcsoCreatePublicKeyObjects));
  // An ID and label given by the caller are used as they are, and the public key object gets the
  // same ID.
  St->AddToSessionEx(0, &cert, false, false, BytesOf("pub"), BytesOf("with its public key"));
  const TElPKCS11StgCtx* third = St->GetCertificateContext(St->GetCount() - 1);
  EXPECT_EQ(third->Label, "with its public key");
  ASSERT_NE(third->PublicKeyHandle, 0u) << Token->Tool("-O --login --pin 1234");
  EXPECT_EQ(third->PrivateKeyHandle, 0u);
  EXPECT_EQ(Attribute(third->PublicKeyHandle, p11::CKA_ID), BytesOf("pub"));
  // Without a private key nothing may be copied, and nothing is written.
  int32_t objectsBefore = St->GetObjectCount();
  try {
    St->AddToSessionEx(0, &cert, true, false, {}, {});
    ADD_FAILURE() << "no error";
  } catch (const EElX509Error& e) {
    EXPECT_EQ(e.GetCode(), 20483);
  }
  // The refusal must come before the first write, or a certificate without its key would be left
  // on the token.
  EXPECT_EQ(St->GetObjectCount(), objectsBefore);
}

TEST_F(TokenCertStorage, OpeningOptionsAndEvents) {
  // Has a provider but no library name, so the settings can be tried without a module being
  // loaded.
  TElPKCS11CertStorage plain;
  plain.SetCryptoProvider(P.get());
  EXPECT_TRUE(plain.GetTrySingleThreadedMode());
  plain.SetThreadingMode(ptmEnforceSingleThreaded);
  EXPECT_FALSE(plain.GetTrySingleThreadedMode());
  // The older flag and the threading mode are two views of one setting: clearing the flag also
  // replaces the enforced mode with the default one.
  plain.SetTrySingleThreadedMode(false);
  EXPECT_EQ(plain.GetThreadingMode(), ptmDefault);
  plain.SetSlotEventMonitoringMode(semSynchronous);
  plain.SetMonitorSlotEvents(true);
  EXPECT_EQ(plain.GetSlotEventMonitoringMode(), semSynchronous);
  try {
    plain.Open();
    ADD_FAILURE() << "opened without a library";
  } catch (const EElCertStorageError& e) {
    EXPECT_STREQ(e.what(), "No PKCS#11 provider DLL has been specified");
  }
  EXPECT_FALSE(plain.GetOpened());
  EXPECT_THROW(plain.OpenSession(0, true), EElCertStorageError);

  // Setting the name already in use leaves the storage open; a different name closes it, as the
  // end of the test shows.
  St->SetDLLName(kSoftHSM);
  EXPECT_TRUE(St->GetOpened());
  St->SetMonitorSlotEvents(true);
  EXPECT_TRUE(St->GetSlotEventMonitoringActive());
  St->SetMonitorSlotEvents(false);
  EXPECT_FALSE(St->GetSlotEventMonitoringActive());

  int calls = 0;
  // Starts as a value no event can deliver, so that a null slot passed to the handler can be told
  // from a handler that was not called.
  TElPKCS11SlotInfo* seen = reinterpret_cast<TElPKCS11SlotInfo*>(1);
  St->OnNotification = [&](void*, TElPKCS11SessionInfo*, TElPKCS11NotificationFlag, bool& abort) {
    ++calls;
    abort = true;
  };
  St->OnSlotEvent = [&](void*, TElPKCS11SlotInfo* s) { seen = s; };
  St->SetPKCS11Options(St->GetPKCS11Options() | (1u << pcsoNoUnauthenticatedObjList));
  TElPKCS11SessionInfo* s = St->OpenSession(Slot, true);
  EXPECT_EQ(St->GetCount(), 0);  // nothing listed before the login
  // A handle that belongs to none of the storage's sessions is not reported to the handler. For a
  // known one, the handler's abort value becomes the result.
  EXPECT_FALSE(St->HandleNotification(s->GetHandle() + 1000, 0));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(St->HandleNotification(s->GetHandle(), 0));
  EXPECT_EQ(calls, 1);
  // An unknown slot still raises the event, with null in place of the slot, so handlers must be
  // ready for that.
  St->HandleSlotEvent(nullptr, 0xDEAD);
  EXPECT_EQ(seen, nullptr);
  St->HandleSlotEvent(nullptr, s->GetSlot()->GetSlotID());
  EXPECT_EQ(seen, s->GetSlot());
  s->Login(1, kPin);
  EXPECT_GT(St->GetCount(), 0);

  // A second storage names the same certificate differently only in the last line.
  TElPKCS11CertStorage other;
  other.SetCryptoProvider(P.get());
  other.SetDLLName(kSoftHSM);
  other.Open();
  other.OpenSession(Slot, true);
  ASSERT_GT(other.GetCount(), 0);
  std::string mine = St->GetCertificate(0)->GetStorageName(), theirs = other.GetCertificate(0)->GetStorageName();
  // The name ends in CR LF. Searching back from size - 3 skips that pair and finds the one before
  // it, so cut is where the last line, the storage ID, is split off.
  size_t cut = mine.rfind("\r\n", mine.size() - 3);
  EXPECT_EQ(mine.substr(0, cut), theirs.substr(0, cut));
  EXPECT_NE(mine, theirs);
  // Closing one storage must leave the other's session usable; the calls below still work on St.
  other.Close();

  // Ends s as well, so s must not be used after this. The certificates go from the list with their
  // session.
  St->CloseAllSessions(s->GetSlot());
  EXPECT_EQ(St->GetSessionCount(), 0);
  EXPECT_EQ(St->GetCount(), 0);
  St->SetDLLName(std::string(kSoftHSM) + ".other");
  EXPECT_FALSE(St->GetOpened());
}

TEST_F(TokenCertStorage, OnDemandModeAllowsOneSessionPerLibrary) {
  // Replaces the storage that SetUp opened, because here the option is set before the library is
  // opened.
  St = NewStorage();
  St->SetPKCS11Options(St->GetPKCS11Options() | (1u << pcsoOnDemandMode));
  St->SetDLLName(kSoftHSM);
  St->Open();
  St->OpenSession(Slot, true);
  try {
    St->OpenSession(Slot, true);
    ADD_FAILURE() << "second session";
  } catch (const EElCertStorageError& e) {
    EXPECT_STREQ(e.what(), "Only one session allowed");
  }
}

}  // namespace
}  // namespace ovik
