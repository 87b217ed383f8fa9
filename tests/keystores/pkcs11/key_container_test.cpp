// The token as key container of its provider, and the data and certificate
// objects reached through it, on SoftHSM.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/front/provider_manager.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/pkcs11_crypto_object.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/pkcs11_key_container.h"
#include "keystores/pkcs11/token_objects.h"
#include "names/rdn.h"
#include "token_session.h"

namespace ovik {
namespace {

using namespace p11_test;

// CN=ovik, as openssl writes it: the token wants a certificate's subject.
const ByteArray kSubject = HexToBinary("300F310D300B06035504030C046F76696B");

// Adds an open key container to the token session of the base class. The tests go through C for
// the container's own calls and through P, M and S to check what really happened on the token.
class KeyContainer : public TokenSession {
protected:
  void SetUp() override {
    TokenSession::SetUp();
    // A skip or a fatal failure in the base class returns only from its own SetUp. Without this
    // check the container would be opened on a session that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    C = static_cast<TElPKCS11CryptoKeyContainer*>(P->OpenKeyContainer({}, 2, 0, nullptr));
  }
  void TearDown() override {
    // C is null when SetUp stopped early. The container has to be released before the base class
    // takes down the provider and session it works on.
    if (C && P) {
      TElCustomCryptoKeyContainer* c = C;
      P->ReleaseKeyContainer(c);
    }
    TokenSession::TearDown();
  }
  TElPKCS11CryptoKeyContainer* C = nullptr;
};

TEST_F(KeyContainer, OpensOnlyAsTheNamelessTokenInItsModes) {
  // A container name is refused with 88114 and mode 1 with 88115. The modes opened successfully in
  // these tests are 0 and 2.
  EXPECT_EQ(ErrorCodeOf([&] { P->OpenKeyContainer(BytesOf("x"), 0, 0, nullptr); }), 88114);
  EXPECT_EQ(ErrorCodeOf([&] { P->OpenKeyContainer({}, 1, 0, nullptr); }), 88115);
  EXPECT_EQ(C->GetStorageKind(), 2);
  EXPECT_EQ(ErrorCodeOf([&] { C->Clone(); }), 88122);
  // A closed container stays usable as an object: key access fails with 88116 until Open is called
  // on it again.
  C->Close();
  EXPECT_EQ(ErrorCodeOf([&] { C->AcquireKey("0000000000000001"); }), 88116);
  C->Open({}, 0, 0, nullptr);
  // A handle text of another length names handle 0: no key.
  EXPECT_EQ(ErrorCodeOf([&] { C->AcquireKey("000000000000001"); }), 88117);
}

TEST_F(KeyContainer, KeysAreWrittenGeneratedListedAndDeleted) {
  // Only the certificate goes to the token; the key in k.pem is not imported. The relation tested
  // below therefore rests on the shared ID, not on matching key material.
  RunTool("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=ovik -keyout " + Path("k.pem") + " -outform DER -out " +
          Path("c.der") + " 2>/dev/null");
  ByteArray cert = ReadBytes(Path("c.der"));
  ASSERT_FALSE(cert.empty());
  // Used for the first pair and for the certificate, so both get the ID "pair". The second pair is
  // made without parameters and serves as the counterexample.
  TElRelativeDistinguishedName idParams;
  idParams.Add(MakePropID("uid"), BytesOf("pair"));
  idParams.Add(MakePropID("uni-subject"), kSubject);
  std::string pub, priv;
  C->GenerateKeyPair(SB_ALGORITHM_PK_RSA, 1024, pub, priv, &idParams);
  // Handles travel as text of 16 hexadecimal digits, which GetInt64PropFromHexString turns back
  // into the token's number.
  ASSERT_EQ(priv.size(), 16u);
  ASSERT_EQ(pub.size(), 16u);
  std::string other1, other2;
  C->GenerateKeyPair(SB_ALGORITHM_PK_RSA, 1024, other1, other2, nullptr);
  std::string certHandle = C->AddObjectFromBuffer(SB_OBJTYPE_X509(), cert.data(), 0, static_cast<int32_t>(cert.size()),
                                                  &idParams);

  // Related to the certificate: the pair with its CKA_ID, not the other pair.
  std::vector<std::string> listed;
  EXPECT_EQ(C->ListKeys(&listed, certHandle, nullptr), 2);
  // Sorted on both sides, so the test does not depend on whether the public or the private key is
  // listed first.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> want{pub, priv};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  std::vector<std::string> all;
  EXPECT_EQ(C->ListKeys(&all, {}, nullptr), 4);
  std::vector<std::string> range;
  // Start 1 and count 2 out of four keys, so the result must be the entries 1 and 2 of the full
  // list.
  EXPECT_EQ(C->ListKeysRange(&range, {}, 1, 2, nullptr), 2);
  EXPECT_EQ(range, std::vector<std::string>(all.begin() + 1, all.begin() + 3));

  // Keys and other objects are told apart.
  EXPECT_EQ(ErrorCodeOf([&] { C->AcquireObject(priv); }), 88119);
  EXPECT_EQ(ErrorCodeOf([&] { C->AcquireKey(certHandle); }), 88117);
  TElCustomCryptoKey* key = C->AcquireKey(priv);
  EXPECT_EQ(key->GetAlgorithm(), SB_ALGORITHM_PK_RSA);
  EXPECT_EQ(key->GetBits(), 1024);
  // Made by the provider and not acquired through the container, so the container refuses to
  // release it and the provider has to.
  TElCustomCryptoKey* foreign = P->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { C->ReleaseKey(foreign); }), 88118);
  P->ReleaseKey(foreign);
  // Deletes the private object only. Its public half stays, which leaves 4 - 1 = 3 keys, and key
  // is not released again afterwards.
  C->DeleteKey(key);
  // A null list asks for the count alone.
  EXPECT_EQ(C->ListKeys(nullptr, {}, nullptr), 3);

