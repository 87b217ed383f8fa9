// Putting keys on a token: public and private key objects made from encoded
// keys, and key pairs and secret keys the token generates itself.
#include <cstring>
#include <memory>

#include "crypto/dsa/dsa.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/rsa_keys.h"
#include "keystores/pkcs11/algorithm_converter.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/dyn_struct.h"
#include "keystores/pkcs11/key_helpers.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_key.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/session_info.h"
#include "names/rdn.h"

namespace ovik {

using namespace p11;
using namespace p11key;

namespace {

constexpr uint64_t CKM_RSA_PKCS_KEY_PAIR_GEN = 0x0;
constexpr uint64_t CKM_DSA_KEY_PAIR_GEN = 0x10;
constexpr uint64_t CKM_EC_KEY_PAIR_GEN = 0x1040;
constexpr uint64_t CKM_GENERIC_SECRET_KEY_GEN = 0x350;

bool IsSymmetric(uint32_t a) { return (a & 0xFF00) == 0x7000; }
bool IsMAC(uint32_t a) { return (a & 0xFF00) == 0x7300; }

// The value of a parameter; false when the list does not hold it.
bool FindParam(TElParams Params, const ByteArray& id, ByteArray& value) {
  if (!Params) return false;
  int32_t i = Params->IndexOfOID(id);
  if (i < 0) return false;
  value = Params->GetValue(i);
  return true;
}

bool Flag(TElParams Params, const char* name, bool Default) {
  return Params ? GetBoolParam(Params, MakePropID(name), Default) : Default;
}

// The first non-empty of two parameters.
ByteArray EitherParam(TElParams Params, const char* first, const char* second) {
  if (!Params) return {};
  ByteArray v = GetBufferParam(Params, MakePropID(first));
  return v.empty() ? GetBufferParam(Params, MakePropID(second)) : v;
}

void AddIfNotEmpty(TElPKCS11AttributeList& t, uint64_t type, const ByteArray& v) {
  if (!v.empty()) t.Add(type, v);
}

ByteArray OctetString(ByteSpan v) {
  ByteArray r{0x04};
  size_t n = v.size();
  if (n < 0x80) {
    r.push_back(static_cast<uint8_t>(n));
  } else {
    ByteArray len;
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<uint8_t>(n));
    r.push_back(static_cast<uint8_t>(0x80 | len.size()));
    r.insert(r.end(), len.begin(), len.end());
  }
  r.insert(r.end(), v.begin(), v.end());
  return r;
}

// One DER element read strictly: minimal definite lengths, inside the data.
struct DERItem {
  uint8_t Tag = 0;
  ByteSpan Content;
};

bool ReadDER(ByteSpan& in, DERItem& item) {
  if (in.size() < 2 || (in[0] & 0x1F) == 0x1F) return false;
  item.Tag = in[0];
  size_t pos = 2, len = in[1];
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4 || in.size() < 2 + n || in[2] == 0) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | in[2 + i];
    if (len < 0x80) return false;
    pos += n;
  }
  if (in.size() - pos < len) return false;
  item.Content = in.subspan(pos, len);
  in = in.subspan(pos + len);
  return true;
}

// ECPrivateKey: SEQUENCE { INTEGER 1, OCTET STRING d, [1] { BIT STRING Q }, ... }
// with [1] third, as the token's import reads it.
bool DecodeECPrivateKey(ByteSpan blob, ByteArray& d, ByteArray& q) {
  DERItem seq, version, priv, pub, bits;
  if (!ReadDER(blob, seq) || !blob.empty() || seq.Tag != 0x30) return false;
  ByteSpan body = seq.Content;
  if (!ReadDER(body, version) || version.Tag != 0x02 || version.Content.size() != 1 || version.Content[0] != 1)
    return false;
  if (!ReadDER(body, priv) || priv.Tag != 0x04 || priv.Content.empty()) return false;
  if (!ReadDER(body, pub) || pub.Tag != 0xA1) return false;
  ByteSpan inner = pub.Content;
  if (!ReadDER(inner, bits) || bits.Tag != 0x03 || bits.Content.size() < 2 || bits.Content[0] != 0) return false;
  d.assign(priv.Content.begin(), priv.Content.end());
  q.assign(bits.Content.begin() + 1, bits.Content.end());
  return true;
}

