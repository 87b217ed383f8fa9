// Certificate key material: built from the subject public key, private keys
// loaded into it and saved from it (raw DER, PEM, PVK, PKCS#8 and the
// "private-key" container), public parameters,
// the key/certificate match test and the bound certificate context.
#include <cstring>
#include <initializer_list>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/cipher/rc4.h"
#include "crypto/front/hash_function.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/ms_key_blob.h"
#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/dsa/dsa.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_domain.h"
#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/random/random.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_keys.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace ovik {

using keyfile::DERElement;
using keyfile::DERReader;

namespace {

[[noreturn]] void RaiseBadPublicKey(const TElRelativeDistinguishedName& Subject) {
  throw EElX509Error(SB_X509_ERROR_INVALID_PUBLIC_KEY,
                     "Invalid or unsupported public key in certificate <" + RDNToString(Subject) + ">");
}

bool CopyOut(ByteSpan Value, void* Buffer, int32_t Size) {
  if (Size < int32_t(Value.size())) return false;
  if (!Value.empty()) std::memcpy(Buffer, Value.data(), Value.size());
  return true;
}

// Big-endian values equal whatever their leading zero octets.
bool SameMagnitude(ByteSpan A, ByteSpan B) {
  while (!A.empty() && A[0] == 0) A = A.subspan(1);
  while (!B.empty() && B[0] == 0) B = B.subspan(1);
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin());
}

// Unsigned integers equal up to one leading zero octet.
bool SameUnsignedInteger(ByteSpan A, ByteSpan B) {
  if (A.size() == B.size() + 1 && A[0] == 0) A = A.subspan(1);
  if (B.size() == A.size() + 1 && B[0] == 0) B = B.subspan(1);
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin());
}

constexpr uint32_t kPVKMagic = 0xB0B5F11E;
constexpr size_t kPVKHeader = 24;

uint32_t ReadLE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

void WriteLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// SHA-1 of the salt and the password octets; the weak form keeps 40 bits.
SecureBytes PVKDeriveKey(ByteSpan Password, ByteSpan Salt, bool Weak) {
  ByteArray input(Salt.begin(), Salt.end());
  input.insert(input.end(), Password.begin(), Password.end());
  ByteArray digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, input.data(), int32_t(input.size()));
  SecureZero(input.data(), input.size());
  SecureBytes key(digest.begin(), digest.begin() + 16);
  if (Weak) std::fill(key.begin() + 5, key.end(), 0);
  SecureZero(digest.data(), digest.size());
  return key;
}

}  // namespace

// --- building ----------------------------------------------------------------------

