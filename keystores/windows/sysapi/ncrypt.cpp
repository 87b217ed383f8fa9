/*
 * Implements the NCrypt calls over key containers kept on disk: RSA keys come from the CSP
 * containers, EC keys from a folder of the provider's own. Providers and keys sit in one locked
 * table under numeric handles, and opening a key records its public half and where the private
 * half is stored. The private key is read from its container for each signature or decryption,
 * with the PIN set on the handle if there is one. A provider must be opened first, because opening
 * and importing a key both check its handle. Importing stores the key and then opens it by name.
 */
#include "keystores/windows/sysapi/ncrypt.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/pubkey/ec_curve_table.h"
#include "crypto/pubkey/ecdsa.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/sysapi/private_files.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "rtl/text.h"

namespace ovik::sysapi {

namespace {

// One opened key. Curve decides the kind: when it is set, Point holds the public key; when it is
// null the key is RSA, and Modulus and Exponent hold it, both big-endian. The folders, Container
// and Spec locate the private half, which is not kept here.
struct TNCryptKey {
  std::u16string Name;
  const TElECCurveRow* Curve = nullptr;  // EC keys
  // Includes the leading format byte, which verification skips.
  ByteArray Point;
  std::string KeysFolder;
  std::string ContainerFolder;
  std::string Container;
  DWORD Spec = 0;
  ByteArray Modulus, Exponent;
  // Tells a PIN that was never set from one set to an empty string.
  bool HasPin = false;
  std::string Pin;
};

// One lock covers both maps and the counter. Keys are shared pointers so that a call which has
// already looked up its key can finish even if another thread frees the handle meanwhile.
struct TNCryptTable {
  std::mutex Lock;
  std::map<NCRYPT_HANDLE, std::u16string> Providers;
  std::map<NCRYPT_HANDLE, std::shared_ptr<TNCryptKey>> Keys;
  // Never reused, so a freed handle cannot reach a later object.
  NCRYPT_HANDLE Next = 0x4E430001;
};

TNCryptTable& Objects() {
  // Never destroyed: the exit hook may release handles after static
  // destructors have run.
  static TNCryptTable* t = new TNCryptTable;
  return *t;
}

SECURITY_STATUS Status(DWORD e) { return SECURITY_STATUS(e); }

// The lock is held for the lookup only. A provider handle gives null here, because just the key
// map is searched.
std::shared_ptr<TNCryptKey> FindKey(NCRYPT_HANDLE h) {
  TNCryptTable& t = Objects();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Keys.find(h);
  return it == t.Keys.end() ? nullptr : it->second;
}

// Has three kinds of result: 0 for a null name, meaning no digest was named; -1 for an unknown
// name; otherwise the algorithm identifier, with size set to the digest length. The match is
// exact, so a lower-case sha256 gives -1.
int32_t DigestByName(LPCWSTR name, size_t& size) {
  if (name == nullptr) return 0;
  const std::u16string_view n(name);
  // The comma operator stores the length first and then returns the identifier.
  if (n == u"SHA1") return size = 20, 0x7101;
  if (n == u"SHA256") return size = 32, 0x7104;
  if (n == u"SHA384") return size = 48, 0x7105;
  if (n == u"SHA512") return size = 64, 0x7106;
  if (n == u"MD5") return size = 16, 0x7102;
  return -1;
}

// Hands a value to the caller in the usual two-call way. The size is written before the buffer is
// looked at, so a null Output is a size query, and a short buffer still learns what it needs: a
// 4-byte value offered 2 bytes gives NTE_BUFFER_TOO_SMALL with Result at 4.
SECURITY_STATUS PutOut(ByteSpan v, uint8_t* Output, DWORD OutputSize, DWORD* Result) {
  *Result = DWORD(v.size());
  if (Output == nullptr) return 0;
  if (OutputSize < v.size()) return Status(NTE_BUFFER_TOO_SMALL);
  if (!v.empty()) std::memcpy(Output, v.data(), v.size());
  return 0;
}

constexpr uint8_t kECPublicKeyOID[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr uint8_t kRSAEncryptionOID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr ALG_ID kCALG_ECDSA = 0x2203;
constexpr DWORD NTE_BAD_SIGNATURE_CNG = 0x80090006;

const TElECCurveRow* CurveByOID(ByteSpan oid) {
  for (size_t i = 0; i < kECCurveRowCount; ++i) {
    const TElECCurveRow& r = kECCurveRows[i];
    // Rows without an order or a field prime are passed over, since signing and verification
    // convert both from hex.
    if (r.Oid != nullptr && r.OidLen == oid.size() && std::memcmp(r.Oid, oid.data(), oid.size()) == 0 &&
        r.N != nullptr && r.P != nullptr)
      return &r;
  }
  return nullptr;
}

// ECPrivateKey (RFC 5915): the private value and the public point, which
// must be present.
bool ReadECPrivateKey(ByteSpan der, SecureBytes& d, ByteArray& point) {
  using namespace keyfile;
  DERElement seq;
  std::vector<DERElement> f;
  int32_t version = 0;
  if (!DERReadSingle(der, 0x30, seq) || !DERReadChildren(seq.Content, f) || f.size() < 2 || f[0].Tag != 0x02 ||
      !DERReadSmallInteger(f[0].Content, version) || version != 1 || f[1].Tag != 0x04 || f[1].Content.empty())
    return false;
  // Already filled when a later check fails, so the caller must go by the return value and not by
  // d.
  d = ToSecureBytes(f[1].Content);
  // The fields after the private value are optional, so the point is found by its tag and not by
  // position. Tag 0xA1 wraps a BIT STRING whose first content byte counts unused bits and must be
  // 0; the rest is the point, accepted only in the uncompressed form that starts with 0x04.
  for (size_t i = 2; i < f.size(); ++i) {
    DERElement bits;
    if (f[i].Tag == 0xA1 && DERReadSingle(f[i].Content, 0x03, bits) && bits.Content.size() > 1 && bits.Content[0] == 0) {
      point.assign(bits.Content.begin() + 1, bits.Content.end());
      return point[0] == 0x04;
    }
  }
  return false;
}

// Counts the significant bits of a hex number, ignoring leading zero bytes and bits. For 01FF the
// first nonzero byte gives 16 bits, and shifting 0x01 seven times until its top bit is set brings
// that down to 9. Zero gives 0.
size_t BitLength(const std::string& hex) {
  const ByteArray b = HexToBinary(hex);
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] != 0) {
      size_t bits = (b.size() - i) * 8;
      for (uint8_t top = b[i]; (top & 0x80) == 0; top = uint8_t(top << 1)) --bits;
      return bits;
    }
  return 0;
}

std::string KspFolder(bool machine) {
  return (machine ? GetMachineStoreRoot() : GetUserStoreRoot()) + "/.keys/ksp";
}

// The EC key of the provider's own folder.
bool OpenKspKey(const std::u16string& name, bool machine, TNCryptKey& k) {
  k.KeysFolder = (machine ? GetMachineStoreRoot() : GetUserStoreRoot()) + "/.keys";
  k.Container = Utf16ToUtf8(name);
  k.ContainerFolder = ContainerFolderOf(KspFolder(machine), k.Container);
  // Keys are only taken from folders nobody else can reach.
  const std::string root = machine ? GetMachineStoreRoot() : GetUserStoreRoot();
  for (const std::string& f : {root, k.KeysFolder, KspFolder(machine), k.ContainerFolder})
    if (CheckPrivateFolder(f, false) != ERROR_SUCCESS) return false;
  ByteArray meta;
  if (!ReadPrivateFile(k.ContainerFolder + "/signature.meta", 64 * 1024, meta)) return false;
  const std::string t(meta.begin(), meta.end());
  // The public key must be the last line of the description and cannot be the first. The marker is
  // 8 characters long and the final newline is left out: in a text of 30 characters with the
  // marker at 11, the value starts at 19 and has 30 - 11 - 9 = 10 characters.
  const size_t at = t.find("\npublic=");
  ByteArray spki;
  if (at == std::string::npos || t.back() != '\n' ||
      !TryHexToBinary(std::string_view(t).substr(at + 8, t.size() - at - 9), spki))
    return false;
  // SubjectPublicKeyInfo { { ecPublicKey, curve }, point }
  using namespace keyfile;
  DERElement seq, alg, bits, oid, curve;
  std::vector<DERElement> f, a;
  // The curve must be given as an OID, and the BIT STRING must have no unused bits and at least
  // one byte of point data.
  if (!DERReadSingle(spki, 0x30, seq) || !DERReadChildren(seq.Content, f) || f.size() != 2 || f[0].Tag != 0x30 ||
      f[1].Tag != 0x03 || !DERReadChildren(f[0].Content, a) || a.size() != 2 || a[1].Tag != 0x06 ||
      f[1].Content.size() < 2 || f[1].Content[0] != 0)
    return false;
  k.Curve = CurveByOID(a[1].Content);
  k.Point.assign(f[1].Content.begin() + 1, f[1].Content.end());
  // EC keys are stored under this spec by StoreKspKey, so the private half has to be asked for
  // under the same one.
  k.Spec = AT_SIGNATURE;
  return k.Curve != nullptr;
}

// Reads the private key from disk afresh. For an EC key der is an ECPrivateKey for
// ReadECPrivateKey to parse; for an RSA key it goes as it is to the RSA functions. A null PIN
// pointer tells the loader that none was set.
DWORD PrivateOf(const TNCryptKey& k, SecureBytes& der) {
  return LoadContainerPrivateKey(k.KeysFolder, k.ContainerFolder, k.Container, k.Spec, k.HasPin ? &k.Pin : nullptr,
                                 der);
}

}  // namespace

SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* Provider, LPCWSTR ProviderName, DWORD Flags) {
  if (Provider == nullptr) return Status(NTE_INVALID_PARAMETER);
  if ((Flags & ~NCRYPT_SILENT_FLAG) != 0) return Status(NTE_BAD_FLAGS);
  // A null name selects the default provider. The name of an RSA CSP is accepted as well, but the
  // handle then still reports the key storage provider's name.
  if (ProviderName != nullptr && std::u16string_view(ProviderName) != MS_KEY_STORAGE_PROVIDER) {
    const TCspDescription* csp = FindCspByName(ProviderName);
    if (csp == nullptr || !csp->RSA) return Status(NTE_BAD_PROVIDER);
  }
  TNCryptTable& t = Objects();
  std::lock_guard<std::mutex> g(t.Lock);
  const NCRYPT_HANDLE h = t.Next++;
  t.Providers[h] = MS_KEY_STORAGE_PROVIDER;
  *Provider = h;
  return 0;
}

SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE Object) {
  TNCryptTable& t = Objects();
  std::lock_guard<std::mutex> g(t.Lock);
  // Both maps draw their numbers from one counter, so a handle can be in only one of them. Freeing
  // a key drops the table's reference; the container on disk stays.
  return t.Providers.erase(Object) == 1 || t.Keys.erase(Object) == 1 ? 0 : Status(NTE_INVALID_HANDLE);
}