// The ID of new objects: "p11-id", else "uid", else a fresh one when the
// provider makes IDs.
ByteArray NewObjectID(TElPKCS11CryptoProvider* p, TElParams Params) {
  ByteArray id = EitherParam(Params, "p11-id", "uid");
  if (id.empty() && p && p->GetOptions().GetGenerateKeyIDs()) id = TElPKCS11CryptoProvider::GenerateObjectID();
  return id;
}

void SecureWipe(ByteArray& v) {
  if (!v.empty()) SecureZero(v.data(), v.size());
}

bool RetryableTemplateError(int32_t rv) {
  return rv == static_cast<int32_t>(CKR_ARGUMENTS_BAD) || rv == static_cast<int32_t>(CKR_ATTRIBUTE_TYPE_INVALID) ||
         rv == static_cast<int32_t>(CKR_ATTRIBUTE_VALUE_INVALID) || rv == 0xD0 || rv == 0xD1;
}

}  // namespace

ByteArray TElPKCS11CryptoKey::EncodeECParams(ByteSpan Curve) {
  if (Curve.size() >= 2 && Curve[0] == 0x06 && Curve[1] == Curve.size() - 2)
    return ByteArray(Curve.begin(), Curve.end());
  ByteArray r{0x06, static_cast<uint8_t>(Curve.size())};
  r.insert(r.end(), Curve.begin(), Curve.end());
  return r;
}

void TElPKCS11CryptoKey::ApplyKeyProps(TElParams Params) {
  if (!Params) return;
  for (int32_t i = 0; i < Params->GetCount(); ++i) SetKeyProp(Params->GetOID(i), Params->GetValue(i));
}

// ---- import ---------------------------------------------------------------------------

void TElPKCS11CryptoKey::ImportPublic(const void* Buffer, int32_t Size, TElParams Params) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  ByteArray blob(in, in + (Buffer && Size > 0 ? Size : 0));
  FPublicKeyBlob = blob;
  if (FAlgorithm == 0x7401) {
    ByteArray n, e;
    if (RSADecodePublicKeyComponents(blob, n, e, FRawRSAKey) && !n.empty() && !e.empty()) {
      FModulus = StripZeros(n);
      FExponent = StripZeros(e);
    } else {
      FModulus.clear();
      FExponent.clear();
      Fail(88070, "Invalid public key");
    }
  }
  if (FPublicKeyHandle != 0) Fail(88079, "Cannot import public key to an existing key object");
  TElPKCS11SessionInfo* s = GetSession();
  TElPKCS11CryptoProvider* p = Provider();
  bool persistent = Flag(Params, "p11-persistent", false);
  if (!persistent && !Flag(Params, "p11-force-object-creation", false) &&
      p->GetPKCS11Options().GetKeepPublicKeysInMemory()) {
    FPublicInMemory = true;
    return;
  }
  TElPKCS11AttributeList t(*GetModule());
  AddIfNotEmpty(t, CKA_LABEL, EitherParam(Params, "p11-label", "uni-label"));
  AddIfNotEmpty(t, CKA_ID, NewObjectID(p, Params));
  if (FAlgorithm == 0x7401) {
    // The same form the key's own values were read in (the raw-key flag).
    t.AddULong(CKA_KEY_TYPE, CKK_RSA);
    t.Add(CKA_MODULUS, FModulus);
    t.Add(CKA_PUBLIC_EXPONENT, FExponent);
    t.AddBoolean(CKA_ENCRYPT, true);
  } else if (FAlgorithm == 0x7402) {
    ApplyKeyProps(Params);
    ByteArray y;
    if (!DERContents(blob, y)) y = blob;
    FY = y;
    t.AddULong(CKA_KEY_TYPE, CKK_DSA);
    t.Add(CKA_PRIME, FP);
    t.Add(CKA_SUBPRIME, FQ);
    t.Add(CKA_BASE, FG);
    t.Add(CKA_VALUE, FY);
  } else if (FAlgorithm == 0x7405 || FAlgorithm == 0x7406) {
    ApplyKeyProps(Params);
    FECPoint = blob;
    t.AddULong(CKA_KEY_TYPE, CKK_EC);
    t.Add(CKA_EC_PARAMS, EncodeECParams(FCurve));
    t.Add(CKA_EC_POINT, OctetString(FECPoint));
  } else {
    Fail(88085, "Unsupported public key format");
  }
  t.AddBoolean(CKA_VERIFY, true);
  p->CallTemplateHook(this, 2, &t, nullptr);
  TElPKCS11CallLock lock(p);
  std::unique_ptr<TElPKCS11Object> o = s->CreateTokenObject(6, persistent, false, true, &t);
  FPublicKeyHandle = o->GetHandle();
  FPublicInMemory = false;
}