void TElX509Certificate::BuildKeyMaterial() {
  const ByteArray& bits = FTBSCertificate.SubjectPublicKeyInfo.GetPublicKey();
  if (bits.empty()) return;
  ReleaseContext();
  FKeyMaterial.reset();
  ByteSpan key = ByteSpan(bits).subspan(1);
  TElAlgorithmIdentifier* id = GetPublicKeyAlgorithmIdentifier();
  if (!id) return;
  auto guard = [&](auto&& Fill) {
    try {
      Fill();
    } catch (const EElX509Error&) {
      throw;
    } catch (...) {
      DefaultExceptionHandler();
      RaiseBadPublicKey(FSubjectRDN);
    }
  };
  if (dynamic_cast<TElRSAAlgorithmIdentifier*>(id) || dynamic_cast<TElRSAPSSAlgorithmIdentifier*>(id) ||
      dynamic_cast<TElRSAOAEPAlgorithmIdentifier*>(id)) {
    auto m = TElRSAKeyMaterial::CreateInManager(FCryptoProviderManager, FCryptoProvider);
    guard([&] {
      m->SetRawKey(true);
      m->LoadPublic(key.data(), int32_t(key.size()));
      m->LoadParameters(id);
    });
    FKeyMaterial = std::move(m);
  } else if (dynamic_cast<TElDSAAlgorithmIdentifier*>(id)) {
    auto m = TElDSAKeyMaterial::CreateInManager(FCryptoProviderManager, FCryptoProvider);
    // Y alone, or SEQUENCE { P, Q, G, Y }; the values as magnitudes.
    ByteArray values[4];
    DERElement e, seq;
    size_t count = 0;
    if (keyfile::DERReadSingle(key, 0x02, e)) {
      if (!keyfile::DERReadUnsignedInteger(e.Content, values[3])) RaiseBadPublicKey(FSubjectRDN);
      count = 1;
    } else if (keyfile::DERReadSingle(key, 0x30, seq)) {
      DERReader r(seq.Content);
      for (; count < 4; ++count)
        if (!r.Expect(0x02, e) || !keyfile::DERReadUnsignedInteger(e.Content, values[count]))
          RaiseBadPublicKey(FSubjectRDN);
      if (!r.AtEnd()) RaiseBadPublicKey(FSubjectRDN);
    } else {
      RaiseBadPublicKey(FSubjectRDN);
    }
    guard([&] {
      m->LoadParameters(id);
      if (count == 4) {
        m->SetP(values[0]);
        m->SetQ(values[1]);
        m->SetG(values[2]);
      }
      m->SetY(values[3]);
    });
    FKeyMaterial = std::move(m);
  } else if (dynamic_cast<TElECAlgorithmIdentifier*>(id)) {
    auto m = TElECKeyMaterial::CreateInManager(FCryptoProviderManager, FCryptoProvider);
    guard([&] {
      m->LoadParameters(id);
      m->LoadPublic(key.data(), int32_t(key.size()));
    });
    FKeyMaterial = std::move(m);
  } else if (dynamic_cast<TElEdDSAAlgorithmIdentifier*>(id)) {
    auto m = TElEdDSAKeyMaterial::CreateInManager(FCryptoProviderManager, FCryptoProvider);
    guard([&] {
      m->LoadParameters(id);
      m->LoadPublic(key.data(), int32_t(key.size()));
    });
    FKeyMaterial = std::move(m);
  } else if (dynamic_cast<TElDHAlgorithmIdentifier*>(id)) {
    auto m = TElDHKeyMaterial::CreateInManager(FCryptoProviderManager, FCryptoProvider);
    DERElement e;
    ByteArray y;
    if (!keyfile::DERReadSingle(key, 0x02, e) || !keyfile::DERReadUnsignedInteger(e.Content, y))
      RaiseBadPublicKey(FSubjectRDN);
    guard([&] {
      m->LoadParameters(id);
      m->SetY(y);
    });
    FKeyMaterial = std::move(m);
  }
  // GOST keys have no key material here; the certificate still loads and
  // reads, it only cannot verify or sign.
}

void TElX509Certificate::SetKeyMaterial(TElPublicKeyMaterial* Material) {
  ReleaseContext();
  FKeyMaterial.reset();
  if (!Material) return;
  std::unique_ptr<TElKeyMaterial> copy = Material->Clone();
  FKeyMaterial.reset(static_cast<TElPublicKeyMaterial*>(copy.release()));
  if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial.get())) rsa->SetRawKey(true);
  TElSubjectPublicKeyInfo& info = FTBSCertificate.SubjectPublicKeyInfo;
  info.FPublicKey.clear();
  int32_t algorithm = 0x7FFF;
  if (dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial.get()))
    algorithm = SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION;
  else if (dynamic_cast<TElDSAKeyMaterial*>(FKeyMaterial.get()))
    algorithm = SB_CERT_ALGORITHM_ID_DSA;
  else if (dynamic_cast<TElECKeyMaterial*>(FKeyMaterial.get()))
    algorithm = SB_CERT_ALGORITHM_EC;
  else if (auto* ed = dynamic_cast<TElEdDSAKeyMaterial*>(FKeyMaterial.get()))
    algorithm = ed->GetVariant() == 1 ? SB_CERT_ALGORITHM_ID_ED448 : SB_CERT_ALGORITHM_ID_ED25519;
  info.FAlgorithmIdentifier = TElAlgorithmIdentifier::CreateByAlgorithm(algorithm);
  if (algorithm == SB_CERT_ALGORITHM_EC) {
    TElECAlgorithmIdentifier params;
    FKeyMaterial->SaveParameters(&params);
    info.FAlgorithmIdentifier->Assign(&params);
  }
}

// --- private keys ------------------------------------------------------------------

void TElX509Certificate::LoadKeyFromBuffer(const void* Buffer, int32_t Size) {
  if (!FKeyMaterial) return;
  FKeyMaterial->ClearSecret();
  if (!Buffer || Size <= 0) return;
  ByteArray decoded;
  ByteSpan key = DecodeBase64Input(ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)), decoded);
  FKeyMaterial->LoadSecret(key.data(), int32_t(key.size()));
  if (!decoded.empty()) SecureZero(decoded.data(), decoded.size());
}

bool TElX509Certificate::SaveKeyToBuffer(void* Buffer, int32_t& Size) {
  if (!FKeyMaterial) return false;
  try {
    if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial.get())) rsa->SetPEMEncode(false);
    int32_t needed = 0;
    FKeyMaterial->SaveSecret(nullptr, needed);
    if (!Buffer || Size < needed || needed == 0) {
      Size = needed;
      return false;
    }
    FKeyMaterial->SaveSecret(Buffer, needed);
    Size = needed;
    return true;
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