// Looks for an RSA container first and tries the EC folder only when that cannot be acquired, so
// an RSA container hides an EC key of the same name. The output handle is written only on success.
SECURITY_STATUS NCryptOpenKey(NCRYPT_PROV_HANDLE Provider, NCRYPT_KEY_HANDLE* Key, LPCWSTR KeyName,
                              DWORD LegacyKeySpec, DWORD Flags) {
  {
    // This scope ends before the containers are touched. The lock is taken again further down, and
    // std::mutex is not recursive, so holding it across the function would deadlock.
    TNCryptTable& t = Objects();
    std::lock_guard<std::mutex> g(t.Lock);
    if (t.Providers.count(Provider) == 0) return Status(NTE_INVALID_HANDLE);
  }
  if (Key == nullptr || KeyName == nullptr || KeyName[0] == 0 || LegacyKeySpec > AT_SIGNATURE)
    return Status(NTE_INVALID_PARAMETER);
  if ((Flags & ~(NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG)) != 0) return Status(NTE_BAD_FLAGS);
  // The RSA CSPs' containers are the KSP's RSA keys.
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, KeyName, nullptr, PROV_RSA_AES,
                            (Flags & NCRYPT_MACHINE_KEY_FLAG) ? CRYPT_MACHINE_KEYSET : 0)) {
    auto ec = std::make_shared<TNCryptKey>();
    ec->Name = KeyName;
    // EC keys are for signing only, so a request for an exchange key cannot be met from this
    // folder.
    if (LegacyKeySpec == AT_KEYEXCHANGE || !OpenKspKey(KeyName, (Flags & NCRYPT_MACHINE_KEY_FLAG) != 0, *ec))
      return Status(NTE_BAD_KEYSET);
    TNCryptTable& t = Objects();
    std::lock_guard<std::mutex> g(t.Lock);
    *Key = t.Next++;
    t.Keys[*Key] = ec;
    return 0;
  }
  TProvState s;
  // Only the folders and the container name are wanted from this context.
  GetProvState(prov, s);
  CryptReleaseContext(prov, 0);
  auto k = std::make_shared<TNCryptKey>();
  k->Name = KeyName;
  k->KeysFolder = s.KeysFolder;
  k->ContainerFolder = s.ContainerFolder;
  k->Container = s.Container;
  // A spec of 0 from the caller leaves the choice to what the container holds; if it is still 0
  // afterwards there is no key to open.
  k->Spec = LegacyKeySpec != 0 ? LegacyKeySpec : FindContainerKeySpec(s.ContainerFolder);
  if (k->Spec == 0) return Status(NTE_BAD_KEYSET);
  // The public half comes from the container's description.
  HCRYPTPROV p2 = 0;
  HCRYPTKEY ck = 0;
  if (!CryptAcquireContextW(&p2, KeyName, nullptr, PROV_RSA_AES,
                            (Flags & NCRYPT_MACHINE_KEY_FLAG) ? CRYPT_MACHINE_KEYSET : 0))
    return Status(NTE_BAD_KEYSET);
  const bool have = CryptGetUserKey(p2, k->Spec, &ck) != 0;
  ByteArray blob;
  if (have) {
    // The first export asks for the size and the second fills the buffer. If the export fails the
    // blob ends up empty, and the length check below turns that into NTE_BAD_KEYSET.
    DWORD n = 0;
    CryptExportKey(ck, 0, PUBLICKEYBLOB, 0, nullptr, &n);
    blob.resize(n);
    if (!CryptExportKey(ck, 0, PUBLICKEYBLOB, 0, blob.data(), &n)) blob.clear();
    CryptDestroyKey(ck);
  }
  // Released before the result is tested, so the failure path does not leak the context.
  CryptReleaseContext(p2, 0);
  if (!have) return Status(NTE_BAD_KEYSET);
  // PUBLICKEYBLOB: header, "RSA1", bit length, exponent, modulus little-endian.
  if (blob.size() < 20) return Status(NTE_BAD_KEYSET);
  // The bit length is stored lowest byte first: 2048 reads as 00 08 00 00. The modulus must then
  // fill exactly the rest, which makes a blob of 20 + 256 = 276 bytes.
  const uint32_t bits = uint32_t(blob[12]) | uint32_t(blob[13]) << 8 | uint32_t(blob[14]) << 16 | uint32_t(blob[15]) << 24;
  if (blob.size() != 20 + bits / 8) return Status(NTE_BAD_KEYSET);
  // Walking back from the end of the blob turns the little-endian modulus into big-endian and
  // stops just short of the exponent.
  k->Modulus.assign(blob.rbegin(), blob.rbegin() + long(bits / 8));
  // The exponent is read from its highest byte down and leading zeros are skipped, so the bytes 01
  // 00 01 00 become 01 00 01. Zeros after the first nonzero byte are kept.
  for (int i = 19; i >= 16; --i)
    if (!k->Exponent.empty() || blob[size_t(i)] != 0) k->Exponent.push_back(blob[size_t(i)]);
  TNCryptTable& t = Objects();
  std::lock_guard<std::mutex> g(t.Lock);
  *Key = t.Next++;
  t.Keys[*Key] = k;
  return 0;
}

