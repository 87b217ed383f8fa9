// The token crypto provider against SoftHSM: signatures made on the token are
// checked by openssl against the public key pkcs11-tool exports, and the
// signature forms a token hands back are checked on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>

#include "asn1/oid_tables.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "keystores/pkcs11/token_signature.h"
#include "p11_support.h"
#include "names/rdn.h"
#include "rtl/string_list.h"

namespace ovik {
namespace {

using namespace p11_test;

// Runs f and gives the code of the library exception it throws, or 0 when it returns normally. An
// exception of another type is not caught here and fails the test.
template <class F>
int32_t CodeOf(F f) {
  try {
    f();
  } catch (const ERozozuRazivuzeError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// ---- signature forms ----------------------------------------------------------

TEST(TokenSignatureForm, TokenAnswersBecomeDEROrAreRefused) {
  ByteArray raw64(64, 0x11);
  raw64[0] = 0x80;  // r needs a sign byte in DER
  // In DER r takes 33 bytes and s 32, so the body is 35 + 34 = 69 bytes and the whole 71. That
  // differs from the raw length of 64, which lets the second conversion below recognise the answer
  // as DER.
  ByteArray der = PKCS11SignatureToDER(raw64, 32);
  EXPECT_EQ(der[0], 0x30);
  EXPECT_EQ(PKCS11SignatureFromDER(der, 32), raw64);
  // A DER answer of another length passes unchanged.
  EXPECT_EQ(PKCS11SignatureToDER(der, 32), der);
  // half is the byte length of r, and of s, that the key calls for; 0 stands for an unknown size.
  // With 0 an even answer is split in the middle, so 56 bytes become two values of 28.
  struct Case {
    ByteArray out;
    size_t half;
    bool ok;
  } cases[] = {
      {ByteArray(56, 0x22), 0, true},   // DSA-224 r||s with the size unknown
      {ByteArray(40, 0x22), 0, true},
      {ByteArray{0x01, 0x02}, 32, false},  // too short for the key: no signature
      {ByteArray(63, 0x22), 0, false},     // odd and not DER
      {ByteArray(66, 0x22), 32, false},    // neither 2n nor DER
      {ByteArray{}, 0, false},
  };
  for (const auto& c : cases) {
    // Accepted answers are checked by a round trip: to DER and back with half the raw length must
    // give the same bytes.
    if (c.ok)
      EXPECT_EQ(PKCS11SignatureFromDER(PKCS11SignatureToDER(c.out, c.half), c.out.size() / 2), c.out);
    else
      EXPECT_EQ(CodeOf([&] { PKCS11SignatureToDER(c.out, c.half); }), 88094) << c.out.size();
  }
}

TEST(TokenSignatureForm, OversizeValuesAreRefusedNotCut) {
  // r = 0x01 followed by 20 bytes: one byte longer than a DSA-160 group allows.
  ByteArray r(21, 0x33), s(20, 0x44);
  // A first byte of 0x01 is neither zero nor a sign byte, so all 21 bytes of r count.
  r[0] = 0x01;
  ByteArray blob = [&] {
    // The lengths are written out by hand: 0x15 is 21 for r, 0x14 below is 20 for s, and the body
    // is 2 + 21 + 2 + 20 = 45, or 0x2D.
    ByteArray b{0x30, 0x2D, 0x02, 0x15};
    b.insert(b.end(), r.begin(), r.end());
    b.push_back(0x02), b.push_back(0x14);
    b.insert(b.end(), s.begin(), s.end());
    return b;
  }();
  EXPECT_EQ(CodeOf([&] { PKCS11SignatureFromDER(blob, 20); }), 88110);
  // 21 + 20 = 41 bytes: with no size given, the values are joined as they are, neither padded nor
  // cut.
  EXPECT_EQ(PKCS11SignatureFromDER(blob, 0).size(), 41u);  // size unknown: nothing is cut either
  // A leading zero sign byte is no excess: 33 bytes for P-256 go out as 32.
  ByteArray r33(33, 0x90), s32(32, 0x10);
  r33[0] = 0;
  // 0x90 has its top bit set, so DER needs the zero in front of it. The body is 2 + 33 + 2 + 32 =
  // 69, or 0x45.
  ByteArray p256{0x30, 0x45, 0x02, 0x21};
  p256.insert(p256.end(), r33.begin(), r33.end());
  p256.push_back(0x02), p256.push_back(0x20);
  p256.insert(p256.end(), s32.begin(), s32.end());
  ByteArray raw = PKCS11SignatureFromDER(p256, 32);
  ASSERT_EQ(raw.size(), 64u);
  EXPECT_EQ(ByteArray(raw.begin(), raw.begin() + 32), ByteArray(r33.begin() + 1, r33.end()));
  // Not DER at all.
  EXPECT_EQ(CodeOf([] { PKCS11SignatureFromDER(ByteArray{0x30, 0x00, 0x00}, 32); }), 88110);
}

// ---- on the token ----------------------------------------------------------------

struct KeyCase {
  const char* Type;
  // CKA_ID in hex, used in three ways: as pkcs11-tool's --id, by Find after decoding, and in the
  // name of the exported file, pub<ID>.der.
  const char* ID;
  const char* Hash;  // for the probe-like run and for openssl
  int32_t HashID;
};

// SetUpTestSuite makes a key pair for each row. SignaturesVerifyWithOpenSSLAndOnTheToken tells RSA
// from EC by the first letter of Type, so an RSA row has to begin with a small r and an EC row
// must not.
const KeyCase kKeys[] = {
    {"rsa:2048", "01", "sha256", SB_ALGORITHM_DGST_SHA256},
    {"rsa:3072", "02", "sha384", SB_ALGORITHM_DGST_SHA384},
    {"EC:prime256v1", "03", "sha256", SB_ALGORITHM_DGST_SHA256},
    {"EC:secp384r1", "04", "sha384", SB_ALGORITHM_DGST_SHA384},
};

// One token serves the whole suite, as making keys is slow, while each test gets its own module
// use, session and provider. Objects a test adds stay on the token for the tests after it, so a
// new test needs an ID that is not taken: 01 to 04, 0a, 21, 51 and 52 are in use.
class TokenProvider : public testing::Test {
protected:
  // Without the tools Token stays null. SetUp tests for the same three things and skips, so the
  // test bodies never reach the null pointer.
  static void SetUpTestSuite() {
    if (!HaveFile(kSoftHSM) || !HaveTool("softhsm2-util") || !HaveTool("pkcs11-tool")) return;
    Token = new SoftHSMToken();
    for (const auto& k : kKeys) {
      Token->Tool(std::string("--login --pin 1234 --keypairgen --key-type ") + k.Type + " --id " + k.ID +
                  " --label k" + k.ID);
      // Exported without a login, since public objects are readable by anyone. Where the tool
      // writes no file for a curve, PublicKeyFile builds one later.
      Token->Tool(std::string("--read-object --type pubkey --id ") + k.ID + " -o " + Token->Dir() + "/pub" + k.ID +
                  ".der");
    }
    // CKA_ALWAYS_AUTHENTICATE on this key asks for a PIN at each private-key operation, on top of
    // the session's login.
    Token->Tool("--login --pin 1234 --keypairgen --key-type rsa:2048 --id 0a --label auth --always-auth");
    // pkcs11-tool makes no DSA keys; the script gives the token domain values of its own.
    RunTool(std::string("/usr/bin/python3 ") + OVIK_SOURCE_DIR + "/tests/keystores/pkcs11/make_dsa_key.py " +
            kSoftHSM + " 1234 21 " + Token->Dir() + "/pub21.der 2>&1");
    // The same bytes are signed through Data() and read by openssl from the file.
    std::ofstream(Token->Dir() + "/data.bin") << "a document to be signed";
  }
  static void TearDownTestSuite() {
    delete Token;
    Token = nullptr;
  }
  // The order matters: a token shows private objects after the user has logged in, so
  // RefreshObjects before Login would miss the private keys. The provider is not handed S itself;
  // it is pointed at the session by the module's path and the session handle.
  void Open(const char* path = kSoftHSM) {
    M = PKCS11ModuleList().AcquireModule(path, 0, ptmDefault, true, false);
    for (int32_t i = 0; i < M->GetSlotCount(); ++i)
      if (M->GetSlot(i)->GetTokenLabel() == "ovik") Slot = i;
    ASSERT_GE(Slot, 0);
    S = M->OpenSession(Slot, false, nullptr, false);
    S->Login(1, kPin);
    S->RefreshObjects();
    P = TElCustomCryptoProvider::Create<TElPKCS11CryptoProvider>();
    P->SetProviderProp(SB_PROVPROP_DLL_PATH(), BytesOf(path));
    P->SetProviderProp(SB_PROVPROP_SESSION_HANDLE(), GetBufferFromInt64(static_cast<int64_t>(S->GetHandle())));
  }
  void SetUp() override {
    OVIK_NEED_SOFTHSM();
    Open();
  }
  // Goes in the reverse order of Open: the provider works on the session, and the session belongs
  // to the module. The null checks cover a skipped test and a failed Open, and let a test call
  // this itself, provided it sets S and M to null afterwards.
  void TearDown() override {
    P.reset();
    if (S) {
      if (S->GetLoggedIn()) S->Logout();
      M->CloseSession(S);
    }
    if (M) PKCS11ModuleList().ReleaseModule(M);
  }
  // Both halves of a pair carry the same CKA_ID, so the class of the object decides which one is
  // returned. The search covers the list as RefreshObjects last read it, and gives null when
  // nothing fits.
  TElPKCS11KeyObject* Find(const char* id, bool priv) {
    ByteArray want = HexToBinary(id);
    for (int32_t i = 0; i < S->GetObjectCount(); ++i) {
      auto* k = dynamic_cast<TElPKCS11KeyObject*>(S->GetObject(i));
      if (!k || k->GetID() != want) continue;
      if (priv == (dynamic_cast<TElPKCS11PrivateKeyObject*>(k) != nullptr)) return k;
    }
    return nullptr;
  }
  // Makes an empty key of the object's algorithm and binds it to the object by handle; no key
  // value is copied here. The caller gives the key back with ReleaseKey.
  TElCustomCryptoKey* KeyFor(TElPKCS11KeyObject* o) {
    TElCustomCryptoKey* k = P->CreateKey(static_cast<int32_t>(o->GetKeyAlgorithm()), 0, nullptr);
    k->SetKeyProp(MakePropID("p11-key-handle"), GetBufferFromInt64(static_cast<int64_t>(o->GetHandle())));
    return k;
  }
  // The hash travels as its OID bytes, not as the number. size carries the buffer's room in and
  // the signature's length out, after which the buffer is cut to it. No salt size is set, so PSS
  // runs with the provider's default.
  ByteArray Sign(TElCustomCryptoKey* key, int32_t hash, bool pss, ByteSpan data) {
    TElRelativeDistinguishedName params;
    params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(hash));
    if (pss) params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("pss"));
    ByteArray sig(8192);
    int32_t size = static_cast<int32_t>(sig.size());
    P->Sign(key->GetAlgorithm(), key, true, data.data(), static_cast<int32_t>(data.size()), sig.data(), size,
            &params);
    sig.resize(static_cast<size_t>(size));
    return sig;
  }
  // A signature that does not fit comes back as a result code, whereas a failure to carry out the
  // operation throws; the tests check these two apart.
  int32_t Verify(TElCustomCryptoKey* key, int32_t hash, bool pss, ByteSpan data, ByteSpan sig) {
    TElRelativeDistinguishedName params;
    params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(hash));
    if (pss) params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("pss"));
    return P->VerifyDetached(key->GetAlgorithm(), key, data.data(), static_cast<int32_t>(data.size()), sig.data(),
                             static_cast<int32_t>(sig.size()), &params);
  }
  // The exported public key of the pair with CKA_ID id, as a DER file.
  std::string PublicKeyFile(const char* id);
  ByteArray Data() {
    std::ifstream in(Token->Dir() + "/data.bin", std::ios::binary);
    return ByteArray(std::istreambuf_iterator<char>(in), {});
  }
  static SoftHSMToken* Token;
  TElPKCS11Module* M = nullptr;
  TElPKCS11SessionInfo* S = nullptr;
  int32_t Slot = -1;
  std::unique_ptr<TElPKCS11CryptoProvider> P;
};
SoftHSMToken* TokenProvider::Token = nullptr;