  // A symmetric key is written as a generic secret, without an ID.
  P->GetPKCS11Options().SetSymmetricAlgorithmsEnabled(true);
  // The key comes from a provider outside the token because its value must be set by hand before
  // it can be imported.
  TElCustomCryptoProvider* soft = DefaultCryptoProviderManager()->GetSuitableProviderForAlgorithm(
      SB_ALGORITHM_CNT_AES128, 0);
  TElCustomCryptoKey* aes = soft->CreateKey(SB_ALGORITHM_CNT_AES128, 0, nullptr);
  aes->SetValue(HexToBinary("000102030405060708090A0B0C0D0E0F"));
  // An ID is passed on purpose: the check below finds CKA_ID empty, so it is dropped for a secret
  // key.
  TElRelativeDistinguishedName p11id;
  p11id.Add(MakePropID("p11-id"), BytesOf("no"));
  std::string secret = C->ImportKey(aes, &p11id);
  soft->ReleaseKey(aes);
  uint64_t h = static_cast<uint64_t>(GetInt64PropFromHexString(secret));
  // 0xFF is what comes back when the attribute cannot be read. It equals neither expected
  // constant, so a failed read cannot pass.
  EXPECT_EQ(TElPKCS11Utils::GetAttributeULong(*M, S->GetHandle(), h, p11::CKA_CLASS, 0xFF), p11::CKO_SECRET_KEY);
  EXPECT_EQ(TElPKCS11Utils::GetAttributeULong(*M, S->GetHandle(), h, p11::CKA_KEY_TYPE, 0xFF), p11::CKK_GENERIC_SECRET);
  EXPECT_TRUE(TElPKCS11Utils::GetAttributeBytes(*M, S->GetHandle(), h, p11::CKA_ID).empty());
  // A generated secret key outlives the key object that made it.
  std::string made = C->GenerateKey(SB_ALGORITHM_CNT_AES128, 128, nullptr);
  ASSERT_EQ(made.size(), 16u);
  EXPECT_EQ(TElPKCS11Utils::GetAttributeULong(*M, S->GetHandle(),
                                              static_cast<uint64_t>(GetInt64PropFromHexString(made)),
                                              p11::CKA_KEY_TYPE, 0xFF),
            p11::CKK_AES);
  // GenerateKey makes secret keys only; a public key algorithm has to go through GenerateKeyPair.
  EXPECT_EQ(ErrorCodeOf([&] { C->GenerateKey(SB_ALGORITHM_PK_RSA, 1024, nullptr); }), 88103);
  // Related secret keys are never listed.
  EXPECT_EQ(C->ListKeys(nullptr, certHandle, nullptr), 1);
}

