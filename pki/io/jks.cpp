/*
 * Reads and writes the JKS binary format in memory: a header of magic, version and entry count,
 * the entries, and a closing SHA-1 digest. Loading verifies the digest first and parses through
 * Reader into a temporary list that replaces the entries only when everything fits. Saving runs
 * the same layout through Writer and appends the digest. Keys stay encrypted inside their entries
 * and are opened one at a time by GetKeyBytes, each under its own password. SaveJKSKey and
 * LoadJKSKey convert between a certificate's key and the PrivateKeyInfo that the entries protect.
 */
#include "pki/io/jks.h"

#include <chrono>
#include <string_view>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pkcs8.h"
#include "pki/io/cert_formats.h"
#include "rtl/sysrandom.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr uint32_t kMagic = 0xFEEDFEED;
constexpr uint32_t kPrivateKeyTag = 1, kTrustedCertTag = 2;
// The SHA-1 size serves three places: the store's closing digest, the salt in front of a protected
// key and the check value behind it.
constexpr size_t kDigestSize = 20;
constexpr std::string_view kWhitener = "Mighty Aphrodite";
constexpr std::string_view kCertType = "X.509";
// 1.3.6.1.4.1.42.2.17.1.1, Sun's key protector.
constexpr uint8_t kKeyProtectorOID[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x2A, 0x02, 0x11, 0x01, 0x01};
// DER NULL, the parameters written with the key protector's identifier.
constexpr uint8_t kNull[] = {0x05, 0x00};

// Java hashes a password as its UTF-16 code units, big-endian.
SecureBytes PasswordBytes(const std::string& Password) {
  // "ab" becomes 00 61 00 62, without a terminator. The plain intermediate copy is wiped before
  // returning.
  ByteArray b = Utf8ToUtf16BE(Password);
  SecureBytes out(b.begin(), b.end());
  SecureZero(b.data(), b.size());
  return out;
}

// The parts are hashed as one run without separators, so their order is part of the format.
ByteArray Sha1(std::initializer_list<ByteSpan> Parts) {
  TElHashFunction h(SB_ALGORITHM_DGST_SHA1);
  for (ByteSpan p : Parts) h.UpdateBytes(p);
  return h.Finish();
}