// Wraps content in a tag and a length. Below 128 bytes the length is a single byte; above that
// 0x81 and one more byte follow, so 134 bytes give 81 86. One byte counts up to 255, which is the
// most content this takes.
ByteArray DER(uint8_t tag, ByteSpan content) {
  ByteArray r{tag};
  if (content.size() < 0x80) {
    r.push_back(static_cast<uint8_t>(content.size()));
  } else {
    r.push_back(0x81);
    r.push_back(static_cast<uint8_t>(content.size()));
  }
  r.insert(r.end(), content.begin(), content.end());
  return r;
}

// pkcs11-tool cannot export every curve's key; openssl then gets the
// SubjectPublicKeyInfo built from the token's own CKA_EC_PARAMS and CKA_EC_POINT.
void WriteECPublicKeyFile(TElPKCS11Module& m, uint64_t session, uint64_t handle, const std::string& path) {
  // CKA_EC_PARAMS is already DER and goes into the algorithm identifier as it stands. CKA_EC_POINT
  // is the point wrapped in an OCTET STRING: for P-256, two header bytes and 65 bytes of point.
  ByteArray params = TElPKCS11Utils::ReadAttribute(m, session, handle, p11::CKA_EC_PARAMS);
  ByteArray point = TElPKCS11Utils::ReadAttribute(m, session, handle, p11::CKA_EC_POINT);
  ASSERT_GT(point.size(), 2u);
  ByteArray q(point.begin() + 2, point.end());  // inside the OCTET STRING (short length)
  ByteArray alg{0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  alg.insert(alg.end(), params.begin(), params.end());
  // A BIT STRING opens with the number of unused bits in its last byte, here none.
  ByteArray bits{0x00};
  bits.insert(bits.end(), q.begin(), q.end());
  ByteArray body = DER(0x30, alg), bs = DER(0x03, bits);
  body.insert(body.end(), bs.begin(), bs.end());
  ByteArray spki = DER(0x30, body);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(spki.data()),
                                              static_cast<std::streamsize>(spki.size()));
}