void TElPKCS11CryptoKey::ImportSecret(const void* Buffer, int32_t Size, TElParams Params) {
  const auto* in = static_cast<const uint8_t*>(Buffer);
  ByteArray blob(in, in + (Buffer && Size > 0 ? Size : 0));
  bool publicFirst = Flag(Params, "p11-public-key-first", false);
  if (FKeyHandle != 0) Fail(88079, "Cannot import secret key to an existing key object");
  TElPKCS11SessionInfo* s = GetSession();
  TElPKCS11CryptoProvider* p = Provider();
  TElPKCS11Module* m = GetModule();
  TElPKCS11AttributeList priv(*m), pub(*m);
  ByteArray label = EitherParam(Params, "p11-label", "uni-label"), id = NewObjectID(p, Params);
  for (TElPKCS11AttributeList* t : {&priv, &pub}) {
    AddIfNotEmpty(*t, CKA_LABEL, label);
    AddIfNotEmpty(*t, CKA_ID, id);
  }
  // The private part stays inside the token unless the caller asks otherwise.
  ByteArray sensitiveValue;
  bool sensitive = FindParam(Params, MakePropID("p11-sensitive"), sensitiveValue) ? GetBoolFromBuffer(sensitiveValue)
                                                                                  : true;
  priv.AddBoolean(CKA_SENSITIVE, sensitive);
  priv.AddBoolean(CKA_EXTRACTABLE, !sensitive);
  bool persistent = Flag(Params, "p11-persistent", false);
  bool isPrivate = Flag(Params, "p11-private", true);
  bool createPublic = Flag(Params, "p11-create-public", true);
  bool dh = FAlgorithm == 0x7407;
  if (FAlgorithm == 0x7401) {
    TRSAKeyComponents k;
    if (!RSADecodePrivateKeyComponents(blob, k)) Fail(88070, "Invalid secret key");
    for (TElPKCS11AttributeList* t : {&priv, &pub}) {
      t->AddULong(CKA_KEY_TYPE, CKK_RSA);
      t->Add(CKA_MODULUS, StripZeros(k.N));
      t->Add(CKA_PUBLIC_EXPONENT, StripZeros(k.E));
    }
    priv.Add(CKA_PRIVATE_EXPONENT, StripZeros(k.D));
    priv.Add(CKA_PRIME_1, StripZeros(k.P));
    priv.Add(CKA_PRIME_2, StripZeros(k.Q));
    priv.Add(CKA_EXPONENT_1, StripZeros(k.DP));
    priv.Add(CKA_EXPONENT_2, StripZeros(k.DQ));
    priv.Add(CKA_COEFFICIENT, StripZeros(k.QInv));
    priv.AddBoolean(CKA_DECRYPT, true);
    priv.AddBoolean(CKA_SIGN, true);
    pub.AddBoolean(CKA_ENCRYPT, true);
    pub.AddBoolean(CKA_VERIFY, true);
    SecureWipe(k.D), SecureWipe(k.P), SecureWipe(k.Q), SecureWipe(k.DP), SecureWipe(k.DQ), SecureWipe(k.QInv);
  } else if (FAlgorithm == 0x7402) {
    int32_t ps = 1024, qs = 1024, gs = 1024, ys = 1024, xs = 1024;
    ByteArray P(1024), Q(1024), G(1024), Y(1024), X(1024);
    if (!DSADecodePrivateKey(blob.data(), static_cast<int32_t>(blob.size()), P.data(), ps, Q.data(), qs, G.data(),
                             gs, Y.data(), ys, X.data(), xs))
      ps = qs = gs = ys = xs = 0;
    P.resize(static_cast<size_t>(ps)), Q.resize(static_cast<size_t>(qs)), G.resize(static_cast<size_t>(gs));
    Y.resize(static_cast<size_t>(ys)), X.resize(static_cast<size_t>(xs));
    if (X.size() < 20) X.insert(X.begin(), 20 - X.size(), 0);
    for (TElPKCS11AttributeList* t : {&priv, &pub}) {
      t->AddULong(CKA_KEY_TYPE, CKK_DSA);
      t->Add(CKA_PRIME, P);
      t->Add(CKA_SUBPRIME, Q);
      t->Add(CKA_BASE, G);
    }
    priv.Add(CKA_VALUE, X);
    pub.Add(CKA_VALUE, Y);
    priv.AddBoolean(CKA_SIGN, true);
    pub.AddBoolean(CKA_VERIFY, true);
    SecureWipe(X);
  } else if (FAlgorithm == 0x7405 || FAlgorithm == 0x7406) {
    ApplyKeyProps(Params);
    ByteArray d, q;
    if (!DecodeECPrivateKey(blob, d, q)) throw EElCryptoKeyError(88070, "Invalid secret key");
    FECPrivate = d;
    FECPoint = q;
    ByteArray params = EncodeECParams(FCurve);
    for (TElPKCS11AttributeList* t : {&priv, &pub}) {
      t->AddULong(CKA_KEY_TYPE, CKK_EC);
      t->Add(CKA_EC_PARAMS, params);
    }
    priv.Add(CKA_VALUE, d);
    priv.AddBoolean(CKA_SIGN, true);
    pub.Add(CKA_EC_POINT, OctetString(q));
    pub.AddBoolean(CKA_VERIFY, true);
    SecureWipe(d);
  } else if (dh) {
    ByteArray prime = GetBufferParam(Params, MakePropID("dh-p")), base = GetBufferParam(Params, MakePropID("dh-g"));
    pub.Clear();
    for (TElPKCS11AttributeList* t : {&priv, &pub}) {
      t->AddULong(CKA_KEY_TYPE, CKK_DH);
      t->Add(CKA_PRIME, prime);
      t->Add(CKA_BASE, base);
    }
    priv.Add(CKA_VALUE, blob);
    priv.AddBoolean(CKA_DERIVE, true);
  }
  SecureWipe(blob);
  TElPKCS11CallLock lock(p);
  auto createPublicObject = [&] {
    p->CallTemplateHook(this, dh ? 4 : 2, &pub, nullptr);
    std::unique_ptr<TElPKCS11Object> o = s->CreateTokenObject(dh ? 10 : 6, persistent, false, true, &pub);
    FPublicKeyHandle = o->GetHandle();
  };
  if (createPublic && publicFirst) createPublicObject();
  std::unique_ptr<TElPKCS11Object> o;
  p->CallTemplateHook(this, 3, nullptr, &priv);
  try {
    o = s->CreateTokenObject(7, persistent, isPrivate, true, &priv);
  } catch (const EElPKCS11Error& e) {
    if (!p->GetPKCS11Options().GetRetryObjectCreation() || !RetryableTemplateError(e.GetCode())) throw;
    // A second attempt only puts back protection a hook took away: never
    // drops what keeps the private part inside the token.
    bool added = false;
    if (priv.IndexOf(CKA_SENSITIVE) < 0) priv.AddBoolean(CKA_SENSITIVE, sensitive), added = true;
    if (priv.IndexOf(CKA_EXTRACTABLE) < 0) priv.AddBoolean(CKA_EXTRACTABLE, !sensitive), added = true;
    if (!added) throw;
    p->CallTemplateHook(this, 3, nullptr, &priv);
    o = s->CreateTokenObject(7, persistent, isPrivate, true, &priv);
  }
  FKeyHandle = o->GetHandle();
  if (createPublic && !publicFirst) createPublicObject();
}