ByteSpan AsBytes(std::string_view s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The key protector's stream: SHA-1 of the password and the previous block,
// starting from the salt; it is its own inverse.
void ApplyKeyStream(ByteSpan Password, ByteSpan Salt, ByteSpan In, uint8_t* Out) {
  ByteArray block = ToByteArray(Salt);
  for (size_t done = 0; done < In.size();) {
    // The first block is SHA-1 of password and salt, the second SHA-1 of password and first block,
    // and so on. An input of 50 bytes takes three blocks and uses 10 bytes of the last.
    block = Sha1({Password, block});
    for (size_t i = 0; i < block.size() && done < In.size(); ++i, ++done) Out[done] = In[done] ^ block[i];
  }
  SecureZero(block.data(), block.size());
}

// Big-endian cursor over a buffer it does not own. The spans it gives out point into that buffer,
// so the buffer must outlive them. A failed read returns false, and callers then drop the whole
// store.
class Reader {
public:
  explicit Reader(ByteSpan Data) : FData(Data) {}
  bool U16(uint32_t& v) { return Int(2, v); }
  bool U32(uint32_t& v) { return Int(4, v); }
  bool U64(uint64_t& v) {
    uint32_t hi, lo;
    if (!U32(hi) || !U32(lo)) return false;
    v = (uint64_t(hi) << 32) | lo;
    return true;
  }
  bool Bytes(size_t n, ByteSpan& out) {
    // FPos never passes the end, so the subtraction cannot wrap, while FPos + n could for a huge
    // n.
    if (n > FData.size() - FPos) return false;
    out = FData.subspan(FPos, n);
    FPos += n;
    return true;
  }
  bool UTF(std::string& out) {
    // The 16-bit prefix counts bytes, not characters; the bytes are taken over without checking
    // their encoding.
    uint32_t n;
    ByteSpan b;
    if (!U16(n) || !Bytes(n, b)) return false;
    out.assign(b.begin(), b.end());
    return true;
  }
  bool Block(ByteSpan& out) {
    uint32_t n;
    return U32(n) && Bytes(n, out);
  }
  size_t Position() const noexcept { return FPos; }

private:
  bool Int(size_t n, uint32_t& v) {
    ByteSpan b;
    if (!Bytes(n, b)) return false;
    v = 0;
    for (uint8_t x : b) v = (v << 8) | x;
    return true;
  }
  ByteSpan FData;
  size_t FPos = 0;
};

// Counterpart of Reader that grows its own buffer. UTF and Block return false before writing
// anything when the length does not fit its prefix.
class Writer {
public:
  void U16(uint32_t v) { Int(2, v); }
  void U32(uint32_t v) { Int(4, v); }
  void U64(uint64_t v) {
    U32(uint32_t(v >> 32));
    U32(uint32_t(v));
  }
  void Bytes(ByteSpan b) { FOut.insert(FOut.end(), b.begin(), b.end()); }
  bool UTF(std::string_view s) {
    if (s.size() > 0xFFFF) return false;
    U16(uint32_t(s.size()));
    Bytes(AsBytes(s));
    return true;
  }
  bool Block(ByteSpan b) {
    // Java reads this length as a signed 32-bit integer, so larger values would turn negative
    // there.
    if (b.size() > 0x7FFFFFFF) return false;
    U32(uint32_t(b.size()));
    Bytes(b);
    return true;
  }
  ByteArray& Out() noexcept { return FOut; }

private:
  void Int(size_t n, uint32_t v) {
    for (size_t i = n; i-- > 0;) FOut.push_back(uint8_t(v >> (8 * i)));
  }
  ByteArray FOut;
};

std::unique_ptr<TElX509Certificate> ReadCertificate(Reader& R, uint32_t Version) {
  // Only version 2 stores name the certificate type before the data; version 1 goes straight to
  // the length.
  if (Version == 2) {
    std::string type;
    if (!R.UTF(type) || type != kCertType) return nullptr;
  }
  ByteSpan der;
  if (!R.Block(der)) return nullptr;
  auto cert = std::make_unique<TElX509Certificate>();
  // A certificate that does not parse becomes a null result, which makes the load return false
  // instead of raising.
  try {
    cert->LoadFromBuffer(der);
  } catch (...) {
    DefaultExceptionHandler();
    return nullptr;
  }
  // Base64 text is not a stored certificate.
  ByteSpan read = cert->GetCertificateBytes();
  if (!std::equal(read.begin(), read.end(), der.begin(), der.end())) return nullptr;
  return cert;
}

bool WriteCertificate(Writer& W, const TElX509Certificate& Certificate) {
  return W.UTF(kCertType) && W.Block(Certificate.GetCertificateBytes());
}

}  // namespace

// KeyEntry decides how the rest is read. A trusted entry holds exactly one certificate and no key;
// a key entry holds its chain in stored order, which may be empty. Time is in milliseconds since
// 1970.
struct TElJKS::Entry {
  bool KeyEntry = false;
  std::string Alias;
  uint64_t Time = 0;
  ByteArray ProtectedKey;  // EncryptedPrivateKeyInfo
  std::vector<std::unique_ptr<TElX509Certificate>> Certificates;  // the chain, or the trusted one
};

TElJKS::TElJKS() = default;
TElJKS::~TElJKS() = default;