// An existing file wins, so the tool's export is used where there is one, and the built file is
// written once for the suite. The pair's public object must be in the session's list, as its
// handle is taken without a check.
std::string TokenProvider::PublicKeyFile(const char* id) {
  std::string path = Token->Dir() + "/pub" + id + ".der";
  if (!HaveFile(path.c_str())) WriteECPublicKeyFile(*M, S->GetHandle(), Find(id, false)->GetHandle(), path);
  return path;
}

TEST_F(TokenProvider, SignaturesVerifyWithOpenSSLAndOnTheToken) {
  P->GetPKCS11Options().SetPublicKeyOperationsEnabled(true);
  ByteArray data = Data();
  for (const auto& k : kKeys) {
    bool rsa = k.Type[0] == 'r';
    // Called for the file it leaves behind; the path is put together again in the command below.
    PublicKeyFile(k.ID);
    for (bool pss : {false, true}) {
      if (pss && !rsa) continue;
      SCOPED_TRACE(std::string(k.Type) + (pss ? " pss" : ""));
      TElCustomCryptoKey* key = KeyFor(Find(k.ID, true));
      ByteArray sig = Sign(key, k.HashID, pss, data);
      std::string sigFile = Token->Dir() + "/sig.bin";
      std::ofstream(sigFile, std::ios::binary).write(reinterpret_cast<const char*>(sig.data()),
                                                     static_cast<std::streamsize>(sig.size()));
      // Sign names no salt size, and openssl is told to expect the hash length: 32 bytes for
      // SHA-256 and 48 for SHA-384. A different default in the provider would fail here.
      std::string opts = pss ? " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" +
                                   std::to_string(k.HashID == SB_ALGORITHM_DGST_SHA256 ? 32 : 48)
                             : "";
      EXPECT_EQ(RunTool(std::string("openssl dgst -") + k.Hash + " -verify " + Token->Dir() + "/pub" + k.ID +
                        ".der -keyform DER" + opts + " -signature " + sigFile + " " + Token->Dir() +
                        "/data.bin 2>&1"),
                "Verified OK\n");
      EXPECT_EQ(Verify(key, k.HashID, pss, data, sig), SB_VR_SUCCESS);
      ByteArray bad = sig;
      // The third byte from the end lies inside the RSA value, or inside s of an ECDSA signature,
      // so the DER framing stays whole. The answer has to be an invalid signature, not a parsing
      // error.
      bad[bad.size() - 3] ^= 1;
      EXPECT_EQ(Verify(key, k.HashID, pss, data, bad), SB_VR_INVALID_SIGNATURE);
      P->ReleaseKey(key);
    }
  }
}

// The key materials and public-key classes of the software keys take a token
// key as it is: the signature is made on the token, and the same objects
// verify it.
TEST_F(TokenProvider, KeyMaterialsSignAndVerifyOnTheToken) {
  P->GetPKCS11Options().SetPublicKeyOperationsEnabled(true);
  ByteArray data = Data();
  struct Case {
    const char* ID;
    int Kind;  // 0 PKCS#1, 1 PSS with a salt of 32, 2 ECDSA
    const char* OpenSSLOptions;
  } cases[] = {
      {"01", 0, ""},
      {"01", 1, " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"},
      {"03", 2, ""},
  };
  // The factory is tied to P, so the materials it makes get their keys from the token provider and
  // not from a software one.
  TElPublicKeyCryptoFactory factory(P.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ID) + " " + std::to_string(c.Kind));
    TElPKCS11KeyObject* object = Find(c.ID, true);
    ASSERT_NE(object, nullptr);
    std::string pubFile = PublicKeyFile(c.ID);
    std::unique_ptr<TElPublicKeyMaterial> material =
        factory.CreateKeyMaterial(static_cast<int32_t>(object->GetKeyAlgorithm()));
    ASSERT_NE(material, nullptr);
    // Bound as the token storage binds a key pair.
    material->SetPKCS11KeyHandle(object->GetHandle());
    material->SetPKCS11PublicKeyHandle(Find(c.ID, false)->GetHandle());
    // The key behind the material must be the token's own class; a software key here would make
    // the rest of the test prove nothing about the token.
    ASSERT_NE(dynamic_cast<TElPKCS11CryptoKey*>(material->GetCryptoKey()), nullptr);
    EXPECT_TRUE(material->GetIsSecretKey());
    std::unique_ptr<TElPublicKeyCrypto> crypto;
    if (c.Kind == 2) {
      crypto = std::make_unique<TElECDSAPublicKeyCrypto>();
    } else {
      auto rsa = std::make_unique<TElRSAPublicKeyCrypto>();
      // Kind 1 maps to crypto type 2 with a salt of 32, matching the openssl options of its row;
      // kind 0 maps to type 0.
      rsa->SetCryptoType(c.Kind == 1 ? 2 : 0);
      if (c.Kind == 1) rsa->SetSaltSize(32);
      crypto = std::move(rsa);
    }
    // The material is passed as a plain pointer. It is declared before crypto and so destroyed
    // after it.
    crypto->SetKeyMaterial(material.get());
    crypto->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    ByteArray sig = crypto->SignDetachedBytes(data);
    ASSERT_FALSE(sig.empty());
    std::string sigFile = Token->Dir() + "/material.sig";
    std::ofstream(sigFile, std::ios::binary).write(reinterpret_cast<const char*>(sig.data()),
                                                   static_cast<std::streamsize>(sig.size()));
    EXPECT_EQ(RunTool("openssl dgst -sha256 -verify " + pubFile + " -keyform DER" + c.OpenSSLOptions + " -signature " + sigFile + " " + Token->Dir() + "/data.bin 2>&1"),
              "Verified OK\n");
    EXPECT_EQ(crypto->VerifyDetached(data.data(), static_cast<int32_t>(data.size()), sig.data(),
                                     static_cast<int32_t>(sig.size())),
              SB_VR_SUCCESS);
    ByteArray bad = sig;
    bad[bad.size() - 3] ^= 1;
    EXPECT_EQ(crypto->VerifyDetached(data.data(), static_cast<int32_t>(data.size()), bad.data(),
                                     static_cast<int32_t>(bad.size())),
              SB_VR_INVALID_SIGNATURE);
  }
}