int32_t TElX509Certificate::LoadKeyFromBufferPEM(const void* Buffer, int32_t Size, const std::string& Password) {
  if (!Buffer || Size <= 0) return PEM_DECODE_RESULT_NOT_ENOUGH_SPACE;
  std::string_view text(static_cast<const char*>(Buffer), size_t(Size));
  size_t begin = text.find("-----BEGIN ");
  size_t end = text.find("\n-----END ");
  if (end == std::string_view::npos) end = text.find("\r-----END ");
  if (begin == std::string_view::npos || end == std::string_view::npos) return PEM_DECODE_RESULT_INVALID_FORMAT;
  size_t close = text.find("-----", end + 10);
  if (close == std::string_view::npos) return PEM_DECODE_RESULT_INVALID_FORMAT;
  ByteSpan block(reinterpret_cast<const uint8_t*>(text.data()) + begin, close + 5 - begin);
  SecureBytes der;
  std::string header;
  int32_t result = PEMDecodeBytes(block, Password, der, header);
  if (result != 0 || !FKeyMaterial || der.empty()) return result;
  try {
    FKeyMaterial->ClearSecret();
    FKeyMaterial->LoadSecret(der.data(), int32_t(der.size()));
  } catch (...) {
    DefaultExceptionHandler();
    return PEM_DECODE_RESULT_INVALID_PASSPHRASE;
  }
  return 0;
}

bool TElX509Certificate::SaveKeyToBufferPEM(void* Buffer, int32_t& Size, const std::string& Password) {
  return SaveKeyToBufferPEMEx(Buffer, Size, Password.empty() ? 0x700A : 0x7003, cmCBC, Password);
}

bool TElX509Certificate::SaveKeyToBufferPEMEx(void* Buffer, int32_t& Size, int32_t EncryptionAlgorithm,
                                              TSBSymmetricCryptoMode Mode, const std::string& Password) {
  int32_t keySize = 0;
  SaveKeyToBuffer(nullptr, keySize);
  SecureBytes key(size_t(std::max(keySize, 0)));
  if (keySize <= 0 || !SaveKeyToBuffer(key.data(), keySize)) {
    Size = 0;
    return false;
  }
  std::string parameters;
  if (auto* ec = dynamic_cast<TElECKeyMaterial*>(FKeyMaterial.get()); ec && FWriteECParameters) {
    TElECAlgorithmIdentifier id;
    ec->SaveParameters(&id);
    if (!id.CurveOID.empty())
      parameters = "-----BEGIN EC PARAMETERS-----\r\n" + Base64Encode(WriteOID(id.CurveOID)) +
                   "\r\n-----END EC PARAMETERS-----\r\n";
  }
  const char* label = "PRIVATE KEY";
  switch (GetPublicKeyAlgorithm()) {
    case SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION:
    case SB_CERT_ALGORITHM_ID_RSAPSS:
    case SB_CERT_ALGORITHM_ID_RSAOAEP: label = "RSA PRIVATE KEY"; break;
    case SB_CERT_ALGORITHM_ID_DSA: label = "DSA PRIVATE KEY"; break;
    case SB_CERT_ALGORITHM_DH_PUBLIC: label = "DH PRIVATE KEY"; break;
    case SB_CERT_ALGORITHM_EC: label = "EC PRIVATE KEY"; break;
    default: break;
  }
  const int32_t prefix = int32_t(parameters.size());
  int32_t pemSize = Buffer ? std::max(Size - prefix, 0) : 0;
  uint8_t* out = Buffer && Size > prefix ? static_cast<uint8_t*>(Buffer) + prefix : nullptr;
  const bool ok = PEMEncode(key.data(), keySize, out, pemSize, label, EncryptionAlgorithm, Mode, Password);
  Size = pemSize > 0 ? prefix + pemSize : 0;
  if (ok && prefix) std::memcpy(Buffer, parameters.data(), parameters.size());
  return ok;
}

// --- PVK -----------------------------------------------------------------------------

int32_t TElX509Certificate::SaveKeyToBufferPVK(void* Buffer, int32_t& Size, const std::string& Password,
                                               bool StrongEncryption) {
  int32_t keySize = 0;
  SaveKeyToBuffer(nullptr, keySize);
  SecureBytes key(size_t(std::max(keySize, 0)));
  if (keySize <= 0 || !GetPrivateKeyExists() || !SaveKeyToBuffer(key.data(), keySize))
    return SB_X509_ERROR_NO_PRIVATE_KEY;
  return WritePVK(key, GetPublicKeyAlgorithm(), Password, StrongEncryption, Buffer, Size);
}

