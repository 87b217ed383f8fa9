// Keys put on a SoftHSM token: private keys made by openssl are imported and
// sign there, key pairs and secret keys are generated there, and what the
// token is asked for keeps private parts inside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_keys.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/token_objects.h"
#include "names/rdn.h"
#include "token_session.h"

namespace ovik {
namespace {

using namespace p11_test;

// The content octets alone, without tag and length. There are eight of them, which is why the DER
// form in the next test starts with 0x06, 0x08.
const ByteArray kP256{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Input counts as finished DER only if it has the tag 0x06 and a length that matches the rest. 06
// 05 2B announces five octets but has one, so its three bytes are wrapped as 06 03 06 05 2B.
TEST(ECParams, CurveBecomesOneObjectIdentifier) {
  ByteArray der{0x06, 0x08};
  der.insert(der.end(), kP256.begin(), kP256.end());
  struct Case {
    ByteArray Curve, Want;
  } cases[] = {
      {kP256, der},                                  // content octets are wrapped
      {der, der},                                    // already DER: sent as it is
      {ByteArray{0x06, 0x05, 0x2B}, ByteArray{0x06, 0x03, 0x06, 0x05, 0x2B}},  // a wrong length is content
      {ByteArray{}, ByteArray{0x06, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(TElPKCS11CryptoKey::EncodeECParams(c.Curve), c.Want);
}

// Gives the import tests two tools: a signature made on the token and verified outside it, and a
// record of the protection each creation template asked for.
class KeyImport : public TokenSession {
protected:
  // Signs data on the token with key and checks the signature with openssl
  // against the public key file.
  void ExpectOpenSSLVerifies(TElCustomCryptoKey* key, const std::string& pubFile, const char* pubForm) {
    ByteArray data = BytesOf("imported keys sign on the token");
    WriteBytes(Path("data.bin"), data);
    TElRelativeDistinguishedName params;
    // Has to name the same hash as the -sha256 given to openssl below, or a correct signature
    // would not verify.
    params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
    ByteArray sig(1024);
    // Goes into Sign as the room available and comes back as the length written. The buffer is cut
    // to it before saving, since trailing zeros would spoil the signature file.
    int32_t size = static_cast<int32_t>(sig.size());
    P->Sign(key->GetAlgorithm(), key, true, data.data(), static_cast<int32_t>(data.size()), sig.data(), size,
            &params);
    sig.resize(static_cast<size_t>(size));
    WriteBytes(Path("data.sig"), sig);
    // The whole output is compared and error output is merged into it, so a warning or a failure
    // to read the key also fails the test.
    EXPECT_EQ(RunTool("openssl dgst -sha256 -verify " + pubFile + " -keyform " + pubForm + " -signature " +
                      Path("data.sig") + " " + Path("data.bin") + " 2>&1"),
              "Verified OK\n");
  }
  std::vector<std::string> Hooked;
  void RecordHook() {
    // The hook captures this and stays set on the provider, so it records each creation until the
    // test ends. Kind 3 is an imported private key, 2 an imported public one, and 0 a generated
    // pair.
    P->OnBeforeCreateObject = [this](void*, TElPKCS11CryptoKey*, int32_t kind, TElPKCS11AttributeList* first,
                                     TElPKCS11AttributeList* second) {
      // Where two lists are given, the second holds the private template, which is the one whose
      // protection matters.
      TElPKCS11AttributeList* t = second ? second : first;
      auto flag = [&](uint64_t type) {
        int32_t i = t->IndexOf(type);
        // Three outcomes are kept apart: missing, true and false. "310" means kind 3, sensitive,
        // not extractable; "2--" is a public template with neither attribute.
        return i < 0 ? std::string("-") : t->GetValue(i) == ByteArray{1} ? "1" : "0";
      };
      Hooked.push_back(std::to_string(kind) + flag(p11::CKA_SENSITIVE) + flag(p11::CKA_EXTRACTABLE));
    };
  }
};

TEST_F(KeyImport, OpenSSLPrivateKeysSignOnTheToken) {
  // With -traditional the DER holds the bare RSA key structure instead of a PKCS#8 wrapper. The
  // public PEM is kept aside for openssl to verify with.
  RunTool("openssl genrsa -out " + Path("r.pem") + " 2048 2>/dev/null; openssl rsa -in " + Path("r.pem") +
          " -outform DER -traditional -out " + Path("r.der") + " 2>/dev/null; openssl rsa -in " + Path("r.pem") +
          " -pubout -out " + Path("rpub.pem") + " 2>/dev/null");
  RunTool("openssl ecparam -name prime256v1 -genkey -noout -outform DER -out " + Path("e.der") +
          "; openssl ec -inform DER -in " + Path("e.der") + " -pubout -out " + Path("epub.pem") + " 2>/dev/null");
  RecordHook();
  // RSA: public and private objects carry one generated 16-character ID.
  TElCustomCryptoKey* rsa = P->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  ByteArray blob = ReadBytes(Path("r.der"));
  ASSERT_FALSE(blob.empty());
  TElRelativeDistinguishedName token;
  token.Add(MakePropID("p11-persistent"), GetBufferFromBool(true));
  rsa->ImportSecret(blob.data(), static_cast<int32_t>(blob.size()), &token);
  // Read from the token through both handles: the shared ID is what ties the private and the
  // public object together.
  ByteArray id = TElPKCS11Utils::ReadAttribute(*M, S->GetHandle(), HandleOf(rsa, "p11-key-handle"), p11::CKA_ID);
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(TElPKCS11Utils::ReadAttribute(*M, S->GetHandle(), HandleOf(rsa, "p11-pubkey-handle"), p11::CKA_ID), id);
  rsa->SetKeyProp(MakePropID("p11-key-handle"), rsa->GetKeyProp(MakePropID("p11-key-handle")));
  ExpectOpenSSLVerifies(rsa, Path("rpub.pem"), "PEM");
  P->ReleaseKey(rsa);

  // EC: the token's import reads the key without the optional parameters.
  ByteArray sec1 = ReadBytes(Path("e.der"));
  // The cut below uses fixed offsets, so the length is pinned first: 2 header bytes, 3 for the
  // version, 34 for the private value, 12 for the curve parameters and 70 for the public point
  // make 121.
  ASSERT_EQ(sec1.size(), 121u);
  TElCustomCryptoKey* ec = P->CreateKey(SB_ALGORITHM_PK_ECDSA, 0, nullptr);
  TElRelativeDistinguishedName params;
  // The curve is given separately because the shortened blob no longer names it.
  params.Add(SB_KEYPROP_EC_CURVE(), kP256);
  params.Add(MakePropID("p11-id"), ByteArray{0x0E});
  params.Add(MakePropID("p11-persistent"), GetBufferFromBool(true));
  // With the parameters element [0] before [1] the blob is refused.
  EXPECT_EQ(ErrorCodeOf([&] { ec->ImportSecret(sec1.data(), static_cast<int32_t>(sec1.size()), &params); }), 88070);
  ByteArray bare = sec1;
  // Bytes 39 to 50 are the parameters element: it starts after 2 + 3 + 34 = 39 bytes and is 12
  // long.
  bare.erase(bare.begin() + 39, bare.begin() + 51);
  // The outer length must shrink with the content, from 119 to 107, or the blob would announce
  // more bytes than it has. One byte is enough because both values are below 128.
  bare[1] = static_cast<uint8_t>(bare[1] - 12);
  ec->ImportSecret(bare.data(), static_cast<int32_t>(bare.size()), &params);
  ec->SetKeyProp(MakePropID("p11-key-handle"), ec->GetKeyProp(MakePropID("p11-key-handle")));
  ExpectOpenSSLVerifies(ec, Path("epub.pem"), "PEM");
  P->ReleaseKey(ec);

  // Every private template asked for a sensitive, not extractable key.
  EXPECT_EQ(Hooked, (std::vector<std::string>{"310", "2--", "310", "2--"}));
  // The hook shows what was asked for; the listing shows what the token recorded. The word must
  // not appear even as "never extractable", since these keys existed outside the token before.
  std::string listing = Listing("--type privkey");
  EXPECT_EQ(listing.find("extractable"), std::string::npos) << listing;
  EXPECT_EQ(CountOf(listing, "sensitive"), 2) << listing;
}

TEST_F(KeyImport, DSAKeyFromOpenSSLSigns) {
  RunTool("openssl dsaparam -out " + Path("p.pem") + " 1024 2>/dev/null; openssl gendsa -out " + Path("d.pem") + " " +
          Path("p.pem") + " 2>/dev/null; openssl dsa -in " + Path("d.pem") + " -outform DER -out " + Path("d.der") +
          " 2>/dev/null; openssl dsa -in " + Path("d.pem") + " -pubout -out " + Path("dpub.pem") + " 2>/dev/null");
  ByteArray blob = ReadBytes(Path("d.der"));
  ASSERT_FALSE(blob.empty());
  ByteArray x;
  P->OnBeforeCreateObject = [&](void*, TElPKCS11CryptoKey*, int32_t kind, TElPKCS11AttributeList*,
                                TElPKCS11AttributeList* t) {
    // The private value is taken from the template on its way to the token. Other kinds are
    // skipped because their lists hold no private value.
    if (kind == 3) x = t->GetValue(t->IndexOf(p11::CKA_VALUE));
  };
  TElCustomCryptoKey* dsa = P->CreateKey(SB_ALGORITHM_PK_DSA, 0, nullptr);
  dsa->ImportSecret(blob.data(), static_cast<int32_t>(blob.size()));
  EXPECT_GE(x.size(), 20u);  // a short private value goes with leading zeros
  dsa->SetKeyProp(MakePropID("p11-key-handle"), dsa->GetKeyProp(MakePropID("p11-key-handle")));
  EXPECT_EQ(dsa->GetBits(), 1024);
  ExpectOpenSSLVerifies(dsa, Path("dpub.pem"), "PEM");
  P->ReleaseKey(dsa);
}

// Forces the first creation to fail with an unknown attribute and watches whether a second attempt
// follows, and with which protection.
TEST_F(KeyImport, RetryOnlyPutsBackProtection) {
  // The first form writes DER directly. Where openssl does not accept those options, the second
  // makes a PEM key and converts it.
  RunTool("openssl genrsa -outform DER -traditional -out " + Path("r.der") + " 1024 2>/dev/null || "
          "(openssl genrsa -out " + Path("r.pem") + " 1024 && openssl rsa -in " + Path("r.pem") +
          " -outform DER -traditional -out " + Path("r.der")  + ") 2>/dev/null");
  ByteArray blob = ReadBytes(Path("r.der"));
  ASSERT_FALSE(blob.empty());
  constexpr uint64_t kBogus = 0x7FFF0001;  // a type the token does not know
  // Want lists one string for each attempt, so its length also tells how many attempts were made.
  // Code is the error expected from the import, 0 for success.
  struct Case {
    const char* Name;
    bool DropProtection;  // the hook's first call takes CKA_SENSITIVE and CKA_EXTRACTABLE away
    std::vector<std::string> Want;
    int32_t Code;
  } cases[] = {
      // The retry adds them back with the default values and the key is made.
      {"dropped", true, {"3--", "310"}, 0},
      // Nothing to add back: no second attempt without them.
      {"kept", false, {"310"}, static_cast<int32_t>(p11::CKR_ATTRIBUTE_TYPE_INVALID)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> seen;
    // Starts at zero for each case, because the hook tells the first attempt from the retry by
    // this count.
    int calls = 0;
    P->OnBeforeCreateObject = [&](void*, TElPKCS11CryptoKey*, int32_t kind, TElPKCS11AttributeList*,
                                  TElPKCS11AttributeList* t) {
      // Only the private template is tampered with and recorded.
      if (kind != 3) return;
      if (calls++ == 0) {
        if (c.DropProtection)
          for (uint64_t type : {p11::CKA_SENSITIVE, p11::CKA_EXTRACTABLE}) t->Delete(t->IndexOf(type));
        t->AddBoolean(kBogus, true);
      } else {
        // Takes the unknown attribute out again, so the second attempt can succeed.
        t->Delete(t->IndexOf(kBogus));
      }
      // Evaluated after the changes above, so the record shows what is sent. In the first case
      // that is "3--", then "310" once both attributes are back.
      auto flag = [&](uint64_t type) {
        int32_t i = t->IndexOf(type);
        return i < 0 ? std::string("-") : t->GetValue(i) == ByteArray{1} ? "1" : "0";
      };
      seen.push_back("3" + flag(p11::CKA_SENSITIVE) + flag(p11::CKA_EXTRACTABLE));
    };
    TElRelativeDistinguishedName params;
    // Without a public object the private template is the only one created, which keeps the
    // sequence of hook calls simple.
    params.Add(MakePropID("p11-create-public"), GetBufferFromBool(false));
    TElCustomCryptoKey* key = P->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
    EXPECT_EQ(ErrorCodeOf([&] { key->ImportSecret(blob.data(), static_cast<int32_t>(blob.size()), &params); }),
              c.Code);
    EXPECT_EQ(seen, c.Want);
    P->ReleaseKey(key);
  }
}

TEST_F(KeyImport, PublicKeysStayInMemoryUnlessAsked) {
  RunTool("openssl genrsa -out " + Path("r.pem") + " 1024 2>/dev/null; openssl rsa -in " + Path("r.pem") +
          " -pubout -outform DER -out " + Path("rpub.der") + " 2>/dev/null");
  ByteArray spki = ReadBytes(Path("rpub.der"));
  ASSERT_FALSE(spki.empty());
  // Asks the token anew at each call, so the same expression can be used before and after an
  // object is made.
  auto publicObjects = [&] { return CountOf(Listing("--type pubkey"), "Public Key Object"); };
  TElCustomCryptoKey* key = P->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  key->ImportPublic(spki.data(), static_cast<int32_t>(spki.size()));
  EXPECT_TRUE(key->GetIsPublic());
  EXPECT_EQ(key->GetBits(), 1024);
  EXPECT_EQ(publicObjects(), 0);
  // Verification needs it on the token: it becomes a session object then.
  auto* counterpart = static_cast<TElPKCS11CryptoKey*>(key)->GetPublicCounterpart();
  ASSERT_EQ(counterpart, key);
  EXPECT_NE(HandleOf(key, "p11-pubkey-handle"), 0u);
  P->ReleaseKey(key);

  TElRelativeDistinguishedName params;
  // With this property the import creates the object on the token at once, where the plain import
  // above left the count at 0.
  params.Add(MakePropID("p11-persistent"), GetBufferFromBool(true));
  params.Add(MakePropID("p11-label"), BytesOf("pub"));
  key = P->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  key->ImportPublic(spki.data(), static_cast<int32_t>(spki.size()), &params);
  EXPECT_EQ(publicObjects(), 1);
  // One key object takes one such import; repeating it is refused with 88079, and a new key object
  // is needed for other material.
  EXPECT_EQ(ErrorCodeOf([&] { key->ImportPublic(spki.data(), static_cast<int32_t>(spki.size()), &params); }), 88079);
  P->ReleaseKey(key);
}

// RSA keys whose public part belongs to no key (e = 1, an even e) are
// refused before anything reaches the token.
TEST_F(KeyImport, RSAKeysOfNoKeyNeverReachTheToken) {
  using namespace rsa_der;
  RunTool("openssl genrsa -traditional -out " + Path("r.pem") + " 1024 2>/dev/null; openssl rsa -in " + Path("r.pem") +
          " -outform DER -traditional -out " + Path("r.der") + " 2>/dev/null");
  TRSAKeyComponents k;
  // The components are taken apart so the blobs below can be rebuilt with another exponent and the
  // other numbers unchanged. The exponent is then the only reason for a refusal.
  ASSERT_TRUE(RSADecodePrivateKeyComponents(ReadBytes(Path("r.der")), k));
  TElRelativeDistinguishedName params;
  // Needed for the counts at the end to mean something: without it a public import stays in
  // memory, and 0 objects would prove nothing.
  params.Add(MakePropID("p11-persistent"), GetBufferFromBool(true));
  // The exponents 1 and 65536, the latter as the bytes 01 00 00. Each is tried in a private and in
  // a public blob.
  for (const ByteArray& e : {ByteArray{1}, ByteArray{1, 0, 0}}) {
    const ByteArray blob = Seq({Tlv(0x02, ByteArray{0}), UInt(k.N), UInt(e), UInt(k.D), UInt(k.P), UInt(k.Q),
                                UInt(k.DP), UInt(k.DQ), UInt(k.QInv)});
    TElCustomCryptoKey* key = P->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
    // The same code as for the EC blob with the unexpected element, so callers see an unusable
    // number like a malformed key.
    EXPECT_EQ(ErrorCodeOf([&] { key->ImportSecret(blob.data(), static_cast<int32_t>(blob.size()), &params); }), 88070);
    P->ReleaseKey(key);
    const ByteArray spki = RSAEncodePublicKeyBytes(k.N, e, false);
    key = P->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
    EXPECT_EQ(ErrorCodeOf([&] { key->ImportPublic(spki.data(), static_cast<int32_t>(spki.size()), &params); }), 88070);
    P->ReleaseKey(key);
  }
  // Checked after both rounds, so an object left behind by any of the four attempts would show.
  EXPECT_EQ(CountOf(Listing("--type privkey"), "Private Key Object"), 0);
  EXPECT_EQ(CountOf(Listing("--type pubkey"), "Public Key Object"), 0);
}

TEST_F(KeyImport, GeneratedKeysAreOfTheirOwnTypeAndStayInside) {
  RecordHook();
  // Bits is 0 for the elliptic curve because the curve property decides the size; GetBits must
  // still report 256 afterwards.
  struct Case {
    int32_t Algorithm;
    int32_t Bits;
    const char* ID;
    uint64_t KeyType;
  } cases[] = {
      {SB_ALGORITHM_PK_DSA, 1024, "61", p11::CKK_DSA},
      {SB_ALGORITHM_PK_ECDSA, 0, "62", p11::CKK_EC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ID);
    TElCustomCryptoKey* key = P->CreateKey(c.Algorithm, 0, nullptr);
    // Set before Generate, since the ID goes into the new objects and the listing below finds the
    // key by it.
    key->SetKeyProp(MakePropID("p11-id"), HexToBinary(c.ID));
    if (c.Algorithm == SB_ALGORITHM_PK_ECDSA) key->SetKeyProp(SB_KEYPROP_EC_CURVE(), kP256);
    key->Generate(c.Bits);
    EXPECT_TRUE(key->GetIsSecret());
    EXPECT_EQ(key->GetBits(), c.Algorithm == SB_ALGORITHM_PK_DSA ? 1024 : 256);
    EXPECT_EQ(TElPKCS11Utils::GetAttributeULong(*M, S->GetHandle(), HandleOf(key, "p11-key-handle"),
                                                p11::CKA_KEY_TYPE, 0xFFFF),
              c.KeyType);
    // The pair is still listed after its key object is released, unlike the secret keys further
    // down.
    P->ReleaseKey(key);
    std::string listing = Listing(std::string("--type privkey --id ") + c.ID);
    EXPECT_NE(listing.find("sensitive"), std::string::npos) << listing;
    // "never " has six characters, so the first "extractable" must be the one inside "never
    // extractable". If neither text is there, the addition wraps to 5 and the comparison still
    // fails.
    EXPECT_EQ(listing.find("extractable"), listing.find("never extractable") + 6) << listing;
  }
  // One entry for each pair, not one for each half: kind 0, sensitive, not extractable.
  EXPECT_EQ(Hooked, (std::vector<std::string>{"010", "010"}));

  // Secret keys come from the cipher's own generation mechanism.
  P->GetPKCS11Options().SetSymmetricAlgorithmsEnabled(true);
  // Length is the expected CKA_VALUE_LEN in bytes. The AES row asks for 256 bits under an
  // algorithm constant named for 128 and expects 32, so the size passed to Generate decides.
  struct Secret {
    int32_t Algorithm, Bits;
    uint64_t KeyType, Length;
  } secrets[] = {{SB_ALGORITHM_CNT_3DES, 192, p11::CKK_DES3, 0}, {SB_ALGORITHM_CNT_AES128, 256, p11::CKK_AES, 32}};
  for (const auto& c : secrets) {
    TElCustomCryptoKey* key = P->CreateKey(c.Algorithm, 0, nullptr);
    key->Generate(c.Bits);
    // Taken before the release, because the last check of the loop asks the token about this
    // number once the key object is gone.
    uint64_t h = HandleOf(key, "p11-key-handle");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(TElPKCS11Utils::GetAttributeULong(*M, S->GetHandle(), h, p11::CKA_KEY_TYPE, 0xFFFF), c.KeyType);
    // A DES3 key has its fixed length and no CKA_VALUE_LEN to tell it.
    EXPECT_EQ(TElPKCS11Utils::GetAttributeULong(*M, S->GetHandle(), h, p11::CKA_VALUE_LEN, 0), c.Length);
    // The fallback is false, so a missing attribute fails here as well.
    EXPECT_TRUE(TElPKCS11Utils::GetAttributeBoolean(*M, S->GetHandle(), h, p11::CKA_SENSITIVE, false));
    // The key owns its session object: releasing it destroys the object.
    P->ReleaseKey(key);
    EXPECT_TRUE(TElPKCS11Utils::GetAttributeBytes(*M, S->GetHandle(), h, p11::CKA_KEY_TYPE).empty());
  }
  // Two entries from the pairs and one for each secret key.
  EXPECT_EQ(Hooked.size(), 4u);
  TElCustomCryptoKey* big = P->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  // The size is refused before any template is built: the hook count stays at 4, so the token was
  // not asked to create anything.
  EXPECT_EQ(ErrorCodeOf([&] { big->Generate(16384); }), 88071);
  EXPECT_EQ(Hooked.size(), 4u);
  P->ReleaseKey(big);
}

}  // namespace
}  // namespace ovik