// Signs a finished digest. A null Signature only asks for the size and does not load the private
// key, though Hash must still be given. EC signatures are r followed by s, each padded to the
// length of the curve order; RSA signatures are padded to the length of the modulus.
SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE Key, void* PaddingInfo, const uint8_t* Hash, DWORD HashSize,
                               uint8_t* Signature, DWORD SignatureSize, DWORD* Result, DWORD Flags) {
  const std::shared_ptr<TNCryptKey> k = FindKey(Key);
  if (k == nullptr) return Status(NTE_INVALID_HANDLE);
  if (Result == nullptr || Hash == nullptr) return Status(NTE_INVALID_PARAMETER);
  if (k->Curve != nullptr) {
    const ByteArray n = HexToBinary(k->Curve->N);
    // Bytes needed for the curve order, rounded up: an order of 521 bits gives 66, and so a
    // signature of 132 bytes.
    const size_t half = (BitLength(k->Curve->N) + 7) / 8;
    if (Signature == nullptr) {
      *Result = DWORD(2 * half);
      return 0;
    }
    if (Flags != 0 || PaddingInfo != nullptr) return Status(NTE_BAD_FLAGS);
    if (SignatureSize < 2 * half) return Status(NTE_BUFFER_TOO_SMALL);
    SecureBytes der, d;
    ByteArray point;
    // PrivateOf returns 0 on success, so the branch is taken only for an error, which becomes the
    // status.
    if (const DWORD rc = PrivateOf(*k, der)) return Status(rc);
    if (!ReadECPrivateKey(der, d, point)) return Status(NTE_BAD_KEYSET);
    const TElECCurveRow& c = *k->Curve;
    const ByteArray a = HexToBinary(c.A), b = HexToBinary(c.B), x = HexToBinary(c.X), y = HexToBinary(c.Y),
                    p = HexToBinary(c.P);
    // One byte more than a half can use, so that an overlong result shows up in the length test
    // instead of being copied. The lengths start as the buffer sizes and are read back as the
    // sizes written.
    ByteArray r(half + 1), sv(half + 1);
    size_t rs = r.size(), ss = sv.size();
    if (!SignECDSA(ByteSpan(Hash, HashSize), d, a, b, x, y, n, p, c.FieldType, c.Field, 0, r.data(), rs, sv.data(), ss) ||
        rs > half || ss > half)
      return Status(NTE_INVALID_PARAMETER);
    ByteArray out(2 * half, 0);
    // Both numbers are aligned to the right of their halves. With 32-byte halves, an r of 31 bytes
    // starts at offset 1 and the zero before it stays; without this the verifier would split the
    // signature in the wrong place.
    std::memcpy(out.data() + half - rs, r.data(), rs);
    std::memcpy(out.data() + 2 * half - ss, sv.data(), ss);
    return PutOut(out, Signature, SignatureSize, Result);
  }
  if (PaddingInfo == nullptr) return Status(NTE_INVALID_PARAMETER);
  const size_t size = k->Modulus.size();
  if (Signature == nullptr) {
    *Result = DWORD(size);
    return 0;
  }
  if (SignatureSize < size) return Status(NTE_BUFFER_TOO_SMALL);
  const ByteSpan hash(Hash, HashSize);
  size_t digestSize = 0;
  ByteArray sig;
  if (Flags == BCRYPT_PAD_PKCS1) {
    const auto* info = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(PaddingInfo);
    const int32_t digest = DigestByName(info->pszAlgId, digestSize);
    // A named digest must match the length of Hash, so SHA256 with 20 bytes is refused before the
    // private key is read. With no name the length is left to the signing call.
    if (digest < 0 || (digest != 0 && digestSize != HashSize)) return Status(NTE_INVALID_PARAMETER);
    SecureBytes der;
    if (const DWORD rc = PrivateOf(*k, der)) return Status(rc);
    if (digest == 0) {
      int32_t n = int32_t(size);
      sig.resize(size);
      if (!RSASignWithPrivateKeyBlob(Hash, int32_t(HashSize), der.data(), int32_t(der.size()), sig.data(), n))
        return Status(NTE_INVALID_PARAMETER);
      sig.resize(size_t(n));
    } else {
      // The helper can fail by throwing or by returning nothing. Both end in the same status,
      // except that fatal exceptions pass through.
      try {
        sig = RSASignDigestPKCS1(digest, hash, der);
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
      }
      if (sig.empty()) return Status(NTE_NOT_SUPPORTED);
    }
  } else if (Flags == BCRYPT_PAD_PSS) {
    const auto* info = static_cast<const BCRYPT_PSS_PADDING_INFO*>(PaddingInfo);
    const int32_t digest = DigestByName(info->pszAlgId, digestSize);
    // PSS needs the digest for its own hashing, so a missing name is refused here, unlike with
    // PKCS1.
    if (digest <= 0 || digestSize != HashSize) return Status(NTE_INVALID_PARAMETER);
    SecureBytes der;
    if (const DWORD rc = PrivateOf(*k, der)) return Status(rc);
    int32_t n = int32_t(size);
    sig.resize(size);
    if (!RSASignPSSWithPrivateKeyBlob(Hash, int32_t(HashSize), digest, int32_t(info->cbSalt), der.data(),
                                      int32_t(der.size()), sig.data(), n))
      return Status(NTE_INVALID_PARAMETER);
    sig.resize(size_t(n));
  } else {
    return Status(NTE_BAD_FLAGS);
  }
  // Big-endian, at the key's full size.
  ByteArray out(size - std::min(size, sig.size()), 0);
  // The zeros already in front make up the difference: a 255-byte result for a 256-byte key gets
  // one. The minimum above keeps the unsigned subtraction from wrapping.
  out.insert(out.end(), sig.begin(), sig.end());
  return PutOut(out, Signature, SignatureSize, Result);
}