int32_t WritePVK(ByteSpan Key, int32_t PublicKeyAlgorithm, const std::string& Password, bool StrongEncryption,
                 void* Buffer, int32_t& Size) {
  const int32_t keySize = int32_t(Key.size());
  if (Key.empty()) return SB_X509_ERROR_NO_PRIVATE_KEY;
  TSBKeyBlobKind kind;
  switch (PublicKeyAlgorithm) {
    case SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION: kind = kbkRSA; break;
    case SB_CERT_ALGORITHM_ID_DSA: kind = kbkDSA; break;
    default: return SB_X509_ERROR_UNSUPPORTED_ALGORITHM;
  }
  int32_t blobSize = 0;
  WritePrivateKeyBlob(Key.data(), keySize, nullptr, blobSize, kind);
  if (blobSize <= 0) return SB_X509_ERROR_INVALID_PRIVATE_KEY;
  SecureBytes blob(static_cast<size_t>(blobSize));
  if (!WritePrivateKeyBlob(Key.data(), keySize, blob.data(), blobSize, kind))
    return SB_X509_ERROR_INVALID_PRIVATE_KEY;
  if (blobSize < 8) return SB_X509_ERROR_PVK_BLOB_TOO_SHORT;
  const size_t saltSize = Password.empty() ? 0 : 16;
  const int32_t needed = int32_t(kPVKHeader + saltSize) + blobSize;
  if (!Buffer || Size < needed) {
    Size = needed;
    return SB_X509_ERROR_BUFFER_TOO_SMALL;
  }
  auto* out = static_cast<uint8_t*>(Buffer);
  ByteArray salt;
  if (saltSize) {
    salt = RandomGenerate(saltSize);
    SecureBytes rc4 = PVKDeriveKey(LowBytesOfUtf16(Password), salt, !StrongEncryption);
    TRC4Context ctx;
    RC4Initialize(ctx, rc4);
    RC4Encrypt(ctx, blob.data() + 8, blob.data() + 8, size_t(blobSize) - 8);
  }
  WriteLE32(out, kPVKMagic);
  WriteLE32(out + 4, 0);
  WriteLE32(out + 8, kind);
  WriteLE32(out + 12, saltSize ? 1 : 0);
  WriteLE32(out + 16, uint32_t(saltSize));
  WriteLE32(out + 20, uint32_t(blobSize));
  if (saltSize) std::memcpy(out + kPVKHeader, salt.data(), saltSize);
  std::memcpy(out + kPVKHeader + saltSize, blob.data(), size_t(blobSize));
  Size = needed;
  return 0;
}

int32_t TElX509Certificate::LoadKeyFromBufferPVK(const void* Buffer, int32_t Size, const std::string& Password) {
  ByteArray decoded;
  ByteSpan in = DecodeBase64Input(
      ByteSpan(static_cast<const uint8_t*>(Buffer), Buffer && Size > 0 ? size_t(Size) : 0), decoded);
  if (in.size() < kPVKHeader) return SB_X509_ERROR_INVALID_PVK_FILE;
  const uint8_t* p = in.data();
  uint32_t type = ReadLE32(p + 8), encrypted = ReadLE32(p + 12), saltSize = ReadLE32(p + 16),
           keySize = ReadLE32(p + 20);
  if (ReadLE32(p) != kPVKMagic || ReadLE32(p + 4) != 0 || (type != 1 && type != 2) || encrypted > 1 ||
      (saltSize != 0 && saltSize != 16) || keySize <= 7 || uint64_t(in.size()) != kPVKHeader + saltSize + uint64_t(keySize))
    return SB_X509_ERROR_INVALID_PVK_FILE;
  ByteSpan salt = in.subspan(kPVKHeader, saltSize);
  SecureBytes blob(in.begin() + kPVKHeader + saltSize, in.end());
  if (encrypted && saltSize == 16) {
    if (blob.size() < 12) return SB_X509_ERROR_INVALID_PVK_FILE;
    ByteArray password = LowBytesOfUtf16(Password);
    bool found = false;
    for (bool weak : {false, true}) {
      TRC4Context ctx;
      SecureBytes rc4 = PVKDeriveKey(password, salt, weak);
      RC4Initialize(ctx, rc4);
      uint8_t magic[4];
      RC4Decrypt(ctx, blob.data() + 8, magic, 4);
      // The key blob starts with "RSA2" for RSA keys and "DSS2" for DSA keys.
      if (std::memcmp(magic, "RSA2", 4) == 0 || std::memcmp(magic, "DSS2", 4) == 0) {
        std::memcpy(blob.data() + 8, magic, 4);
        RC4Decrypt(ctx, blob.data() + 12, blob.data() + 12, blob.size() - 12);
        found = true;
        break;
      }
    }
    if (!found) return SB_X509_ERROR_INVALID_PASSWORD;
  }
  SecureBytes key;
  int32_t blobType = 0;
  int32_t result = BlobToKeyBytes(blob, key, blobType);
  if (result != 0) return result;
  if (!FProbeOnly) {
    try {
      LoadKeyFromBuffer(key.data(), int32_t(key.size()));
    } catch (...) {
      DefaultExceptionHandler();
      return SB_X509_ERROR_INVALID_PVK_FILE;
    }
    if (FKeyMaterial && !FKeyMaterial->GetIsSecretKey()) return SB_X509_ERROR_INVALID_PVK_FILE;
  }
  return 0;
}

