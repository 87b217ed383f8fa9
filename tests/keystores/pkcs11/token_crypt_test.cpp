// Decrypting, ciphers, digests and HMACs on a SoftHSM token, checked against
// openssl and coreutils.
#include <gtest/gtest.h>

#include <string>

#include "asn1/oid_tables.h"
#include "crypto/rsa/rsa_prims.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/pkcs11_crypto_context.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/token_objects.h"
#include "names/rdn.h"
#include "token_session.h"

namespace ovik {
namespace {

using namespace p11_test;

// Adds an RSA-2048 pair to the fresh token of each test and exports its public half, so that
// openssl can encrypt to a private key that stays on the token. Tests write plain.bin, call
// Encrypt to get ct.bin, and decrypt through the provider P.
class TokenCrypt : public TokenSession {
protected:
  void SetUp() override {
    TokenSession::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function. Without this
    // check the lines below would go on with a null Token or session.
    if (IsSkipped() || HasFatalFailure()) return;
    Token->Tool("--login --pin 1234 --keypairgen --key-type rsa:2048 --id 01 --label dec");
    Token->Tool("--read-object --type pubkey --id 01 -o " + Path("pub.der"));
    // The pair was generated by another process after S was opened, so the session's object list
    // has to be read again.
    S->RefreshObjects();
  }
  // Returns a provider key tied to the first private key found, which is the only one SetUp made.
  // The caller gives it back with P->ReleaseKey. If there is none, the failure is recorded and
  // null is returned.
  TElCustomCryptoKey* RSAKey() {
    for (int32_t i = 0; i < S->GetObjectCount(); ++i)
      if (auto* k = dynamic_cast<TElPKCS11PrivateKeyObject*>(S->GetObject(i))) {
        TElCustomCryptoKey* key = P->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
        // This property is the only link between the new key and the object on the token. The
        // handle is stored as a 64-bit integer buffer, the form HandleOf reads.
        key->SetKeyProp(MakePropID("p11-key-handle"), GetBufferFromInt64(static_cast<int64_t>(k->GetHandle())));
        return key;
      }
    ADD_FAILURE() << "no private key";
    return nullptr;
  }
  // The caller must have written plain.bin. Empty opts leave openssl at its default PKCS#1 v1.5
  // padding. Each call overwrites ct.bin.
  ByteArray Encrypt(const std::string& opts) {
    RunTool("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + Path("pub.der") + " " + opts + " -in " +
            Path("plain.bin") + " -out " + Path("ct.bin") + " 2>&1");
    return ReadBytes(Path("ct.bin"));
  }
  // Two calls: the first, with a null output, asks for the size, and the second decrypts. The
  // first answer may be larger than the plaintext, so the buffer is cut to the size the second
  // call reports.
  ByteArray Decrypt(TElCustomCryptoKey* key, ByteSpan ct, TElParams params = nullptr) {
    int32_t size = 0;
    P->Decrypt(SB_ALGORITHM_PK_RSA, 0, key, ct.data(), static_cast<int32_t>(ct.size()), nullptr, size, params);
    ByteArray out(static_cast<size_t>(size));
    P->Decrypt(SB_ALGORITHM_PK_RSA, 0, key, ct.data(), static_cast<int32_t>(ct.size()), out.data(), size, params);
    out.resize(static_cast<size_t>(size));
    return out;
  }
};

TEST_F(TokenCrypt, OpenSSLCiphertextsDecryptOnTheToken) {
  ByteArray plain = BytesOf("a content-encryption key, 32 b.");
  WriteBytes(Path("plain.bin"), plain);
  TElCustomCryptoKey* key = RSAKey();
  ByteArray pkcs1 = Encrypt("");
  // A 2048-bit modulus gives ciphertexts of 256 bytes.
  ASSERT_EQ(pkcs1.size(), 256u);
  EXPECT_EQ(Decrypt(key, pkcs1), plain);
  // One extra leading zero byte is dropped before the token sees it.
  ByteArray longer{0};
  longer.insert(longer.end(), pkcs1.begin(), pkcs1.end());
  EXPECT_EQ(Decrypt(key, longer), plain);

  ByteArray oaep = Encrypt("-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256");
  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("oaep"));
  // Only the hash is named here, while openssl used SHA-256 for MGF1 as well, so this decrypts
  // only if the provider takes the same hash for both.
  params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(SB_ALGORITHM_DGST_SHA256));
  EXPECT_EQ(Decrypt(key, oaep, &params), plain);
  P->ReleaseKey(key);
}