// Works from the public half recorded when the key was opened, so it needs neither the container
// nor a PIN. A signature that does not match gives NTE_BAD_SIGNATURE_CNG, while unusable arguments
// have statuses of their own.
SECURITY_STATUS NCryptVerifySignature(NCRYPT_KEY_HANDLE Key, void* PaddingInfo, const uint8_t* Hash, DWORD HashSize,
                                      const uint8_t* Signature, DWORD SignatureSize, DWORD Flags) {
  const std::shared_ptr<TNCryptKey> k = FindKey(Key);
  if (k == nullptr) return Status(NTE_INVALID_HANDLE);
  if (Hash == nullptr || Signature == nullptr) return Status(NTE_INVALID_PARAMETER);
  const ByteSpan hash(Hash, HashSize), sig(Signature, SignatureSize);
  bool ok = false;
  size_t digestSize = 0;
  if (k->Curve != nullptr) {
    const TElECCurveRow& c = *k->Curve;
    // The signature halves follow the size of the order and the coordinates follow the stored
    // point, since the two sizes can differ. A 65-byte point has coordinates of 32 bytes after its
    // format byte.
    const size_t half = (BitLength(c.N) + 7) / 8, coord = (k->Point.size() - 1) / 2;
    if (Flags != 0 || PaddingInfo != nullptr) return Status(NTE_BAD_FLAGS);
    // Nothing in the signature marks where r ends, so only the exact length can be split.
    if (SignatureSize != 2 * half) return Status(NTE_BAD_SIGNATURE_CNG);
    ok = VerifyECDSA(hash, ByteSpan(k->Point).subspan(1, coord), ByteSpan(k->Point).subspan(1 + coord, coord),
                     sig.first(half), sig.subspan(half), HexToBinary(c.A), HexToBinary(c.B), HexToBinary(c.X),
                     HexToBinary(c.Y), HexToBinary(c.N), HexToBinary(c.P), c.FieldType, c.Field, 0);
  } else if (Flags == BCRYPT_PAD_PKCS1 && PaddingInfo != nullptr) {
    const auto* info = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(PaddingInfo);
    const int32_t digest = DigestByName(info->pszAlgId, digestSize);
    if (digest < 0) return Status(NTE_INVALID_PARAMETER);
    // Under a named digest a Hash of the wrong length counts as a failed verification, not as a
    // bad parameter.
    ok = digest == 0 ? RSAVerify(Hash, int32_t(HashSize), k->Modulus.data(), int32_t(k->Modulus.size()),
                                 k->Exponent.data(), int32_t(k->Exponent.size()), Signature, int32_t(SignatureSize))
                     : digestSize == HashSize && RSAVerifyDigestPKCS1(digest, hash, k->Modulus, k->Exponent, sig);
  } else if (Flags == BCRYPT_PAD_PSS && PaddingInfo != nullptr) {
    const auto* info = static_cast<const BCRYPT_PSS_PADDING_INFO*>(PaddingInfo);
    const int32_t digest = DigestByName(info->pszAlgId, digestSize);
    if (digest <= 0 || digestSize != HashSize) return Status(NTE_INVALID_PARAMETER);
    ok = RSAVerifyPSS(Hash, int32_t(HashSize), digest, int32_t(info->cbSalt), k->Modulus.data(),
                      int32_t(k->Modulus.size()), k->Exponent.data(), int32_t(k->Exponent.size()), Signature,
                      int32_t(SignatureSize));
  } else {
    return Status(NTE_BAD_FLAGS);
  }
  return ok ? 0 : Status(NTE_BAD_SIGNATURE_CNG);
}