// --- PKCS#8 and the "private-key" container ---------------------------------------------

namespace {

const char kNETMarker[] = "private-key";

}  // namespace

// PKCS#8 carries a DSA key as its bare x beside the group, and an Edwards
// key as an OCTET STRING of its seed; the key materials read the DSA
// private-key SEQUENCE and the bare seed, so those two are rebuilt.
int32_t TElX509Certificate::LoadKeyFromBufferPKCS8(const void* Buffer, int32_t Size, const std::string& Password) {
  TElPKCS8PrivateKey p8;
  int32_t result = p8.LoadFromBuffer(Buffer, Size, Password);
  if (result != 0 || FProbeOnly) return result;
  const SecureBytes& octets = p8.GetKeyMaterial();
  SecureBytes key(octets.begin(), octets.end());
  DERElement e;
  if (auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(FKeyMaterial.get())) {
    ByteArray x;
    if (!keyfile::DERReadSingle(octets, 0x02, e) || !keyfile::DERReadUnsignedInteger(e.Content, x))
      return SB_PKCS8_ERROR_INVALID_FORMAT;
    ByteArray p = dsa->GetP(), q = dsa->GetQ(), g = dsa->GetG();
    DERElement params;
    if (keyfile::DERReadSingle(p8.GetKeyAlgorithmParams(), 0x30, params)) {
      DERReader r(params.Content);
      DERElement ep, eq, eg;
      if (!r.Expect(0x02, ep) || !r.Expect(0x02, eq) || !r.Expect(0x02, eg) || !r.AtEnd())
        return SB_PKCS8_ERROR_INVALID_FORMAT;
      p.assign(ep.Content.begin(), ep.Content.end());
      q.assign(eq.Content.begin(), eq.Content.end());
      g.assign(eg.Content.begin(), eg.Content.end());
    }
    ByteArray der = WriteArraySequence({WriteIntegerValue(0), WriteInteger(p), WriteInteger(q), WriteInteger(g),
                                        WriteInteger(dsa->GetY()), WriteInteger(x)});
    key.assign(der.begin(), der.end());
    SecureZero(der.data(), der.size());
    SecureZero(x.data(), x.size());
  } else if (dynamic_cast<TElEdDSAKeyMaterial*>(FKeyMaterial.get())) {
    if (!keyfile::DERReadSingle(octets, 0x04, e)) return SB_PKCS8_ERROR_INVALID_FORMAT;
    key.assign(e.Content.begin(), e.Content.end());
  } else if (dynamic_cast<TElDHKeyMaterial*>(FKeyMaterial.get())) {
    // A Diffie-Hellman key (RFC 3279 2.3.3) is an INTEGER x; the key
    // material takes x itself.
    ByteArray x;
    if (!keyfile::DERReadSingle(octets, 0x02, e) || !keyfile::DERReadUnsignedInteger(e.Content, x) || x.empty())
      return SB_PKCS8_ERROR_INVALID_FORMAT;
    key.assign(x.begin(), x.end());
    SecureZero(x.data(), x.size());
  }
  try {
    LoadKeyFromBuffer(key.data(), int32_t(key.size()));
  } catch (...) {
    DefaultExceptionHandler();
    return SB_PKCS8_ERROR_INVALID_FORMAT;
  }
  return 0;
}