// ---- generation -----------------------------------------------------------------------

void TElPKCS11CryptoKey::Generate(int32_t Bits, TElParams Params, const TSBKeyGenerationCallback&) {
  TElPKCS11CryptoProvider* p = Provider();
  if (p) {
    int32_t limit = p->GetOptions().GetMaxPublicKeySize();
    if (limit > 0 && limit < Bits) Fail(88071, "Public key is too long");
  }
  uint32_t algorithm = FAlgorithm;
  uint64_t session = FSessionHandle;
  ByteArray curve = FCurve;
  Reset();
  try {
    if (algorithm == 0x7401) {
      GenerateRSA(Bits, session, Params);
    } else if (algorithm == 0x7402) {
      GenerateDSA(Bits, session, Params);
    } else if (algorithm == 0x7405 || algorithm == 0x7406) {
      GenerateEC(curve, session, Params);
    } else if (IsSymmetric(algorithm) ||
               (IsMAC(algorithm) && p &&
                p->IsOperationSupported(SB_OPTYPE_KEY_GENERATE, static_cast<int32_t>(algorithm), 0, nullptr, Params))) {
      GenerateSecret(Bits, algorithm, session, Params);
    } else {
      Fail(88066, "Feature not available");
    }
  } catch (...) {
    Reset();
    throw;
  }
}