TEST_F(TokenCrypt, CiphertextsAreBroughtToTheModulusLength) {
  // Ciphertexts made here until one starts with a zero byte, which a sender
  // may have dropped.
  TElCustomCryptoKey* key = RSAKey();
  // The public numbers come from the key's properties, so the encryption below runs in software
  // and leaves the token out.
  ByteArray n = key->GetKeyProp(SB_KEYPROP_RSA_M()), e = key->GetKeyProp(SB_KEYPROP_RSA_E());
  ByteArray plain = BytesOf("short ciphertexts lost a zero");
  ByteArray ct(256);
  // Random padding makes each ciphertext different, and at least 1 in 256 starts with a zero byte.
  // Missing it 5000 times in a row has a chance of about 3 in a billion.
  for (int i = 0; i < 5000; ++i) {
    // size goes in as the capacity and comes out as the length, so it is set again in each round.
    int32_t size = static_cast<int32_t>(ct.size());
    ASSERT_TRUE(RSAEncrypt(plain.data(), static_cast<int32_t>(plain.size()), n.data(), static_cast<int32_t>(n.size()),
                           e.data(), static_cast<int32_t>(e.size()), ct.data(), size));
    ASSERT_EQ(size, 256);
    if (ct[0] == 0) break;
  }
  ASSERT_EQ(ct[0], 0);
  // The 255 bytes left are the same number, and the provider has to put the zero back to reach
  // 256.
  ByteArray shortened(ct.begin() + 1, ct.end());
  EXPECT_EQ(Decrypt(key, shortened), plain);
  // The option stays off for the rest of the test, so the decryptions that follow must be given
  // all 256 bytes.
  P->GetPKCS11Options().SetNormalizeCiphertextLength(false);
  EXPECT_EQ(ErrorCodeOf([&] { Decrypt(key, shortened); }), 88112);
  // The same ciphertext at full length still decrypts, so the failure above comes from the length
  // alone.
  EXPECT_EQ(Decrypt(key, ct), plain);

  // Encryption on the token with the public half decrypts there again.
  P->GetPKCS11Options().SetPublicKeyOperationsEnabled(true);
  ByteArray out(512);
  int32_t size = static_cast<int32_t>(out.size());
  P->Encrypt(SB_ALGORITHM_PK_RSA, 0, key, plain.data(), static_cast<int32_t>(plain.size()), out.data(), size);
  // The buffer of 512 bytes was only capacity; the call set size to the real length.
  out.resize(static_cast<size_t>(size));
  EXPECT_EQ(out.size(), 256u);
  EXPECT_EQ(Decrypt(key, out), plain);
  P->ReleaseKey(key);
}

TEST_F(TokenCrypt, NoPlaintextIsNeverReportedAsOne) {
  TElCustomCryptoKey* key = RSAKey();
  // The modulus has its top bit set, so its first byte is at least 0x80 and a number starting with
  // 0x5A is below it. The token can therefore do the RSA step, and it is the padding that almost
  // certainly fails.
  ByteArray garbage(256, 0x5A);
  ByteArray tooLong(300, 0x5A);
  EXPECT_EQ(ErrorCodeOf([&] { Decrypt(key, garbage); }), 88112);
  // Without the length normalisation a ciphertext longer than the buffer
  // the size query asked for never reaches the token.
  P->GetPKCS11Options().SetNormalizeCiphertextLength(false);
  EXPECT_EQ(ErrorCodeOf([&] {
              int32_t size = 257;
              ByteArray out(257);
              // Called directly with an output buffer, because the Decrypt helper would put a size
              // query first.
              P->Decrypt(SB_ALGORITHM_PK_RSA, 0, key, tooLong.data(), 300, out.data(), size);
            }),
            88112);
  P->ReleaseKey(key);
}

