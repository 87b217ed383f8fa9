/*
 * Turns a password into a key and IV and runs the block cipher in CBC mode, for both generations
 * of PKCS#5. One constructor fills the object from the OID and DER parameters of a file; the other
 * picks a salt, IV and count and writes matching parameters. After either, KeyAndIV derives the
 * material from the stored fields, and DecryptBytes and EncryptBytes hand it to the cipher. The
 * pointer forms add only the size protocol and the password's conversion to UTF-8.
 */
#include "crypto/keyfile/pkcs5.h"

#include <array>

#include "asn1/oid_tables.h"
#include "crypto/cipher/rc2_params.h"
#include "crypto/keyfile/cipher_call.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/random/random.h"
#include "crypto/rsa/rsa_der.h"
#include "rtl/text.h"

namespace ovik {

namespace {

using keyfile::DERElement;
using keyfile::DERReader;
using rsa_der::Seq;
using rsa_der::Tlv;

// One PBE scheme. The hash and cipher of a PBES1 scheme are fixed by its OID, so the row can hold
// them; for PBES2 both are 0x7FFF, because they are read from the parameters instead.
struct PBERow {
  const char* OID;
  int32_t Hash;
  int32_t Cipher;
};
// The order matters: FAlgorithmIndex is a position in this table, kPBES2Row names the last row,
// and the writing constructor picks rows 2 and 5 by number. A row inserted in the middle would
// shift all three.
constexpr PBERow kPBETable[] = {
    {"1.2.840.113549.1.5.1", 0x7103, 0x7002},  {"1.2.840.113549.1.5.3", 0x7102, 0x7002},
    {"1.2.840.113549.1.5.10", 0x7101, 0x7002}, {"1.2.840.113549.1.5.4", 0x7103, 0x7004},
    {"1.2.840.113549.1.5.6", 0x7102, 0x7004},  {"1.2.840.113549.1.5.11", 0x7101, 0x7004},
    {"1.2.840.113549.1.5.13", 0x7FFF, 0x7FFF},
};
constexpr int32_t kPBES2Row = 6;
constexpr const char* kPBKDF2OID = "1.2.840.113549.1.5.12";
constexpr int32_t kPBKDF2 = 0x7252;
constexpr int32_t kPBKDF1 = 0x7251;

// The PRFs PBKDF2 takes, with the OID written for each: RFC 8018 and NIST
// OIDs where there are such (what OpenSSL reads), else the shared table's.
struct PRFRow {
  int32_t Id;
  const char* OID;  // nullptr: the shared table's
};
// A row with nullptr is supported too; its OID is looked up in the shared table both when writing
// (PRFOID) and when reading (PRFByOID).
constexpr PRFRow kPRFs[] = {
    {0x7301, "1.2.840.113549.2.7"},      {0x7302, "1.2.840.113549.2.8"},
    {0x7303, "1.2.840.113549.2.9"},      {0x7304, "1.2.840.113549.2.10"},
    {0x7305, "1.2.840.113549.2.11"},     {0x7317, "2.16.840.1.101.3.4.2.13"},
    {0x7318, "2.16.840.1.101.3.4.2.14"}, {0x7319, "2.16.840.1.101.3.4.2.15"},
    {0x731A, "2.16.840.1.101.3.4.2.16"}, {0x731B, nullptr}, {0x731C, nullptr}, {0x731D, nullptr},
    {0x731E, nullptr}, {0x731F, nullptr}, {0x7320, nullptr}, {0x7321, nullptr}, {0x7322, nullptr},
};

ByteArray PRFOID(int32_t Id) {
  for (const PRFRow& r : kPRFs)
    if (r.Id == Id) return r.OID ? StrToOID(r.OID) : GetOIDByAlgorithm(Id);
  return {};
}

// The OIDs of kPRFs are tried before the shared table, so whatever PRFOID writes for such a row
// reads back as the same identifier. An identifier the shared table knows but kPRFs does not is
// turned into 0x7FFF, which the caller reports as unsupported.
int32_t PRFByOID(ByteSpan OID) {
  for (const PRFRow& r : kPRFs)
    if (r.OID && StrToOID(r.OID) == ToByteArray(OID)) return r.Id;
  int32_t id = GetAlgorithmByOID(OID);
  return TElPKCS5PBE::IsPRFSupported(id) ? id : 0x7FFF;
}

int32_t PBERowOf(ByteSpan OID) {
  for (int32_t i = 0; i < int32_t(std::size(kPBETable)); ++i)
    if (StrToOID(kPBETable[i].OID) == ToByteArray(OID)) return i;
  return -1;
}

[[noreturn]] void InvalidParameters() { throw EElPKCS5InvalidParameterError("Invalid parameters"); }
[[noreturn]] void UnsupportedOID(ByteSpan OID) {
  throw EElPKCS5UnsupportedError("Unsupported algorithm: " + OIDToStr(OID));
}

// An AlgorithmIdentifier: OID and the encoding of its parameters (empty
// when absent).
bool ReadAlgorithmIdentifier(const DERElement& Seq, ByteArray& OID, ByteSpan& Params) {
  // The parameters may be absent, but if present they must be the last element. OID is copied,
  // while Params is a view into the parsed input and is good only as long as that input lives.
  DERReader r(Seq.Content);
  DERElement oid;
  if (!r.Expect(0x06, oid) || oid.Content.empty()) return false;
  Params = {};
  if (!r.AtEnd()) {
    DERElement p;
    if (!r.Next(p) || !r.AtEnd()) return false;
    Params = p.Encoding;
  }
  OID = ToByteArray(oid.Content);
  return true;
}

// A malformed INTEGER is refused here; the bounds of the count are left to CheckPBEIterationCount,
// so a file cannot ask for an unlimited number of rounds.
int32_t ReadCount(ByteSpan Content) {
  int32_t v = 0;
  if (!keyfile::DERReadSmallInteger(Content, v)) InvalidParameters();
  CheckPBEIterationCount(v);
  return v;
}

// MinUInt gets all four big-endian bytes and returns the complete INTEGER element, since
// WriteParams places the result directly in a Seq.
ByteArray CountInteger(int32_t Count) {
  uint8_t b[4];
  StoreBE32(b, uint32_t(Count));
  return rsa_der::MinUInt(ByteSpan(b, 4));
}

}  // namespace

bool TElPKCS5PBE::IsAlgorithmSupported(ByteSpan OID) { return PBERowOf(OID) >= 0; }

bool TElPKCS5PBE::IsPRFSupported(int32_t Id) noexcept {
  for (const PRFRow& r : kPRFs)
    if (r.Id == Id) return true;
  return false;
}

TElPKCS5PBE::TElPKCS5PBE(ByteSpan AlgorithmOID, ByteSpan AlgorithmParams) {
  // The index must be known before the parameters are read: it decides which of the two layouts
  // they have, and ReadPBES1Params takes the hash and cipher from that row.
  FAlgorithmIndex = PBERowOf(AlgorithmOID);
  if (FAlgorithmIndex < 0)
    throw EElPKCS5UnsupportedError(SB_PKCS5_ERROR_UNSUPPORTED_ALGORITHM,
                                   "Unsupported algorithm: " + OIDToStr(AlgorithmOID));
  FAlgorithmOID = ToByteArray(AlgorithmOID);
  FAlgorithmParams = ToByteArray(AlgorithmParams);
  if (FAlgorithmIndex == kPBES2Row) {
    FIsPBES2 = true;
    ReadPBES2Params(AlgorithmParams);
  } else {
    ReadPBES1Params(AlgorithmParams);
  }
}

void TElPKCS5PBE::ReadPBES1Params(ByteSpan Params) {
  DERElement seq, salt, count;
  if (!keyfile::DERReadSingle(Params, 0x30, seq)) InvalidParameters();
  DERReader r(seq.Content);
  // PBES1 parameters are exactly a salt and a count, and the salt has exactly 8 bytes; a trailing
  // element is refused as well.
  if (!r.Expect(0x04, salt) || !r.Expect(0x02, count) || !r.AtEnd() || salt.Content.size() != 8)
    InvalidParameters();
  FSalt = ToByteArray(salt.Content);
  FIterationCount = ReadCount(count.Content);
  const PBERow& row = kPBETable[FAlgorithmIndex];
  FHashAlgorithm = row.Hash;
  FAlgorithm = row.Cipher;
  // Both ciphers of PBES1 use an 8-byte key here, RC2 included, and the IV is derived rather than
  // stored, so FIV stays empty.
  FKeyLength = 8;
  FIVSize = 8;
  FKeyDerivationFunction = kPBKDF1;
}

void TElPKCS5PBE::ReadPBES2Params(ByteSpan Params) {
  DERElement seq, kdf, enc;
  if (!keyfile::DERReadSingle(Params, 0x30, seq)) InvalidParameters();
  DERReader r(seq.Content);
  // Two AlgorithmIdentifiers follow each other: the key derivation first, then the cipher. PBKDF2
  // is the only derivation accepted.
  if (!r.Expect(0x30, kdf) || !r.Expect(0x30, enc) || !r.AtEnd()) InvalidParameters();
  ByteArray kdfOID, encOID;
  ByteSpan kdfParams, encParams;
  if (!ReadAlgorithmIdentifier(kdf, kdfOID, kdfParams) || !ReadAlgorithmIdentifier(enc, encOID, encParams))
    InvalidParameters();
  if (kdfOID != StrToOID(kPBKDF2OID)) UnsupportedOID(kdfOID);
  ReadPBKDF2Params(kdfParams);
  ReadCipher(encOID, encParams);
}

void TElPKCS5PBE::ReadPBKDF2Params(ByteSpan Params) {
  DERElement seq, salt, count, e;
  // The otherSource choice of the salt is not taken.
  if (!keyfile::DERReadSingle(Params, 0x30, seq)) InvalidParameters();
  DERReader r(seq.Content);
  if (!r.Expect(0x04, salt) || !r.Expect(0x02, count)) InvalidParameters();
  FSalt = ToByteArray(salt.Content);
  FIterationCount = ReadCount(count.Content);
  // The key length element is checked for form only: the cipher decides.
  if (r.Expect(0x02, e)) {
    int32_t keyLength;
    if (!keyfile::DERReadSmallInteger(e.Content, keyLength) || keyLength < 1) InvalidParameters();
  }
  // The PRF that holds when the element is absent, HMAC with SHA-1 in the standard.
  int32_t prf = 0x7301;
  if (r.Expect(0x30, e)) {
    ByteArray prfOID;
    ByteSpan prfParams;
    if (!ReadAlgorithmIdentifier(e, prfOID, prfParams)) InvalidParameters();
    // The PRF's parameters may be absent or the two-byte NULL 05 00, nothing else.
    if (!prfParams.empty() && !(prfParams.size() == 2 && prfParams[0] == 0x05 && prfParams[1] == 0))
      InvalidParameters();
    prf = PRFByOID(prfOID);
    if (prf == 0x7FFF) UnsupportedOID(prfOID);
  }
  if (!r.AtEnd()) InvalidParameters();
  FKeyDerivationFunction = kPBKDF2;
  FPseudoRandomFunction = prf;
  FPseudoRandomFunctionSize = TElBuiltInHashFunction::GetDigestSizeBits(prf) / 8;
  FHashAlgorithm = GetHashAlgorithmByMACAlgorithm(prf);
}

// The cipher alone sets the key length and the IV size. For RC2 both the IV and the key size come
// from its own parameter structure; for the others the parameters are one OCTET STRING holding the
// IV.
void TElPKCS5PBE::ReadCipher(ByteSpan OID, ByteSpan Params) {
  int32_t alg = GetAlgorithmByOID(OID);
  ByteArray iv;
  int32_t keyLength = 0, block = 8;
  switch (alg) {
    case 0x7002: keyLength = 8; break;
    case 0x7003: keyLength = 24; break;
    case 0x7005: keyLength = 16; block = 16; break;
    case 0x7006: keyLength = 24; block = 16; break;
    case 0x7007: keyLength = 32; block = 16; break;
    case 0x7004: {
      int32_t bits = 0;
      // RC2 states its key size in bits, which must be whole bytes: 128 gives a 16-byte key, 40
      // gives 5, and 60 is refused.
      if (!RC2ReadParameters(Params, iv, bits) || bits % 8 != 0 || bits < 8 || bits > 1024)
        throw EElPKCS5UnsupportedError("Invalid parameters");
      keyLength = bits / 8;
      break;
    }
    default:
      UnsupportedOID(OID);
  }
  if (alg != 0x7004) {
    DERElement os;
    if (!keyfile::DERReadSingle(Params, 0x04, os)) throw EElPKCS5UnsupportedError("Invalid parameters");
    iv = ToByteArray(os.Content);
  }
  // This one test covers both ways of reading the IV: 8 bytes for DES, triple DES and RC2, 16 for
  // AES.
  if (int32_t(iv.size()) != block) throw EElPKCS5UnsupportedError("Invalid parameters");
  FAlgorithm = alg;
  FKeyLength = keyLength;
  FIV = std::move(iv);
  FIVSize = block;
  FEncryptionSchemeOID = ToByteArray(OID);
}

TElPKCS5PBE::TElPKCS5PBE(int32_t Algorithm, int32_t HashAlgorithm, bool UseNewVersion) {
  FAlgorithm = Algorithm;
  if (UseNewVersion) {
    FAlgorithmIndex = kPBES2Row;
    switch (Algorithm) {
      case 0x7002: FKeyLength = 8; FIVSize = 8; break;
      case 0x7003: FKeyLength = 24; FIVSize = 8; break;
      case 0x7004: FKeyLength = 16; FIVSize = 8; break;
      case 0x7005: FKeyLength = 16; FIVSize = 16; break;
      case 0x7006: FKeyLength = 24; FIVSize = 16; break;
      case 0x7007: FKeyLength = 32; FIVSize = 16; break;
      default:
        throw EElPKCS5UnsupportedError(SB_PKCS5_ERROR_UNSUPPORTED_ALGORITHM,
                                       "Unsupported algorithm: " + IntToStr(Algorithm));
    }
    FEncryptionSchemeOID = GetOIDByAlgorithm(Algorithm);
    FKeyDerivationFunction = kPBKDF2;
    // HashAlgorithm may name an HMAC, which is used as it is, or a digest, which is mapped to its
    // HMAC. Anything else falls back without an error to 0x7301 with digest 0x7101.
    if (IsPRFSupported(HashAlgorithm)) {
      FPseudoRandomFunction = HashAlgorithm;
      FHashAlgorithm = GetHashAlgorithmByMACAlgorithm(HashAlgorithm);
    } else if (IsPRFSupported(GetMACAlgorithmByHashAlgorithm(HashAlgorithm))) {
      FHashAlgorithm = HashAlgorithm;
      FPseudoRandomFunction = GetMACAlgorithmByHashAlgorithm(HashAlgorithm);
    } else {
      FHashAlgorithm = 0x7101;
      FPseudoRandomFunction = 0x7301;
    }
    FPseudoRandomFunctionSize = TElBuiltInHashFunction::GetDigestSizeBits(FPseudoRandomFunction) / 8;
    FIV = RandomGenerate(size_t(FIVSize));
    FIsPBES2 = true;
  } else {
    // PBES1 is written only with digest 0x7101, which is the hash of rows 2 and 5; the
    // HashAlgorithm argument is not used on this path.
    if (Algorithm == 0x7002) FAlgorithmIndex = 2;
    else if (Algorithm == 0x7004) FAlgorithmIndex = 5;
    else throw EElPKCS5UnsupportedError("Unsupported algorithm: " + IntToStr(Algorithm));
    // PBKDF1 gives 16 bytes: an 8-byte key and the IV.
    FKeyLength = 8;
    FIVSize = 8;
    FKeyDerivationFunction = kPBKDF1;
    FHashAlgorithm = 0x7101;
  }
  FAlgorithmOID = StrToOID(kPBETable[FAlgorithmIndex].OID);
  FIterationCount = GetDefDeriveKeyIterations();
  FSalt = RandomGenerate(8);
  // This has to come last: WriteParams encodes the salt, count, IV, PRF and cipher OID set above,
  // and the parameters must describe the values that KeyAndIV will use.
  FAlgorithmParams = WriteParams();
}

// PBES1 gives SEQUENCE { salt, count }. PBES2 nests them: the PBKDF2 identifier with salt, count
// and PRF, then the cipher identifier with its IV, in the order ReadPBES2Params expects.
ByteArray TElPKCS5PBE::WriteParams() const {
  ByteArray salt = Tlv(0x04, FSalt), count = CountInteger(FIterationCount);
  if (!FIsPBES2) return Seq({salt, count});
  if (FKeyDerivationFunction != kPBKDF2)
    throw EElPKCS5UnsupportedError("Unsupported algorithm: " + IntToStr(FKeyDerivationFunction));
  ByteArray prf = Seq({Tlv(0x06, PRFOID(FPseudoRandomFunction)), ByteArray{0x05, 0x00}});
  ByteArray kdf = Seq({Tlv(0x06, StrToOID(kPBKDF2OID)), Seq({salt, count, prf})});
  ByteArray cipherParams;
  // RC2 has to carry its key size beside the IV, given in bits: a 16-byte key is passed as 128.
  if (FAlgorithm == 0x7004) RC2WriteParameters(FIV, FKeyLength * 8, cipherParams);
  else cipherParams = Tlv(0x04, FIV);
  return Seq({kdf, Seq({Tlv(0x06, FEncryptionSchemeOID), cipherParams})});
}

void TElPKCS5PBE::SetPseudoRandomFunction(int32_t Id) {
  if (Id == FPseudoRandomFunction) return;
  if (!IsPRFSupported(Id)) throw EElPKCS5UnsupportedError("Unsupported pseudorandom function: " + IntToStr(Id));
  FPseudoRandomFunction = Id;
  FPseudoRandomFunctionSize = TElBuiltInHashFunction::GetDigestSizeBits(Id) / 8;
}

SecureBytes TElPKCS5PBE::DeriveKey(ByteSpan PasswordBytes, int32_t Bits) {
  if (Bits < 1) throw EElPKCS5InvalidParameterError("Invalid parameters");
  // Rounds up to whole bytes: 8 bits give 1 byte and 9 give 2. Subtracting first keeps the sum
  // from overflowing for a Bits near the top of int32_t.
  int32_t n = ((Bits - 1) >> 3) + 1;
  if (FKeyDerivationFunction == kPBKDF2) {
    if (!IsPRFSupported(FPseudoRandomFunction))
      throw EElPKCS5UnsupportedError("Unsupported algorithm: " + IntToStr(FPseudoRandomFunction));
    return PBKDF2(FPseudoRandomFunction, PasswordBytes, FSalt, FIterationCount, n);
  }
  return PBKDF1(FHashAlgorithm, PasswordBytes, FSalt, FIterationCount, n);
}

void TElPKCS5PBE::KeyAndIV(ByteSpan PasswordBytes, SecureBytes& Key, ByteArray& IV) {
  if (FIsPBES2) {
    if (FKeyDerivationFunction != kPBKDF2)
      throw EElPKCS5UnsupportedError("Unsupported algorithm: " + IntToStr(FKeyDerivationFunction));
    Key = DeriveKey(PasswordBytes, FKeyLength * 8);
    IV = FIV;
  } else {
    // PBES1 takes both values from one 16-byte derivation: bytes 0 to 7 are the key and bytes 8 to
    // 15 the IV. Under PBES2 only the key is derived and the IV is the stored one.
    SecureBytes dk = PBKDF1(FHashAlgorithm, PasswordBytes, FSalt, FIterationCount, 16);
    Key.assign(dk.begin(), dk.begin() + 8);
    IV.assign(dk.begin() + 8, dk.end());
  }
}

SecureBytes TElPKCS5PBE::DecryptBytes(ByteSpan In, ByteSpan PasswordBytes) {
  SecureBytes key;
  ByteArray iv;
  KeyAndIV(PasswordBytes, key, iv);
  if (!TElSymmetricCrypto::IsAlgorithmSupported(FAlgorithm))
    throw EElPKCS5UnsupportedError("Unsupported algorithm: " + IntToStr(FAlgorithm));
  // A PBES1 cipher failure passes through unchanged; TElPKCS8PrivateKey relies on that and
  // translates it itself with CodeOf.
  if (!FIsPBES2) return keyfile::RunCipher(FAlgorithm, cmCBC, key, iv, 1, false, In);
  try {
    return keyfile::RunCipher(FAlgorithm, cmCBC, key, iv, 1, false, In);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    // With the parameters already checked, a failure at this point is taken as the mark of a wrong
    // password. Fatal exceptions are not disguised this way.
    throw EElPKCS5InvalidPasswordError("Invalid password");
  }
}

ByteArray TElPKCS5PBE::EncryptBytes(ByteSpan In, ByteSpan PasswordBytes) {
  SecureBytes key;
  ByteArray iv;
  KeyAndIV(PasswordBytes, key, iv);
  if (!TElSymmetricCrypto::IsAlgorithmSupported(FAlgorithm))
    throw EElPKCS5UnsupportedError("Unsupported algorithm: " + IntToStr(FAlgorithm));
  SecureBytes out = keyfile::RunCipher(FAlgorithm, cmCBC, key, iv, 1, true, In);
  return ByteArray(out.begin(), out.end());
}

namespace {
// The size protocol around one of the byte forms.
template <class Op>
void Sized(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize, int32_t Query, Op op) {
  // A size query never runs the cipher or the key derivation, so it is cheap. The size is an upper
  // bound: encrypting 100 bytes reports 132, and the real call then sets OutSize to the length
  // written.
  if (!OutBuffer || OutSize == 0) {
    OutSize = Query;
    return;
  }
  ByteSpan in(static_cast<const uint8_t*>(InBuffer), InBuffer && InSize > 0 ? size_t(InSize) : 0);
  auto out = op(in);
  // The length is known only after op has run, so a buffer that is too small raises here, before
  // anything is copied into it.
  if (int32_t(out.size()) > OutSize) throw EElPKCS5InternalError("Internal error");
  std::copy(out.begin(), out.end(), static_cast<uint8_t*>(OutBuffer));
  OutSize = int32_t(out.size());
}
}  // namespace

void TElPKCS5PBE::Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                          const std::string& Password) {
  Sized(InBuffer, InSize, OutBuffer, OutSize, InSize,
        [&](ByteSpan in) { return DecryptBytes(in, PasswordToBytes(Password, pweUTF8)); });
}

void TElPKCS5PBE::Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
                          const std::string& Password) {
  // The extra 32 bytes leave room for the padding, which adds at most one block of 16.
  Sized(InBuffer, InSize, OutBuffer, OutSize, InSize + 32,
        [&](ByteSpan in) { return EncryptBytes(in, PasswordToBytes(Password, pweUTF8)); });
}

}  // namespace ovik