int32_t TElX509Certificate::SaveKeyToBufferPKCS8(void* Buffer, int32_t& Size, const std::string& Password) {
  int32_t keySize = 0;
  SaveKeyToBuffer(nullptr, keySize);
  SecureBytes key(size_t(std::max(keySize, 0)));
  if (keySize <= 0 || !SaveKeyToBuffer(key.data(), keySize)) return SB_X509_ERROR_NO_PRIVATE_KEY;
  key.resize(size_t(keySize));
  // The algorithm identifier as the certificate's key names it.
  DERElement spki, alg, oid;
  if (!keyfile::DERReadSingle(FTBSCertificate.SubjectPublicKeyInfo.GetEncoded(), 0x30, spki))
    return SB_X509_ERROR_UNSUPPORTED_ALGORITHM;
  DERReader r(spki.Content);
  if (!r.Expect(0x30, alg)) return SB_X509_ERROR_UNSUPPORTED_ALGORITHM;
  DERReader a(alg.Content);
  if (!a.Expect(0x06, oid)) return SB_X509_ERROR_UNSUPPORTED_ALGORITHM;
  ByteSpan params = alg.Content.subspan(oid.Encoding.size());
  TElPKCS8PrivateKey p8;
  p8.SetKeyAlgorithm(oid.Content);
  p8.SetKeyAlgorithmParams(params);
  if (auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(FKeyMaterial.get())) {
    p8.SetKeyAlgorithmParams(WriteArraySequence({WriteInteger(dsa->GetP()), WriteInteger(dsa->GetQ()),
                                                 WriteInteger(dsa->GetG())}));
    SecureBytes x = dsa->GetX();
    ByteArray der = WriteInteger(x);
    key.assign(der.begin(), der.end());
    SecureZero(der.data(), der.size());
  } else if (TElPKCS8PrivateKeyInfo info; info.LoadFromBytes(key) == 0) {
    // A key material that read PKCS#8 gives it back so: the inner octets.
    key = info.GetPrivateKey();
  } else if (dynamic_cast<TElEdDSAKeyMaterial*>(FKeyMaterial.get())) {
    ByteArray der = WriteOctetString(key);
    key.assign(der.begin(), der.end());
    SecureZero(der.data(), der.size());
  }
  p8.SetKeyMaterial(key);
  return p8.SaveToBuffer(Buffer, Size, Password, false);
}

int32_t TElX509Certificate::LoadKeyFromBufferNET(const void* Buffer, int32_t Size, const std::string& Password) {
  ByteSpan in(static_cast<const uint8_t*>(Buffer), Buffer && Size > 0 ? size_t(Size) : 0);
  DERReader top(in);
  DERElement container, marker, key;
  if (!top.Next(container)) return SB_PKCS8_ERROR_INVALID_ASN_DATA;
  DERReader r(container.Content);
  const ByteSpan expected(reinterpret_cast<const uint8_t*>(kNETMarker), sizeof kNETMarker - 1);
  if (container.Tag != 0x30 || !r.Expect(0x04, marker) || !r.Expect(0x30, key) || !r.AtEnd() ||
      !std::equal(marker.Content.begin(), marker.Content.end(), expected.begin(), expected.end()))
    return SB_PKCS8_ERROR_INVALID_FORMAT;
  return LoadKeyFromBufferPKCS8(key.Encoding.data(), int32_t(key.Encoding.size()), Password);
}

int32_t TElX509Certificate::SaveKeyToBufferNET(void*, int32_t&) { return -1; }

ByteArray TElX509Certificate::SaveKeyToBytes(TSBX509KeyFileFormat Format, const std::string& Password) {
  int32_t size = 0;
  auto write = [&](void* Buffer) -> bool {
    switch (Format) {
      case kffDER: return SaveKeyToBuffer(Buffer, size);
      case kffPEM: return SaveKeyToBufferPEM(Buffer, size, Password);
      case kffPVK: return SaveKeyToBufferPVK(Buffer, size, Password, true) == 0;
      case kffPKCS8: return SaveKeyToBufferPKCS8(Buffer, size, Password) == 0;
      case kffNET: return false;
      default: throw EElX509Error(0, "Unsupported private key format");
    }
  };
  write(nullptr);
  if (size <= 0) return {};
  ByteArray out(static_cast<size_t>(size));
  if (!write(out.data())) return {};
  out.resize(size_t(std::max(size, 0)));
  return out;
}

// --- public parameters ---------------------------------------------------------------

namespace {

// One value of a public-parameter getter and where it goes.
struct ParamOut {
  ByteSpan Value;
  void* Buffer;
  int32_t& Size;
};

// The getters' size protocol: every value when every buffer suffices;
// otherwise only the needed sizes, and false.
bool CopyParams(std::initializer_list<ParamOut> Params) {
  bool fits = true;
  for (const ParamOut& p : Params) fits = fits && p.Buffer && p.Size >= int32_t(p.Value.size());
  for (const ParamOut& p : Params) p.Size = int32_t(p.Value.size());
  if (!fits) return false;
  for (const ParamOut& p : Params) CopyOut(p.Value, p.Buffer, p.Size);
  return true;
}

}  // namespace