TEST_F(TokenCrypt, SoftwareOAEPIsToldWhetherTheInputIsAHash) {
  TElCustomCryptoKey* key = RSAKey();
  // Both values are tried, since a constant in the provider's list would match one of them.
  for (bool inputIsHash : {true, false}) {
    TElRelativeDistinguishedName ctxParams;
    ctxParams.Add(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("oaep"));
    ctxParams.Add(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(inputIsHash));
    TElCustomCryptoContext* ctx = P->DecryptInit(SB_ALGORITHM_PK_RSA, 0, key, &ctxParams);
    TElRelativeDistinguishedName list;
    // Fills list from the settings of the context alone; no ciphertext is involved.
    TElPKCS11CryptoProvider::SoftwareDecryptParams(static_cast<TElPKCS11CryptoContext*>(ctx), list);
    // The context is gone before list is looked at, so nothing in list may depend on it.
    P->ReleaseCryptoContext(ctx);
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.GetCount(); ++i) names.push_back(StringOf(list.GetOID(i)));
    // Names and order are compared exactly. Two of the five were given above, and the others are
    // added by the provider, so a new parameter there changes this list.
    EXPECT_EQ(names, (std::vector<std::string>{StringOf(MakePropID("use-algorithm-prefix")),
                                               StringOf(SB_CTXPROP_HASH_ALGORITHM()),
                                               StringOf(SB_CTXPROP_INPUT_IS_HASH()),
                                               StringOf(SB_CTXPROP_HASH_FUNC_OID()),
                                               StringOf(SB_CTXPROP_ALGORITHM_SCHEME())}));
    EXPECT_EQ(list.GetValueByOID(SB_CTXPROP_INPUT_IS_HASH()), GetBufferFromBool(inputIsHash));
    EXPECT_EQ(list.GetValueByOID(MakePropID("use-algorithm-prefix")), GetBufferFromBool(true));
  }
  P->ReleaseKey(key);
}

TEST_F(TokenCrypt, WrappedKeyBecomesAKeyOfItsAlgorithm) {
  ByteArray cek = HexToBinary("000102030405060708090A0B0C0D0E0F");
  WriteBytes(Path("plain.bin"), cek);
  ByteArray wrapped = Encrypt("");
  TElCustomCryptoKey* key = RSAKey();
  // The OID names the algorithm of the wrapped key: 16 decrypted bytes come back as an AES-128 key
  // object instead of plain data.
  TElCustomCryptoKey* unwrapped =
      P->DecryptKey(wrapped.data(), static_cast<int32_t>(wrapped.size()), GetOIDByAlgorithm(SB_ALGORITHM_CNT_AES128),
                    {}, key, GetOIDByAlgorithm(SB_ALGORITHM_PK_RSA), {}, nullptr);
  ASSERT_NE(unwrapped, nullptr);
  SecureBytes value = unwrapped->GetValue();
  EXPECT_EQ(ByteArray(value.begin(), value.end()), cek);
  // The new key may belong to another provider than P, so it is released through its own.
  unwrapped->GetCryptoProvider()->ReleaseKey(unwrapped);
  P->ReleaseKey(key);
}