// A DSA pair made on the token from domain values of the caller's: the key
// reads P, Q, G and Y from the token objects, and its signatures verify with
// openssl against the exported public key.
TEST_F(TokenProvider, DSAKeyReadsItsDomainAndSigns) {
  std::string pubFile = Token->Dir() + "/pub21.der";
  if (!HaveFile(pubFile.c_str())) GTEST_SKIP() << "python3-pykcs11 is needed to make the DSA key";
  P->GetPKCS11Options().SetPublicKeyOperationsEnabled(true);
  // p q g y of the exported key, in lower-case hex.
  std::string theirs = RunTool(
      "/usr/bin/python3 -c \"import sys; from cryptography.hazmat.primitives.serialization import "
      "load_der_public_key as load; n = load(open(sys.argv[1], 'rb').read()).public_numbers(); "
      "d = n.parameter_numbers; print('%x %x %x %x' % (d.p, d.q, d.g, n.y))\" " + pubFile);
  TElPKCS11CryptoKey* key = static_cast<TElPKCS11CryptoKey*>(KeyFor(Find("21", true)));
  uint64_t pub = Find("21", false)->GetHandle();
  // A DSA private key object in PKCS#11 holds p, q, g and x but not y, so the key also needs the
  // handle of the public object to answer for dsa-y.
  key->SetKeyProp(MakePropID("p11-pubkey-handle"), GetBufferFromInt64(static_cast<int64_t>(pub)));
  auto hex = [&](const char* name) {
    // Python's %x prints no leading zeros, so they are dropped here too. For a value of zeros
    // alone, or an empty one, the search gives npos, and min turns that into the end of the
    // string.
    std::string h = BinaryToHexLower(key->GetKeyProp(MakePropID(name)));
    return h.substr(std::min(h.find_first_not_of('0'), h.size()));
  };
  EXPECT_EQ(hex("dsa-p") + " " + hex("dsa-q") + " " + hex("dsa-g") + " " + hex("dsa-y") + "\n", theirs);
  EXPECT_EQ(key->GetBits(), 1024);
  EXPECT_EQ(GetIntegerPropFromBuffer(key->GetKeyProp(MakePropID("dsa-qbits")), 0), 160);
  ByteArray data = Data();
  // SHA-1 gives 20 bytes, exactly the size of the 160-bit q. SHA-256 gives 32, of which DSA uses
  // the leftmost 20, so the second round covers a digest longer than q.
  for (int32_t hash : {SB_ALGORITHM_DGST_SHA1, SB_ALGORITHM_DGST_SHA256}) {
    const char* name = hash == SB_ALGORITHM_DGST_SHA1 ? "sha1" : "sha256";
    SCOPED_TRACE(name);
    ByteArray sig = Sign(key, hash, false, data);
    // The signature has to leave the provider as a DER SEQUENCE, the form openssl reads, whatever
    // form the token answered in.
    ASSERT_EQ(sig[0], 0x30);
    std::string sigFile = Token->Dir() + "/dsa.sig";
    std::ofstream(sigFile, std::ios::binary).write(reinterpret_cast<const char*>(sig.data()),
                                                   static_cast<std::streamsize>(sig.size()));
    EXPECT_EQ(RunTool(std::string("openssl dgst -") + name + " -verify " + pubFile + " -keyform DER -signature " +
                      sigFile + " " + Token->Dir() + "/data.bin 2>&1"),
              "Verified OK\n");
    EXPECT_EQ(Verify(key, hash, false, data, sig), SB_VR_SUCCESS);
    ByteArray bad = sig;
    bad[bad.size() - 3] ^= 1;
    EXPECT_EQ(Verify(key, hash, false, data, bad), SB_VR_INVALID_SIGNATURE);
  }
  TElCustomCryptoKey* k = key;
  P->ReleaseKey(k);
}

TEST_F(TokenProvider, PSSTakesTheSaltSizeAsked) {
  ByteArray data = Data();
  TElCustomCryptoKey* key = KeyFor(Find("01", true));
  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
  params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("pss"));
  // A salt of zero is a request in its own right and must not be taken for a size left unset,
  // which would give the hash length.
  params.Add(SB_CTXPROP_SALT_SIZE(), GetBufferFromInteger(0));
  ByteArray sig(512);
  int32_t size = static_cast<int32_t>(sig.size());
  P->Sign(SB_ALGORITHM_PK_RSA, key, true, data.data(), static_cast<int32_t>(data.size()), sig.data(), size, &params);
  sig.resize(static_cast<size_t>(size));
  std::string sigFile = Token->Dir() + "/sig0.bin";
  std::ofstream(sigFile, std::ios::binary).write(reinterpret_cast<const char*>(sig.data()), size);
  auto check = [&](int salt) {
    return RunTool("openssl dgst -sha256 -verify " + Token->Dir() + "/pub01.der -keyform DER -sigopt "
                   "rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" + std::to_string(salt) + " -signature " +
                   sigFile + " " + Token->Dir() + "/data.bin 2>&1");
  };
  // openssl is held to one exact salt length, so success with 0 together with failure at 20 shows
  // that no salt was used.
  EXPECT_EQ(check(0), "Verified OK\n");
  EXPECT_NE(check(20), "Verified OK\n");
  P->ReleaseKey(key);
}