bool TElJKS::LoadFromBuffer(ByteSpan Data, const std::string& Password) {
  // Cleared up front, so a failed load leaves no entries rather than the earlier ones.
  FEntries.clear();
  if (Data.size() < kDigestSize) return false;
  // The digest covers everything before the last 20 bytes. The smallest store that loads has 32
  // bytes: 12 of header with a count of 0, then the digest.
  ByteSpan body = Data.first(Data.size() - kDigestSize);
  SecureBytes password = PasswordBytes(Password);
  ByteArray digest = Sha1({password, AsBytes(kWhitener), body});
  if (!ConstantTimeEqual(digest, Data.last(kDigestSize))) return false;

  Reader r(body);
  uint32_t magic, version, count;
  if (!r.U32(magic) || magic != kMagic || !r.U32(version) || (version != 1 && version != 2) || !r.U32(count))
    return false;
  // Collected aside, so that a store that breaks off halfway leaves no partial list. Nothing is
  // reserved from count, which comes from the input; a count that is too high ends at the first
  // read past the body.
  std::vector<std::unique_ptr<Entry>> entries;
  for (uint32_t i = 0; i < count; ++i) {
    auto e = std::make_unique<Entry>();
    uint32_t tag;
    if (!r.U32(tag) || !r.UTF(e->Alias) || !r.U64(e->Time)) return false;
    if (tag == kPrivateKeyTag) {
      e->KeyEntry = true;
      ByteSpan key;
      uint32_t chain;
      if (!r.Block(key) || !r.U32(chain)) return false;
      e->ProtectedKey = ToByteArray(key);
      for (uint32_t j = 0; j < chain; ++j) {
        auto cert = ReadCertificate(r, version);
        if (!cert) return false;
        e->Certificates.push_back(std::move(cert));
      }
    } else if (tag == kTrustedCertTag) {
      auto cert = ReadCertificate(r, version);
      if (!cert) return false;
      e->Certificates.push_back(std::move(cert));
    } else {
      return false;
    }
    entries.push_back(std::move(e));
  }
  // Bytes left over after the last entry mean that the count and the contents disagree.
  if (r.Position() != body.size()) return false;
  FEntries = std::move(entries);
  return true;
}

bool TElJKS::SaveToBytes(const std::string& Password, ByteArray& Out) const {
  Writer w;
  w.U32(kMagic);
  // Written as version 2 whatever version was loaded, which matches WriteCertificate putting the
  // type name before each certificate.
  w.U32(2);
  w.U32(uint32_t(FEntries.size()));
  for (const auto& e : FEntries) {
    w.U32(e->KeyEntry ? kPrivateKeyTag : kTrustedCertTag);
    if (!w.UTF(e->Alias)) return false;
    w.U64(e->Time);
    if (e->KeyEntry) {
      if (!w.Block(e->ProtectedKey)) return false;
      w.U32(uint32_t(e->Certificates.size()));
      for (const auto& c : e->Certificates)
        if (!WriteCertificate(w, *c)) return false;
    } else if (e->Certificates.size() != 1 || !WriteCertificate(w, *e->Certificates[0])) {
      return false;
    }
  }
  SecureBytes password = PasswordBytes(Password);
  // Hashed before the digest itself is appended, over the same bytes that LoadFromBuffer takes as
  // the body. Out is assigned only after this, so a failure leaves the caller's array alone.
  ByteArray digest = Sha1({password, AsBytes(kWhitener), w.Out()});
  w.Bytes(digest);
  Out = std::move(w.Out());
  return true;
}

// Also the index check for the chain and key methods below. The Add methods return a 1-based
// number, so the entry just added has that number minus 1 as its Index.
bool TElJKS::GetPrivateKeyPresent(int32_t Index) const {
  return Index >= 0 && Index < GetEntriesCount() && FEntries[size_t(Index)]->KeyEntry;
}

const std::string& TElJKS::GetAlias(int32_t Index) const {
  // Static, so the reference returned for a bad index stays valid.
  static const std::string kNone;
  return Index >= 0 && Index < GetEntriesCount() ? FEntries[size_t(Index)]->Alias : kNone;
}

void TElJKS::SetAlias(int32_t Index, const std::string& Alias) {
  if (Index >= 0 && Index < GetEntriesCount()) FEntries[size_t(Index)]->Alias = Alias;
}