TEST_F(KeyContainer, DataAndCertificateObjects) {
  RunTool("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=ovik -keyout " + Path("k.pem") + " -outform DER -out " +
          Path("c.der") + " 2>/dev/null");
  ByteArray cert = ReadBytes(Path("c.der"));
  ASSERT_FALSE(cert.empty());
  // The container creates data and certificate objects in this test; another type name is refused
  // with 88123.
  EXPECT_EQ(ErrorCodeOf([&] { C->CreateEmptyObject(BytesOf("ot-other"), nullptr); }), 88123);
  std::string dataHandle = C->CreateEmptyObject(SB_OBJTYPE_DATA(), nullptr);
  TElRelativeDistinguishedName subject;
  subject.Add(MakePropID("uni-subject"), kSubject);
  std::string certHandle = C->AddObjectFromBuffer(SB_OBJTYPE_X509(), cert.data(), 0, static_cast<int32_t>(cert.size()),
                                                  &subject);
  TElCustomCryptoObject* data = C->AcquireObject(dataHandle);
  EXPECT_EQ(data->GetObjectType(), SB_OBJTYPE_DATA());
  EXPECT_EQ(data->GetObjectID(), dataHandle);
  EXPECT_TRUE(data->GetData().empty());
  ByteArray buffer = BytesOf("0123456789");
  // SoftHSM keeps the value of a data object as it was made.
  EXPECT_EQ(ErrorCodeOf([&] { data->SetData(buffer.data(), 2, 8); }), 0x10);  // CKR_ATTRIBUTE_READ_ONLY
  // Offset 2 and size 8 of the ten-byte buffer select "23456789", which shows that the offset is
  // applied once and the size counts from it.
  TElCustomCryptoObject* filled = C->AcquireObject(C->AddObjectFromBuffer(SB_OBJTYPE_DATA(), buffer.data(), 2, 8, nullptr));
  EXPECT_EQ(filled->GetData(), BytesOf("23456789"));
  C->ReleaseObject(filled);
  // The refused call must leave the object as it was, so the handle is compared again afterwards.
  EXPECT_EQ(ErrorCodeOf([&] { data->Persistentiate(); }), 88109);
  EXPECT_EQ(data->GetObjectID(), dataHandle);

  TElCustomCryptoObject* c = C->AcquireObject(certHandle);
  EXPECT_EQ(c->GetObjectType(), SB_OBJTYPE_X509());
  EXPECT_EQ(c->GetData(), cert);
  // The refusal has a code of its own, 88124, unlike the data object above, where the token's code
  // 0x10 came through.
  EXPECT_EQ(ErrorCodeOf([&] { c->SetData(buffer.data(), 0, 10); }), 88124);
  EXPECT_EQ(c->GetObjectProp(SB_KEYPROP_UID()).size(), 16u);  // a generated ID

  // A new object knows no type until the container sets one.
  TElCustomCryptoObject* fresh = P->CreateObject(nullptr);
  EXPECT_EQ(fresh->GetObjectType(), SB_OBJTYPE_UNKNOWN());
  EXPECT_TRUE(fresh->GetObjectID().empty());
  // As with keys, the container releases only objects it handed out; this one goes back to the
  // provider.
  EXPECT_EQ(ErrorCodeOf([&] { C->ReleaseObject(fresh); }), 88121);
  P->ReleaseObject(fresh);

  std::vector<std::string> listed;
  // The empty object and the filled one. Releasing filled above dropped the object in memory and
  // left the one on the token.
  EXPECT_EQ(C->ListObjects(&listed, SB_OBJTYPE_DATA(), {}, nullptr), 2);
  EXPECT_EQ(listed.front(), dataHandle);
  EXPECT_EQ(C->ListObjects(nullptr, SB_OBJTYPE_X509(), {}, nullptr), 1);
  C->ReleaseObject(c);
  // Unlike ReleaseObject, this removes the object from the token. The filled data object and the
  // certificate remain, hence the 2 below.
  C->DeleteObject(data);
  EXPECT_EQ(C->ListObjects(nullptr, {}, {}, nullptr), 2);
  C->DeleteAllObjects();
  EXPECT_EQ(C->ListObjects(nullptr, {}, {}, nullptr), 0);
}

}  // namespace
}  // namespace ovik
