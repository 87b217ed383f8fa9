/*
 * Serves CryptoAPI-style keys, hashes and signatures with the program's own RSA, DSA and
 * session-cipher code, keeping container keys as files. Callers hold numeric handles; one
 * process-wide table maps them to shared records, and its lock guards the maps and the records'
 * running state. New private keys pass through KeepPrivate, which holds them in memory for a
 * verification context and writes them to the container otherwise. A container key is decrypted on
 * demand, and a hash gathers its data until a call first needs the value. RSA blocks and blob
 * integers are little-endian at the interface and big-endian inside.
 */
#include "keystores/windows/sysapi/crypt_keys.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "crypto/front/hash_function.h"
#include "crypto/dsa/dsa.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/ms_key_blob.h"
#include "crypto/keyfile/pkcs8.h"
#include "crypto/random/random.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"
#include "crypto/front/builtin_provider.h"
#include "keystores/windows/sysapi/private_files.h"
#include "keystores/windows/sysapi/session_cipher.h"
#include "keystores/windows/sysapi/sys_settings.h"

namespace ovik::sysapi {

namespace {

constexpr uint8_t kRSAEncryptionOID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
// A whole DER element with its tag and length, while the two OIDs beside it hold content bytes
// only.
constexpr uint8_t kDERNull[] = {0x05, 0x00};
constexpr uint8_t kDSAOID[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
constexpr ALG_ID kCALG_SSL3_SHAMD5 = 0x8008;
// Bytes in q, and in each of the signature values r and s: 160 / 8 = 20. A DSS signature is
// therefore 2 * 20 = 40 bytes.
constexpr size_t kDSSHalf = 20;
constexpr DWORD NTE_FAIL_GEN = 0x80090020;  // NTE_FAIL  // CryptoAPI's DSS keys have a 160-bit q

// A DSA key's public part, kept as SEQUENCE { p, q, g, y }.
struct TDSAPublic {
  // Big-endian, as DER stores integers; the little-endian order of the blobs is undone before
  // values get here.
  ByteArray P, Q, G, Y;
};

// The element count must match exactly, which keeps a 4-value public key and a 6-value private key
// from being taken for each other. On false, out may already be partly filled.
bool ReadUnsignedList(ByteSpan der, std::vector<ByteArray>& out, size_t count) {
  keyfile::DERElement seq;
  std::vector<keyfile::DERElement> f;
  if (!keyfile::DERReadSingle(der, 0x30, seq) || !keyfile::DERReadChildren(seq.Content, f) || f.size() != count)
    return false;
  out.resize(count);
  for (size_t i = 0; i < count; ++i)
    if (f[i].Tag != 0x02 || !keyfile::DERReadUnsignedInteger(f[i].Content, out[i])) return false;
  return true;
}

bool ReadDSAPublic(ByteSpan der, TDSAPublic& k) {
  std::vector<ByteArray> v;
  if (!ReadUnsignedList(der, v, 4)) return false;
  k = {v[0], v[1], v[2], v[3]};
  return true;
}

// Counterpart of ReadUnsignedList. It writes three shapes here: p, q, g, y for a public key; p, q,
// g for the algorithm parameters; and 0, p, q, g, y, x when a private key is exported.
ByteArray WriteDSAList(std::initializer_list<ByteSpan> values) {
  ByteArray body;
  for (ByteSpan v : values) {
    const ByteArray i = DerUnsignedInteger(v);
    body.insert(body.end(), i.begin(), i.end());
  }
  return DerTLV(0x30, body);
}

// The private value x of a stored DSA key (an INTEGER).
bool ReadDSAPrivate(ByteSpan der, ByteArray& x) {
  keyfile::DERElement e;
  return keyfile::DERReadSingle(der, 0x02, e) && keyfile::DERReadUnsignedInteger(e.Content, x) && !x.empty();
}

// Leading zeros survive the reversal at full width; DerUnsignedInteger drops them when the value
// is encoded.
ByteArray LittleEndianToBig(ByteSpan v) { return ByteArray(v.rbegin(), v.rend()); }

// After the reversal the most significant byte is last, so growing the array at its end adds
// leading zeros to the number: a 19-byte r becomes 20 bytes ending in 00. A value wider than width
// would lose its top bytes, so CryptSignHashW checks the sizes first.
ByteArray LittleEndian(ByteSpan v, size_t width) {
  ByteArray out(v.rbegin(), v.rend());
  out.resize(width, 0);
  return out;
}

// One record serves several kinds of key. A public key has HasPrivate false; a private key in
// memory has Private set and Prov 0; a container key has Prov set and Private empty. A session key
// has Symmetric true and its bytes in Value. PrivateOf tells memory keys from container keys by
// Prov alone, so Prov must be set only once the container holds the key.
struct TKey {
  ALG_ID Alg = 0;
  DWORD Spec = 0;
  DWORD Flags = 0;
  // For a DSS key this holds the p, q, g, y sequence instead, so Alg has to be looked at before
  // decoding it.
  ByteArray PublicKey;  // RSAPublicKey
  bool HasPrivate = false;
  SecureBytes Private;  // memory keys only
  HCRYPTPROV Prov = 0;  // container keys: the context they came from (one reference)
  // Session keys from a PLAINTEXTKEYBLOB: the value, IV and chaining mode.
  bool Symmetric = false;
  SecureBytes Value;
  // Empty until KP_IV is set, then exactly one cipher block long.
  ByteArray IV;
  DWORD Mode = CRYPT_MODE_CBC;
  // The cipher of the value (none for an HMAC secret no cipher takes) and
  // the handle's running state.
  std::shared_ptr<const TSessionCipher> Cipher;
  TCipherRun Run;
};

// Block size in bytes of a session key algorithm (0 for a stream cipher),
// and whether Size is a key length the algorithm takes.
bool SymmetricShape(ALG_ID alg, size_t size, size_t& block) {
  // The block size is set before the length is judged. A 40-byte HMAC secret kept as RC2 thus
  // gives false but still reports a block of 8, and CryptGetKeyParam and CryptSetKeyParam use only
  // the block. An algorithm not listed leaves block alone, which is why callers start it at 0.
  switch (alg) {
    case CALG_DES: block = 8; return size == 8;
    case CALG_3DES_112: block = 8; return size == 16;
    case CALG_3DES: block = 8; return size == 24;
    case CALG_RC2: block = 8; return size >= 1 && size <= 16;
    case CALG_RC4: block = 0; return size >= 1 && size <= 16;
    case CALG_AES_128: block = 16; return size == 16;
    case CALG_AES_192: block = 16; return size == 24;
    case CALG_AES_256: block = 16; return size == 32;
    default: return false;
  }
}

uint32_t ReadLE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A PLAINTEXTKEYBLOB: header, key length (4), key; sizes exact. An HMAC
// secret (HMACKey) comes as RC2 of any non-empty length.
bool ReadPlainTextKey(ByteSpan blob, bool HMACKey, TKey& k) {
  // The key starts at byte 12, after the 8-byte header and the 4-byte length. An AES-128 key makes
  // a blob of 12 + 16 = 28 bytes whose length field must say 16; a trailing byte or a shorter blob
  // is refused.
  if (blob.size() < 12 || blob[1] != 2 || blob[2] != 0 || blob[3] != 0) return false;
  const ALG_ID alg = ReadLE32(blob.data() + 4);
  const uint32_t len = ReadLE32(blob.data() + 8);
  size_t block = 0;
  if (len != blob.size() - 12) return false;
  if (HMACKey ? alg != CALG_RC2 || len == 0 : !SymmetricShape(alg, len, block)) return false;
  k.Alg = alg;
  k.Symmetric = true;
  k.Value.assign(blob.begin() + 12, blob.end());
  k.Cipher = TSessionCipher::Make(alg, k.Value);
  // An HMAC secret is accepted even without a cipher. SessionEncrypt and SessionDecrypt then
  // refuse the handle with NTE_BAD_KEY, while CryptCreateHash needs only the value.
  return HMACKey || k.Cipher != nullptr;
}

// A public "DSS1" blob: p, q (20), g, y little-endian, then the 24-byte
// DSSSEED; sizes exact.
bool ReadDSSPublicBlob(ByteSpan blob, ByteArray& publicKey);

// Input is gathered in Data and digested in one go by ValueOf. Done marks Value as final, whether
// it was computed or given through HP_HASHVAL, and from then on CryptHashData refuses more input.
struct THash {
  ALG_ID Alg = 0;
  int32_t Digest = 0;
  size_t Size = 0;
  ByteArray Data;
  ByteArray Value;
  bool Done = false;
  HCRYPTPROV Prov = 0;
  // CALG_HMAC: the secret; the digest is 0 until HP_HMAC_INFO names it.
  bool HMAC = false;
  SecureBytes Secret;
};

// The lock is not recursive: code that holds it must not call Find, Take, Register or ValueOf,
// which take it themselves.
struct TObjects {
  std::mutex Lock;
  std::map<HCRYPTKEY, std::shared_ptr<TKey>> Keys;
  std::map<HCRYPTHASH, std::shared_ptr<THash>> Hashes;
  // Keys and hashes draw their handles from this one counter, so a hash handle passed where a key
  // is wanted is simply not found instead of reaching an unrelated object. It starts above 0,
  // which the calls treat as no handle.
  uintptr_t Next = 0x4B590001;
};

TObjects& Objects() {
  // Never destroyed: the exit hook may release handles after static
  // destructors have run.
  static TObjects* o = new TObjects;
  return *o;
}

// The caller gets its own reference, so a record stays alive through a call even if another thread
// destroys the handle meanwhile. The lock covers the lookup only; changing the record afterwards
// needs the lock again.
template <class T>
std::shared_ptr<T> Find(std::map<uintptr_t, std::shared_ptr<T>>& m, uintptr_t h) {
  std::lock_guard<std::mutex> g(Objects().Lock);
  auto it = m.find(h);
  return it == m.end() ? nullptr : it->second;
}

// Removes the object from the table; nullptr when it is not there.
template <class T>
std::shared_ptr<T> Take(std::map<uintptr_t, std::shared_ptr<T>>& m, uintptr_t h) {
  std::lock_guard<std::mutex> g(Objects().Lock);
  auto it = m.find(h);
  if (it == m.end()) return nullptr;
  // Copied before the erase, which would destroy the entry it refers to. Lookup and removal share
  // one lock, so of two threads destroying the same handle only one gets the record and releases
  // its context reference.
  std::shared_ptr<T> v = it->second;
  m.erase(it);
  return v;
}

// Callers register an object only after every step that can fail, so a failed call leaves nothing
// in the table. The map passed in must belong to Objects(), since that is the lock taken here.
template <class T>
uintptr_t Register(std::map<uintptr_t, std::shared_ptr<T>>& m, std::shared_ptr<T> v) {
  std::lock_guard<std::mutex> g(Objects().Lock);
  const uintptr_t h = Objects().Next++;
  m[h] = std::move(v);
  return h;
}

BOOL PutBytes(ByteSpan v, uint8_t* Data, DWORD* DataLen) { return CopyOut(v.data(), v.size(), Data, DataLen); }

// Written byte by byte so that the result is little-endian whatever the host order: 0x0100 gives
// 00 01 00 00.
BOOL PutU32(uint32_t v, uint8_t* Data, DWORD* DataLen) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return PutBytes(ByteSpan(b, 4), Data, DataLen);
}

std::string SpecName(DWORD spec) { return spec == AT_SIGNATURE ? "signature" : "exchange"; }

// Decides what a context may use: an algorithm this code can run is still refused when the CSP's
// list lacks it. The match is on the exact ALG_ID.
bool CspOffers(const TCspDescription* csp, ALG_ID alg) {
  for (const TCspAlgorithm& a : csp->Algorithms)
    if (a.AlgId == alg) return true;
  return false;
}

struct TMeta {
  ALG_ID Alg = 0;
  DWORD Flags = 0;
  ByteArray Public;
};

// Takes only the key, an equals sign and eight hex digits, hence the k + 9. For "alg" the line
// must have 12 characters: "alg=0000a400" gives 0xA400. Hex32 writes the same
// most-significant-first order.
bool ParseHex32(const std::string& line, const char* key, uint32_t& v) {
  const size_t k = std::strlen(key);
  if (line.size() != k + 9 || line.compare(0, k, key) != 0 || line[k] != '=') return false;
  ByteArray b;
  if (!TryHexToBinary(std::string_view(line).substr(k + 1), b) || b.size() != 4) return false;
  v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return true;
}

// Reads the description that StoreContainerKey writes: three lines in fixed order, alg, flags and
// public. A missing, oversized or malformed file gives false, which callers treat as no key of
// that spec. The struct may be partly filled by then.
bool ReadMeta(const std::string& folder, DWORD spec, TMeta& m) {
  ByteArray raw;
  if (!ReadPrivateFile(folder + "/" + SpecName(spec) + ".meta", 64 * 1024, raw)) return false;
  const std::string t(raw.begin(), raw.end());
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < t.size();) {
    const size_t nl = t.find('\n', pos);
    // The last line must end in a newline too, so a file cut off inside the public key is refused
    // and not read as a shorter key.
    if (nl == std::string::npos) return false;
    lines.push_back(t.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines.size() == 3 && ParseHex32(lines[0], "alg", m.Alg) && ParseHex32(lines[1], "flags", m.Flags) &&
         lines[2].compare(0, 7, "public=") == 0 && TryHexToBinary(std::string_view(lines[2]).substr(7), m.Public) &&
         !m.Public.empty();
}

std::string Hex32(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return BinaryToHexLower(ByteSpan(b, 4));
}

// A PIN already set on the context wins, even an empty one, and the prompt is asked only when
// there is none. Without a prompt, or when it declines, the result is ERROR_CANCELLED.
DWORD ResolvePin(const std::string& Container, const std::string* Given, std::string& Pin) {
  if (Given != nullptr) {
    Pin = *Given;
    return ERROR_SUCCESS;
  }
  const TSysPinPrompt prompt = GetPinPrompt();
  if (prompt && prompt(Container, Pin)) return ERROR_SUCCESS;
  return ERROR_CANCELLED;
}

// The pointer leads into s and is valid only as long as that state object lives. nullptr means no
// PIN was set, which ResolvePin treats differently from an empty PIN.
const std::string* ContextPin(const TProvState& s, DWORD spec) {
  if (spec == AT_SIGNATURE) return s.HasSignaturePin ? &s.SignaturePin : nullptr;
  return s.HasKeyExchangePin ? &s.KeyExchangePin : nullptr;
}

// Maps an ALG_ID to the digest id of our hash code and its length in bytes. An unknown algorithm
// gives 0 and leaves size untouched, so 0 also serves as the mark of an HMAC hash whose digest is
// not named yet.
int32_t DigestOf(ALG_ID alg, size_t& size) {
  switch (alg) {
    case 0x8001: size = 16; return 0x7103;
    case 0x8003: size = 16; return 0x7102;
    case 0x8004: size = 20; return 0x7101;
    case 0x800C: size = 32; return 0x7104;
    case 0x800D: size = 48; return 0x7105;
    case 0x800E: size = 64; return 0x7106;
    case kCALG_SSL3_SHAMD5: size = 36; return 0x710B;
    default: return 0;
  }
}

ByteArray Reversed(ByteArray v) {
  std::reverse(v.begin(), v.end());
  return v;
}

// A context's container key: decrypted (PIN and all) on the first use only.
DWORD ContextPrivateKey(HCRYPTPROV Prov, const TProvState& s, DWORD Spec, SecureBytes& out) {
  // Only a successful load is remembered, per context and spec, so a wrong PIN is not kept and the
  // next call resolves it again. KeepPrivate clears the entry when the container key is replaced.
  if (GetOpenedPrivateKey(Prov, Spec, out)) return ERROR_SUCCESS;
  const DWORD rc = LoadContainerPrivateKey(s.KeysFolder, s.ContainerFolder, s.Container, Spec, ContextPin(s, Spec), out);
  if (rc == ERROR_SUCCESS) SetOpenedPrivateKey(Prov, Spec, out);
  return rc;
}

// The private key of a key record, decrypting a container key on demand.
DWORD PrivateOf(const TKey& k, SecureBytes& out) {
  // The order matters: a public key also has Prov 0, so without this first check it would pass for
  // a memory key with an empty private part.
  if (!k.HasPrivate) return NTE_NO_KEY;
  if (k.Prov == 0) {
    out = k.Private;
    return ERROR_SUCCESS;
  }
  TProvState s;
  if (!GetProvState(k.Prov, s)) return ERROR_INVALID_HANDLE;
  return ContextPrivateKey(k.Prov, s, k.Spec, out);
}

bool ReadDSSPublicBlob(ByteSpan blob, ByteArray& publicKey) {
  // The fixed part is 16 bytes: the 8-byte header, the magic that spells DSS1 in memory, and the
  // bit length of p.
  if (blob.size() < 16 || ReadLE32(blob.data() + 8) != 0x31535344) return false;
  const uint32_t bits = ReadLE32(blob.data() + 12);
  // Whole bytes only, and the upper bound keeps the size sum below small.
  if (bits == 0 || bits % 8 != 0 || bits > 16384) return false;
  const size_t n = bits / 8;
  // For a 1024-bit p, n is 128 and the blob must have 16 + 384 + 20 + 24 = 444 bytes. The closing
  // 24 bytes count towards the size but are not kept.
  if (blob.size() != 16 + 3 * n + kDSSHalf + 24) return false;
  const uint8_t* at = blob.data() + 16;
  // With n = 128 the values start at offsets 0 (p), 128 (q), 148 (g) and 276 (y) from here.
  const ByteArray p = LittleEndianToBig(ByteSpan(at, n)), q = LittleEndianToBig(ByteSpan(at + n, kDSSHalf)),
                  g = LittleEndianToBig(ByteSpan(at + n + kDSSHalf, n)),
                  y = LittleEndianToBig(ByteSpan(at + 2 * n + kDSSHalf, n));
  publicKey = WriteDSAList({p, q, g, y});
  return true;
}

}  // namespace

// Content below 128 bytes has a single length byte. Longer content has 0x80 plus the number of
// length bytes, then the length big-endian: 300 bytes of content under tag 0x30 start with 30 82
// 01 2C.
ByteArray DerTLV(uint8_t Tag, ByteSpan Content) {
  ByteArray out{Tag};
  if (Content.size() < 0x80) {
    out.push_back(uint8_t(Content.size()));
  } else {
    ByteArray len;
    for (size_t n = Content.size(); n != 0; n >>= 8) len.insert(len.begin(), uint8_t(n));
    out.push_back(uint8_t(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), Content.begin(), Content.end());
  return out;
}

// Gives the shortest DER form of a non-negative number. Leading zeros go, but one byte stays, and
// a set top bit gets a 00 in front so that it does not read as negative: 00 00 80 becomes 02 02 00
// 80. Both empty input and a single 00 give 02 01 00.
ByteArray DerUnsignedInteger(ByteSpan BigEndian) {
  size_t i = 0;
  while (i + 1 < BigEndian.size() && BigEndian[i] == 0) ++i;
  ByteArray c;
  if (BigEndian.empty() || (BigEndian[i] & 0x80) != 0) c.push_back(0);
  c.insert(c.end(), BigEndian.begin() + long(i), BigEndian.end());
  return DerTLV(0x02, c);
}

// The password for container keys without a PIN is the hex form, 64 characters, of 32 random bytes
// kept once per keys folder. Readers pass Create as false, because a freshly made password could
// not open keys that were stored under another one.
DWORD GetStoreKeyPassword(const std::string& KeysFolder, bool Create, std::string& Password) {
  const std::string path = KeysFolder + "/store.key";
  ByteArray key;
  // A file that exists but cannot be read lands here as well. It is not overwritten: the link
  // below does not replace an existing file, and if the second read fails too the result is
  // NTE_BAD_KEYSET.
  if (!ReadPrivateFile(path, 64, key)) {
    if (!Create) return NTE_BAD_KEYSET;
    DWORD rc = CheckPrivateFolder(KeysFolder, true);
    if (rc != ERROR_SUCCESS) return rc;
    key = RandomGenerate(32);
    // Another process may win the race; its key is the one kept.
    std::string tmpName = path + ".new";
    rc = WritePrivateFile(tmpName, key);
    if (rc != ERROR_SUCCESS) return rc;
    // A hard link fails with EEXIST when the target is there, where a rename would replace it.
    // Replacing the file would make the keys already stored under it unreadable. EEXIST therefore
    // counts as success.
    if (::link(tmpName.c_str(), path.c_str()) != 0 && errno != EEXIST) {
      RemovePrivateFile(tmpName);
      return ERROR_ACCESS_DENIED;
    }
    RemovePrivateFile(tmpName);
    // Read back instead of using the bytes just generated, since the file in place may hold
    // another process's key.
    if (!ReadPrivateFile(path, 64, key)) return NTE_BAD_KEYSET;
  }
  if (key.size() != 32) return NTE_BAD_KEYSET;
  Password = BinaryToHexLower(key);
  return ERROR_SUCCESS;
}

DWORD StoreContainerKey(const std::string& KeysFolder, const std::string& ContainerFolder, DWORD KeySpec,
                        ALG_ID AlgId, DWORD Flags, ByteSpan AlgorithmOID, ByteSpan AlgorithmParams,
                        ByteSpan PrivateKey, ByteSpan PublicKey, const std::string& Pin) {
  std::string password = Pin;
  // Pin counts only for a CRYPT_USER_PROTECTED key; otherwise the folder's password takes its
  // place. LoadContainerPrivateKey makes the same choice from the flags in the description.
  if ((Flags & CRYPT_USER_PROTECTED) == 0) {
    const DWORD rc = GetStoreKeyPassword(KeysFolder, true, password);
    if (rc != ERROR_SUCCESS) return rc;
  }
  // PKCS#8 under an empty password is a plain key: an empty PIN would
  // leave the key in the clear.
  if (password.empty()) return ERROR_INVALID_PARAMETER;
  TElPKCS8PrivateKey p8;
  p8.SetKeyAlgorithm(AlgorithmOID);
  p8.SetKeyAlgorithmParams(AlgorithmParams);
  p8.SetKeyMaterial(PrivateKey);
  p8.SetSymmetricAlgorithm(0x7007);
  p8.SetUseNewVersion(true);
  ByteArray encrypted;
  if (p8.SaveToBytes(password, false, encrypted) != 0) return NTE_BAD_KEY;
  // The public key stands here unencrypted, so that CryptGetUserKey and size queries work without
  // a PIN. Of the flags only these two are kept; key size bits and others are dropped. ReadMeta
  // expects exactly these three lines in this order.
  const std::string meta = "alg=" + Hex32(AlgId) + "\nflags=" + Hex32(Flags & (CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED)) +
                           "\npublic=" + BinaryToHexLower(PublicKey) + "\n";
  // Key first: a description without its key is never left behind.
  DWORD rc = WritePrivateFile(ContainerFolder + "/" + SpecName(KeySpec) + ".p8", encrypted);
  if (rc == ERROR_SUCCESS)
    rc = WritePrivateFile(ContainerFolder + "/" + SpecName(KeySpec) + ".meta",
                          ByteSpan(reinterpret_cast<const uint8_t*>(meta.data()), meta.size()));
  return rc;
}

DWORD LoadContainerPrivateKey(const std::string& KeysFolder, const std::string& ContainerFolder,
                              const std::string& Container, DWORD KeySpec, const std::string* Pin,
                              SecureBytes& PrivateKey) {
  // The description is read first because its flags decide where the password comes from: the PIN
  // of the context or prompt, or the folder's store key.
  TMeta m;
  ByteArray encrypted;
  if (!ReadMeta(ContainerFolder, KeySpec, m) ||
      !ReadPrivateFile(ContainerFolder + "/" + SpecName(KeySpec) + ".p8", 64 * 1024, encrypted))
    return NTE_NO_KEY;
  std::string password;
  const bool isProtected = (m.Flags & CRYPT_USER_PROTECTED) != 0;
  // Create is false: a missing store key is an error here.
  const DWORD rc = isProtected ? ResolvePin(Container, Pin, password) : GetStoreKeyPassword(KeysFolder, false, password);
  if (rc != ERROR_SUCCESS) return rc;
  TElPKCS8PrivateKey p8;
  // The same decoding failure means a wrong PIN for a protected key, which the user can correct,
  // but a key set that does not match its store key otherwise.
  if (p8.LoadFromBytes(encrypted, password) != 0) return isProtected ? SCARD_W_WRONG_CHV : NTE_BAD_KEYSET;
  PrivateKey = p8.GetKeyMaterial();
  return ERROR_SUCCESS;
}

// The exchange key is preferred when the container has both; 0 means it has neither.
DWORD FindContainerKeySpec(const std::string& ContainerFolder) {
  TMeta m;
  if (ReadMeta(ContainerFolder, AT_KEYEXCHANGE, m)) return AT_KEYEXCHANGE;
  if (ReadMeta(ContainerFolder, AT_SIGNATURE, m)) return AT_SIGNATURE;
  return 0;
}

namespace {

// Keeps a new private key: in memory for a verification context, else as
// the container's key of its spec (with the PIN of a protected one).
DWORD KeepPrivate(HCRYPTPROV Prov, const TProvState& s, TKey& k, const SecureBytes& stored, ByteSpan oid,
                  ByteSpan params) {
  // Alg, Spec, Flags and PublicKey must be filled in by the caller beforehand, as they go into the
  // description file. The result decides whether the key may be registered.
  k.HasPrivate = true;
  // A verification context has no container to write to, so the key lives only in this record and
  // its duplicates.
  if (s.Verify) {
    k.Private = stored;
    return ERROR_SUCCESS;
  }
  std::string pin;
  if ((k.Flags & CRYPT_USER_PROTECTED) != 0) {
    const DWORD rc = ResolvePin(s.Container, ContextPin(s, k.Spec), pin);
    if (rc != ERROR_SUCCESS) return rc;
  }
  const DWORD rc =
      StoreContainerKey(s.KeysFolder, s.ContainerFolder, k.Spec, k.Alg, k.Flags, oid, params, stored, k.PublicKey, pin);
  // Up to here Prov is still 0 and no reference is held, so a failed record can simply be dropped.
  if (rc != ERROR_SUCCESS) return rc;
  // What the context opened of the key it replaces is gone with it.
  SetOpenedPrivateKey(Prov, k.Spec, {});
  // The reference keeps the context open for as long as the key may need it to decrypt its private
  // part; CryptDestroyKey gives it back.
  CryptContextAddRef(Prov, nullptr, 0);
  k.Prov = Prov;
  return ERROR_SUCCESS;
}

}  // namespace

namespace {

// A session key wrapped under an exchange key: the header, the wrapping
// algorithm CALG_RSA_KEYX, then the PKCS#1 v1.5 block little-endian.
BOOL ImportSimpleBlob(const TProvState& s, ByteSpan blob, HCRYPTKEY PubKey, DWORD Flags, HCRYPTKEY* Key) {
  if ((Flags & ~(CRYPT_EXPORTABLE | CRYPT_NO_SALT)) != 0) return FailWith(NTE_BAD_FLAGS);
  // PubKey is the handle of the exchange key that the session key was wrapped for, and its private
  // half is needed to unwrap it.
  const std::shared_ptr<TKey> wrap = Find(Objects().Keys, PubKey);
  if (wrap == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  // The RSA block follows 8 header bytes and the 4-byte wrapping algorithm, so a usable blob has
  // at least 13 bytes.
  if (blob.size() <= 12 || blob[1] != 2 || blob[2] != 0 || blob[3] != 0 || ReadLE32(blob.data() + 8) != CALG_RSA_KEYX)
    return FailWith(NTE_BAD_DATA);
  if (wrap->Alg != CALG_RSA_KEYX || wrap->Symmetric) return FailWith(NTE_BAD_KEY);
  SecureBytes der;
  const DWORD rc = PrivateOf(*wrap, der);
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  const ByteArray in = Reversed(ByteArray(blob.begin() + 12, blob.end()));
  // The plaintext is shorter than the block, so the input size is enough room; size goes in as the
  // capacity and comes back as the length.
  SecureBytes out(in.size());
  int32_t size = int32_t(out.size());
  if (!RSADecryptWithPrivateKeyBlob(in.data(), int32_t(in.size()), der.data(), int32_t(der.size()), out.data(), size))
    return FailWith(NTE_BAD_DATA);
  auto k = std::make_shared<TKey>();
  k->Alg = ReadLE32(blob.data() + 4);
  size_t block = 0;
  // The header names the algorithm but not the key length, so the unwrapped length must be one
  // that algorithm takes: CALG_3DES passes with 24 bytes and fails with 16.
  if (size < 0 || !SymmetricShape(k->Alg, size_t(size), block)) return FailWith(NTE_BAD_DATA);
  if (!CspOffers(s.Csp, k->Alg)) return FailWith(NTE_BAD_ALGID);
  k->Symmetric = true;
  k->Value.assign(out.begin(), out.begin() + size);
  k->Cipher = TSessionCipher::Make(k->Alg, k->Value);
  if (k->Cipher == nullptr) return FailWith(NTE_BAD_DATA);
  *Key = Register(Objects().Keys, k);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// Routes by blob type. Wrapped session keys go to ImportSimpleBlob, plain session keys and DSS
// public keys are read directly, and the rest is turned into DER by BlobToKeyBytes. Importing a
// private key into a context with a container writes it there, in place of the key of the same
// spec.
BOOL CryptImportKey(HCRYPTPROV Prov, const uint8_t* Data, DWORD DataLen, HCRYPTKEY PubKey, DWORD Flags,
                    HCRYPTKEY* Key) {
  TProvState s;
  if (!GetProvState(Prov, s)) return FailWith(ERROR_INVALID_HANDLE);
  if (Key == nullptr || Data == nullptr || DataLen < 8) return FailWith(ERROR_INVALID_PARAMETER);
  if (Data[0] == SIMPLEBLOB) return ImportSimpleBlob(s, ByteSpan(Data, DataLen), PubKey, Flags, Key);
  if (PubKey != 0) return FailWith(NTE_BAD_KEY);  // only session keys come wrapped
  // The HMAC flag is taken only alone and only with a plaintext blob. It is then cleared to pass
  // the flag check below; in other combinations it stays and gives NTE_BAD_FLAGS.
  const bool hmacKey = Data[0] == PLAINTEXTKEYBLOB && Flags == CRYPT_IPSEC_HMAC_KEY;
  if (hmacKey) Flags = 0;
  if ((Flags & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED)) != 0) return FailWith(NTE_BAD_FLAGS);
  SecureBytes der;
  int32_t type = 0;
  const ByteSpan blob(Data, DataLen);
  const ALG_ID alg = uint32_t(Data[4]) | uint32_t(Data[5]) << 8 | uint32_t(Data[6]) << 16 | uint32_t(Data[7]) << 24;
  if (Data[0] == PLAINTEXTKEYBLOB || (Data[0] == PUBLICKEYBLOB && alg == CALG_DSS_SIGN)) {
    auto k = std::make_shared<TKey>();
    // A plaintext key takes no flags at all, so one with CRYPT_EXPORTABLE passes the check above
    // but ends here with NTE_BAD_DATA. The comma expression sets Alg for the DSS case, where
    // ReadDSSPublicBlob fills only the public key.
    const bool ok = Data[0] == PLAINTEXTKEYBLOB ? Flags == 0 && ReadPlainTextKey(blob, hmacKey, *k)
                                                 : (k->Alg = alg, ReadDSSPublicBlob(blob, k->PublicKey));
    if (!ok) return FailWith(NTE_BAD_DATA);
    if (!CspOffers(s.Csp, k->Alg)) return FailWith(NTE_BAD_ALGID);
    k->Spec = Data[0] == PLAINTEXTKEYBLOB ? 0 : AT_SIGNATURE;
    *Key = Register(Objects().Keys, k);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (BlobToKeyBytes(blob, der, type) != 0 || (type != int32_t(PUBLICKEYBLOB) && type != int32_t(PRIVATEKEYBLOB)) ||
      (alg != CALG_RSA_KEYX && alg != CALG_RSA_SIGN && alg != CALG_DSS_SIGN))
    return FailWith(NTE_BAD_DATA);
  if (!CspOffers(s.Csp, alg)) return FailWith(NTE_BAD_ALGID);
  auto k = std::make_shared<TKey>();
  k->Alg = alg;
  k->Spec = alg == CALG_RSA_KEYX ? AT_KEYEXCHANGE : AT_SIGNATURE;
  k->Flags = Flags;
  ByteSpan keyOID = kRSAEncryptionOID, keyParams = kDERNull;
  // Declared out here because keyParams is only a view: inside the DSS branch the bytes would be
  // gone before KeepPrivate reads them.
  ByteArray dsaParams;
  // An RSA key is stored in the DER form that came out of the blob. A DSS key is reduced below to
  // x alone, with p, q and g moved to the algorithm parameters.
  SecureBytes stored = der;
  if (type == int32_t(PUBLICKEYBLOB)) {
    k->PublicKey = ToByteArray(der);
  } else {
    if (alg == CALG_DSS_SIGN) {
      // SEQUENCE { 0, p, q, g, y, x }
      std::vector<ByteArray> v;
      // Index 0 is the leading zero, so p, q, g, y and x are v[1] to v[5]. A q above 20 bytes is
      // refused because the signature halves are fixed at that size.
      if (!ReadUnsignedList(der, v, 6) || v[2].size() > kDSSHalf) return FailWith(NTE_BAD_DATA);
      k->PublicKey = WriteDSAList({v[1], v[2], v[3], v[4]});
      dsaParams = WriteDSAList({v[1], v[2], v[3]});
      const ByteArray x = DerUnsignedInteger(v[5]);
      stored = ToSecureBytes(x);
      SecureZero(v[5].data(), v[5].size());
      keyOID = kDSAOID;
      keyParams = dsaParams;
    } else {
      TRSAKeyComponents c;
      // Decoding yields the public half and also rejects a damaged key before anything is written
      // to the container.
      if (!RSADecodePrivateKeyComponents(der, c)) return FailWith(NTE_BAD_DATA);
      k->PublicKey = RSAEncodePublicKeyBytes(c.N, c.E, true);
    }
    const DWORD rc = KeepPrivate(Prov, s, *k, stored, keyOID, keyParams);
    if (rc != ERROR_SUCCESS) return FailWith(rc);
  }
  *Key = Register(Objects().Keys, k);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

// Gives 0 for an algorithm the CSP does not list; the range checks of the generators then refuse
// it.
uint32_t CspDefaultBits(const TCspDescription* csp, ALG_ID alg) {
  for (const TCspAlgorithm& a : csp->Algorithms)
    if (a.AlgId == alg) return a.Bits;
  return 0;
}

// A DSA signature key (q of 160 bits, as CryptoAPI's DSS keys have).
BOOL GenerateDSSKey(HCRYPTPROV Prov, const TProvState& s, DWORD Flags, HCRYPTKEY* Key) {
  // The upper 16 bits of Flags carry the key length, so 0x04000000 asks for 1024 bits; 0 there
  // means the CSP's default.
  uint32_t bits = Flags >> 16;
  if (bits == 0) bits = CspDefaultBits(s.Csp, CALG_DSS_SIGN);
  // The upper limit also fits the buffers below: 1024 bits are the 128 bytes of p, g and y.
  if (bits < 512 || bits > 1024 || bits % 64 != 0) return FailWith(NTE_BAD_FLAGS);
  uint8_t p[128], q[32], g[128], y[128], x[32];
  int32_t ps = sizeof p, qs = sizeof q, gs = sizeof g, ys = sizeof y, xs = sizeof x;
  if (!GenerateDSAKey(int32_t(bits), 160, p, ps, q, qs, g, gs, y, ys, x, xs)) return FailWith(NTE_FAIL_GEN);
  auto k = std::make_shared<TKey>();
  k->Alg = CALG_DSS_SIGN;
  k->Spec = AT_SIGNATURE;
  k->Flags = Flags & 0xFFFF;
  const ByteSpan P(p, size_t(ps)), Q(q, size_t(qs)), G(g, size_t(gs));
  k->PublicKey = WriteDSAList({P, Q, G, ByteSpan(y, size_t(ys))});
  const ByteArray params = WriteDSAList({P, Q, G});
  // Stored as a bare INTEGER, the form ReadDSAPrivate expects; p, q and g travel in params.
  ByteArray secret = DerUnsignedInteger(ByteSpan(x, size_t(xs)));
  SecureZero(x, sizeof x);
  const DWORD rc = KeepPrivate(Prov, s, *k, ToSecureBytes(secret), kDSAOID, params);
  SecureZero(secret.data(), secret.size());
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  *Key = Register(Objects().Keys, k);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

// AlgId may be a key spec or an algorithm. In a context with a container the new key takes the
// place of the stored key of the same spec.
BOOL CryptGenKey(HCRYPTPROV Prov, ALG_ID AlgId, DWORD Flags, HCRYPTKEY* Key) {
  TProvState s;
  if (!GetProvState(Prov, s)) return FailWith(ERROR_INVALID_HANDLE);
  if (Key == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  // Only the lower half holds flags. 0x08000001 asks for an exportable key (1) of 0x0800 = 2048
  // bits.
  if ((Flags & 0xFFFF & ~(CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED)) != 0) return FailWith(NTE_BAD_FLAGS);
  // A DSS CSP's signature key is a DSA key; it has no exchange key here.
  if (!s.Csp->RSA) {
    if ((AlgId != AT_SIGNATURE && AlgId != CALG_DSS_SIGN) || !CspOffers(s.Csp, CALG_DSS_SIGN))
      return FailWith(NTE_BAD_ALGID);
    return GenerateDSSKey(Prov, s, Flags, Key);
  }
  const ALG_ID alg = AlgId == AT_KEYEXCHANGE ? CALG_RSA_KEYX : AlgId == AT_SIGNATURE ? CALG_RSA_SIGN : AlgId;
  if ((alg != CALG_RSA_KEYX && alg != CALG_RSA_SIGN) || !CspOffers(s.Csp, alg)) return FailWith(NTE_BAD_ALGID);
  uint32_t bits = Flags >> 16;
  if (bits == 0) bits = CspDefaultBits(s.Csp, alg);
  if (bits < 512 || bits > 16384 || bits % 8 != 0) return FailWith(NTE_BAD_FLAGS);
  // The generated blob is what gets stored; it is decoded only for N and E, from which the public
  // key is built.
  const ByteArray generated = RSAGenerateKeyBlob(int32_t(bits));
  TRSAKeyComponents c;
  if (generated.empty() || !RSADecodePrivateKeyComponents(generated, c)) return FailWith(NTE_FAIL_GEN);
  auto k = std::make_shared<TKey>();
  k->Alg = alg;
  k->Spec = alg == CALG_RSA_KEYX ? AT_KEYEXCHANGE : AT_SIGNATURE;
  k->Flags = Flags & 0xFFFF;
  k->PublicKey = RSAEncodePublicKeyBytes(c.N, c.E, true);
  const DWORD rc = KeepPrivate(Prov, s, *k, ToSecureBytes(generated), kRSAEncryptionOID, kDERNull);
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  *Key = Register(Objects().Keys, k);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptDuplicateKey(HCRYPTKEY Key, DWORD* Reserved, DWORD Flags, HCRYPTKEY* NewKey) {
  const std::shared_ptr<TKey> k = Find(Objects().Keys, Key);
  if (k == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (Reserved != nullptr || Flags != 0 || NewKey == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  // The record is copied, so an IV or mode set later on one handle does not reach the other. The
  // const cipher object is shared between them.
  auto copy = std::make_shared<TKey>(*k);
  // Each record gives back one reference when destroyed, so the copy needs its own; otherwise the
  // context could close under the remaining key.
  if (copy->Prov != 0) CryptContextAddRef(copy->Prov, nullptr, 0);
  *NewKey = Register(Objects().Keys, copy);
  return TRUE;
}

namespace {

// Session-key encryption: whole blocks until the final call, which pads
// (PKCS#5, always a padding block) and starts the next message afresh.
BOOL SessionEncrypt(TKey& k, BOOL Final, uint8_t* Data, DWORD* DataLen, DWORD BufLen) {
  if (k.Cipher == nullptr) return FailWith(NTE_BAD_KEY);
  const size_t block = k.Cipher->BlockSize();
  const size_t in = *DataLen;
  if (!Final && block != 0 && in % block != 0) return FailWith(NTE_BAD_DATA);
  // The final call adds 1 to block bytes, never 0, so that decryption can tell padding from data.
  // With 16-byte blocks, 20 bytes become 32, 16 also become 32, and 0 become 16. A stream cipher
  // keeps the length.
  const size_t out = Final && block != 0 ? (in / block + 1) * block : in;
  // Size queries and short buffers return before the cipher runs, so the caller can repeat the
  // call without losing the chaining position.
  if (Data == nullptr) {
    *DataLen = DWORD(out);
    return TRUE;
  }
  if (BufLen < out) {
    *DataLen = DWORD(out);
    return FailWith(ERROR_MORE_DATA);
  }
  // Each padding byte holds the padding length: 20 bytes grown to 32 get twelve bytes of 0x0C.
  if (out > in) std::memset(Data + in, int(out - in), out - in);
  std::lock_guard<std::mutex> g(Objects().Lock);
  RunSessionCipher(*k.Cipher, k.Mode, k.IV, true, k.Run, Data, out);
  if (Final) k.Run.Started = false;
  *DataLen = DWORD(out);
  return TRUE;
}

// Session-key decryption in place; the final call checks and drops the
// PKCS#5 padding of the last block.
BOOL SessionDecrypt(TKey& k, BOOL Final, uint8_t* Data, DWORD* DataLen) {
  if (k.Cipher == nullptr) return FailWith(NTE_BAD_KEY);
  const size_t block = k.Cipher->BlockSize();
  const size_t in = *DataLen;
  // An empty final call is refused for a block cipher, as there would be no last block to take the
  // padding from.
  if (block != 0 && (in % block != 0 || (Final && in == 0))) return FailWith(NTE_BAD_DATA);
  if (in != 0 && Data == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> g(Objects().Lock);
  RunSessionCipher(*k.Cipher, k.Mode, k.IV, false, k.Run, Data, in);
  // Without the final flag the output is as long as the input, so DataLen stays as it is.
  if (!Final) return TRUE;
  k.Run.Started = false;
  if (block == 0) return TRUE;
  const uint8_t count = Data[in - 1];
  uint8_t bad = uint8_t(count == 0) | uint8_t(count > block);
  // The loop covers one whole block whatever count says, so it stays inside the data even for a
  // count of 200, and it gathers mismatches instead of stopping at the first. For 32 bytes ending
  // in twelve 0x0C, bad stays 0 and the length becomes 20.
  for (size_t i = 0; i < block; ++i) bad |= uint8_t(i < count) & uint8_t(Data[in - 1 - i] != count);
  if (bad != 0) return FailWith(NTE_BAD_DATA);
  *DataLen = DWORD(in - count);
  return TRUE;
}

}  // namespace

BOOL CryptEncrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, DWORD Flags, uint8_t* Data, DWORD* DataLen,
                  DWORD BufLen) {
  const std::shared_ptr<TKey> k = Find(Objects().Keys, Key);
  if (k == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (k->Symmetric) {
    if (Hash != 0 || Flags != 0 || DataLen == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
    return SessionEncrypt(*k, Final, Data, DataLen, BufLen);
  }
  // RSA takes one block per call, so a call that is not final, or one tied to a hash, has no
  // meaning here.
  if (Hash != 0 || !Final || (Flags & ~CRYPT_OAEP) != 0 || DataLen == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  if (k->Alg != CALG_RSA_KEYX) return FailWith(NTE_BAD_KEY);
  ByteArray n, e;
  if (!RSADecodePublicKeyComponents(k->PublicKey, n, e, true)) return FailWith(NTE_BAD_KEY);
  while (!n.empty() && n[0] == 0) n.erase(n.begin());
  // The padding needs 11 bytes for PKCS#1 v1.5 and 2 * 20 + 2 = 42 for OAEP with a 20-byte digest.
  // A 2048-bit key (256 bytes) leaves room for 245 or 214 bytes.
  const size_t room = (Flags & CRYPT_OAEP) != 0 ? n.size() - 2 * 20 - 2 : n.size() - 11;
  if (*DataLen > room) return FailWith(NTE_BAD_LEN);
  if (Data == nullptr) {
    *DataLen = DWORD(n.size());
    return TRUE;
  }
  if (BufLen < n.size()) {
    *DataLen = DWORD(n.size());
    return FailWith(ERROR_MORE_DATA);
  }
  ByteArray out(n.size());
  int32_t size = int32_t(out.size());
  const bool ok = (Flags & CRYPT_OAEP) != 0
                      ? RSAEncryptOAEP(Data, int32_t(*DataLen), n.data(), int32_t(n.size()), e.data(), int32_t(e.size()),
                                       nullptr, 0, 0x7101, out.data(), size)
                      : RSAEncrypt(Data, int32_t(*DataLen), n.data(), int32_t(n.size()), e.data(), int32_t(e.size()),
                                   out.data(), size);
  if (!ok) return FailWith(NTE_BAD_DATA);
  out.resize(size_t(size));
  // A result shorter than the modulus is filled up in front while still big-endian. After the
  // reversal those zeros stand at the end, and the output always has the modulus length that the
  // size query gave.
  out.insert(out.begin(), n.size() - out.size(), 0);
  const ByteArray le = Reversed(out);
  std::memcpy(Data, le.data(), le.size());
  *DataLen = DWORD(le.size());
  return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV Prov, DWORD KeySpec, HCRYPTKEY* Key) {
  TProvState s;
  if (!GetProvState(Prov, s)) return FailWith(ERROR_INVALID_HANDLE);
  if (Key == nullptr || (KeySpec != AT_KEYEXCHANGE && KeySpec != AT_SIGNATURE)) return FailWith(ERROR_INVALID_PARAMETER);
  TMeta m;
  // Only the description is read, so no PIN is asked for here; the private part is decrypted when
  // PrivateOf first needs it.
  if (s.Verify || !ReadMeta(s.ContainerFolder, KeySpec, m)) return FailWith(NTE_NO_KEY);
  auto k = std::make_shared<TKey>();
  k->Alg = m.Alg;
  k->Spec = KeySpec;
  k->Flags = m.Flags;
  k->PublicKey = m.Public;
  k->HasPrivate = true;
  CryptContextAddRef(Prov, nullptr, 0);
  k->Prov = Prov;
  *Key = Register(Objects().Keys, k);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptExportKey(HCRYPTKEY Key, HCRYPTKEY ExpKey, DWORD BlobType, DWORD Flags, uint8_t* Data, DWORD* DataLen) {
  const std::shared_ptr<TKey> k = Find(Objects().Keys, Key);
  if (k == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (ExpKey != 0 || Flags != 0) return FailWith(NTE_BAD_FLAGS);
  ByteArray blob;
  const bool dsa = k->Alg == CALG_DSS_SIGN;
  TDSAPublic pub;
  if (dsa && !ReadDSAPublic(k->PublicKey, pub)) return FailWith(NTE_BAD_KEY);
  if (BlobType == PUBLICKEYBLOB && dsa) {
    // The first call has no buffer and only yields the size; the second one fills the blob. The
    // other two branches work the same way.
    int32_t n = 0;
    DSSPublicKeyToBlob(pub.P, pub.Q, pub.G, pub.Y, nullptr, n);
    blob.resize(size_t(n));
    if (n == 0 || !DSSPublicKeyToBlob(pub.P, pub.Q, pub.G, pub.Y, blob.data(), n)) return FailWith(NTE_BAD_KEY);
  } else if (BlobType == PUBLICKEYBLOB) {
    int32_t n = 0;
    RSAPublicKeyToBlob(k->PublicKey.data(), int32_t(k->PublicKey.size()), nullptr, n, kbkRSA);
    blob.resize(size_t(n));
    if (n == 0 || !RSAPublicKeyToBlob(k->PublicKey.data(), int32_t(k->PublicKey.size()), blob.data(), n, kbkRSA))
      return FailWith(NTE_BAD_KEY);
  } else if (BlobType == PRIVATEKEYBLOB) {
    if (!k->HasPrivate) return FailWith(NTE_BAD_KEY);
    // A distinct error: the key has a private part, but was not made or imported as exportable.
    if ((k->Flags & CRYPT_EXPORTABLE) == 0) return FailWith(NTE_BAD_KEY_STATE);
    SecureBytes der;
    const DWORD rc = PrivateOf(*k, der);
    if (rc != ERROR_SUCCESS) return FailWith(rc);
    if (dsa) {
      ByteArray x;
      if (!ReadDSAPrivate(der, x)) return FailWith(NTE_BAD_KEY);
      const uint8_t zero = 0;
      // Rebuilds the six-value sequence from the stored x and the public values, since the
      // container keeps only x. CryptImportKey takes the same shape apart.
      const ByteArray full = WriteDSAList({ByteSpan(&zero, 1), pub.P, pub.Q, pub.G, pub.Y, x});
      der = ToSecureBytes(full);
      SecureZero(x.data(), x.size());
    }
    const TSBKeyBlobKind kind = dsa ? kbkDSA : kbkRSA;
    int32_t n = 0;
    WritePrivateKeyBlob(der.data(), int32_t(der.size()), nullptr, n, kind);
    blob.resize(size_t(n));
    if (n == 0 || !WritePrivateKeyBlob(der.data(), int32_t(der.size()), blob.data(), n, kind))
      return FailWith(NTE_BAD_KEY);
  } else {
    return FailWith(NTE_BAD_TYPE);
  }
  // Puts the key's own algorithm into bytes 4 to 7 of the header. That is where CryptImportKey
  // reads it, so an RSA signature key comes back as one and not as an exchange key.
  for (int i = 0; i < 4; ++i) blob[4 + size_t(i)] = uint8_t(k->Alg >> (8 * i));
  return PutBytes(blob, Data, DataLen);
}

BOOL CryptGetKeyParam(HCRYPTKEY Key, DWORD Param, uint8_t* Data, DWORD* DataLen, DWORD Flags) {
  const std::shared_ptr<TKey> k = Find(Objects().Keys, Key);
  if (k == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  ByteArray n, e;
  if (k->Symmetric) {
    size_t block = 0;
    SymmetricShape(k->Alg, k->Value.size(), block);
    switch (Param) {
      case KP_ALGID: return PutU32(k->Alg, Data, DataLen);
      case KP_KEYLEN: return PutU32(uint32_t(k->Value.size() * 8), Data, DataLen);
      // In bits, like the key length: 128 for AES, 64 for the DES family and RC2, 0 for RC4.
      case KP_BLOCKLEN: return PutU32(uint32_t(block * 8), Data, DataLen);
      case KP_IV: return PutBytes(k->IV, Data, DataLen);
      case KP_MODE: return PutU32(k->Mode, Data, DataLen);
      default: return FailWith(NTE_BAD_TYPE);
    }
  }
  switch (Param) {
    case KP_ALGID: return PutU32(k->Alg, Data, DataLen);
    case KP_KEYLEN:
      if (k->Alg == CALG_DSS_SIGN) {
        TDSAPublic pub;
        if (!ReadDSAPublic(k->PublicKey, pub)) return FailWith(NTE_BAD_KEY);
        // The length of a DSS key is that of p. Leading zeros are dropped before counting, so that
        // a sign byte does not turn 1024 bits into 1032.
        n = pub.P;
      } else if (!RSADecodePublicKeyComponents(k->PublicKey, n, e, true)) {
        return FailWith(NTE_BAD_KEY);
      }
      while (!n.empty() && n[0] == 0) n.erase(n.begin());
      return PutU32(uint32_t(n.size() * 8), Data, DataLen);
    default: return FailWith(NTE_BAD_TYPE);
  }
}

BOOL CryptSetKeyParam(HCRYPTKEY Key, DWORD Param, const uint8_t* Data, DWORD Flags) {
  const std::shared_ptr<TKey> k = Find(Objects().Keys, Key);
  if (k == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (Data == nullptr || Flags != 0) return FailWith(ERROR_INVALID_PARAMETER);
  if (!k->Symmetric) return FailWith(NTE_BAD_TYPE);
  size_t block = 0;
  SymmetricShape(k->Alg, k->Value.size(), block);
  if (block == 0) return FailWith(NTE_BAD_TYPE);  // a stream cipher has no IV or mode
  // The lock keeps another thread's encryption on this handle from seeing a half-written IV or
  // mode.
  std::lock_guard<std::mutex> g(Objects().Lock);
  k->Run.Started = false;  // the next call starts from the new IV or mode
  if (Param == KP_IV) {
    // No length is passed in, so Data must hold a full block: 16 bytes for AES, 8 for the others.
    k->IV.assign(Data, Data + block);
    return TRUE;
  }
  if (Param == KP_MODE) {
    const DWORD mode = ReadLE32(Data);
    if (mode != CRYPT_MODE_CBC && mode != CRYPT_MODE_ECB && mode != CRYPT_MODE_CFB) return FailWith(NTE_BAD_DATA);
    k->Mode = mode;
    return TRUE;
  }
  return FailWith(NTE_BAD_TYPE);
}

BOOL CryptDestroyKey(HCRYPTKEY Key) {
  // The handle is gone from the table at once, while a call already using the record keeps it
  // alive through its own reference.
  const std::shared_ptr<TKey> k = Take(Objects().Keys, Key);
  if (k == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (k->Prov != 0) CryptReleaseContext(k->Prov, 0);
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV Prov, ALG_ID AlgId, HCRYPTKEY Key, DWORD Flags, HCRYPTHASH* Hash) {
  TProvState s;
  if (!GetProvState(Prov, s)) return FailWith(ERROR_INVALID_HANDLE);
  // A key must be given for CALG_HMAC and for nothing else; either mismatch is refused.
  if (Hash == nullptr || Flags != 0 || (Key != 0) != (AlgId == CALG_HMAC)) return FailWith(ERROR_INVALID_PARAMETER);
  auto h = std::make_shared<THash>();
  h->Alg = AlgId;
  if (AlgId == CALG_HMAC) {
    const std::shared_ptr<TKey> k = Find(Objects().Keys, Key);
    if (k == nullptr) return FailWith(ERROR_INVALID_HANDLE);
    if (!k->Symmetric || k->Value.empty()) return FailWith(NTE_BAD_KEY);
    if (!CspOffers(s.Csp, AlgId)) return FailWith(NTE_BAD_ALGID);
    h->HMAC = true;
    // The secret is copied, so the key handle may be destroyed while the hash is in use. Digest
    // stays 0 until CryptSetHashParam names one.
    h->Secret = k->Value;
  } else if ((h->Digest = DigestOf(AlgId, h->Size)) == 0 || !CspOffers(s.Csp, AlgId)) {
    return FailWith(NTE_BAD_ALGID);
  }
  CryptContextAddRef(Prov, nullptr, 0);
  h->Prov = Prov;
  *Hash = Register(Objects().Hashes, h);
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH Hash, const uint8_t* Data, DWORD DataLen, DWORD Flags) {
  const std::shared_ptr<THash> h = Find(Objects().Hashes, Hash);
  if (h == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (h->Done) return FailWith(NTE_BAD_HASH_STATE);
  if (h->Alg == kCALG_SSL3_SHAMD5) return FailWith(NTE_BAD_ALGID);  // its value is set, not computed
  if (h->HMAC && h->Digest == 0) return FailWith(NTE_BAD_HASH_STATE);  // no digest named yet
  if (DataLen != 0 && Data == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> g(Objects().Lock);
  // The whole message stays in memory until ValueOf hashes it.
  h->Data.insert(h->Data.end(), Data, Data + DataLen);
  return TRUE;
}

BOOL CryptSetHashParam(HCRYPTHASH Hash, DWORD Param, const uint8_t* Data, DWORD Flags) {
  const std::shared_ptr<THash> h = Find(Objects().Hashes, Hash);
  if (h == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (Data == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  if (Param == HP_HMAC_INFO) {
    if (!h->HMAC) return FailWith(NTE_BAD_TYPE);
    HMAC_INFO info;
    // Copied out because the caller's bytes need not be aligned for the struct.
    std::memcpy(&info, Data, sizeof info);
    size_t size = 0;
    const int32_t digest = DigestOf(info.HashAlgid, size);
    TProvState s;
    if (!GetProvState(h->Prov, s)) return FailWith(ERROR_INVALID_HANDLE);
    if (digest == 0 || info.HashAlgid == kCALG_SSL3_SHAMD5 || !CspOffers(s.Csp, info.HashAlgid))
      return FailWith(NTE_BAD_ALGID);
    // HMACOf knows only the standard pads, so custom pad strings are refused instead of ignored.
    if (info.cbInnerString != 0 || info.cbOuterString != 0) return FailWith(NTE_BAD_DATA);
    std::lock_guard<std::mutex> g(Objects().Lock);
    // The digest can be chosen only before the first data and before the value exists. Until then
    // it may be named again, the last choice counting.
    if (!h->Data.empty() || h->Done) return FailWith(NTE_BAD_HASH_STATE);
    h->Digest = digest;
    h->Size = size;
    return TRUE;
  }
  if (Param != HP_HASHVAL || h->HMAC) return FailWith(NTE_BAD_TYPE);
  std::lock_guard<std::mutex> g(Objects().Lock);
  // Reads exactly Size bytes, which the caller must provide: 20 for a 20-byte digest. The given
  // value replaces anything gathered so far, as ValueOf returns it unchanged once Done is set.
  h->Value.assign(Data, Data + h->Size);
  h->Done = true;
  return TRUE;
}

namespace {

// Digests run on our own code, never through a manager that may hand them
// back to the provider standing on this layer.
ByteArray OwnDigest(int32_t Digest, ByteSpan First, ByteSpan Second = {}) {
  // The two parts are hashed as one message, which spares HMACOf from joining pad and data in a
  // new buffer.
  TElHashFunction f(Digest, TElBuiltInCryptoProvider::Instance());
  f.UpdateBytes(First);
  f.UpdateBytes(Second);
  return f.Finish();
}

// HMAC (RFC 2104) with the standard pads.
ByteArray HMACOf(int32_t Digest, ByteSpan Secret, ByteSpan Data) {
  // The digests with 48- and 64-byte results work on 128-byte blocks, the others on 64.
  const size_t block = Digest == 0x7105 || Digest == 0x7106 ? 128 : 64;
  SecureBytes k(Secret.begin(), Secret.end());
  // Only a secret longer than the block is hashed first. With a 64-byte block and a 32-byte
  // digest, 100 bytes shrink to 32 and are then filled with zeros to 64; a 20-byte secret is only
  // filled up.
  if (k.size() > block) k = ToSecureBytes(OwnDigest(Digest, Secret));
  k.resize(block, 0);
  SecureBytes pad(block);
  for (size_t i = 0; i < block; ++i) pad[i] = uint8_t(k[i] ^ 0x36);
  const ByteArray inner = OwnDigest(Digest, pad, Data);
  for (size_t i = 0; i < block; ++i) pad[i] = uint8_t(k[i] ^ 0x5C);
  return OwnDigest(Digest, pad, inner);
}

// The public half and the blinding values of an opened RSA key, made
// from the key itself on its first signature.
struct TRSASigningState final : TOpenedKeyState {
  ByteArray N;
  TElRSAAntiTimingParams Blinding;
};

// Attaches the state to the context for the next signature. When the key cannot be decoded,
// nothing is attached and nullptr comes back.
std::shared_ptr<TRSASigningState> MakeSigningState(HCRYPTPROV Prov, DWORD KeySpec, ByteSpan PrivateKey) {
  TRSAKeyComponents c;
  if (!RSADecodePrivateKeyComponents(PrivateKey, c)) return nullptr;
  auto st = std::make_shared<TRSASigningState>();
  st->N = ToByteArray(c.N);
  st->Blinding.Init(c.N.data(), int32_t(c.N.size()), c.E.data(), int32_t(c.E.size()));
  SetOpenedKeyState(Prov, KeySpec, st);
  return st;
}

// Computes the value on first use and keeps it, so later calls agree and further CryptHashData
// calls fail. It takes the table lock itself, so the caller must not hold it.
ByteArray ValueOf(THash& h) {
  std::lock_guard<std::mutex> g(Objects().Lock);
  if (!h.Done) {
    h.Value = h.HMAC ? HMACOf(h.Digest, h.Secret, h.Data) : OwnDigest(h.Digest, h.Data);
    h.Done = true;
  }
  return h.Value;
}

}  // namespace

BOOL CryptGetHashParam(HCRYPTHASH Hash, DWORD Param, uint8_t* Data, DWORD* DataLen, DWORD Flags) {
  const std::shared_ptr<THash> h = Find(Objects().Hashes, Hash);
  if (h == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  switch (Param) {
    case HP_ALGID: return PutU32(h->Alg, Data, DataLen);
    case HP_HASHSIZE: return PutU32(uint32_t(h->Size), Data, DataLen);
    case HP_HASHVAL:
      // Reading the value closes the hash, while the size and algorithm queries leave it open.
      // These two cases have no value yet: one waits for HP_HASHVAL, the other for its digest.
      if ((h->Alg == kCALG_SSL3_SHAMD5 && !h->Done) || (h->HMAC && h->Digest == 0))
        return FailWith(NTE_BAD_HASH_STATE);
      return PutBytes(ValueOf(*h), Data, DataLen);
    default: return FailWith(NTE_BAD_TYPE);
  }
}

BOOL CryptDestroyHash(HCRYPTHASH Hash) {
  const std::shared_ptr<THash> h = Take(Objects().Hashes, Hash);
  if (h == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  CryptReleaseContext(h->Prov, 0);
  return TRUE;
}

// Derives a session key from a hash value, which closes the hash. A SHA-2 value, or one for DES,
// RC2 or RC4, is used directly; other hashes are first stretched for the 3DES and AES keys. The
// result is cut to the key length.
BOOL CryptDeriveKey(HCRYPTPROV Prov, ALG_ID AlgId, HCRYPTHASH BaseData, DWORD Flags, HCRYPTKEY* Key) {
  TProvState s;
  if (!GetProvState(Prov, s)) return FailWith(ERROR_INVALID_HANDLE);
  const std::shared_ptr<THash> h = Find(Objects().Hashes, BaseData);
  if (h == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (Key == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  if ((Flags & 0xFFFF & ~(CRYPT_EXPORTABLE | CRYPT_NO_SALT)) != 0) return FailWith(NTE_BAD_FLAGS);
  if (h->HMAC || (h->Alg == kCALG_SSL3_SHAMD5 && !h->Done)) return FailWith(NTE_BAD_HASH);
  if (!CspOffers(s.Csp, AlgId)) return FailWith(NTE_BAD_ALGID);
  size_t n = 0;
  switch (AlgId) {
    case CALG_DES: n = 8; break;
    case CALG_3DES_112: n = 16; break;
    case CALG_3DES: n = 24; break;
    case CALG_AES_128: n = 16; break;
    case CALG_AES_192: n = 24; break;
    case CALG_AES_256: n = 32; break;
    case CALG_RC2:
    case CALG_RC4: {
      // These two ciphers take their length from the flags or the CSP's default: 128 bits give 16
      // bytes, while 40 bits pass only together with CRYPT_NO_SALT.
      const uint32_t bits = (Flags >> 16) != 0 ? Flags >> 16 : CspDefaultBits(s.Csp, AlgId);
      // A short key without CRYPT_NO_SALT would take a salt, which this layer does not make.
      if (bits % 8 != 0 || (bits < 128 && (Flags & CRYPT_NO_SALT) == 0)) return FailWith(NTE_BAD_FLAGS);
      n = bits / 8;
      break;
    }
    default: return FailWith(NTE_BAD_ALGID);
  }
  const uint32_t asked = Flags >> 16;
  // Algorithms with a fixed length accept a stated size only if it is that length or the CSP's
  // listed one.
  if (asked != 0 && asked != n * 8 && asked != CspDefaultBits(s.Csp, AlgId)) return FailWith(NTE_BAD_FLAGS);
  const ByteArray value = ValueOf(*h);
  SecureBytes key;
  const bool sha2 = h->Alg == 0x800C || h->Alg == 0x800D || h->Alg == 0x800E;
  const bool wide = AlgId == CALG_3DES || AlgId == CALG_3DES_112 || AlgId == CALG_AES_128 || AlgId == CALG_AES_192 ||
                    AlgId == CALG_AES_256;
  if (!sha2 && wide) {
    // The hash value spread over two padded blocks, each hashed again.
    uint8_t pad[2][64];
    std::memset(pad[0], 0x36, 64);
    std::memset(pad[1], 0x5C, 64);
    // Bytes beyond the hash value keep the plain pad. Two digests of 20 bytes give 40, enough for
    // the 32 of AES-256, which a single one would not be.
    for (size_t i = 0; i < value.size() && i < 64; ++i) pad[0][i] ^= value[i], pad[1][i] ^= value[i];
    const ByteArray a = OwnDigest(h->Digest, ByteSpan(pad[0], 64)), b = OwnDigest(h->Digest, ByteSpan(pad[1], 64));
    SecureZero(pad, sizeof pad);
    key.assign(a.begin(), a.end());
    key.insert(key.end(), b.begin(), b.end());
  } else {
    key.assign(value.begin(), value.end());
  }
  // Reached, for example, when 256 bits of RC2 are asked from a 20-byte hash: n is 32 but only 20
  // bytes exist.
  if (key.size() < n) return FailWith(NTE_BAD_LEN);
  key.resize(n);
  auto k = std::make_shared<TKey>();
  k->Alg = AlgId;
  k->Symmetric = true;
  k->Flags = Flags & CRYPT_EXPORTABLE;
  k->Value = key;
  k->Cipher = TSessionCipher::Make(AlgId, k->Value);
  if (k->Cipher == nullptr) return FailWith(NTE_BAD_FLAGS);
  *Key = Register(Objects().Keys, k);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptSignHashW(HCRYPTHASH Hash, DWORD KeySpec, LPCWSTR Description, DWORD Flags, uint8_t* Signature,
                    DWORD* SignatureLen) {
  const std::shared_ptr<THash> h = Find(Objects().Hashes, Hash);
  if (h == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (SignatureLen == nullptr || (Flags & ~CRYPT_NOHASHOID) != 0) return FailWith(NTE_BAD_FLAGS);
  if (h->HMAC) return FailWith(NTE_BAD_HASH);
  TProvState s;
  if (!GetProvState(h->Prov, s)) return FailWith(ERROR_INVALID_HANDLE);
  // An RSA key this context signed with before needs neither its files nor fresh blinding values.
  std::shared_ptr<TRSASigningState> opened;
  if (!s.Verify) opened = std::dynamic_pointer_cast<TRSASigningState>(GetOpenedKeyState(h->Prov, KeySpec));
  TMeta m;
  // Without the remembered state, the description supplies the algorithm and modulus.
  if (opened == nullptr && (s.Verify || !ReadMeta(s.ContainerFolder, KeySpec, m))) return FailWith(NTE_NO_KEY);
  ByteArray n, e;
  TDSAPublic dsa;
  const bool isDSA = opened == nullptr && m.Alg == CALG_DSS_SIGN;
  if (opened != nullptr)
    n = opened->N;
  else if (isDSA ? !ReadDSAPublic(m.Public, dsa) : !RSADecodePublicKeyComponents(m.Public, n, e, true))
    return FailWith(NTE_BAD_KEY);
  while (!n.empty() && n[0] == 0) n.erase(n.begin());
  const size_t sigSize = isDSA ? 2 * kDSSHalf : n.size();
  // Size queries and short buffers are answered before the hash value is computed and the key
  // opened, so they neither close the hash nor ask for a PIN.
  if (Signature == nullptr) {
    *SignatureLen = DWORD(sigSize);
    return TRUE;
  }
  if (*SignatureLen < sigSize) {
    *SignatureLen = DWORD(sigSize);
    return FailWith(ERROR_MORE_DATA);
  }
  if (h->Alg == kCALG_SSL3_SHAMD5 && !h->Done) return FailWith(NTE_BAD_HASH_STATE);
  const ByteArray digest = ValueOf(*h);
  SecureBytes der;
  const DWORD rc = ContextPrivateKey(h->Prov, s, KeySpec, der);
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  if (isDSA) {
    ByteArray x;
    if (!ReadDSAPrivate(der, x)) return FailWith(NTE_BAD_KEY);
    // One byte more than a half needs; a result that really uses it is refused below, since it
    // would not fit the fixed 20-byte field.
    uint8_t r[kDSSHalf + 1], sv[kDSSHalf + 1];
    int32_t rs = sizeof r, ss = sizeof sv;
    const bool ok = SignDSA(digest.data(), int32_t(digest.size()), dsa.P.data(), int32_t(dsa.P.size()), dsa.Q.data(),
                            int32_t(dsa.Q.size()), dsa.G.data(), int32_t(dsa.G.size()), x.data(), int32_t(x.size()), r,
                            rs, sv, ss);
    SecureZero(x.data(), x.size());
    if (!ok || rs > int32_t(kDSSHalf) || ss > int32_t(kDSSHalf)) return FailWith(NTE_BAD_DATA);
    // The signature is r then s, each little-endian and filled to 20 bytes, so the boundary stays
    // at byte 20 even when a value is short.
    ByteArray out = LittleEndian(ByteSpan(r, size_t(rs)), kDSSHalf);
    const ByteArray sLE = LittleEndian(ByteSpan(sv, size_t(ss)), kDSSHalf);
    out.insert(out.end(), sLE.begin(), sLE.end());
    std::memcpy(Signature, out.data(), out.size());
    *SignatureLen = DWORD(out.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  ByteArray sig;
  // Here the digest is signed without an algorithm identifier around it. CryptVerifySignatureW
  // must branch on the same condition, or its check would expect another padding content.
  if ((Flags & CRYPT_NOHASHOID) != 0 || h->Alg == kCALG_SSL3_SHAMD5) {
    int32_t size = int32_t(n.size());
    sig.resize(n.size());
    if (!RSASignWithPrivateKeyBlob(digest.data(), int32_t(digest.size()), der.data(), int32_t(der.size()), sig.data(),
                                   size))
      return FailWith(NTE_BAD_DATA);
    sig.resize(size_t(size));
  } else {
    // Made on the first signature of this kind and found again by later calls, which then skip the
    // description file.
    if (opened == nullptr) opened = MakeSigningState(h->Prov, KeySpec, der);
    try {
      sig = RSASignDigestPKCS1(h->Digest, digest, der, opened != nullptr ? &opened->Blinding : nullptr);
    } catch (const std::exception& ex) {
      // Callers of this interface expect an error code, so ordinary exceptions become one; fatal
      // ones pass through.
      if (IsFatalException(ex)) throw;
      return FailWith(NTE_BAD_ALGID);
    }
    if (sig.empty()) return FailWith(NTE_BAD_ALGID);
  }
  const ByteArray le = Reversed(sig);
  std::memcpy(Signature, le.data(), le.size());
  *SignatureLen = DWORD(le.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptVerifySignatureW(HCRYPTHASH Hash, const uint8_t* Signature, DWORD SignatureLen, HCRYPTKEY PubKey,
                           LPCWSTR Description, DWORD Flags) {
  const std::shared_ptr<THash> h = Find(Objects().Hashes, Hash);
  const std::shared_ptr<TKey> k = Find(Objects().Keys, PubKey);
  if (h == nullptr || k == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (Signature == nullptr || (Flags & ~CRYPT_NOHASHOID) != 0) return FailWith(ERROR_INVALID_PARAMETER);
  if (h->HMAC) return FailWith(NTE_BAD_HASH);
  // Verifying closes the hash just as signing does, so no data can be added afterwards.
  const ByteArray digest = ValueOf(*h);
  if (k->Alg == CALG_DSS_SIGN) {
    TDSAPublic p;
    if (!ReadDSAPublic(k->PublicKey, p)) return FailWith(NTE_BAD_KEY);
    if (SignatureLen != 2 * kDSSHalf) return FailWith(NTE_BAD_SIGNATURE);
    // Undoes the layout made by CryptSignHashW: bytes 0 to 19 read backwards are r, bytes 20 to 39
    // read backwards are s.
    const ByteArray r(std::make_reverse_iterator(Signature + kDSSHalf), std::make_reverse_iterator(Signature));
    const ByteArray sv(std::make_reverse_iterator(Signature + 2 * kDSSHalf),
                       std::make_reverse_iterator(Signature + kDSSHalf));
    return VerifyDSA(digest.data(), int32_t(digest.size()), p.P.data(), int32_t(p.P.size()), p.Q.data(),
                     int32_t(p.Q.size()), p.G.data(), int32_t(p.G.size()), p.Y.data(), int32_t(p.Y.size()), r.data(),
                     int32_t(r.size()), sv.data(), int32_t(sv.size()))
               ? TRUE
               : FailWith(NTE_BAD_SIGNATURE);
  }
  ByteArray n, e;
  if (!RSADecodePublicKeyComponents(k->PublicKey, n, e, true)) return FailWith(NTE_BAD_KEY);
  const ByteArray sig = Reversed(ByteArray(Signature, Signature + SignatureLen));
  bool ok;
  if ((Flags & CRYPT_NOHASHOID) != 0 || h->Alg == kCALG_SSL3_SHAMD5)
    ok = RSAVerify(digest.data(), int32_t(digest.size()), n.data(), int32_t(n.size()), e.data(), int32_t(e.size()),
                   sig.data(), int32_t(sig.size()));
  else
    ok = RSAVerifyDigestPKCS1(h->Digest, digest, n, e, sig);
  return ok ? TRUE : FailWith(NTE_BAD_SIGNATURE);
}

BOOL CryptDecrypt(HCRYPTKEY Key, HCRYPTHASH Hash, BOOL Final, DWORD Flags, uint8_t* Data, DWORD* DataLen) {
  const std::shared_ptr<TKey> k = Find(Objects().Keys, Key);
  if (k == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (k->Symmetric) {
    if (Hash != 0 || Flags != 0 || DataLen == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
    return SessionDecrypt(*k, Final, Data, DataLen);
  }
  if (Hash != 0 || !Final || (Flags & ~CRYPT_OAEP) != 0 || Data == nullptr || DataLen == nullptr)
    return FailWith(ERROR_INVALID_PARAMETER);
  if (k->Alg != CALG_RSA_KEYX) return FailWith(NTE_BAD_KEY);
  SecureBytes der;
  const DWORD rc = PrivateOf(*k, der);
  if (rc != ERROR_SUCCESS) return FailWith(rc);
  // Only the ciphertext is little-endian; the plaintext is copied back below in its natural order.
  const ByteArray in = Reversed(ByteArray(Data, Data + *DataLen));
  ByteArray out(in.size());
  int32_t size = int32_t(out.size());
  const bool ok = (Flags & CRYPT_OAEP) != 0
                      ? RSADecryptOAEPWithPrivateKeyBlob(in.data(), int32_t(in.size()), der.data(), int32_t(der.size()),
                                                         nullptr, 0, 0x7101, out.data(), size)
                      : RSADecryptWithPrivateKeyBlob(in.data(), int32_t(in.size()), der.data(), int32_t(der.size()),
                                                     out.data(), size);
  if (!ok) return FailWith(NTE_BAD_DATA);
  // The plaintext overwrites the ciphertext in place. It fits, since the output buffer was given
  // the input's length, and DataLen then tells how much of Data counts.
  std::memcpy(Data, out.data(), size_t(size));
  *DataLen = DWORD(size);
  return TRUE;
}

}  // namespace ovik::sysapi