TEST_F(TokenProvider, SizeQueryAndShortBuffer) {
  TElCustomCryptoKey* key = KeyFor(Find("01", true));
  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
  TElCustomCryptoContext* ctx = P->SignInit(SB_ALGORITHM_PK_RSA, key, true, &params);
  // The estimate is one byte above the 256 bytes of an RSA-2048 signature, and SignFinal holds the
  // caller's buffer to the estimate.
  EXPECT_EQ(ctx->EstimateOutputSize(5), 257);
  int32_t n = 1;
  uint8_t scratch = 0;
  P->SignUpdate(ctx, "abc", 3, &scratch, n);
  int32_t size = 0;
  // A null buffer asks for the size and leaves the operation open, so the same context can still
  // be finished.
  P->SignFinal(ctx, nullptr, size);
  EXPECT_EQ(size, 257);
  ByteArray sig(256);
  int32_t small = 256;
  // 256 bytes would hold the signature but are below the estimate, so the call is refused. The
  // refusal does not use up the context: the next call, with 257, completes and sets size to the
  // true 256.
  EXPECT_EQ(CodeOf([&] { P->SignFinal(ctx, sig.data(), small); }), 88080);
  sig.resize(257);
  size = 257;
  P->SignFinal(ctx, sig.data(), size);
  EXPECT_EQ(size, 256);
  P->ReleaseCryptoContext(ctx);
  // The context pointer is taken by reference and cleared, so it cannot be used again by mistake.
  EXPECT_EQ(ctx, nullptr);
  P->ReleaseKey(key);
}

TEST_F(TokenProvider, AlwaysAuthenticateKeyLogsInAfterSignInit) {
  if (!HaveFile(kSpy)) GTEST_SKIP() << "opensc-pkcs11 is needed for pkcs11-spy";
  // SetUp has opened SoftHSM directly, and that session goes before the same token is opened
  // through the spy. The members are reset by hand because TearDown leaves them as they were.
  TearDown();
  S = nullptr, M = nullptr, Slot = -1;
  // A copy of its own: the spy keeps the log file of its first loading. The
  // copy keeps the spy's file name, which names its own leaks to the checker.
  std::string spy = Token->Dir() + "/auth/pkcs11-spy.so";
  std::filesystem::create_directories(Token->Dir() + "/auth");
  std::filesystem::copy_file(kSpy, spy);
  KeepLoaded(spy.c_str());
  std::string log = Token->Dir() + "/spy-auth.log";
  // Both variables have to be in place before Open loads the spy: the first names the module it
  // passes calls on to, the second its log file.
  setenv("PKCS11SPY", kSoftHSM, 1);
  setenv("PKCS11SPY_OUTPUT", log.c_str(), 1);
  Open(spy.c_str());
  ByteArray data = Data();
  TElCustomCryptoKey* key = KeyFor(Find("0a", true));
  // Without the per-operation PIN the token refuses to sign.
  EXPECT_NE(CodeOf([&] { Sign(key, SB_ALGORITHM_DGST_SHA256, false, data); }), 0);
  P->GetPKCS11Options().SetPerOperationPIN(kPin);
  ByteArray sig = Sign(key, SB_ALGORITHM_DGST_SHA256, false, data);
  EXPECT_EQ(sig.size(), 256u);
  P->ReleaseKey(key);
  // Closed here so that the log is complete before it is read. With S and M null, the fixture's
  // own TearDown finds nothing left to close.
  TearDown();
  S = nullptr, M = nullptr;
  unsetenv("PKCS11SPY");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::string t = text.str();
  // The refused attempt above is in the log too; searching from the end finds the C_SignInit of
  // the signature that succeeded.
  size_t init = t.rfind("C_SignInit");
  ASSERT_NE(init, std::string::npos);
  size_t login = t.find("C_Login", init);
  ASSERT_NE(login, std::string::npos);
  // The newline in the pattern keeps C_SignInit from matching as C_Sign.
  EXPECT_EQ(t.find("C_Sign\n", init) > login, true) << "the login comes before C_Sign";
  std::string loginCall = t.substr(login, 300);
  EXPECT_NE(loginCall.find("userType = CKU_CONTEXT_SPECIFIC"), std::string::npos) << loginCall;
  // "C_SignInit" is 10 characters long, so the search starts right behind it and stops at the next
  // logged function, which has to be the login.
  EXPECT_EQ(t.find("C_", init + 10), login) << "nothing between C_SignInit and C_Login";
}

TEST_F(TokenProvider, ClonedOptionsCarryNoPIN) {
  P->GetPKCS11Options().SetPerOperationPIN("9876");
  P->GetPKCS11Options().SetPreferHashAndSignMechanisms(true);
  // A clone takes over the options and the session handle, but a PIN given for one operation stays
  // with the provider it was given to.
  std::unique_ptr<TElCustomCryptoProvider> copy = P->Clone();
  auto& o = static_cast<TElPKCS11CryptoProvider&>(*copy).GetPKCS11Options();
  EXPECT_TRUE(o.GetPreferHashAndSignMechanisms());
  EXPECT_TRUE(o.GetPerOperationPIN().empty());
  EXPECT_EQ(copy->GetProviderProp(SB_PROVPROP_SESSION_HANDLE()), P->GetProviderProp(SB_PROVPROP_SESSION_HANDLE()));
  // Setting the options back to their defaults drops the PIN as well.
  P->GetPKCS11Options().Init();
  EXPECT_TRUE(P->GetPKCS11Options().GetPerOperationPIN().empty());
}