void TElPKCS11CryptoKey::GenerateKeyPair(uint64_t Mechanism, TElPKCS11AttributeList& Public,
                                         TElPKCS11AttributeList& Private, uint32_t Algorithm, uint64_t Session,
                                         TElParams Params) {
  bool free = Flag(Params, "p11-create-free-object", false);
  TElPKCS11Module* m = GetModule();
  // The private part stays inside the token unless the caller's hook says otherwise.
  if (Private.IndexOf(CKA_SENSITIVE) < 0) Private.AddBoolean(CKA_SENSITIVE, true);
  Private.AddBoolean(CKA_EXTRACTABLE, false);
  Provider()->CallTemplateHook(this, 0, &Public, &Private);
  auto mech = m->MakeStruct<SB_CK_MECHANISM>();
  mech->mechanism = Mechanism;
  TElPKCS11Template pt(Public), kt(Private);
  TPKCS11ULongVar hPub(m->GetLongIntSize()), hPriv(m->GetLongIntSize());
  {
    TElPKCS11CallLock lock(Provider());
    CheckPKCS11Result(fnC_GenerateKeyPair, m->Call(fnC_GenerateKeyPair, Session, mech->GetData(), pt.Data(),
                                                   pt.GetCount(), kt.Data(), kt.GetCount(), hPub.Ptr(), hPriv.Ptr()));
  }
  FAlgorithm = Algorithm;
  FKeyHandle = hPriv.Get();
  FPublicKeyHandle = hPub.Get();
  FSessionHandle = Session;
  if (!free)
    if (TElPKCS11SessionInfo* s = m->FindSession(Session)) {
      s->AddObjectByHandle(FPublicKeyHandle);
      s->AddObjectByHandle(FKeyHandle);
    }
  LoadAttributes();
}

void TElPKCS11CryptoKey::GenerateRSA(int32_t Bits, uint64_t Session, TElParams Params) {
  TElPKCS11Module* m = GetModule();
  TElPKCS11AttributeList pub(*m), priv(*m);
  pub.AddBoolean(CKA_TOKEN, true);
  pub.AddULong(CKA_MODULUS_BITS, static_cast<uint64_t>(Bits));
  pub.Add(CKA_PUBLIC_EXPONENT, ByteArray{1, 0, 1});
  pub.AddBoolean(CKA_ENCRYPT, true);
  pub.AddBoolean(CKA_VERIFY, true);
  AddIfNotEmpty(pub, CKA_ID, FID);
  AddIfNotEmpty(pub, CKA_SUBJECT, FSubject);
  priv.AddBoolean(CKA_TOKEN, true);
  priv.AddBoolean(CKA_PRIVATE, true);
  AddIfNotEmpty(priv, CKA_ID, FID);
  priv.AddBoolean(CKA_DECRYPT, true);
  priv.AddBoolean(CKA_SIGN, true);
  AddIfNotEmpty(priv, CKA_SUBJECT, FSubject);
  GenerateKeyPair(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv, 0x7401, Session, Params);
}