bool TElX509Certificate::GetRSAParams(void* Modulus, int32_t& ModulusSize, void* Exponent,
                                      int32_t& ExponentSize) const {
  auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial.get());
  if (!rsa) return false;
  ByteArray n = rsa->GetPublicModulus(), e = rsa->GetPublicExponent();
  return CopyParams({{n, Modulus, ModulusSize}, {e, Exponent, ExponentSize}});
}

bool TElX509Certificate::GetDSAParams(void* P, int32_t& PSize, void* Q, int32_t& QSize, void* G, int32_t& GSize,
                                      void* Y, int32_t& YSize) const {
  auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(FKeyMaterial.get());
  if (!dsa) return false;
  ByteArray p = dsa->GetP(), q = dsa->GetQ(), g = dsa->GetG(), y = dsa->GetY();
  return CopyParams({{p, P, PSize}, {q, Q, QSize}, {g, G, GSize}, {y, Y, YSize}});
}

bool TElX509Certificate::GetDHParams(void* P, int32_t& PSize, void* G, int32_t& GSize, void* Y,
                                     int32_t& YSize) const {
  auto* dh = dynamic_cast<TElDHKeyMaterial*>(FKeyMaterial.get());
  if (!dh) return false;
  ByteArray p = dh->GetP(), g = dh->GetG(), y = dh->GetY();
  return CopyParams({{p, P, PSize}, {g, G, GSize}, {y, Y, YSize}});
}

// --- key match -----------------------------------------------------------------------