// The length of the plaintext is known only once the padding is removed, so even a size query with
// a null Output loads the private key and decrypts.
SECURITY_STATUS NCryptDecrypt(NCRYPT_KEY_HANDLE Key, const uint8_t* Input, DWORD InputSize, void* PaddingInfo,
                              uint8_t* Output, DWORD OutputSize, DWORD* Result, DWORD Flags) {
  const std::shared_ptr<TNCryptKey> k = FindKey(Key);
  if (k == nullptr) return Status(NTE_INVALID_HANDLE);
  // An EC key has an empty modulus, so its handle is refused here for input of any length but
  // zero, and by the spec check for that.
  if (Result == nullptr || Input == nullptr || InputSize != k->Modulus.size()) return Status(NTE_INVALID_PARAMETER);
  if (k->Spec != AT_KEYEXCHANGE) return Status(NTE_NOT_SUPPORTED);
  SecureBytes der;
  ByteArray out(InputSize);
  int32_t n = int32_t(out.size());
  bool ok;
  if (Flags == BCRYPT_PAD_PKCS1) {
    if (const DWORD rc = PrivateOf(*k, der)) return Status(rc);
    ok = RSADecryptWithPrivateKeyBlob(Input, int32_t(InputSize), der.data(), int32_t(der.size()), out.data(), n);
  } else if (Flags == BCRYPT_PAD_OAEP) {
    const auto* info = static_cast<const BCRYPT_OAEP_PADDING_INFO*>(PaddingInfo);
    size_t digestSize = 0;
    const int32_t digest = info == nullptr ? -1 : DigestByName(info->pszAlgId, digestSize);
    // OAEP must name its digest; a missing padding structure is mapped to -1 above so that it
    // fails here before being dereferenced.
    if (digest <= 0 || (info->cbLabel != 0 && info->pbLabel == nullptr)) return Status(NTE_INVALID_PARAMETER);
    if (const DWORD rc = PrivateOf(*k, der)) return Status(rc);
    ok = RSADecryptOAEPWithPrivateKeyBlob(Input, int32_t(InputSize), der.data(), int32_t(der.size()), info->pbLabel,
                                          int32_t(info->cbLabel), digest, out.data(), n);
  } else {
    return Status(NTE_BAD_FLAGS);
  }
  if (!ok) return Status(0x80090005);  // NTE_BAD_DATA
  // The buffer starts at the size of the modulus and is cut to the length the decryption reported.
  out.resize(size_t(n));
  return PutOut(out, Output, OutputSize, Result);
}