TEST_F(TokenCrypt, DigestsCiphersAndHMACsMatchTheTools) {
  P->GetPKCS11Options().SetHashAlgorithmsEnabled(true);
  P->GetPKCS11Options().SetSymmetricAlgorithmsEnabled(true);
  // 1031 bytes, which is no multiple of the AES block: 1031 = 64 * 16 + 7, so CBC adds 9 bytes of
  // padding and gives 1040.
  ByteArray data = BytesOf(std::string(1000, 'x') + "streamed to the token in pieces");
  WriteBytes(Path("data.bin"), data);
  // Runs one digest in two updates of 600 and 431 bytes. As 600 is 9 * 64 + 24, the cut falls
  // inside a SHA-256 block. A null key means a plain digest, otherwise the key is the HMAC key.
  auto hashed = [&](int32_t algorithm, TElCustomCryptoKey* key) {
    TElCustomCryptoContext* ctx = P->HashInit(algorithm, key, nullptr);
    P->HashUpdate(ctx, data.data(), 600);
    P->HashUpdate(ctx, data.data() + 600, static_cast<int32_t>(data.size()) - 600);
    ByteArray r = P->HashFinal(ctx);
    P->ReleaseCryptoContext(ctx);
    return BinaryToHexLower(r);
  };
  // The whole line of sha256sum is compared, with its two spaces, path and line end.
  EXPECT_EQ(hashed(SB_ALGORITHM_DGST_SHA256, nullptr) + "  " + Path("data.bin") + "\n",
            RunTool("sha256sum " + Path("data.bin")));

  const std::string hexKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  TElCustomCryptoKey* mac = P->CreateKey(SB_ALGORITHM_MAC_HMACSHA256, 0, nullptr);
  mac->SetValue(HexToBinary(hexKey));
  std::string want = RunTool("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hexKey + " -r " + Path("data.bin"));
  // With -r openssl prints the digest first; 32 bytes make 64 hex digits.
  EXPECT_EQ(hashed(SB_ALGORITHM_MAC_HMACSHA256, mac), want.substr(0, 64));
  P->ReleaseKey(mac);

  // AES-128-CBC with PKCS#7 padding, from a generic secret value the
  // caller lets be read: the cipher gets a copy of the AES key type.
  P->OnBeforeCreateObject = [](void*, TElPKCS11CryptoKey*, int32_t kind, TElPKCS11AttributeList*,
                               TElPKCS11AttributeList* t) {
    // Only templates of kind 5 whose key type is CKK_GENERIC_SECRET (0x10, as an 8-byte
    // little-endian CK_ULONG) are changed. The test for a negative index comes first because
    // GetValue needs an attribute that is present.
    if (kind != 5 || t->IndexOf(p11::CKA_KEY_TYPE) < 0 ||
        t->GetValue(t->IndexOf(p11::CKA_KEY_TYPE)) != ByteArray{0x10, 0, 0, 0, 0, 0, 0, 0})
      return;
    // PKCS#11 does not give out CKA_VALUE of a key that is sensitive or not extractable, so both
    // must change before the value can be copied into an AES key. The template has to hold both
    // attributes already, as SetValue takes their index.
    t->SetValue(t->IndexOf(p11::CKA_SENSITIVE), ByteArray{0});
    t->SetValue(t->IndexOf(p11::CKA_EXTRACTABLE), ByteArray{1});
  };
  const std::string aesKey = "009e604a6e419cd6a010ed980eea3d8a", iv = "0fcbe43a4a730a4ac6326f793beae681";
  TElCustomCryptoKey* aes = P->CreateKey(SB_ALGORITHM_CNT_AES128, 0, nullptr);
  aes->SetValue(HexToBinary(aesKey));
  aes->SetIV(HexToBinary(iv));
  // The 32 spare bytes leave room for the padding, which adds at most 16.
  ByteArray ct(data.size() + 32);
  int32_t size = static_cast<int32_t>(ct.size());
  P->Encrypt(SB_ALGORITHM_CNT_AES128, 0, aes, data.data(), static_cast<int32_t>(data.size()), ct.data(), size);
  ct.resize(static_cast<size_t>(size));
  RunTool("openssl enc -aes-128-cbc -K " + aesKey + " -iv " + iv + " -in " + Path("data.bin") + " -out " +
          Path("data.enc"));
  // openssl pads with PKCS#7 by default, so with equal key and IV the outputs must agree byte for
  // byte.
  EXPECT_EQ(ct, ReadBytes(Path("data.enc")));
  // The plaintext is shorter than the ciphertext, so 1040 bytes are enough and the result is cut
  // to 1031.
  ByteArray back(ct.size());
  size = static_cast<int32_t>(back.size());
  P->Decrypt(SB_ALGORITHM_CNT_AES128, 0, aes, ct.data(), static_cast<int32_t>(ct.size()), back.data(), size);
  back.resize(static_cast<size_t>(size));
  EXPECT_EQ(back, data);
  P->ReleaseKey(aes);

  // A digest operation on a cipher context is refused.
  TElCustomCryptoKey* rsa = RSAKey();
  TElCustomCryptoContext* ctx = P->DecryptInit(SB_ALGORITHM_PK_RSA, 0, rsa, nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { P->HashUpdate(ctx, data.data(), 1); }), 88074);
  // The refused call leaves the context with the caller, who still has to release it.
  P->ReleaseCryptoContext(ctx);
  P->ReleaseKey(rsa);
}

TEST_F(TokenCrypt, ProbeDecrypts) {
  if (!HaveFile(OVIK_PROBE_PATH)) GTEST_SKIP() << "ovik-probe is not built";
  WriteBytes(Path("plain.bin"), BytesOf("to the probe"));
  // The arguments are module, slot ID in hex, PIN and the key's ID, which is 01 as given in SetUp.
  // The ciphertext comes on standard input.
  const std::string probe = std::string(OVIK_PROBE_PATH) + " p11 decrypt " + kSoftHSM + " " + SlotText() + " 1234 01";
  Encrypt("");
  // Compared without a line end, so the probe must write the plaintext bytes and nothing else.
  EXPECT_EQ(RunTool(probe + " < " + Path("ct.bin")), "to the probe");
  Encrypt("-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256");
  EXPECT_EQ(RunTool(probe + " --oaep sha256 < " + Path("ct.bin")), "to the probe");
}

}  // namespace
}  // namespace ovik