void TElPKCS11CryptoKey::GenerateDSA(int32_t Bits, uint64_t Session, TElParams Params) {
  int32_t ps = 0, qs = 0, gs = 0, ys = 0, xs = 0;
  GenerateDSAKey(Bits, 160, nullptr, ps, nullptr, qs, nullptr, gs, nullptr, ys, nullptr, xs);
  if (ps <= 0 || qs <= 0) Fail(88066, "Feature not available");
  ByteArray P(static_cast<size_t>(ps)), Q(static_cast<size_t>(qs)), G(static_cast<size_t>(gs)),
      Y(static_cast<size_t>(ys)), X(static_cast<size_t>(xs));
  if (!GenerateDSAKey(Bits, 160, P.data(), ps, Q.data(), qs, G.data(), gs, Y.data(), ys, X.data(), xs))
    Fail(88094, "Primitive operation failed");
  // Only the domain is kept: the token makes its own key pair in it.
  SecureWipe(X);
  P.resize(static_cast<size_t>(ps)), Q.resize(static_cast<size_t>(qs)), G.resize(static_cast<size_t>(gs));
  TElPKCS11Module* m = GetModule();
  TElPKCS11AttributeList pub(*m), priv(*m);
  pub.AddBoolean(CKA_TOKEN, true);
  pub.AddBoolean(CKA_PRIVATE, true);
  pub.AddBoolean(CKA_ENCRYPT, false);
  pub.AddBoolean(CKA_VERIFY, true);
  pub.AddBoolean(CKA_WRAP, false);
  pub.Add(CKA_PRIME, P);
  pub.Add(CKA_SUBPRIME, Q);
  pub.Add(CKA_BASE, G);
  AddIfNotEmpty(pub, CKA_ID, FID);
  AddIfNotEmpty(pub, CKA_SUBJECT, FSubject);
  priv.AddBoolean(CKA_TOKEN, true);
  priv.AddBoolean(CKA_PRIVATE, true);
  priv.AddBoolean(CKA_SENSITIVE, true);
  priv.AddBoolean(CKA_DECRYPT, false);
  priv.AddBoolean(CKA_SIGN, true);
  priv.AddBoolean(CKA_UNWRAP, false);
  AddIfNotEmpty(priv, CKA_ID, FID);
  AddIfNotEmpty(priv, CKA_SUBJECT, FSubject);
  GenerateKeyPair(CKM_DSA_KEY_PAIR_GEN, pub, priv, 0x7402, Session, Params);
}

void TElPKCS11CryptoKey::GenerateEC(ByteSpan Curve, uint64_t Session, TElParams Params) {
  if (Curve.empty()) Fail(88097, "Key material has not been initialized");
  TElPKCS11Module* m = GetModule();
  TElPKCS11AttributeList pub(*m), priv(*m);
  pub.AddBoolean(CKA_TOKEN, true);
  pub.AddBoolean(CKA_PRIVATE, true);
  pub.AddBoolean(CKA_VERIFY, true);
  pub.Add(CKA_EC_PARAMS, EncodeECParams(Curve));
  AddIfNotEmpty(pub, CKA_ID, FID);
  AddIfNotEmpty(pub, CKA_SUBJECT, FSubject);
  priv.AddBoolean(CKA_TOKEN, true);
  priv.AddBoolean(CKA_PRIVATE, true);
  priv.AddBoolean(CKA_SENSITIVE, true);
  priv.AddBoolean(CKA_SIGN, true);
  AddIfNotEmpty(priv, CKA_ID, FID);
  AddIfNotEmpty(priv, CKA_SUBJECT, FSubject);
  FCurve.assign(Curve.begin(), Curve.end());
  GenerateKeyPair(CKM_EC_KEY_PAIR_GEN, pub, priv, 0x7406, Session, Params);
}