TEST_F(TokenProvider, ProviderPropertiesClassesAndRandom) {
  EXPECT_EQ(StringOf(P->GetProviderProp(SB_PROVPROP_DLL_PATH())), kSoftHSM);
  EXPECT_FALSE(P->IsAlgorithmSupported(SB_ALGORITHM_CNT_AES128, 0));  // symmetric ciphers are off by default
  EXPECT_EQ(static_cast<uint64_t>(GetInt64FromBuffer(P->GetProviderProp(SB_PROVPROP_SESSION_HANDLE()))),
            S->GetHandle());
  // An unknown property name is an error, not an empty answer.
  EXPECT_EQ(CodeOf([&] { P->GetProviderProp(BytesOf("nope")); }), 88082);
  // The class follows from the identifier, not from what the token supports.
  P->GetPKCS11Options().SetSymmetricAlgorithmsEnabled(true);
  ASSERT_TRUE(P->IsAlgorithmSupported(SB_ALGORITHM_CNT_AES128, 0));
  EXPECT_EQ(P->GetAlgorithmClass(SB_ALGORITHM_CNT_AES128), SB_ALGCLASS_BLOCK);
  EXPECT_EQ(P->GetAlgorithmClass(SB_ALGORITHM_DGST_SHA256), SB_ALGCLASS_HASH);
  EXPECT_EQ(P->GetAlgorithmClass(SB_ALGORITHM_PK_RSA), SB_ALGCLASS_PUBLICKEY);
  EXPECT_TRUE(P->IsAlgorithmSupported(SB_ALGORITHM_PK_RSA, 0));
  EXPECT_TRUE(P->IsAlgorithmSupported(SB_ALGORITHM_PK_ECDSA, 0));
  ByteArray a(32), b(32);
  P->RandomGenerate(a.data(), 32);
  P->RandomGenerate(b.data(), 32);
  // Two independent draws of 32 bytes practically never agree, so equal buffers would mean they
  // were not filled.
  EXPECT_NE(a, b);
  EXPECT_EQ(CodeOf([&] { P->RandomGenerateInt(10); }), 88067);
}

TEST_F(TokenProvider, KeyReadsItsPublicValues) {
  TElCustomCryptoKey* rsa = KeyFor(Find("01", true));
  EXPECT_EQ(rsa->GetBits(), 2048);
  // The public exponent 65537 as big-endian bytes without padding: 01 00 01.
  EXPECT_EQ(rsa->GetKeyProp(SB_KEYPROP_RSA_E()), (ByteArray{1, 0, 1}));
  EXPECT_EQ(rsa->GetKeyProp(MakePropID("p11-id")), (ByteArray{1}));
  // The key of a private object counts as both secret and public, since an RSA private object also
  // gives the modulus and exponent; the key of the public object is not secret.
  EXPECT_TRUE(rsa->GetIsSecret());
  EXPECT_TRUE(rsa->GetIsPublic());
  EXPECT_EQ(rsa->GetKeyID().size(), 16u);
  TElCustomCryptoKey* pub = KeyFor(Find("01", false));
  // The two keys are bound to different objects of one pair, so matching has to go by the public
  // values, not by the handle.
  EXPECT_TRUE(pub->Matches(rsa));
  EXPECT_FALSE(pub->GetIsSecret());
  TElCustomCryptoKey* ec = KeyFor(Find("03", true));
  EXPECT_EQ(ec->GetBits(), 256);
  EXPECT_FALSE(ec->Matches(rsa));
  // A handle of any length but eight reads as none.
  ec->SetKeyProp(MakePropID("p11-key-handle"), ByteArray{0, 0, 0, 1});
  EXPECT_EQ(ec->GetKeyID(), "");
  for (TElCustomCryptoKey* k : {rsa, pub, ec}) P->ReleaseKey(k);
}

TEST_F(TokenProvider, SecretValueMustNotBeEmpty) {
  P->GetPKCS11Options().SetSymmetricAlgorithmsEnabled(true);
  P->GetPKCS11Options().SetAssumeAllSupported(true);
  TElCustomCryptoKey* key = P->CreateKey(SB_ALGORITHM_CNT_AES128, 0, nullptr);
  // The empty value is refused before anything is created on the token, which the empty key ID
  // then confirms.
  EXPECT_EQ(CodeOf([&] { key->SetValue({}); }), 88070);
  EXPECT_EQ(key->GetKeyID(), "");  // no object was made
  ByteArray v(16, 0x5A);
  key->SetValue(v);
  // SetValue creates an object on the token and binds the key to it; the handle is read back to
  // look at the attributes it was given.
  uint64_t handle = static_cast<uint64_t>(GetInt64FromBuffer(key->GetKeyProp(MakePropID("p11-key-handle"))));
  ASSERT_NE(handle, 0u);
  // The last argument of each call is the opposite of the answer wanted, so it cannot be what
  // makes the check pass.
  EXPECT_TRUE(TElPKCS11Utils::GetAttributeBoolean(*M, S->GetHandle(), handle, p11::CKA_SENSITIVE, false));
  EXPECT_FALSE(TElPKCS11Utils::GetAttributeBoolean(*M, S->GetHandle(), handle, p11::CKA_EXTRACTABLE, true));
  P->ReleaseKey(key);
}

TEST_F(TokenProvider, VerifyInitFailuresReachTheCaller) {
  P->GetPKCS11Options().SetPublicKeyOperationsEnabled(true);
  // A key bound to an object that is neither a public nor a private key.
  std::string data = Token->Dir() + "/data.bin";
  Token->Tool("--login --pin 1234 --write-object " + data + " --type data --label blob");
  // The object list dates from Open, before the tool wrote the blob, so it has to be read again.
  S->RefreshObjects();
  TElPKCS11Object* blob = nullptr;
  for (int32_t i = 0; i < S->GetObjectCount(); ++i)
    if (dynamic_cast<TElPKCS11DataObject*>(S->GetObject(i))) blob = S->GetObject(i);
  ASSERT_NE(blob, nullptr);
  TElCustomCryptoKey* key = P->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  // Binding by handle does not check the object's class; the mismatch comes out in VerifyInit,
  // which must throw and not hand back a context that cannot work.
  key->SetKeyProp(MakePropID("p11-key-handle"), GetBufferFromInt64(static_cast<int64_t>(blob->GetHandle())));
  ByteArray sig(256, 1);
  EXPECT_EQ(CodeOf([&] { P->VerifyInit(SB_ALGORITHM_PK_RSA, key, sig.data(), 256, nullptr); }), 88102);
  P->ReleaseKey(key);
}