TElX509Certificate* TElJKS::GetTrustedCertificate(int32_t Index) const {
  if (Index < 0 || Index >= GetEntriesCount() || FEntries[size_t(Index)]->KeyEntry) return nullptr;
  // The store keeps ownership; the pointer is good until the next load or the store's end. front()
  // relies on trusted entries being created with their one certificate already in place.
  return FEntries[size_t(Index)]->Certificates.front().get();
}

int32_t TElJKS::GetChainCount(int32_t Index) const {
  if (!GetPrivateKeyPresent(Index)) return 0;
  return int32_t(FEntries[size_t(Index)]->Certificates.size());
}

TElX509Certificate* TElJKS::GetChainCertificate(int32_t Index, int32_t ChainIndex) const {
  // GetChainCount is 0 for a bad Index or a trusted entry, so this one test covers both indexes.
  if (ChainIndex < 0 || ChainIndex >= GetChainCount(Index)) return nullptr;
  return FEntries[size_t(Index)]->Certificates[size_t(ChainIndex)].get();
}

// Undoes AddPrivateKey. The protected data is a 20-byte salt, the encrypted key and a 20-byte
// check value, so 60 bytes of data hold a key of 20. Key is emptied first and filled only once the
// check value matches.
bool TElJKS::GetKeyBytes(int32_t Index, const std::string& Password, SecureBytes& Key) const {
  Key.clear();
  if (!GetPrivateKeyPresent(Index)) return false;
  TElPKCS8EncryptedPrivateKeyInfo info;
  if (info.LoadFromBytes(FEntries[size_t(Index)]->ProtectedKey) != 0) return false;
  const ByteArray& oid = info.GetEncryptionAlgorithm();
  const ByteArray& params = info.GetEncryptionAlgorithmParams();
  // Only Sun's key protector is understood; its parameters may be absent or a DER NULL.
  if (!std::equal(oid.begin(), oid.end(), std::begin(kKeyProtectorOID), std::end(kKeyProtectorOID)) ||
      !(params.empty() || std::equal(params.begin(), params.end(), std::begin(kNull), std::end(kNull))))
    return false;
  ByteSpan data = info.GetEncryptedData();
  if (data.size() <= 2 * kDigestSize) return false;
  ByteSpan salt = data.first(kDigestSize), check = data.last(kDigestSize);
  ByteSpan encrypted = data.subspan(kDigestSize, data.size() - 2 * kDigestSize);
  SecureBytes password = PasswordBytes(Password);
  SecureBytes plain(encrypted.size(), 0);
  ApplyKeyStream(password, salt, encrypted, plain.data());
  // The stream cipher yields bytes for any password. Only this digest of password and decrypted
  // key tells a wrong one.
  ByteArray digest = Sha1({password, plain});
  if (!ConstantTimeEqual(digest, check)) return false;
  Key = std::move(plain);
  return true;
}

// The new entry has no alias and no chain yet; SetAlias and AddKeyCertificate supply them.
// Password protects this key alone and may differ from the one given to SaveToBytes.
int32_t TElJKS::AddPrivateKey(ByteSpan PrivateKeyInfo, const std::string& Password) {
  ByteArray salt(kDigestSize);
  SystemRandomBytes(salt.data(), salt.size());
  SecureBytes password = PasswordBytes(Password);
  ByteArray data = salt;
  data.resize(kDigestSize + PrivateKeyInfo.size());
  ApplyKeyStream(password, salt, PrivateKeyInfo, data.data() + kDigestSize);
  // Taken over the plain key, as GetKeyBytes can compare it only after decrypting.
  ByteArray check = Sha1({password, PrivateKeyInfo});
  data.insert(data.end(), check.begin(), check.end());
  TElPKCS8EncryptedPrivateKeyInfo info;
  info.SetEncryptionAlgorithm(kKeyProtectorOID);
  info.SetEncryptionAlgorithmParams(kNull);
  info.SetEncryptedData(data);
  auto e = std::make_unique<Entry>();
  e->KeyEntry = true;
  e->ProtectedKey = info.SaveToBytes();
  e->Time = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count());
  FEntries.push_back(std::move(e));
  return GetEntriesCount();
}