void TElPKCS11CryptoKey::GenerateSecret(int32_t Bits, uint32_t Algorithm, uint64_t Session, TElParams Params) {
  bool free = Flag(Params, "p11-create-free-object", false);
  if (FKeyHandle) ReleaseKeyObject();
  TElPKCS11Module* m = GetModule();
  TElPKCS11SessionInfo* s = m->FindSession(Session);
  if (!s) Fail(88104, "PKCS#11 session not found");
  // Each cipher's own generation mechanism, so that the key has the type the
  // cipher's mechanisms accept; MAC keys are generic secrets.
  uint64_t mechanism = CKM_GENERIC_SECRET_KEY_GEN;
  if (IsSymmetric(Algorithm)) {
    TElPKCS11AlgorithmConverter& conv = GetPKCS11AlgorithmConverter();
    int32_t row = conv.FindMechanism(Algorithm, 0, SB_OPTYPE_KEY_GENERATE, false);
    if (row < 0) Fail(88081, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
    mechanism = conv.GetAlgorithmInfo(row).Mechanism;
  }
  // DES keys have a fixed length the token refuses to be told.
  bool fixedLength = mechanism == 0x120 || mechanism == 0x130 || mechanism == 0x131 || mechanism == 0x340;
  TElPKCS11AttributeList t(*m);
  t.AddBoolean(CKA_TOKEN, false);
  t.AddBoolean(CKA_PRIVATE, true);
  t.AddULong(CKA_CLASS, CKO_SECRET_KEY);
  t.AddBoolean(CKA_ENCRYPT, true);
  t.AddBoolean(CKA_DECRYPT, true);
  AddIfNotEmpty(t, CKA_ID, FID);
  AddIfNotEmpty(t, CKA_SUBJECT, FSubject);
  if (!fixedLength) t.AddULong(CKA_VALUE_LEN, static_cast<uint64_t>(Bits / 8));
  if (IsMAC(Algorithm)) t.AddBoolean(CKA_SIGN, true), t.AddBoolean(CKA_VERIFY, true);
  t.AddBoolean(CKA_SENSITIVE, true);
  t.AddBoolean(CKA_EXTRACTABLE, false);
  Provider()->CallTemplateHook(this, 1, &t, nullptr);
  auto mech = m->MakeStruct<SB_CK_MECHANISM>();
  mech->mechanism = mechanism;
  TElPKCS11Template tt(t);
  TPKCS11ULongVar h(m->GetLongIntSize());
  {
    TElPKCS11CallLock lock(Provider());
    CheckPKCS11Result(fnC_GenerateKey, m->Call(fnC_GenerateKey, Session, mech->GetData(), tt.Data(), tt.GetCount(),
                                               h.Ptr()));
  }
  if (!free) s->AddObjectByHandle(h.Get());
  FOwnsKeyObject = true;
  FKeyHandle = h.Get();
  FSessionHandle = Session;
  FAlgorithm = Algorithm;
}

// ---- secret-key objects for ciphers ---------------------------------------------------

bool TElPKCS11CryptoKey::IsGenericSecret() {
  if (FKeyHandle == 0) return false;
  ObjectRef o(GetSession(), FKeyHandle);
  auto* k = o.As<TElPKCS11SecretKeyObject>();
  return k && k->GetKeyType() == CKK_GENERIC_SECRET;
}

uint64_t TElPKCS11CryptoKey::CreateTypedSecretKey(int32_t Algorithm, int32_t Mode) {
  if (!IsGenericSecret()) Fail(88103, "Object is not a generic secret key");
  TElPKCS11SessionInfo* s = GetSession();
  SecureBytes value = GetValue();
  TElPKCS11AlgorithmConverter& conv = GetPKCS11AlgorithmConverter();
  int32_t row = conv.FindMechanism(static_cast<uint32_t>(Algorithm), Mode, SB_OPTYPE_ENCRYPT, Mode == 0 || Mode == 2);
  if (row < 0) Fail(88081, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
  TElPKCS11AttributeList t(*GetModule());
  t.AddULong(CKA_KEY_TYPE, conv.GetAlgorithmInfo(row).KeyType);
  t.Add(CKA_VALUE, ByteSpan(value.data(), value.size()));
  t.AddBoolean(CKA_SENSITIVE, true);
  t.AddBoolean(CKA_EXTRACTABLE, false);
  Provider()->CallTemplateHook(this, 5, nullptr, &t);
  TElPKCS11CallLock lock(Provider());
  int32_t index = s->AddNewObject(8, false, true, true, &t);
  if (index < 0) Fail(88094, "Primitive operation failed");
  return s->GetObject(index)->GetHandle();
}

}  // namespace ovik
