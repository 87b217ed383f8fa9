/*
 * Implements password-based PDF encryption: it checks user and owner passwords, derives the file
 * key and writes the encryption dictionary. Revisions up to 4 build the key from the padded
 * password, O, the permissions and the document identifier with MD5 and RC4; revisions 5 and 6 use
 * a random file key, stored encrypted under a hash of each password. For reading, the dictionary
 * is loaded, the passwords are set, and GetEncryptionKey checks them and caches the key in
 * FFileKey. For writing, PrepareEncryption fixes the revision and initial keys before
 * SaveCustomEncryptionProps computes the entries. FRevision selects the scheme in nearly every
 * step, so it has to be right before any key is computed.
 */
#include "pdf/security/password_handler.h"

#include <algorithm>
#include <cstring>

#include "crypto/hash/md.h"
#include "crypto/hash/sha2.h"
#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_cipher.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "rtl/text.h"

namespace ovik {
namespace {

// Fills short passwords up to 32 bytes and is also the known text encrypted to make U. Readers and
// writers must share it exactly, so no byte may change.
const uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                              0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                              0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

using Error = EElPDFPasswordSecurityHandlerError;

[[noreturn]] void InvalidInfo() { throw Error(0xB0128, "Invalid password info"); }
[[noreturn]] void UnsupportedRevision(int32_t r) { throw Error(0xB012C, Format("Unsupported revision: %d", r)); }

void Wipe(ByteArray& b) {
  SecureZero(b.data(), b.size());
  b.clear();
}

void WipeText(std::string& s) {
  std::fill(s.begin(), s.end(), 'A');
  SecureZero(s.data(), s.size());
  s.clear();
}

// A scope's secret buffer, wiped when it goes.
struct Secret {
  ByteArray B;
  ~Secret() { SecureZero(B.data(), B.size()); }
};

void Append(ByteArray& a, ByteSpan b) { a.insert(a.end(), b.begin(), b.end()); }

// Writes the lowest byte first whatever the platform: the flags value -4 becomes FC FF FF FF.
void AppendLE32(ByteArray& a, uint32_t v) {
  for (int i = 0; i < 4; ++i) a.push_back(uint8_t(v >> (8 * i)));
}

ByteArray MD5Of(ByteSpan data) {
  TMessageDigest128 d = HashMD5Bytes(data);
  ByteArray r(d.begin(), d.end());
  SecureZero(d.data(), d.size());
  return r;
}

ByteArray RequiredString(TElPDFDictionary* d, const char* key, size_t size) {
  ByteArray v = GetDictString(d, key, true);
  // Keys of another size never open the document; read as a bad dictionary.
  if (v.size() != size) throw Error(PDF_ERROR_INVALID_HANDLER_INFO, "Invalid security handler information");
  return v;
}

}  // namespace

TElPDFPasswordSecurityHandler::TElPDFPasswordSecurityHandler()
    : FPermissions(std::make_unique<TElPDFPermissions>()) {
  // Reset assigns through FPermissions, so the object has to be created in the initializer list
  // before this call.
  Reset();
}

TElPDFPasswordSecurityHandler::~TElPDFPasswordSecurityHandler() { Wipe(); }

// Clears every key and password held, including the cached file key, so passwords must be set
// again afterwards.
void TElPDFPasswordSecurityHandler::Wipe() {
  for (ByteArray* b : {&FOwnerKey, &FUserKey, &FOwnerEncryptedKey, &FUserEncryptedKey, &FFileKey,
                       &FEncryptedPermissions, &FComputedOwnerKey, &FDecryptedUserPassword})
    ovik::Wipe(*b);
  WipeText(FUserPassword);
  WipeText(FOwnerPassword);
}

void TElPDFPasswordSecurityHandler::Reset() {
  TElPDFSecurityHandler::Reset();
  Wipe();
  FRevision = 3;
  FPermissionFlags = 0;
  FKeyLength = 128;
  FEncryptionVersion = 2;
  *FPermissions = TElPDFPermissions();
  FEncryptMetadata = true;
}

// R is read first because it decides which entries must exist and how long they are: 48-byte O and
// U plus OE, UE and Perms for 5 and 6, 32-byte O and U otherwise. Any non-fatal failure, including
// a missing entry, is reported as invalid handler information.
void TElPDFPasswordSecurityHandler::LoadCustomEncryptionProps(TElPDFDictionary* d) {
  try {
    FRevision = GetDictInteger(d, "R", 0, true);
    if (FRevision == 5 || FRevision == 6) {
      FOwnerKey = RequiredString(d, "O", 48);
      FUserKey = RequiredString(d, "U", 48);
      FOwnerEncryptedKey = RequiredString(d, "OE", 32);
      FUserEncryptedKey = RequiredString(d, "UE", 32);
      FEncryptedPermissions = RequiredString(d, "Perms", 16);
    } else {
      FOwnerKey = RequiredString(d, "O", 32);
      FUserKey = RequiredString(d, "U", 32);
    }
    // Some writers put the unsigned form; the same bits either way.
    FPermissionFlags = GetDictBits32(d, "P", 0, true);
    // The length is in bits, with 40 taken when the entry is absent.
    FKeyLength = GetDictInteger(d, "Length", 40, false);
    FEncryptionVersion = GetDictInteger(d, "V", 0, false);
    // Other versions do not read this entry and keep the value true that Reset gave it, which
    // matters because the flag goes into the key.
    if (FEncryptionVersion == 4 || FEncryptionVersion == 5)
      FEncryptMetadata = GetDictBoolean(d, "EncryptMetadata", true, false);
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    throw Error(PDF_ERROR_INVALID_HANDLER_INFO, "Invalid security handler information");
  }
  FPermissions->LoadFromValue(uint32_t(FPermissionFlags), FRevision, false);
}

void TElPDFPasswordSecurityHandler::LoadCryptFilterProps(TElPDFDictionary*, const std::string&, const std::string&) {
  // Crypt filters belong to V 4 and above, so V must have been loaded before this is called.
  if (FEncryptionVersion < 4) throw Error(0xB012A, "Unexpected cipher info");
}

int32_t TElPDFPasswordSecurityHandler::GetExtensionLevel() {
  if (FStreamAlgorithm != SB_ALGORITHM_CNT_AES256) return -1;
  return FRevision == 6 ? 8 : 3;
}

void TElPDFPasswordSecurityHandler::BeginCustomEncryption(TElPDFObject*) {
  throw Error(0xB0002, "Not implemented");
}

void TElPDFPasswordSecurityHandler::SetUserPassword(const std::string& password) {
  WipeText(FUserPassword);
  FUserPassword = password;
  // Keys are made only while there is neither O nor U, as for a new document. With a loaded
  // dictionary the password is just stored, to be checked against those entries later.
  if (FOwnerKey.empty() && FUserKey.empty()) InitKeys();
}

void TElPDFPasswordSecurityHandler::SetOwnerPassword(const std::string& password) {
  WipeText(FOwnerPassword);
  FOwnerPassword = password;
  if (FOwnerKey.empty() && FUserKey.empty()) InitKeys();
}

// Revisions 5 and 6 get a fresh random file key at each call, which the passwords only wrap; the
// older ones get an O computed from both passwords. The flags are then taken from the permissions
// object in the form the revision needs.
void TElPDFPasswordSecurityHandler::InitKeys() {
  if (FRevision == 5 || FRevision == 6) {
    ovik::Wipe(FFileKey);
    FFileKey = RandomGenerate(32);
  } else {
    ovik::Wipe(FComputedOwnerKey);
    FComputedOwnerKey = ComputeO();
  }
  FPermissionFlags = int32_t(FPermissions->SaveToValue(FRevision, false));
}

// Always gives 32 bytes: a 6-character password gives its 6 low bytes and the first 26 bytes of
// kPadding, an empty one gives kPadding whole, and a longer one is cut.
ByteArray TElPDFPasswordSecurityHandler::PaddedPassword(const std::string& password) const {
  ByteArray low = LowBytesOfUtf16(password);
  ByteArray r(low.begin(), low.begin() + std::min<size_t>(low.size(), 32));
  r.insert(r.end(), kPadding, kPadding + (32 - r.size()));
  SecureZero(low.data(), low.size());
  return r;
}

// Revisions 5 and 6 use the string's bytes as they are, without padding, and ignore those past the
// 127th.
ByteArray TElPDFPasswordSecurityHandler::PasswordBytes(const std::string& password) const {
  return ByteArray(password.begin(), password.begin() + std::min<size_t>(password.size(), 127));
}

// Only the first element of the document ID enters the keys. Without an ID the result is empty and
// the key is made without it, so the same ID must be in place when writing and when reading.
ByteArray TElPDFPasswordSecurityHandler::DocumentIdentifier() {
  TElPDFArray* id = FDocument ? FDocument->GetDocumentID() : nullptr;
  if (!id || id->GetCount() == 0) return {};
  TElPDFObject* first = ResolvePDFObject(id->GetItem(0));
  if (auto* s = dynamic_cast<TElPDFString*>(first)) return s->GetValue();
  return first ? first->GetRawData() : ByteArray();
}

// Derives the file key for revisions up to 4. The order of the appended parts is fixed by the PDF
// standard: padded password, O, permission flags, identifier, then four FF bytes if metadata stays
// unencrypted. Another order or a changed part gives a different key.
ByteArray TElPDFPasswordSecurityHandler::ComputeKey(ByteSpan padded) {
  if (!FDocument) throw Error(0xB0103, "Security handler is not bound to PDF document");
  Secret buf;
  Append(buf.B, padded);
  if (FOwnerKey.empty() && FComputedOwnerKey.empty()) InitKeys();
  Append(buf.B, FOwnerKey.empty() ? FComputedOwnerKey : FOwnerKey);
  AppendLE32(buf.B, uint32_t(FPermissionFlags));
  Append(buf.B, DocumentIdentifier());
  if (FRevision >= 3 && !FEncryptMetadata) AppendLE32(buf.B, 0xFFFFFFFFu);
  ByteArray d = MD5Of(buf.B);
  // Bits to bytes, at most one MD5 digest: 128 gives 16 and 40 gives 5, while 256 is held to 16.
  // Revision 2 ignores this and ends with 5 bytes.
  size_t n = std::min<size_t>(size_t(std::max(FKeyLength, 0)) / 8, 16);
  if (FRevision >= 3)
    for (int i = 0; i < 50; ++i) {
      ByteArray next = MD5Of(ByteSpan(d).first(n));
      ovik::Wipe(d);
      d = std::move(next);
    }
  d.resize(FRevision == 2 ? 5 : n);
  return d;
}

// Makes the key that encrypts O. With no owner password the user password takes its place, so
// CheckOwnerPassword must go through this same choice to undo what ComputeO did.
ByteArray TElPDFPasswordSecurityHandler::OwnerRC4Key() {
  Secret w;
  w.B = PaddedPassword(FOwnerPassword.empty() ? FUserPassword : FOwnerPassword);
  ByteArray d = MD5Of(w.B);
  size_t n = FRevision == 2 ? 5 : std::min<size_t>(size_t(std::max(FKeyLength, 0)) / 8, 16);
  if (FRevision >= 3)
    for (int i = 0; i < 50; ++i) {
      ByteArray next = MD5Of(ByteSpan(d).first(std::min<size_t>(n, 16)));
      ovik::Wipe(d);
      d = std::move(next);
    }
  d.resize(n);
  return d;
}

ByteArray TElPDFPasswordSecurityHandler::ComputeO() {
  Secret key, user;
  key.B = OwnerRC4Key();
  user.B = PaddedPassword(FUserPassword);
  ByteArray o = PDFRC4(key.B, user.B);
  // From revision 3 on, 19 more passes follow, each with every key byte XORed with the pass
  // number. CheckOwnerPassword undoes them from 19 down to 0, where 0 is the plain key of the
  // first pass.
  if (FRevision >= 3)
    for (uint8_t i = 1; i <= 19; ++i) {
      Secret k;
      k.B = key.B;
      for (auto& b : k.B) b ^= i;
      o = PDFRC4(k.B, o);
    }
  return o;
}

// Computes the U entry. Revision 2 encrypts kPadding directly; later ones encrypt an MD5 of
// kPadding and the identifier in 20 passes.
ByteArray TElPDFPasswordSecurityHandler::ComputeU(ByteSpan padded) {
  if (!FDocument) throw Error(0xB0103, "Security handler is not bound to PDF document");
  Secret key;
  key.B = ComputeKey(padded);
  if (FRevision == 2) return PDFRC4(key.B, ByteSpan(kPadding, 32));
  if (FRevision < 2) UnsupportedRevision(FRevision);
  ByteArray buf(kPadding, kPadding + 32);
  Append(buf, DocumentIdentifier());
  ByteArray u = PDFRC4(key.B, MD5Of(buf));
  for (uint8_t i = 1; i <= 19; ++i) {
    Secret k;
    k.B = key.B;
    for (auto& b : k.B) b ^= i;
    u = PDFRC4(k.B, u);
  }
  // The entry must be 32 bytes long, but only the first 16 carry meaning. The rest is random and
  // differs between calls, so two results must never be compared whole.
  Append(u, RandomGenerate(16));
  return u;
}

bool TElPDFPasswordSecurityHandler::CheckUserPaddedR4(ByteSpan padded) {
  // An empty U never accepts a password.
  if (FUserKey.size() < 16) return false;
  ByteArray u = ComputeU(padded);
  // Only the first 16 bytes are compared, because the tail of a U from revision 3 on is arbitrary.
  return ConstantTimeEqual(ByteSpan(u).first(16), ByteSpan(FUserKey).first(16));
}

// Hashes password, 8-byte salt and, for owner entries, the 48 bytes of U. A key string is laid out
// as hash in 0 to 31, validation salt in 32 to 39 and key salt in 40 to 47, so saltAt 32 checks a
// password and 40 gives the key that unwraps the file key. Revision 5 stops after the first
// SHA-256.
ByteArray TElPDFPasswordSecurityHandler::Hash(ByteSpan password, ByteSpan keyString, size_t saltAt,
                                               ByteSpan extra) {
  if (keyString.size() < saltAt + 8 || (!extra.empty() && extra.size() < 48)) InvalidInfo();
  ByteSpan x = extra.empty() ? ByteSpan() : extra.first(48);
  Secret k;
  {
    Secret in;
    Append(in.B, password);
    Append(in.B, keyString.subspan(saltAt, 8));
    Append(in.B, x);
    TMessageDigest256 d = HashSHA256Bytes(in.B);
    k.B.assign(d.begin(), d.end());
    SecureZero(d.data(), d.size());
  }
  if (FRevision == 6) {
    Secret k1, e;
    for (int i = 0;;) {
      k1.B.clear();
      Secret block;
      Append(block.B, password);
      Append(block.B, k.B);
      Append(block.B, x);
      k1.B.reserve(block.B.size() * 64);
      // The 64 copies make the length a multiple of 16 for any password, so CBC needs no padding:
      // 8 password bytes and a 32-byte K give 40 times 64, or 2560 bytes.
      for (int r = 0; r < 64; ++r) Append(k1.B, block.B);
      SecureZero(e.B.data(), e.B.size());
      e.B = PDFAESCBC(true, ByteSpan(k.B).first(16), k.B.data() + 16, k1.B);
      unsigned sum = 0;
      // The standard takes the first 16 bytes as one big number modulo 3. As 256 leaves 1 when
      // divided by 3, the sum of the bytes has the same remainder: 01 02 is 258 and sums to 3,
      // both leaving 0.
      for (int j = 0; j < 16; ++j) sum += e.B[size_t(j)];
      SecureZero(k.B.data(), k.B.size());
      switch (sum % 3) {
        case 0: {
          TMessageDigest256 d = HashSHA256Bytes(e.B);
          k.B.assign(d.begin(), d.end());
          SecureZero(d.data(), d.size());
          break;
        }
        case 1: {
          TMessageDigest384 d = HashSHA384(e.B.data(), uint32_t(e.B.size()));
          k.B.assign(d.begin(), d.end());
          SecureZero(d.data(), d.size());
          break;
        }
        default: {
          TSHA512Context c;
          SHA512Initialize(c);
          SHA512Update(c, e.B.data(), uint32_t(e.B.size()));
          TMessageDigest512 d = SHA512Finalize(c);
          k.B.assign(d.begin(), d.end());
          SecureZero(d.data(), d.size());
          break;
        }
      }
      ++i;
      // At least 64 rounds run. After round 64 the last byte must be at most 32, after round 65 at
      // most 33, and so on; a byte is at most 255, so the loop ends by round 287.
      if (i >= 64 && e.B.back() <= i - 32) break;
    }
  } else if (FRevision != 5) {
    UnsupportedRevision(FRevision);
  }
  return ByteArray(k.B.begin(), k.B.begin() + 32);
}

bool TElPDFPasswordSecurityHandler::CheckUserPassword() {
  if (FRevision == 5 || FRevision == 6) {
    if (FUserKey.size() < 48) return false;
    try {
      Secret p;
      p.B = PasswordBytes(FUserPassword);
      ByteArray h = Hash(p.B, FUserKey, 32, {});
      return ConstantTimeEqual(h, ByteSpan(FUserKey).first(32));
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
      return false;
    }
  }
  Secret w;
  w.B = PaddedPassword(FUserPassword);
  return CheckUserPaddedR4(w.B);
}

// Revisions 5 and 6 hash the owner password together with U, so both entries are needed. Older
// ones decrypt O, which yields the padded user password, and test that as a user password.
bool TElPDFPasswordSecurityHandler::CheckOwnerPassword() {
  // An empty O never accepts a password.
  if (FOwnerKey.empty()) return false;
  if (FRevision == 5 || FRevision == 6) {
    if (FOwnerKey.size() < 48 || FUserKey.size() < 48) return false;
    try {
      Secret p;
      p.B = PasswordBytes(FOwnerPassword);
      ByteArray h = Hash(p.B, FOwnerKey, 32, FUserKey);
      return ConstantTimeEqual(h, ByteSpan(FOwnerKey).first(32));
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
      return false;
    }
  }
  if (FRevision < 2) return false;
  Secret key, user;
  key.B = OwnerRC4Key();
  if (FRevision == 2) {
    user.B = PDFRC4(key.B, FOwnerKey);
  } else {
    user.B = FOwnerKey;
    for (int i = 19; i >= 0; --i) {
      Secret k;
      k.B = key.B;
      for (auto& b : k.B) b ^= uint8_t(i);
      user.B = PDFRC4(k.B, user.B);
    }
  }
  ovik::Wipe(FDecryptedUserPassword);
  // Kept for GetEncryptionKey, which derives the file key from it. It is stored before the test,
  // so it means something only when this method returns true.
  FDecryptedUserPassword = user.B;
  return CheckUserPaddedR4(user.B);
}

// Decrypts Perms with the file key and compares it with the plain entries: bytes 0 to 3 are P,
// byte 8 the metadata flag, bytes 9 to 11 the marker. A wrong file key or an altered P shows up
// here.
bool TElPDFPasswordSecurityHandler::CheckPermissions() {
  if (FEncryptedPermissions.size() != 16 || FFileKey.size() != 32) return false;
  Secret d;
  d.B = PDFAESECB(false, FFileKey, FEncryptedPermissions);
  for (int i = 0; i < 4; ++i)
    if (d.B[size_t(i)] != uint8_t(uint32_t(FPermissionFlags) >> (8 * i))) return false;
  if (FEncryptMetadata && FMetadataStream && d.B[8] != 'T') return false;
  if (!FEncryptMetadata && d.B[8] != 'F') return false;
  return d.B[9] == 'a' && d.B[10] == 'd' && d.B[11] == 'b';
}

// Returns the cached key if there is one, without testing a password. Otherwise the user password
// is tried before the owner password, and if neither fits it throws.
void TElPDFPasswordSecurityHandler::GetEncryptionKey(ByteArray& key) {
  if (!FFileKey.empty()) {
    key = FFileKey;
    return;
  }
  if (FRevision == 5 || FRevision == 6) {
    Secret p, k;
    ByteSpan keyString, encrypted, extra;
    if (CheckUserPassword()) {
      p.B = PasswordBytes(FUserPassword);
      keyString = FUserKey;
      encrypted = FUserEncryptedKey;
    } else if (CheckOwnerPassword()) {
      p.B = PasswordBytes(FOwnerPassword);
      keyString = FOwnerKey;
      encrypted = FOwnerEncryptedKey;
      // The owner's key hash includes U, just as the owner's check did; the user's leaves it
      // empty.
      extra = FUserKey;
    } else {
      throw Error(kPDFErrorInvalidPassword, "Invalid password");
    }
    if (keyString.size() < 48 || encrypted.size() != 32 || (!extra.empty() && extra.size() < 48)) InvalidInfo();
    k.B = Hash(p.B, keyString, 40, extra);
    const uint8_t zero[16] = {};
    Secret fileKey;
    fileKey.B = PDFAESCBC(false, k.B, zero, encrypted);
    FFileKey = fileKey.B;
    if (!CheckPermissions()) {
      // CheckPermissions needs FFileKey to be set, so a key that fails has to be removed again or
      // the next call would return it from the cache.
      ovik::Wipe(FFileKey);
      throw Error(0xB012B, "Failed to verify permissions");
    }
    key = FFileKey;
    return;
  }
  Secret w;
  if (CheckUserPassword()) w.B = PaddedPassword(FUserPassword);
  else if (CheckOwnerPassword()) w.B = FDecryptedUserPassword;
  else throw Error(kPDFErrorInvalidPassword, "Invalid password");
  FFileKey = ComputeKey(w.B);
  key = FFileKey;
}

void TElPDFPasswordSecurityHandler::PrepareEncryption(TElPDFFile* file) {
  TElPDFSecurityHandler::PrepareEncryption(file);
  FFile = file;
  FEncryptionVersion = FVersion;
  FKeyLength = FKeyBits;
  auto allowed = [](int32_t a, std::initializer_list<int32_t> set) {
    return std::find(set.begin(), set.end(), a) != set.end();
  };
  switch (FVersion) {
    case 1: FRevision = 2; break;
    case 2: FRevision = 3; break;
    case 4:
      for (int32_t a : {FStreamAlgorithm, FStringAlgorithm})
        if (!allowed(a, {SB_ALGORITHM_CNT_RC4, SB_ALGORITHM_CNT_AES128}))
          throw Error(0xB0107, Format("Unsupported algorithm: %d", a));
      FRevision = 4;
      break;
    case 5:
      for (int32_t a : {FStreamAlgorithm, FStringAlgorithm})
        if (a != SB_ALGORITHM_CNT_AES256) throw Error(0xB0107, Format("Unsupported algorithm: %d", a));
      // Version 5 covers two revisions: 6 stays if it was already chosen, anything else, such as
      // the 3 set by Reset, becomes 5.
      if (FRevision != 6) FRevision = 5;
      break;
    default: break;
  }
  // The setters wipe the stored password before assigning, so passing the field itself would hand
  // them an emptied string. They run after the revision is settled because they may call InitKeys,
  // which depends on it.
  std::string user = FUserPassword, owner = FOwnerPassword;
  SetUserPassword(user);
  SetOwnerPassword(owner);
  WipeText(user);
  WipeText(owner);
}

void TElPDFPasswordSecurityHandler::SaveCustomEncryptionProps(TElPDFDictionary* d) {
  while (d->GetCount() > 0) d->Remove(d->GetItem(0));
  d->SetIntegerValue("R", FRevision, false);
  auto putString = [&](const char* key, ByteSpan v) { d->SetStringValueRaw(key, v, PDF_STRING_HEX, false); };
  if (FRevision == 5 || FRevision == 6) {
    if (!FDocument) throw Error(0xB0103, "Security handler is not bound to PDF document");
    const uint8_t zero[16] = {};
    // Hashes the password with the first 8 salt bytes, at offset 0, and appends all 16, giving 48
    // bytes. The second hash can then take the key salt at offset 40, and its result encrypts the
    // file key.
    auto keyString = [&](const std::string& password, ByteSpan extra, ByteArray& out, ByteArray& encrypted) {
      Secret p, k;
      p.B = PasswordBytes(password);
      ByteArray salts = RandomGenerate(16);
      ByteArray tmp = salts;
      out = Hash(p.B, tmp, 0, extra);
      Append(out, salts);
      k.B = Hash(p.B, out, 40, extra);
      encrypted = PDFAESCBC(true, k.B, zero, FFileKey);
    };
    keyString(FUserPassword, {}, FUserKey, FUserEncryptedKey);
    // The owner entry hashes the finished U, so the user entry has to be made first.
    keyString(FOwnerPassword, FUserKey, FOwnerKey, FOwnerEncryptedKey);
    putString("U", FUserKey);
    putString("UE", FUserEncryptedKey);
    putString("O", FOwnerKey);
    putString("OE", FOwnerEncryptedKey);
    Secret perms;
    // Builds the single 16-byte block that CheckPermissions takes apart: 4 bytes of flags, 4 of
    // FF, 1 for metadata, 3 for the marker and 4 random.
    AppendLE32(perms.B, uint32_t(FPermissionFlags));
    AppendLE32(perms.B, 0xFFFFFFFFu);
    perms.B.push_back(FEncryptMetadata ? 'T' : 'F');
    Append(perms.B, BytesOf("adb"));
    Append(perms.B, RandomGenerate(4));
    FEncryptedPermissions = PDFAESECB(true, FFileKey, perms.B);
    putString("Perms", FEncryptedPermissions);
  } else {
    // O comes before U here, because ComputeU derives its key from FOwnerKey.
    FOwnerKey = ComputeO();
    putString("O", FOwnerKey);
    Secret w;
    w.B = PaddedPassword(FUserPassword);
    FUserKey = ComputeU(w.B);
    putString("U", FUserKey);
  }
  d->SetIntegerValue("P", FPermissionFlags, false);
  d->SetIntegerValue("Length", FKeyLength, false);
  d->SetIntegerValue("V", FEncryptionVersion, false);
  if (FVersion == 4 || FVersion == 5) d->SetBooleanValue("EncryptMetadata", FEncryptMetadata, false);
  d->SetChanged(true);
}

}  // namespace ovik