// Stores a PKCS#8 key under a name, where NCryptOpenKey will look for it: RSA in a CSP container
// as an exchange key, which NCryptDecrypt requires, and EC in the provider's folder as a signature
// key. Giving a PIN also marks the key CRYPT_USER_PROTECTED. Other algorithms are refused.
DWORD StoreKspKey(const std::u16string& Name, bool Machine, ByteSpan Pkcs8, const std::string* Pin) {
  TElPKCS8PrivateKey p8;
  if (Name.empty() || p8.LoadFromBytes(Pkcs8, "") != 0) return NTE_BAD_DATA;
  const ByteArray& oid = p8.GetKeyAlgorithm();
  const std::string keys = (Machine ? GetMachineStoreRoot() : GetUserStoreRoot()) + "/.keys";
  const std::string name = Utf16ToUtf8(Name);
  const DWORD flags = Pin != nullptr ? CRYPT_USER_PROTECTED : 0;
  if (oid == ByteArray(std::begin(kRSAEncryptionOID), std::end(kRSAEncryptionOID))) {
    TRSAKeyComponents c;
    // Decoded before the container is created, so a malformed key does not leave an empty one
    // behind. The components also supply the public key stored beside the private one.
    if (!RSADecodePrivateKeyComponents(p8.GetKeyMaterial(), c)) return NTE_BAD_DATA;
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, Name.c_str(), nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET | (Machine ? CRYPT_MACHINE_KEYSET : 0)))
      return GetLastError();
    TProvState s;
    GetProvState(prov, s);
    CryptReleaseContext(prov, 0);
    // A DER NULL, the parameters of the rsaEncryption algorithm.
    const uint8_t null[] = {0x05, 0x00};
    return StoreContainerKey(s.KeysFolder, s.ContainerFolder, AT_KEYEXCHANGE, 0xA400, flags, oid, null,
                             p8.GetKeyMaterial(), RSAEncodePublicKeyBytes(c.N, c.E, true), Pin ? *Pin : std::string());
  }
  if (oid != ByteArray(std::begin(kECPublicKeyOID), std::end(kECPublicKeyOID))) return NTE_NOT_SUPPORTED;
  keyfile::DERElement curve;
  SecureBytes d;
  ByteArray point;
  // The public point must be present in the key, because it is not computed from the private value
  // here. These checks come before any folder is touched.
  if (!keyfile::DERReadSingle(p8.GetKeyAlgorithmParams(), 0x06, curve) || CurveByOID(curve.Content) == nullptr ||
      !ReadECPrivateKey(p8.GetKeyMaterial(), d, point))
    return NTE_NOT_SUPPORTED;
  // Builds the SubjectPublicKeyInfo from the inside out: the two OIDs form the algorithm SEQUENCE,
  // the BIT STRING follows it, and an outer SEQUENCE wraps both. OpenKspKey expects this same
  // layout. The curve is copied with its tag and length already in place.
  ByteArray algSeq = DerTLV(0x06, kECPublicKeyOID);
  algSeq.insert(algSeq.end(), curve.Encoding.begin(), curve.Encoding.end());
  ByteArray spki = DerTLV(0x30, algSeq);
  // The leading zero is the BIT STRING's count of unused bits.
  ByteArray bits{0};
  bits.insert(bits.end(), point.begin(), point.end());
  const ByteArray bitString = DerTLV(0x03, bits);
  spki.insert(spki.end(), bitString.begin(), bitString.end());
  spki = DerTLV(0x30, spki);
  const std::string folder = ContainerFolderOf(KspFolder(Machine), name);
  DWORD rc = CheckPrivateFolder(keys, true);
  // Outer folders come before inner ones, and the first failure skips the rest.
  if (rc == ERROR_SUCCESS) rc = CheckPrivateFolder(KspFolder(Machine), true);
  if (rc == ERROR_SUCCESS) rc = CheckPrivateFolder(folder, true);
  if (rc != ERROR_SUCCESS) return rc;
  return StoreContainerKey(keys, folder, AT_SIGNATURE, kCALG_ECDSA, flags, oid, p8.GetKeyAlgorithmParams(),
                           p8.GetKeyMaterial(), spki, Pin ? *Pin : std::string());
}