// Certificates join the chain in the order of the calls. An Index that is not a key entry is
// ignored without notice.
void TElJKS::AddKeyCertificate(int32_t Index, const TElX509Certificate& Certificate) {
  if (!GetPrivateKeyPresent(Index)) return;
  auto copy = std::make_unique<TElX509Certificate>();
  Certificate.Clone(copy.get(), false);
  FEntries[size_t(Index)]->Certificates.push_back(std::move(copy));
}

int32_t TElJKS::AddTrustedCertificate(const TElX509Certificate& Certificate) {
  auto e = std::make_unique<Entry>();
  auto copy = std::make_unique<TElX509Certificate>();
  Certificate.Clone(copy.get(), false);
  e->Certificates.push_back(std::move(copy));
  e->Time = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count());
  FEntries.push_back(std::move(e));
  return GetEntriesCount();
}

// --- key forms ---------------------------------------------------------------

SecureBytes SaveJKSKey(TElX509Certificate& Certificate) {
  SecureBytes key = SavePrivateKey(Certificate);
  // A key that is already a PrivateKeyInfo passes through unchanged; an empty result means there
  // is no key to give.
  if (key.empty() || IsPrivateKeyInfo(key)) return key;
  // The algorithm identifier is the one of the certificate's public key.
  keyfile::DERElement spki, algorithm, oid;
  ByteArray info = Certificate.GetPublicKeyInfoBytes();
  if (!keyfile::DERReadSingle(info, 0x30, spki)) return {};
  keyfile::DERReader fields(spki.Content);
  if (!fields.Expect(0x30, algorithm)) return {};
  keyfile::DERReader parts(algorithm.Content);
  if (!parts.Expect(0x06, oid)) return {};
  // What follows the OID is taken over as the parameters. For RSA the content is an 11-byte OID
  // element and 05 00, so params becomes 05 00.
  ByteSpan params = algorithm.Content.subspan(oid.Encoding.size());
  TElPKCS8PrivateKeyInfo pkcs8;
  pkcs8.SetPrivateKeyAlgorithm(oid.Content);
  pkcs8.SetPrivateKeyAlgorithmParams(params);
  if (TElX509Certificate::IsEdDSAAlgorithm(Certificate.GetPublicKeyAlgorithm())) {
    // An EdDSA private key is an OCTET STRING holding the seed.
    if (key.size() > 127) return {};
    // A 32-byte seed gets the prefix 04 20. One length byte is enough because of the limit of 127
    // above.
    key.insert(key.begin(), {0x04, uint8_t(key.size())});
  }
  pkcs8.SetPrivateKey(key);
  ByteArray out = pkcs8.SaveToBytes();
  SecureBytes result(out.begin(), out.end());
  SecureZero(out.data(), out.size());
  return result;
}

bool LoadJKSKey(TElX509Certificate& Certificate, ByteSpan PrivateKeyInfo) {
  TElPKCS8PrivateKeyInfo pkcs8;
  if (pkcs8.LoadFromBytes(PrivateKeyInfo) != 0) return false;
  // These spans point into pkcs8, which has to stay alive until the key is loaded.
  ByteSpan key = pkcs8.GetPrivateKey();
  keyfile::DERElement seed;
  if (TElX509Certificate::IsEdDSAAlgorithm(Certificate.GetPublicKeyAlgorithm()) &&
      keyfile::DERReadSingle(key, 0x04, seed))
    key = seed.Content;
  // Tested before loading, so a key of another certificate leaves this one unchanged.
  if (!Certificate.KeyCorresponds(key.data(), int32_t(key.size()))) return false;
  Certificate.LoadKeyFromBuffer(key.data(), int32_t(key.size()));
  return true;
}

}  // namespace ovik