TEST_F(TokenProvider, ContextSchemeProperty) {
  TElCustomCryptoKey* key = KeyFor(Find("01", true));
  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(true));
  TElCustomCryptoContext* ctx = P->SignInit(SB_ALGORITHM_PK_RSA, key, true, &params);
  // Scheme names are compared with their case: "PSS" is refused while "pss" is taken. The refused
  // call leaves the context usable.
  EXPECT_EQ(CodeOf([&] { ctx->SetContextProp(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("PSS")); }), 88083);
  ctx->SetContextProp(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("pss"));
  EXPECT_EQ(StringOf(ctx->GetContextProp(SB_CTXPROP_ALGORITHM_SCHEME(), {})), "pss");
  // The context stands for an operation running on the token's session, and asking for a copy of
  // it throws.
  EXPECT_EQ(CodeOf([&] { ctx->Clone(); }), 88093);
  P->ReleaseCryptoContext(ctx);
  P->ReleaseKey(key);
}

TEST_F(TokenProvider, GeneratedPrivateKeysStayInTheToken) {
  struct Case {
    int32_t Algorithm;
    const char* ID;
    const char* Want;
  } cases[] = {{SB_ALGORITHM_PK_RSA, "51", "RSA 1024"}, {SB_ALGORITHM_PK_ECDSA, "52", "EC_POINT 256 bits"}};
  // What the token is asked for, whatever its own defaults would be.
  std::vector<std::string> asked;
  // The callback runs before the pair is created and sees the attribute lists about to be sent, so
  // it records what the provider asks for and not what the token made of it.
  P->OnBeforeCreateObject = [&](void*, TElPKCS11CryptoKey*, int32_t kind, TElPKCS11AttributeList*,
                                TElPKCS11AttributeList* priv) {
    auto flag = [&](uint64_t type) {
      // "absent" is kept apart from "false": an attribute left out would leave the choice to the
      // token's defaults, and the test wants it stated.
      int32_t i = priv->IndexOf(type);
      return i < 0 ? std::string("absent") : priv->GetValue(i) == ByteArray{1} ? "true" : "false";
    };
    asked.push_back(std::to_string(kind) + " " + flag(p11::CKA_SENSITIVE) + " " + flag(p11::CKA_EXTRACTABLE));
  };
  for (const auto& c : cases) {
    TElCustomCryptoKey* key = P->CreateKey(c.Algorithm, 0, nullptr);
    key->SetKeyProp(MakePropID("p11-id"), HexToBinary(c.ID));
    // The curve is given as the bare OID content, without tag and length. It also settles the key
    // size: the listing must say 256 bits although Generate is passed 1024.
    if (c.Algorithm != SB_ALGORITHM_PK_RSA)
      key->SetKeyProp(SB_KEYPROP_EC_CURVE(), ByteArray{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});
    key->Generate(1024);
    EXPECT_TRUE(key->GetIsSecret());
    P->ReleaseKey(key);
    std::string listing = Token->Tool(std::string("--login --pin 1234 -O --type privkey --id ") + c.ID);
    SCOPED_TRACE(listing);
    EXPECT_NE(listing.find("sensitive"), std::string::npos);
    // "never " is 6 characters, so the first "extractable" must be the one inside "never
    // extractable"; a plain "extractable" before it fails. If neither is there, npos + 6 wraps
    // round to 5, which is not npos, and the check fails as well.
    EXPECT_EQ(listing.find("extractable"), listing.find("never extractable") + 6);
    EXPECT_NE(Token->Tool(std::string("-O --type pubkey --id ") + c.ID).find(c.Want), std::string::npos);
  }
  // One entry for each of the two pairs, both of kind 0, asked for as sensitive and not
  // extractable.
  EXPECT_EQ(asked, (std::vector<std::string>{"0 true false", "0 true false"}));
}

TEST_F(TokenProvider, SerializedCallsLetThreadsShareOneSession) {
  // Init, login and sign of one signature go to the token in one locked run,
  // so two signers on one session never interleave their operations.
  P->GetPKCS11Options().SetSerializeModuleCalls(true);
  P->GetPKCS11Options().SetPublicKeyOperationsEnabled(true);
  ByteArray data = Data();
  TElCustomCryptoKey* key = KeyFor(Find("03", true));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // An exception leaving a std::thread's function ends the process, so each failure is
        // caught in the thread and counted, and the count is checked after the join.
        try {
          ByteArray sig = Sign(key, SB_ALGORITHM_DGST_SHA256, false, data);
          if (Verify(key, SB_ALGORITHM_DGST_SHA256, false, data, sig) != SB_VR_SUCCESS) ++failures;
        } catch (...) {
          ++failures;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  P->ReleaseKey(key);
}

// A failed or abandoned operation must not stay active on the session: the
// token then refuses every later one with CKR_OPERATION_ACTIVE.
TEST_F(TokenProvider, FailedAndAbandonedOperationsFreeTheSession) {
  ByteArray data = Data();
  auto& options = P->GetPKCS11Options();
  // A wrong PIN for a key that asks for one at every use; the PIN given
  // for an operation is gone once used.
  TElCustomCryptoKey* auth = KeyFor(Find("0a", true));
  options.SetPerOperationPIN("0000");
  // The failed login comes after the token has started the signature, so the operation has to be
  // ended on the session, or the next Sign with the right PIN would be refused.
  EXPECT_NE(CodeOf([&] { Sign(auth, SB_ALGORITHM_DGST_SHA256, false, data); }), 0);
  EXPECT_TRUE(options.GetPerOperationPIN().empty());
  options.SetPerOperationPIN(kPin);
  EXPECT_EQ(Sign(auth, SB_ALGORITHM_DGST_SHA256, false, data).size(), 256u);
  EXPECT_TRUE(options.GetPerOperationPIN().empty());
  P->ReleaseKey(auth);
  // A context released after the token's operation started.
  options.SetPreferHashAndSignMechanisms(true);
  TElCustomCryptoKey* key = KeyFor(Find("01", true));
  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
  TElCustomCryptoContext* ctx = P->SignInit(SB_ALGORITHM_PK_RSA, key, true, &params);
  // An index of 0 or more means a mechanism has been chosen, so the token's operation is already
  // running when the context is released without a SignFinal.
  ASSERT_GE(static_cast<TElPKCS11CryptoContext*>(ctx)->GetChosenMechanism(), 0);
  P->ReleaseCryptoContext(ctx);
  // Signing on the same session shows that the release ended the abandoned operation; the call
  // after the option is switched off repeats this along the provider's default route.
  EXPECT_EQ(Sign(key, SB_ALGORITHM_DGST_SHA256, false, data).size(), 256u);
  options.SetPreferHashAndSignMechanisms(false);
  EXPECT_EQ(Sign(key, SB_ALGORITHM_DGST_SHA256, false, data).size(), 256u);
  P->ReleaseKey(key);
}

TEST_F(TokenProvider, TheTokenIsTheOneKeyContainer) {
  TElStringList names;
  EXPECT_TRUE(P->ListKeyContainers(&names, nullptr));
  // Without a list to fill, the call just answers whether there is a container.
  EXPECT_TRUE(P->ListKeyContainers(nullptr, nullptr));
  EXPECT_TRUE(P->ListKeyContainers(&names, 0, 5, nullptr));
  // The one container sits at index 0, so starting at 1 finds nothing, and neither does a count of
  // 0. Both answer false and add no name.
  EXPECT_FALSE(P->ListKeyContainers(&names, 1, 5, nullptr));
  EXPECT_FALSE(P->ListKeyContainers(&names, 0, 0, nullptr));
  // Two of the five calls add a name: the first, and the one that starts at 0 with room for 5.
  ASSERT_EQ(names.GetCount(), 2);
  EXPECT_EQ(names[0], "");
  EXPECT_EQ(names[1], "");
}

// Threads may share one provider, and so one session, with the default
// options: operations on a session go one at a time.
TEST_F(TokenProvider, ThreadsShareOneProviderByDefault) {
  EXPECT_TRUE(P->GetPKCS11Options().GetSerializeModuleCalls());
  P->GetPKCS11Options().SetPublicKeyOperationsEnabled(true);
  ByteArray data = Data();
  TElCustomCryptoKey* keys[] = {KeyFor(Find("01", true)), KeyFor(Find("03", true))};
  constexpr int kThreads = 4, kEach = 50;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Neighbouring threads start on different keys and swap at each round, so RSA and EC
        // operations compete for the one session throughout.
        TElCustomCryptoKey* key = keys[(t + i) % 2];
        try {
          ByteArray sig = Sign(key, SB_ALGORITHM_DGST_SHA256, false, data);
          if (Verify(key, SB_ALGORITHM_DGST_SHA256, false, data, sig) == SB_VR_SUCCESS) ++good;
        } catch (...) {
        }
      }
    });
  for (auto& t : threads) t.join();
  // A wrong result and an exception both show up as a shortfall from 4 * 50 = 200.
  EXPECT_EQ(good.load(), kThreads * kEach);
  for (TElCustomCryptoKey* k : keys) P->ReleaseKey(k);
}