// Stores the key on disk and then opens it, so the handle is an ordinary one from NCryptOpenKey.
// The name comes from the parameter list and is required; a key without one is refused.
SECURITY_STATUS NCryptImportKey(NCRYPT_PROV_HANDLE Provider, NCRYPT_KEY_HANDLE ImportKey, LPCWSTR BlobType,
                                void* ParameterList, NCRYPT_KEY_HANDLE* Key, const uint8_t* Data, DWORD DataSize,
                                DWORD Flags) {
  {
    TNCryptTable& t = Objects();
    // Released before the key is stored, and it must be, because NCryptOpenKey takes the same
    // lock.
    std::lock_guard<std::mutex> g(t.Lock);
    if (t.Providers.count(Provider) == 0) return Status(NTE_INVALID_HANDLE);
  }
  if (ImportKey != 0 || Key == nullptr || Data == nullptr || BlobType == nullptr ||
      std::u16string_view(BlobType) != NCRYPT_PKCS8_PRIVATE_KEY_BLOB)
    return Status(NTE_INVALID_PARAMETER);
  if ((Flags & ~(NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG)) != 0) return Status(NTE_BAD_FLAGS);
  std::u16string name;
  if (const auto* desc = static_cast<const NCryptBufferDesc*>(ParameterList))
    for (DWORD i = 0; i < desc->cBuffers && desc->pBuffers != nullptr; ++i) {
      const NCryptBuffer& b = desc->pBuffers[i];
      // The byte count includes the closing zero: a three-letter name comes as 8 bytes, and 8 / 2
      // - 1 gives 3 characters. If several buffers carry a name, the last one counts.
      if (b.BufferType == NCRYPTBUFFER_PKCS_KEY_NAME && b.pvBuffer != nullptr && b.cbBuffer >= 2)
        name.assign(static_cast<const char16_t*>(b.pvBuffer), b.cbBuffer / 2 - 1);
    }
  // A zero inside the name would end it early when it is passed on as a C string, and the key
  // opened would not be the one stored.
  if (name.empty() || name.find(u'\0') != std::u16string::npos) return Status(NTE_INVALID_PARAMETER);
  const bool machine = (Flags & NCRYPT_MACHINE_KEY_FLAG) != 0;
  const DWORD rc = StoreKspKey(name, machine, ByteSpan(Data, DataSize), nullptr);
  if (rc != ERROR_SUCCESS) return Status(rc);
  return NCryptOpenKey(Provider, Key, name.c_str(), 0, machine ? NCRYPT_MACHINE_KEY_FLAG : 0);
}

// Sets the PIN, the only property that can be written. It is kept with the opened key and not
// tried here, so it first matters when the private key is next loaded.
SECURITY_STATUS NCryptSetProperty(NCRYPT_HANDLE Object, LPCWSTR Property, const uint8_t* Input, DWORD InputSize,
                                  DWORD Flags) {
  const std::shared_ptr<TNCryptKey> k = FindKey(Object);
  if (k == nullptr) return Status(NTE_INVALID_HANDLE);
  if (Property == nullptr || std::u16string_view(Property) != NCRYPT_PIN_PROPERTY) return Status(NTE_NOT_SUPPORTED);
  if (Input == nullptr || InputSize % 2 != 0) return Status(NTE_INVALID_PARAMETER);
  std::u16string pin;
  for (DWORD i = 0; i + 1 < InputSize; i += 2) {
    // Characters are put together from single bytes, low byte first, so Input needs no alignment.
    // A closing zero ends the PIN but is not required.
    const char16_t c = char16_t(Input[i] | Input[i + 1] << 8);
    if (c == 0) break;
    pin.push_back(c);
  }
  TNCryptTable& t = Objects();
  std::lock_guard<std::mutex> g(t.Lock);
  k->Pin = Utf16ToUtf8(pin);
  k->HasPin = true;
  return 0;
}

// Builds the value under the lock and copies it out afterwards. A provider has only a name; a key
// also has an algorithm group and a length.
SECURITY_STATUS NCryptGetProperty(NCRYPT_HANDLE Object, LPCWSTR Property, uint8_t* Output, DWORD OutputSize,
                                  DWORD* Result, DWORD Flags) {
  if (Property == nullptr || Result == nullptr) return Status(NTE_INVALID_PARAMETER);
  const std::u16string_view prop(Property);
  ByteArray value;
  auto wide = [&](const std::u16string& s) {
    // Strings are returned with their closing zero, so RSA takes (3 + 1) * 2 = 8 bytes.
    value.assign(reinterpret_cast<const uint8_t*>(s.c_str()), reinterpret_cast<const uint8_t*>(s.c_str()) + (s.size() + 1) * 2);
  };
  {
    TNCryptTable& t = Objects();
    std::lock_guard<std::mutex> g(t.Lock);
    auto p = t.Providers.find(Object);
    auto k = t.Keys.find(Object);
    if (p != t.Providers.end()) {
      if (prop != NCRYPT_NAME_PROPERTY) return Status(NTE_NOT_SUPPORTED);
      wide(p->second);
    } else if (k != t.Keys.end()) {
      if (prop == NCRYPT_NAME_PROPERTY) {
        wide(k->second->Name);
      } else if (prop == NCRYPT_ALGORITHM_GROUP_PROPERTY) {
        wide(k->second->Curve != nullptr ? u"ECDSA" : u"RSA");
      } else if (prop == NCRYPT_LENGTH_PROPERTY) {
        // The length of an EC key is that of its curve order, not of the stored point.
        const uint32_t bits = k->second->Curve != nullptr ? uint32_t(BitLength(k->second->Curve->N))
                                                          : uint32_t(k->second->Modulus.size() * 8);
        // Written as a little-endian DWORD: 256 becomes 00 01 00 00.
        value = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
      } else {
        return Status(NTE_NOT_SUPPORTED);
      }
    } else {
      return Status(NTE_INVALID_HANDLE);
    }
  }
  return PutOut(value, Output, OutputSize, Result);
}

}  // namespace ovik::sysapi
