// Context properties of the built-in context that belong to another kind of
// context are refused, not dropped: a caller that sets ecdsa-plain on a
// cipher context or an AEAD value on a signing context learns it at once.
#include <gtest/gtest.h>

#include <fstream>

#include "crypto/front/builtin_context.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/provider_props.h"

namespace ovik::test {
namespace builtin_context_props_test {
namespace {

ByteArray ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteArray(std::istreambuf_iterator<char>(f), {});
}

struct Contexts {
  TElBuiltInCryptoProvider* P = GetBuiltInExtendedCryptoProvider();
  TElCustomCryptoKey* AESKey = nullptr;
  TElCustomCryptoKey* RSAKey = nullptr;
  TElCustomCryptoContext* AES = nullptr;
  TElCustomCryptoContext* RSA = nullptr;

  Contexts() {
    RegisterBuiltInPublicKeyBindings();
    AESKey = P->CreateKey(0x7005, 0, nullptr);
    AESKey->SetValue(ByteArray(16, 1));
    AESKey->SetIV(ByteArray(16, 2));
    AES = P->EncryptInit(0x7005, SB_SYMENC_MODE_CBC, AESKey, nullptr);
    ByteArray blob = ReadFile(std::string(OVIK_TEST_DATA_DIR) + "/crypto/rsa_2048.der");
    RSAKey = P->CreateKey(0x7401, 0, nullptr);
    RSAKey->ImportSecret(blob.data(), int32_t(blob.size()));
    RSA = P->SignInit(0x7401, RSAKey, true, nullptr);
  }
  ~Contexts() {
    P->ReleaseCryptoContext(AES);
    P->ReleaseCryptoContext(RSA);
    P->ReleaseKey(AESKey);
    P->ReleaseKey(RSAKey);
  }
};

struct Refusal {
  bool OnCipher;  // else on the RSA signing context
  ByteArray Prop;
  int32_t Code;
  const char* Message;
};

TEST(BuiltInContextProps, PropertiesOfAnotherKindAreRefused) {
  Contexts c;
  const std::string sym = "Not a symmetric cipher context";
  const Refusal rows[] = {
      {true, SB_CTXPROP_ECDSA_PLAIN(), 88074, "Not a ECDSA context"},
      {true, SB_CTXPROP_HASHED_EDDSA(), 88074, "Not a EdDSA context"},
      {true, SB_CTXPROP_EDDSA_HASHED(), 88074, "Not a EdDSA context"},
      {false, SB_CTXPROP_AEAD_ASSOCIATED_DATA(), 88092, sym.c_str()},
      {false, SB_CTXPROP_CCM_ASSOCIATED_DATA_SIZE(), 88092, sym.c_str()},
      {false, SB_CTXPROP_CCM_PAYLOAD_SIZE(), 88092, sym.c_str()},
      {false, SB_CTXPROP_CHACHA20_COUNTER(), 88092, sym.c_str()},
      {false, SB_CTXPROP_AEADCHACHA20POLY1305_AAD(), 88092, sym.c_str()},
      {false, SB_CTXPROP_AEADCHACHA20POLY1305_TAG(), 88092, sym.c_str()},
      {false, SB_CTXPROP_AEADCHACHA20POLY1305_MODE(), 88092, sym.c_str()},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.Prop.begin(), r.Prop.end()));
    TElCustomCryptoContext* ctx = r.OnCipher ? c.AES : c.RSA;
    try {
      ctx->SetContextProp(r.Prop, ByteArray{1});
      ADD_FAILURE() << "accepted";
    } catch (const EElBuiltInCryptoProviderError& e) {
      EXPECT_EQ(e.GetCode(), r.Code);
      EXPECT_STREQ(e.what(), r.Message);
    }
  }
  // The cipher rows are read the same way: no default answer from a
  // signing context.
  for (const ByteArray& prop : {SB_CTXPROP_AEAD_NONCE(), SB_CTXPROP_AEAD_TAG_SIZE(), SB_CTXPROP_PADDING_TYPE(),
                                SB_CTXPROP_CTR_LITTLE_ENDIAN(), SB_CTXPROP_CCM_PAYLOAD_SIZE()}) {
    SCOPED_TRACE(std::string(prop.begin(), prop.end()));
    try {
      c.RSA->GetContextProp(prop, ByteArray{7});
      ADD_FAILURE() << "answered";
    } catch (const EElBuiltInCryptoProviderError& e) {
      EXPECT_EQ(e.GetCode(), 88092);
      EXPECT_STREQ(e.what(), sym.c_str());
    }
  }
  try {
    c.RSA->GetContextProp(SB_CTXPROP_SKIP_KEYSTREAM_BYTES(), {});
    ADD_FAILURE() << "answered";
  } catch (const EElBuiltInCryptoProviderError& e) {
    EXPECT_STREQ(e.what(), "Not a RC4 context");
  }
  // Properties no row knows stay ignored on both kinds, and the refusals
  // left the contexts usable.
  EXPECT_NO_THROW(c.AES->SetContextProp(SB_CTXPROP_MAC_ALGORITHM(), ByteArray{1}));
  EXPECT_NO_THROW(c.RSA->SetContextProp(SB_CTXPROP_MAC_ALGORITHM(), ByteArray{1}));
  EXPECT_NO_THROW(c.AES->SetContextProp(SB_CTXPROP_HASH_ALGORITHM(), ByteArray{1}));
  EXPECT_EQ(c.RSA->GetContextProp(SB_CTXPROP_ALGORITHM_SCHEME()), (ByteArray{'p', 'k', 'c', 's', '#', '1'}));
  EXPECT_EQ(c.AES->GetBlockSize(), 16);
}

}  // namespace
}  // namespace builtin_context_props_test
}  // namespace ovik::test
