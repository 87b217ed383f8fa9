/*
 * Turns algorithm numbers into PKCS#11 mechanisms by scanning a table of capability rows, and EC
 * curve identifiers into key sizes by scanning a second list. The converter fills its rows from a
 * static table when it is built; lookups then walk them in insertion order under a read lock,
 * while adding and clearing take the write lock. Searches give a row index or -1, which
 * GetAlgorithmInfo turns into the row. The curve directory is independent of the converter: its
 * constructor encodes dotted identifiers into content octets, which lookups compare byte by byte,
 * and it takes no lock.
 */
#include "keystores/pkcs11/algorithm_converter.h"

#include <algorithm>
#include <atomic>

#include "keystores/pkcs11/pkcs11_defs.h"
#include "rtl/globals.h"

namespace ovik {

namespace {

// Identifiers are grouped by range, and the range decides which matching rules FindMechanism
// applies. For example 0x7005 is handled as symmetric, 0x7104 as a digest, 0x7303 as an HMAC and
// 0x7401 as a public key algorithm. An identifier outside these ranges matches no operation.
bool IsSymmetric(uint32_t a) { return a >= 0x7000 && a <= 0x70FF; }
bool IsDigest(uint32_t a) { return a >= 0x7100 && a <= 0x71FF; }
bool IsHMAC(uint32_t a) { return a >= 0x7300 && a <= 0x73FF; }
bool IsPublicKey(uint32_t a) { return a >= 0x7400 && a <= 0x74FF; }

// One row of the static table. The constructor expands each letter of flags into a bool: G
// generate, E encrypt, S sign, R sign with recovery, D digest, W wrap, V derive.
struct Row {
  uint32_t mech, keyType;
  const char* flags;  // G E S R D W V
  uint32_t alg;
  int32_t mode;
  bool pad;
  uint32_t hash;
};

constexpr uint32_t kNone = 0x80000000;  // CKK_VENDOR_DEFINED: no key type
// Marks a row that names no hash. It equals the default of TElPKCS11AlgorithmInfo::HashAlgorithm,
// and a caller passes it to FindSignatureMechanism to get a mechanism that is not tied to a hash.
constexpr uint32_t kNoHash = 0x7FFF;

// Row order is part of the behaviour, because the searches return the first match: RSA_PKCS stands
// before RSA_X_509 and RSA_PKCS_OAEP, and each hashed RSA_PKCS row before its PSS counterpart. In
// the cipher rows mode 5 belongs to the ECB mechanisms and mode 2 to the CBC ones, with pad set
// for the CBC_PAD variant. Mechanisms 0x1040 to 0x1042 are listed twice so that both 0x7406 and
// 0x7405 find them.
constexpr Row kRows[] = {
    {0x0, 0, "G", 0x7401, 0, false, kNoHash},       // RSA_PKCS_KEY_PAIR_GEN
    {0x1, 0, "ESRW", 0x7401, 0, false, kNoHash},    // RSA_PKCS
    {0x3, 0, "ESRW", 0x7401, 0, false, kNoHash},    // RSA_X_509
    {0x4, 0, "S", 0x7401, 0, false, 0x7103},        // MD2_RSA_PKCS
    {0x5, 0, "S", 0x7401, 0, false, 0x7102},        // MD5_RSA_PKCS
    {0x6, 0, "S", 0x7401, 0, false, 0x7101},        // SHA1_RSA_PKCS
    {0x7, 0, "S", 0x7401, 0, false, kNoHash},       // RIPEMD128_RSA_PKCS
    {0x8, 0, "S", 0x7401, 0, false, 0x7109},        // RIPEMD160_RSA_PKCS
    {0x40, 0, "S", 0x7401, 0, false, 0x7104},       // SHA256_RSA_PKCS
    {0x41, 0, "S", 0x7401, 0, false, 0x7105},       // SHA384_RSA_PKCS
    {0x42, 0, "S", 0x7401, 0, false, 0x7106},       // SHA512_RSA_PKCS
    {0x9, 0, "EW", 0x7401, 0, false, kNoHash},      // RSA_PKCS_OAEP
    {0xD, 0, "S", 0x7401, 0, false, kNoHash},       // RSA_PKCS_PSS
    {0xE, 0, "S", 0x7401, 0, false, 0x7101},        // SHA1_RSA_PKCS_PSS
    {0x43, 0, "S", 0x7401, 0, false, 0x7104},       // SHA256_RSA_PKCS_PSS
    {0x44, 0, "S", 0x7401, 0, false, 0x7105},       // SHA384_RSA_PKCS_PSS
    {0x45, 0, "S", 0x7401, 0, false, 0x7106},       // SHA512_RSA_PKCS_PSS
    {0x10, 1, "G", 0x7402, 0, false, kNoHash},      // DSA_KEY_PAIR_GEN
    {0x11, 1, "S", 0x7402, 0, false, kNoHash},      // DSA
    {0x12, 1, "S", 0x7402, 0, false, kNoHash},      // DSA_SHA1
    {0x20, 2, "G", 0x7407, 0, false, kNoHash},      // DH_PKCS_KEY_PAIR_GEN
    {0x21, 2, "V", 0x7407, 0, false, kNoHash},      // DH_PKCS_DERIVE
    {0x100, 0x11, "G", 0x7004, 0, false, kNoHash},  // RC2_KEY_GEN
    {0x101, 0x11, "EW", 0x7004, 5, false, kNoHash},
    {0x102, 0x11, "EW", 0x7004, 2, false, kNoHash},
    {0x105, 0x11, "EW", 0x7004, 2, true, kNoHash},
    {0x110, 0x12, "G", 0x7001, 0, false, kNoHash},  // RC4
    {0x111, 0x12, "E", 0x7001, 0, false, kNoHash},
    {0x120, 0x13, "G", 0x7002, 0, false, kNoHash},  // DES
    {0x121, 0x13, "EW", 0x7002, 5, false, kNoHash},
    {0x122, 0x13, "EW", 0x7002, 2, false, kNoHash},
    {0x125, 0x13, "EW", 0x7002, 2, true, kNoHash},
    {0x131, 0x15, "G", 0x7003, 0, false, kNoHash},  // DES3
    {0x132, 0x15, "EW", 0x7003, 5, false, kNoHash},
    {0x133, 0x15, "EW", 0x7003, 2, false, kNoHash},
    {0x136, 0x15, "EW", 0x7003, 2, true, kNoHash},
    {0x200, kNone, "D", 0x7103, 0, false, kNoHash},  // MD2
    {0x210, kNone, "D", 0x7102, 0, false, kNoHash},  // MD5
    {0x211, kNone, "S", 0x7306, 0, false, kNoHash},
    {0x212, kNone, "S", 0x7306, 0, false, kNoHash},
    {0x220, kNone, "D", 0x7101, 0, false, kNoHash},  // SHA_1
    {0x221, kNone, "S", 0x7301, 0, false, kNoHash},
    {0x222, kNone, "S", 0x7301, 0, false, kNoHash},
    {0x250, kNone, "D", 0x7104, 0, false, kNoHash},  // SHA256
    {0x251, kNone, "S", 0x7303, 0, false, kNoHash},
    {0x252, kNone, "S", 0x7303, 0, false, kNoHash},
    {0x260, kNone, "D", 0x7105, 0, false, kNoHash},  // SHA384
    {0x261, kNone, "S", 0x7304, 0, false, kNoHash},
    {0x262, kNone, "S", 0x7304, 0, false, kNoHash},
    {0x270, kNone, "D", 0x7106, 0, false, kNoHash},  // SHA512
    {0x271, kNone, "S", 0x7305, 0, false, kNoHash},
    {0x272, kNone, "S", 0x7305, 0, false, kNoHash},
    {0x240, kNone, "D", 0x7109, 0, false, kNoHash},  // RIPEMD160
    {0x320, 0x18, "G", 0x7013, 0, false, kNoHash},   // CAST128
    {0x321, 0x18, "EW", 0x7013, 5, false, kNoHash},
    {0x322, 0x18, "EW", 0x7013, 2, false, kNoHash},
    {0x325, 0x18, "EW", 0x7013, 2, true, kNoHash},
    {0x340, 0x1A, "G", 0x7014, 0, false, kNoHash},  // IDEA
    {0x341, 0x1A, "EW", 0x7014, 5, false, kNoHash},
    {0x342, 0x1A, "EW", 0x7014, 2, false, kNoHash},
    {0x345, 0x1A, "EW", 0x7014, 2, true, kNoHash},
    {0x350, 0x10, "G", 0x7022, 0, false, kNoHash},   // GENERIC_SECRET_KEY_GEN
    {0x1040, 3, "G", 0x7406, 0, false, kNoHash},     // EC_KEY_PAIR_GEN
    {0x1041, 3, "S", 0x7406, 0, false, kNoHash},     // ECDSA
    {0x1042, 3, "S", 0x7406, 0, false, kNoHash},     // ECDSA_SHA1
    {0x1040, 3, "G", 0x7405, 0, false, kNoHash},
    {0x1041, 3, "S", 0x7405, 0, false, kNoHash},
    {0x1042, 3, "S", 0x7405, 0, false, kNoHash},
    {0x1080, 0x1F, "G", 0x7005, 0, false, kNoHash},  // AES
    {0x1081, 0x1F, "EW", 0x7005, 5, false, kNoHash},
    {0x1082, 0x1F, "EW", 0x7005, 2, false, kNoHash},
    {0x1085, 0x1F, "EW", 0x7005, 2, true, kNoHash},
    {0x2000, 1, "G", 0x7402, 0, false, kNoHash},     // DSA_PARAMETER_GEN
    {0x2001, 2, "G", 0x7407, 0, false, kNoHash},     // DH_PKCS_PARAMETER_GEN
    {0x1050, 3, "V", 0x7409, 0, false, kNoHash},     // ECDH1_DERIVE
    {0x1051, 3, "V", 0x7409, 0, false, kNoHash},     // ECDH1_COFACTOR_DERIVE
};

// The match is case-sensitive and stops at the terminating zero, so an empty flags string has no
// capability.
bool Has(const char* flags, char c) {
  for (; *flags; ++flags)
    if (*flags == c) return true;
  return false;
}

}  // namespace

// Built-in rows go in through the same method callers use, so rows added later always stand behind
// them and lose when both match a search.
TElPKCS11AlgorithmConverter::TElPKCS11AlgorithmConverter() {
  for (const Row& r : kRows)
    AddAlgorithm(r.mech, r.keyType, Has(r.flags, 'G'), Has(r.flags, 'E'), Has(r.flags, 'S'),
                 Has(r.flags, 'R'), Has(r.flags, 'D'), Has(r.flags, 'W'), Has(r.flags, 'V'), r.alg,
                 r.mode, r.pad, r.hash);
}

// Appends without looking for duplicates. A second row with the same properties is not reached by
// the Find methods, which stop at the first match, but ListMechanisms still returns it.
void TElPKCS11AlgorithmConverter::AddAlgorithm(uint32_t Mechanism, uint32_t KeyType,
                                               bool Generate, bool Encrypt, bool Sign,
                                               bool SignRecover, bool Digest, bool Wrap,
                                               bool Derive, uint32_t Algorithm, int32_t Mode,
                                               bool Padding, uint32_t HashAlgorithm) {
  auto row = std::make_unique<TElPKCS11AlgorithmInfo>();
  row->Generate = Generate;
  row->Encrypt = Encrypt;
  row->Sign = Sign;
  row->SignRecover = SignRecover;
  row->Digest = Digest;
  row->Wrap = Wrap;
  row->Derive = Derive;
  row->Algorithm = Algorithm;
  row->Mechanism = Mechanism;
  row->KeyType = KeyType;
  row->Mode = Mode;
  row->Padding = Padding;
  row->HashAlgorithm = HashAlgorithm;
  // The row is complete before the lock is taken, so readers wait only for the append and cannot
  // see a half-filled row.
  TWriteLock lock(FLock);
  FRows.push_back(std::move(row));
}

// Destroys the built-in rows too and does not put them back. References from GetAlgorithmInfo and
// pointers from ListMechanisms must not be used after this, and indexes found earlier no longer
// hold.
void TElPKCS11AlgorithmConverter::Clear() {
  TWriteLock lock(FLock);
  FRows.clear();
}

int32_t TElPKCS11AlgorithmConverter::GetCount() {
  TReadLock lock(FLock);
  return static_cast<int32_t>(FRows.size());
}

// The reference is used after the read lock is gone. That works across AddAlgorithm because each
// row is its own heap object and keeps its address when the vector grows; it ends with Clear.
const TElPKCS11AlgorithmInfo& TElPKCS11AlgorithmConverter::GetAlgorithmInfo(int32_t index) {
  TReadLock lock(FLock);
  if (index < 0 || index >= static_cast<int32_t>(FRows.size()))
    throw EListError("List index out of bounds");
  return *FRows[static_cast<size_t>(index)];
}

// Operation selects the capability tested: 1 and 2 encryption, 3 to 6 signing, 7 digesting, 8 key
// generation, 9 derivation or wrapping. For example, algorithm 0x7005, mode 2, operation 1 with
// padding passes over 0x1080 (no E flag), 0x1081 (mode 5) and 0x1082 (no padding) and returns the
// index of 0x1085.
int32_t TElPKCS11AlgorithmConverter::FindMechanism(uint32_t Algorithm, int32_t Mode,
                                                   int32_t Operation, bool Padding) {
  TReadLock lock(FLock);
  bool hashOnly = IsDigest(Algorithm) || IsHMAC(Algorithm);
  for (size_t i = 0; i < FRows.size(); ++i) {
    const TElPKCS11AlgorithmInfo& r = *FRows[i];
    if (r.Algorithm != Algorithm) continue;
    bool take = false;
    if (IsSymmetric(Algorithm)) {
      // Mode 0 in a request means no preference and also accepts mode 2 rows. A request for 0x7005
      // with mode 0 and no padding therefore ends at 0x1082.
      bool modeOK = r.Mode == Mode || (Mode == 0 && r.Mode == 2);
      // Padding is compared only when the request is for mode 0 or 2. With mode 5 the argument is
      // ignored, so 0x7005 with padding still gives 0x1081.
      bool padOK = (Mode != 0 && Mode != 2) || r.Padding == Padding;
      // Key generation looks at neither mode nor padding, since a key is not bound to them; the
      // generation rows carry mode 0 whatever the caller asks for.
      take = (modeOK && padOK && (Operation == 1 || Operation == 2) && r.Encrypt) ||
             (Operation == 8 && r.Generate);
    } else if (IsPublicKey(Algorithm)) {
      // Operation 9 accepts any of three flags because key transport differs by algorithm: for
      // 0x7407 it finds the derive row 0x21, for 0x7401 the RSA_PKCS row, which can encrypt and
      // wrap.
      take = ((Operation == 1 || Operation == 2) && r.Encrypt) ||
             (Operation >= 3 && Operation <= 6 && r.Sign) || (Operation == 8 && r.Generate) ||
             (Operation == 9 && (r.Derive || r.Wrap || r.Encrypt));
    } else if (hashOnly) {
      // The flags are not consulted here. HMAC rows are marked S rather than D, yet operation 7
      // has to find them as well: 0x7303 gives the first of its two rows, 0x251.
      take = Operation == 7;
    }
    if (take) return static_cast<int32_t>(i);
  }
  return -1;
}

// Appends to list without clearing it, and leaves the choice by operation or padding to the
// caller. For 0x7005 mode 0 yields 0x1080, 0x1082 and 0x1085, while mode 2 leaves out the
// generation row 0x1080, whose own mode is 0.
void TElPKCS11AlgorithmConverter::ListMechanisms(uint32_t Algorithm, int32_t Mode,
                                                 std::vector<const TElPKCS11AlgorithmInfo*>& list) {
  TReadLock lock(FLock);
  for (const auto& r : FRows) {
    if (r->Algorithm != Algorithm) continue;
    if (IsSymmetric(Algorithm) && !(r->Mode == Mode || (Mode == 0 && r->Mode == 2))) continue;
    // The converter keeps ownership; the caller must not delete these pointers.
    list.push_back(r.get());
  }
}

// Needs an exact hash match on a row with the S flag. For 0x7401 with 0x7104 it returns index 8,
// mechanism 0x40; the PSS row 0x43 has the same properties but comes later, so it has to be picked
// through ListMechanisms.
int32_t TElPKCS11AlgorithmConverter::FindSignatureMechanism(uint32_t Algorithm,
                                                            uint32_t HashAlgorithm) {
  if (!IsPublicKey(Algorithm)) return -1;
  TReadLock lock(FLock);
  for (size_t i = 0; i < FRows.size(); ++i) {
    const auto& r = *FRows[i];
    if (r.Algorithm == Algorithm && r.Sign && r.HashAlgorithm == HashAlgorithm)
      return static_cast<int32_t>(i);
  }
  return -1;
}

// All callers share the instance kept in this slot, so a row added or a Clear made through it
// affects every user of the accessor.
TElPKCS11AlgorithmConverter& GetPKCS11AlgorithmConverter() {
  static std::atomic<TElPKCS11AlgorithmConverter*> slot{nullptr};
  return GetGlobalObject(slot, 0, [] { return new TElPKCS11AlgorithmConverter(); });
}

// --- EC curves -------------------------------------------------------------------

namespace {

// Content octets of an OBJECT IDENTIFIER in dotted form.
ByteArray EncodeOID(std::initializer_list<uint32_t> arcs) {
  // At least two arcs are required, as the first two are read without a check.
  std::vector<uint32_t> a(arcs);
  // The first two arcs share one octet: 1.3 becomes 43 (0x2B) and 1.2 becomes 42 (0x2A).
  ByteArray out{static_cast<uint8_t>(a[0] * 40 + a[1])};
  for (size_t i = 2; i < a.size(); ++i) {
    // Five groups of seven bits hold 35 bits, enough for any 32-bit arc.
    uint8_t tmp[5];
    int n = 0;
    uint32_t v = a[i];
    do {
      // Groups are collected lowest first and written out in reverse, with the high bit set on all
      // but the last. Arc 132 gives 0x04 and then 0x01, written as 81 04; 10045 becomes CE 3D.
      tmp[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
    out.push_back(tmp[0]);
  }
  return out;
}

}  // namespace

// Each table holds only the last arc of its curves, and the loop after it supplies the common
// prefix. A new curve must go into the table whose prefix it shares, or it gets the wrong
// identifier.
TElPKCS11ECParamsDirectory::TElPKCS11ECParamsDirectory() {
  struct Sec { const char* name; uint32_t arc; int32_t bits; };
  // SEC 2 prime curves (1.3.132.0.n).
  static const Sec secp[] = {{"secp112r1", 6, 112}, {"secp112r2", 7, 112}, {"secp128r1", 28, 128},
                             {"secp128r2", 29, 128}, {"secp160k1", 9, 160}, {"secp160r1", 8, 160},
                             {"secp160r2", 30, 160}, {"secp192k1", 31, 192}, {"secp224k1", 32, 224},
                             {"secp224r1", 33, 224}, {"secp256k1", 10, 256}, {"secp384r1", 34, 384},
                             {"secp521r1", 35, 521}};
  for (const Sec& c : secp) AddCurve(c.name, EncodeOID({1, 3, 132, 0, c.arc}), c.bits);
  // X9.62 prime curves (1.2.840.10045.3.1.n).
  static const Sec prime[] = {{"X9_62_prime192v1", 1, 192}, {"X9_62_prime192v2", 2, 192},
                              {"X9_62_prime192v3", 3, 192}, {"X9_62_prime239v1", 4, 239},
                              {"X9_62_prime239v2", 5, 239}, {"X9_62_prime239v3", 6, 239},
                              {"X9_62_prime256v1", 7, 256}};
  for (const Sec& c : prime) AddCurve(c.name, EncodeOID({1, 2, 840, 10045, 3, 1, c.arc}), c.bits);
  static const Sec sect[] = {{"sect113r1", 4, 113},  {"sect113r2", 5, 113},  {"sect131r1", 22, 131},
                             {"sect131r2", 23, 131}, {"sect163k1", 1, 163},  {"sect163r1", 2, 163},
                             {"sect163r2", 15, 163}, {"sect193r1", 24, 193}, {"sect193r2", 25, 193},
                             {"sect233k1", 26, 233}, {"sect233r1", 27, 233}, {"sect239k1", 3, 239},
                             {"sect283k1", 16, 283}, {"sect283r1", 17, 283}, {"sect409k1", 36, 409},
                             {"sect409r1", 37, 409}, {"sect571k1", 38, 571}, {"sect571r1", 39, 571}};
  for (const Sec& c : sect) AddCurve(c.name, EncodeOID({1, 3, 132, 0, c.arc}), c.bits);
  // X9.62 binary curves (1.2.840.10045.3.0.n).
  static const Sec c2[] = {
      {"X9_62_c2pnb163v1", 1, 163},  {"X9_62_c2pnb163v2", 2, 163},  {"X9_62_c2pnb163v3", 3, 163},
      {"X9_62_c2pnb176v1", 4, 176},  {"X9_62_c2tnb191v1", 5, 191},  {"X9_62_c2tnb191v2", 6, 191},
      {"X9_62_c2tnb191v3", 7, 191},  {"X9_62_c2pnb208w1", 10, 208}, {"X9_62_c2tnb239v1", 11, 239},
      {"X9_62_c2tnb239v2", 12, 239}, {"X9_62_c2tnb239v3", 13, 239}, {"X9_62_c2pnb272w1", 16, 272},
      {"X9_62_c2pnb304w1", 17, 304}, {"X9_62_c2tnb359v1", 18, 359}, {"X9_62_c2pnb368w1", 19, 368},
      {"X9_62_c2tnb431r1", 20, 431}};
  for (const Sec& c : c2) AddCurve(c.name, EncodeOID({1, 2, 840, 10045, 3, 0, c.arc}), c.bits);
  // RFC 5639 (1.3.36.3.3.2.8.1.1.n).
  static const Sec bp[] = {{"brainpoolP160r1", 1, 160},  {"brainpoolP160t1", 2, 160},
                           {"brainpoolP192r1", 3, 192},  {"brainpoolP192t1", 4, 192},
                           {"brainpoolP224r1", 5, 224},  {"brainpoolP224t1", 6, 224},
                           {"brainpoolP256r1", 7, 256},  {"brainpoolP256t1", 8, 256},
                           {"brainpoolP320r1", 9, 320},  {"brainpoolP320t1", 10, 320},
                           {"brainpoolP384r1", 11, 384}, {"brainpoolP384t1", 12, 384},
                           {"brainpoolP512r1", 13, 512}, {"brainpoolP512t1", 14, 512}};
  for (const Sec& c : bp) AddCurve(c.name, EncodeOID({1, 3, 36, 3, 3, 2, 8, 1, 1, c.arc}), c.bits);
  // Curve25519 by its RFC 8410 identifier (id-X25519, 1.3.101.110).
  AddCurve("curve25519", EncodeOID({1, 3, 101, 110}), 256);
}

// Copies the octets and does not check for duplicates; GetCurveBits reports the entry added first.
// As there is no lock, adding must not overlap with lookups from other threads.
void TElPKCS11ECParamsDirectory::AddCurve(const std::string& name, ByteSpan oid, int32_t bits) {
  FCurves.push_back({name, ByteArray(oid.begin(), oid.end()), bits});
}

// Expects bare content octets, without the tag and length of the DER form: 2A 86 48 CE 3D 03 01 07
// gives 256, but with 06 08 in front it gives 0. Lengths must agree too, so a prefix of a known
// identifier does not match. The result 0 means an unknown curve.
int32_t TElPKCS11ECParamsDirectory::GetCurveBits(ByteSpan oid) const {
  for (const auto& c : FCurves)
    if (std::equal(c.OID.begin(), c.OID.end(), oid.begin(), oid.end())) return c.Bits;
  return 0;
}

}  // namespace ovik