bool TElX509Certificate::KeyCorresponds(const void* KeyBlob, int32_t Size) const {
  if (!FKeyMaterial || !KeyBlob || Size <= 0) return false;
  // A key file may carry public values of its own, which prove nothing: the
  // public key is derived from the private values wherever they allow it
  // and compared with the certificate's.
  try {
    const int32_t algorithm = GetPublicKeyAlgorithm();
    if (algorithm == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION || algorithm == SB_CERT_ALGORITHM_ID_RSAPSS ||
        algorithm == SB_CERT_ALGORITHM_ID_RSAOAEP)
      return RSAKeyCorresponds(KeyBlob, Size);
    if (algorithm == SB_CERT_ALGORITHM_ID_DSA) return DSAKeyCorresponds(KeyBlob, Size);
    if (algorithm == SB_CERT_ALGORITHM_EC) return ECKeyCorresponds(KeyBlob, Size);
    if (IsEdDSAAlgorithm(algorithm)) {
      auto* cert = dynamic_cast<TElEdDSAKeyMaterial*>(FKeyMaterial.get());
      TElEdDSAKeyMaterial key;
      key.LoadParameters(GetPublicKeyAlgorithmIdentifier());
      // Loading the seed computes the public key from it.
      key.LoadSecret(KeyBlob, Size);
      ByteArray derived = key.GetPublicKey();
      return cert && key.GetIsSecretKey() && !derived.empty() && derived == cert->GetPublicKey();
    }
    return false;
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

// n and e as in the certificate; with the primes at hand, their product is n.
bool TElX509Certificate::RSAKeyCorresponds(const void* KeyBlob, int32_t Size) const {
  auto* cert = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial.get());
  TElRSAKeyMaterial key;
  key.LoadSecret(KeyBlob, Size);
  ByteArray n = key.GetPublicModulus(), e = key.GetPublicExponent();
  ByteArray cn = cert ? cert->GetPublicModulus() : ByteArray(), ce = cert ? cert->GetPublicExponent() : ByteArray();
  if (n.empty() || e.empty() || cn.empty() || ce.empty() || !SameUnsignedInteger(n, cn) ||
      !SameUnsignedInteger(e, ce) || !key.GetIsSecretKey())
    return false;
  // The provider key's own export is the PKCS#1 form whatever file form
  // the key came in.
  TElCustomCryptoKey* own = key.GetCryptoKey();
  if (!own) return false;
  int32_t size = 0;
  own->ExportSecret(nullptr, size, nullptr);
  SecureBytes raw(static_cast<size_t>(std::max(size, 0)));
  if (size > 0) own->ExportSecret(raw.data(), size, nullptr);
  TRSAKeyComponents parts;
  bool decoded = RSADecodePrivateKeyComponents(ByteSpan(raw.data(), size_t(std::max(size, 0))), parts);
  bool result = decoded;
  if (decoded && parts.HasCRT()) {
    TLIntHolder product(parts.P), factor(parts.Q), next;
    LIntMult(product, factor, next);
    for (const TRSAOtherPrime& other : parts.Others) {
      TLIntHolder r(other.R), sum;
      LIntMult(next, r, sum);
      LIntCopy(next, sum);
    }
    TLIntHolder modulus(cn);
    result = LIntEqual(next, modulus);
  }
  for (ByteArray* v : {&parts.D, &parts.P, &parts.Q, &parts.DP, &parts.DQ, &parts.QInv})
    SecureZero(v->data(), v->size());
  for (TRSAOtherPrime& other : parts.Others) {
    SecureZero(other.R.data(), other.R.size());
    SecureZero(other.D.data(), other.D.size());
  }
  return result;
}

// P, Q and G as in the certificate, and G^X mod P equal to its Y.
bool TElX509Certificate::DSAKeyCorresponds(const void* KeyBlob, int32_t Size) const {
  auto* cert = dynamic_cast<TElDSAKeyMaterial*>(FKeyMaterial.get());
  if (!cert) return false;
  int32_t ps = 0, qs = 0, gs = 0, ys = 0, xs = 0;
  DSADecodePrivateKey(KeyBlob, Size, nullptr, ps, nullptr, qs, nullptr, gs, nullptr, ys, nullptr, xs);
  if (ps <= 0 || qs <= 0 || gs <= 0 || ys <= 0 || xs <= 0) return false;
  ByteArray p(size_t(ps), 0), q(size_t(qs), 0), g(size_t(gs), 0), y(size_t(ys), 0);
  SecureBytes x(static_cast<size_t>(xs));
  if (!DSADecodePrivateKey(KeyBlob, Size, p.data(), ps, q.data(), qs, g.data(), gs, y.data(), ys, x.data(), xs))
    return false;
  p.resize(size_t(ps));
  q.resize(size_t(qs));
  g.resize(size_t(gs));
  ByteArray cp = cert->GetP(), cq = cert->GetQ(), cg = cert->GetG(), cy = cert->GetY();
  // An odd modulus is what the modular power below works with.
  if (cp.empty() || cq.empty() || cg.empty() || cy.empty() || !(cp.back() & 1) || !SameUnsignedInteger(p, cp) ||
      !SameUnsignedInteger(q, cq) || !SameUnsignedInteger(g, cg))
    return false;
  TLIntHolder base(cg), exponent(ByteSpan(x.data(), size_t(xs))), modulus(cp), derived, expected(cy);
  LIntModPowerMontgomery(base, exponent, modulus, derived);
  return LIntEqual(derived, expected);
}

// The curve of the certificate, and D times its base point equal to its
// public point.
bool TElX509Certificate::ECKeyCorresponds(const void* KeyBlob, int32_t Size) const {
  auto* cert = dynamic_cast<TElECKeyMaterial*>(FKeyMaterial.get());
  if (!cert) return false;
  TElECKeyMaterial key;
  key.Assign(cert);
  key.LoadSecret(KeyBlob, Size);
  if (!key.GetIsSecretKey() || !key.Equals(cert, true)) return false;
  const int32_t field = key.GetFieldType();
  if (field != int32_t(SB_EC_FLD_TYPE_FP) && field != int32_t(SB_EC_FLD_TYPE_F2MP)) return false;
  SecureBytes d = key.GetD();
  TElECCurveContext curve(field == int32_t(SB_EC_FLD_TYPE_F2MP), key.GetP(), key.GetA(), key.GetB());
  TElECScalarField order(key.GetN());
  ByteArray qx, qy;
  bool finite = curve.BaseMult(key.GetX(), key.GetY(), ByteSpan(d.data(), d.size()), order.Bits(), qx, qy);
  return finite && SameMagnitude(qx, cert->GetQX()) && SameMagnitude(qy, cert->GetQY());
}

// --- certificate context ---------------------------------------------------------------

// The handle belongs with the key material: it is dropped whenever the key
// material is replaced, and nothing is bound without one. It is kept here
// rather than as a key property, which built-in keys do not store.
TSBCertContextHandle TElX509Certificate::GetCertificateContext() const { return FKeyMaterial ? FCertContext : 0; }

void TElX509Certificate::SetCertificateContext(TSBCertContextHandle Context) {
  if (!FKeyMaterial || FCertContext == Context) return;
  ReleaseContext();
  FCertContext = Context;
}

}  // namespace ovik