// One thread signs while another opens and closes sessions on the same
// module and takes further uses of it, which read its slots again.
TEST_F(TokenProvider, SignWhileAnotherThreadOpensSessions) {
  P->GetPKCS11Options().SetPublicKeyOperationsEnabled(true);
  ByteArray data = Data();
  TElCustomCryptoKey* key = KeyFor(Find("03", true));
  std::atomic<bool> done{false};
  std::atomic<int> opened{0}, openFailures{0};
  std::thread opener([&] {
    while (!done) {
      try {
        // The module is already loaded by Open, so this adds a use of it. The matching
        // ReleaseModule drops that use again while the fixture's own keeps the module loaded.
        TElPKCS11Module* again = PKCS11ModuleList().AcquireModule(kSoftHSM, 0, ptmDefault, true, false);
        TElPKCS11SessionInfo* s = again->OpenSession(Slot, true, nullptr, false);
        // Reading the label through the new session's slot checks that the slot is still usable
        // after its information has been read again.
        if (s->GetSlot()->GetTokenLabel() == "ovik") ++opened;
        again->CloseSession(s);
        PKCS11ModuleList().ReleaseModule(again);
      } catch (...) {
        ++openFailures;
      }
    }
  });
  int good = 0;
  constexpr int kSignatures = 100;
  for (int i = 0; i < kSignatures; ++i) {
    try {
      ByteArray sig = Sign(key, SB_ALGORITHM_DGST_SHA256, false, data);
      if (Verify(key, SB_ALGORITHM_DGST_SHA256, false, data, sig) == SB_VR_SUCCESS) ++good;
    } catch (...) {
    }
  }
  // The opener loops until this is set, so it has to come before the join, and after the last
  // signature so that the two overlap.
  done = true;
  opener.join();
  EXPECT_EQ(good, kSignatures);
  // Without at least one session opened meanwhile, the signatures would have been made with no
  // competition and the test would show nothing.
  EXPECT_GT(opened.load(), 0);
  EXPECT_EQ(openFailures.load(), 0);
  P->ReleaseKey(key);
}

TEST_F(TokenProvider, ProbeSignsAndVerifies) {
  if (!HaveFile(OVIK_PROBE_PATH)) GTEST_SKIP() << "ovik-probe is not built";
  char slot[32];
  // The probe takes the slot's ID, not its index in the module's list. %llX needs an unsigned long
  // long, hence the cast.
  std::snprintf(slot, sizeof slot, "0x%llX", static_cast<unsigned long long>(M->GetSlot(Slot)->GetSlotID()));
  const std::string head = std::string(OVIK_PROBE_PATH) + " p11 ";
  const std::string where = std::string(kSoftHSM) + " " + slot + " ";
  const std::string d = Token->Dir() + "/";
  for (const char* scheme : {"pkcs1", "pss"}) {
    SCOPED_TRACE(scheme);
    std::string opt = std::string(" --scheme ") + scheme;
    // The probe writes the signature to standard output, from where the shell puts it into p.sig.
    // Signing passes the PIN; the verify calls below pass none.
    RunTool(head + "sign " + where + "1234 01 sha256 " + d + "data.bin" + opt + " > " + d + "p.sig");
    std::string pss = std::string(scheme) == "pss" ? " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32" : "";
    EXPECT_EQ(RunTool("openssl dgst -sha256 -verify " + d + "pub01.der -keyform DER" + pss + " -signature " + d +
                      "p.sig " + d + "data.bin 2>&1"),
              "Verified OK\n");
    EXPECT_EQ(RunTool(head + "verify " + where + "01 sha256 " + d + "data.bin " + d + "p.sig" + opt), "valid\n");
    // Flips one bit of the tenth byte, leaving the length as it was, so the probe has to answer
    // "invalid" because of the value alone.
    RunTool("/usr/bin/python3 -c \"import sys; p=sys.argv[1]; b=bytearray(open(p,'rb').read()); b[9]^=1; "
            "open(p,'wb').write(b)\" " + d + "p.sig");
    EXPECT_EQ(RunTool(head + "verify " + where + "01 sha256 " + d + "data.bin " + d + "p.sig" + opt), "invalid\n");
  }
}

}  // namespace
}  // namespace ovik
