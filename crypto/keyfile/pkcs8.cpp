/*
 * Reads and writes PKCS#8 private keys, plain or encrypted, as DER or PEM. Loading strips any PEM
 * armour, tries the bytes as a plain key, then as an encrypted one, whose decrypted content goes
 * through the same plain-key parser. The cipher found on loading is remembered and used again when
 * the key is saved under a password. Failures come back as result codes; exceptions from the
 * cipher layer are translated by CodeOf, and fatal ones pass through.
 */
#include "crypto/keyfile/pkcs8.h"

#include <algorithm>

#include <cstring>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/cipher_call.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/password_kdf.h"
#include "crypto/keyfile/pem.h"
#include "crypto/keyfile/pkcs5.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/rsa/rsa_der.h"
#include "names/pkcs7_attributes.h"

namespace ovik {

namespace {

using keyfile::DERElement;
using keyfile::DERReader;
using rsa_der::Seq;
using rsa_der::Tlv;

// The children of the one SEQUENCE Data holds: 8961 when the bytes are not
// DER, 8962 when they are not exactly one SEQUENCE.
int32_t ReadSequence(ByteSpan Data, std::vector<DERElement>& Children) {
  DERReader top(Data);
  DERElement seq;
  if (!top.Next(seq)) return SB_PKCS8_ERROR_INVALID_ASN_DATA;
  // Trailing bytes are told apart: a second well-formed element makes the format wrong, while
  // bytes that do not parse make the data invalid.
  if (!top.AtEnd()) {
    DERElement extra;
    return top.Next(extra) ? SB_PKCS8_ERROR_INVALID_FORMAT : SB_PKCS8_ERROR_INVALID_ASN_DATA;
  }
  if (seq.Tag != 0x30) return SB_PKCS8_ERROR_INVALID_FORMAT;
  DERReader r(seq.Content);
  Children.clear();
  while (!r.AtEnd()) {
    DERElement e;
    if (!r.Next(e)) return SB_PKCS8_ERROR_INVALID_ASN_DATA;
    Children.push_back(e);
  }
  return 0;
}

// Params keeps the whole element with its tag and length, so a NULL is stored as 05 00 and written
// back as it was read. Empty means that the element was absent.
int32_t ReadAlgorithmIdentifier(const DERElement& E, ByteArray& OID, ByteArray& Params) {
  if (E.Tag != 0x30) return SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER;
  DERReader r(E.Content);
  DERElement oid, params;
  if (!r.Expect(0x06, oid) || oid.Content.empty()) return SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER;
  bool hasParams = !r.AtEnd();
  if (hasParams && (!r.Next(params) || !r.AtEnd())) return SB_PKCS7_ERROR_INVALID_ALGORITHM_IDENTIFIER;
  OID = ToByteArray(oid.Content);
  Params = hasParams ? ToByteArray(params.Encoding) : ByteArray();
  return 0;
}

// Keys whose identifier must carry no parameters at all (RFC 8410 for the
// Edwards and Montgomery curves, RFC 4055 for an unrestricted RSASSA-PSS
// key): a NULL there is refused by their readers.
bool ParametersAbsent(ByteSpan OID) {
  static const uint8_t kPSS[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
  if (std::equal(OID.begin(), OID.end(), std::begin(kPSS), std::end(kPSS))) return true;
  return OID.size() == 3 && OID[0] == 0x2B && OID[1] == 0x65 && OID[2] >= 110 && OID[2] <= 113;
}

ByteArray WriteAlgorithmIdentifier(ByteSpan OID, ByteSpan Params) {
  static const uint8_t kNull[2] = {0x05, 0x00};
  // Absent parameters are written as NULL for the other algorithms, so an identifier read without
  // parameters gains 05 00 when saved.
  if (Params.empty() && ParametersAbsent(OID)) return Seq({Tlv(0x06, OID)});
  return Seq({Tlv(0x06, OID), Params.empty() ? ByteSpan(kNull, 2) : Params});
}

// A null buffer or a size of zero or less becomes an empty span, so such input ends in the
// ordinary parse errors instead of a read.
ByteSpan Span(const void* Buffer, int32_t Size) {
  return Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
}

// The RC4 key is the 16-byte MD5 digest of the password octets. The digest is first returned in an
// ordinary ByteArray, which is wiped once it has been copied.
SecureBytes RC4Key(ByteSpan PasswordBytes) {
  TElBuiltInHashFunction md5(0x7102);
  md5.Update(PasswordBytes);
  ByteArray d = md5.Finish();
  SecureBytes k(d.begin(), d.end());
  SecureZero(d.data(), d.size());
  return k;
}

// Code of a decryption attempt that raised.
int32_t CodeOf(const std::exception& e, bool PBES1) {
  // The bare throw passes on the exception being handled, so this function may be called only from
  // inside a catch block; elsewhere it would end the program.
  if (IsFatalException(e)) throw;
  if (dynamic_cast<const EElPKCS5UnsupportedError*>(&e)) return SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM;
  if (dynamic_cast<const EElPKCS5InvalidParameterError*>(&e)) return SB_PKCS8_ERROR_INVALID_PARAMETER;
  if (dynamic_cast<const EElPKCS5InvalidPasswordError*>(&e)) return SB_PKCS8_ERROR_INVALID_PASSWORD;
  // The general PKCS#5 error is tested after the specific ones, so that it does not hide a more
  // exact code.
  if (dynamic_cast<const EElPKCS5Error*>(&e)) return SB_PKCS8_ERROR_DECRYPTION_FAILED;
  // Under PBES1 the cipher's own padding failure is what a wrong password gives.
  return PBES1 ? SB_PKCS8_ERROR_INVALID_PASSWORD : SB_PKCS8_ERROR_DECRYPTION_FAILED;
}

}  // namespace

// --- PrivateKeyInfo ---------------------------------------------------------

void TElPKCS8PrivateKeyInfo::Clear() {
  FPrivateKeyAlgorithm.clear();
  FPrivateKeyAlgorithmParams.clear();
  FPrivateKey.clear();
}

int32_t TElPKCS8PrivateKeyInfo::LoadFromBuffer(const void* Buffer, int32_t Size) {
  return LoadFromBytes(Span(Buffer, Size));
}

int32_t TElPKCS8PrivateKeyInfo::LoadFromBytes(ByteSpan Data) {
  // The old key is dropped before parsing and the fields are set only after every check, so a
  // failed load leaves the object empty, never half filled.
  Clear();
  std::vector<DERElement> c;
  if (int32_t r = ReadSequence(Data, c)) return r;
  if (c.size() != 3 && c.size() != 4) return SB_PKCS8_ERROR_INVALID_FORMAT;
  if (c[0].Tag != 0x02) return SB_PKCS8_ERROR_INVALID_FORMAT;
  // Only version 0 is read, encoded as the single byte 00.
  if (c[0].Content.size() != 1 || c[0].Content[0] != 0) return SB_PKCS8_ERROR_INVALID_VERSION;
  ByteArray oid, params;
  if (int32_t r = ReadAlgorithmIdentifier(c[1], oid, params)) return r;
  if (c[2].Tag != 0x04) return SB_PKCS8_ERROR_INVALID_FORMAT;
  // The fourth element is checked for its tag but not kept; SaveToBytes writes the three mandatory
  // elements.
  if (c.size() == 4 && c[3].Tag != 0xA0) return SB_PKCS8_ERROR_INVALID_FORMAT;  // attributes [0]
  FPrivateKeyAlgorithm = std::move(oid);
  FPrivateKeyAlgorithmParams = std::move(params);
  FPrivateKey = ToSecureBytes(c[2].Content);
  return 0;
}

ByteArray TElPKCS8PrivateKeyInfo::SaveToBytes() const {
  static const uint8_t kVersion[3] = {0x02, 0x01, 0x00};
  return Seq({ByteSpan(kVersion, 3), WriteAlgorithmIdentifier(FPrivateKeyAlgorithm, FPrivateKeyAlgorithmParams),
              Tlv(0x04, FPrivateKey)});
}

bool TElPKCS8PrivateKeyInfo::SaveToBuffer(void* Buffer, int32_t& Size) const {
  ByteArray der = SaveToBytes();
  bool ok = rsa_der::PutBytes(der, Buffer, Size);
  // The encoding contains the private key in an ordinary ByteArray, so it is wiped whether or not
  // it fitted the buffer.
  SecureZero(der.data(), der.size());
  return ok;
}

// --- EncryptedPrivateKeyInfo ---------------------------------------------------

int32_t TElPKCS8EncryptedPrivateKeyInfo::LoadFromBuffer(const void* Buffer, int32_t Size) {
  return LoadFromBytes(Span(Buffer, Size));
}

int32_t TElPKCS8EncryptedPrivateKeyInfo::LoadFromBytes(ByteSpan Data) {
  std::vector<DERElement> c;
  if (int32_t r = ReadSequence(Data, c)) return r;
  // Two children here against three or four in a plain key are what let the caller tell the two
  // structures apart. On an error the previous contents stay, as nothing is assigned until the
  // end.
  if (c.size() != 2 || c[0].Tag != 0x30 || c[1].Tag != 0x04) return SB_PKCS8_ERROR_INVALID_FORMAT;
  ByteArray oid, params;
  if (int32_t r = ReadAlgorithmIdentifier(c[0], oid, params)) return r;
  FEncryptionAlgorithm = std::move(oid);
  FEncryptionAlgorithmParams = std::move(params);
  FEncryptedData = ToByteArray(c[1].Content);
  return 0;
}

ByteArray TElPKCS8EncryptedPrivateKeyInfo::SaveToBytes() const {
  return Seq({WriteAlgorithmIdentifier(FEncryptionAlgorithm, FEncryptionAlgorithmParams), Tlv(0x04, FEncryptedData)});
}

bool TElPKCS8EncryptedPrivateKeyInfo::SaveToBuffer(void* Buffer, int32_t& Size) const {
  return rsa_der::PutBytes(SaveToBytes(), Buffer, Size);
}

// --- the key --------------------------------------------------------------------

int32_t TElPKCS8PrivateKey::LoadFromBuffer(const void* Buffer, int32_t Size, const std::string& Password) {
  return LoadFromBytes(Span(Buffer, Size), Password);
}

int32_t TElPKCS8PrivateKey::LoadFromBytes(ByteSpan Data, const std::string& Password) {
  // 0xFFFF stands until a load succeeds; SaveToBytes treats it like 0x700A, a key with no cipher
  // of its own.
  FSymmetricAlgorithm = 0xFFFF;
  SecureBytes decoded;
  std::string label;
  // A DER element that fills the input is no PEM text: the search for the
  // armour would read every byte of a key.
  DERElement whole;
  int32_t pem = keyfile::DERReadSingle(Data, 0x30, whole) ? PEM_DECODE_RESULT_INVALID_FORMAT
                                                          : PEMDecodeBytes(Data, Password, decoded, label);
  // An invalid PEM format only means that the input is taken as raw DER. Any other PEM error, such
  // as a failed decryption of the block, is final.
  if (pem != 0 && pem != PEM_DECODE_RESULT_INVALID_FORMAT) return pem;
  ByteSpan der = pem == 0 ? ByteSpan(decoded) : Data;
  if (FKeyInfo.LoadFromBytes(der) == 0) {
    FSymmetricAlgorithm = 0x700A;
    return 0;
  }
  // Once the plain form has failed, its error is dropped and the one from the encrypted form is
  // reported.
  if (int32_t r = FEncryptedKeyInfo.LoadFromBytes(der)) return r;
  return DecryptKeyInfo(Password);
}

int32_t TElPKCS8PrivateKey::DecryptKeyInfo(const std::string& Password) {
  const ByteArray& oid = FEncryptedKeyInfo.GetEncryptionAlgorithm();
  ByteSpan data = FEncryptedKeyInfo.GetEncryptedData();
  bool pkcs5 = TElPKCS5PBE::IsAlgorithmSupported(oid);
  if (!pkcs5 && GetAlgorithmByOID(oid) != 0x7001) return SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM;
  std::unique_ptr<TElPKCS5PBE> pbe;
  // The scheme object is built once, outside the password loop, since errors in its parameters do
  // not depend on the password.
  if (pkcs5) {
    try {
      pbe = std::make_unique<TElPKCS5PBE>(oid, FEncryptedKeyInfo.GetEncryptionAlgorithmParams());
    } catch (const std::exception& e) {
      return CodeOf(e, false);
    }
  }
  // The password as UTF-8 first, then in the low-byte form older files used;
  // the first form's failure is the one reported.
  int32_t first = 0;
  for (const SecureBytes& pw : PasswordCandidates(Password)) {
    int32_t r;
    SecureBytes plain;
    try {
      if (pbe) plain = pbe->DecryptBytes(data, pw);
      else plain = keyfile::RunCipher(0x7001, cmDefault, RC4Key(pw), {}, 0, false, data);
      r = FKeyInfo.LoadFromBytes(plain);
      // A wrong password passes the padding check now and then (about one
      // time in 256 for a block cipher); what it decrypts to is no key.
      if (r == SB_PKCS8_ERROR_INVALID_ASN_DATA || r == SB_PKCS8_ERROR_INVALID_FORMAT ||
          r == SB_PKCS8_ERROR_INVALID_VERSION)
        r = SB_PKCS8_ERROR_INVALID_PASSWORD;
    } catch (const std::exception& e) {
      // Only PBES1 needs the flag: its cipher errors arrive untranslated, while PBES2 has already
      // turned them into an invalid password error.
      r = CodeOf(e, pbe && !pbe->GetIsPBES2());
    }
    if (r == 0) {
      FSymmetricAlgorithm = pbe ? pbe->GetAlgorithm() : 0x7001;
      // The scheme generation is kept with the cipher, so a later save writes the same kind of
      // file.
      if (pbe) FUseNewVersion = pbe->GetIsPBES2();
      return 0;
    }
    if (!first) first = r;
    // Another spelling of the password can only help against a wrong password; an unsupported
    // algorithm or a bad parameter would fail the same way again.
    if (r != SB_PKCS8_ERROR_INVALID_PASSWORD) break;
  }
  return first;
}

int32_t TElPKCS8PrivateKey::SaveToBytes(const std::string& Password, bool UsePEM, ByteArray& Out) {
  Out.clear();
  // A key without an algorithm was never loaded or set, so there is nothing to write.
  if (FKeyInfo.GetPrivateKeyAlgorithm().empty()) return SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM;
  ByteArray content = FKeyInfo.SaveToBytes();
  std::string label = "PRIVATE KEY";
  if (!Password.empty()) {
    SecureBytes pw = PasswordToBytes(Password, pweUTF8);
    try {
      if (FSymmetricAlgorithm == 0x7001) {
        SecureBytes enc = keyfile::RunCipher(0x7001, cmDefault, RC4Key(pw), {}, 0, true, content);
        FEncryptedKeyInfo.SetEncryptionAlgorithm(GetOIDByAlgorithm(0x7001));
        // The empty parameters are written as NULL by WriteAlgorithmIdentifier.
        FEncryptedKeyInfo.SetEncryptionAlgorithmParams({});
        FEncryptedKeyInfo.SetEncryptedData(enc);
      } else {
        // A key read from a plain file names no cipher: it gets the default.
        bool none = FSymmetricAlgorithm == 0x700A || FSymmetricAlgorithm == 0xFFFF;
        // The default is 0x7007, AES with a 32-byte key, under PBES2. Otherwise the cipher and
        // generation of the loaded file are used; PBES1 takes only 0x7002 and 0x7004, and the
        // constructor's exception for others becomes the unsupported algorithm code below.
        TElPKCS5PBE pbe(none ? 0x7007 : FSymmetricAlgorithm, FHashAlgorithm, none || FUseNewVersion);
        FEncryptedKeyInfo.SetEncryptedData(pbe.EncryptBytes(content, pw));
        FEncryptedKeyInfo.SetEncryptionAlgorithm(pbe.GetAlgorithmOID());
        FEncryptedKeyInfo.SetEncryptionAlgorithmParams(pbe.GetAlgorithmParams());
      }
    } catch (const std::exception& e) {
      SecureZero(content.data(), content.size());
      if (IsFatalException(e)) throw;
      return SB_PKCS8_ERROR_UNSUPPORTED_ALGORITHM;
    }
    // The plain encoding must be wiped before the assignment below replaces it, or the key would
    // stay behind in released memory.
    SecureZero(content.data(), content.size());
    content = FEncryptedKeyInfo.SaveToBytes();
    label = "ENCRYPTED PRIVATE KEY";
  }
  if (UsePEM) {
    // The block is written with 0x700A, so PEM adds no encryption of its own; any protection is
    // already inside the PKCS#8 structure.
    Out = PEMEncodeBytes(content, label, 0x700A, cmCBC, "");
    SecureZero(content.data(), content.size());
  } else {
    // The bytes are moved, not copied, so no second copy remains here. With an empty password they
    // are the plain key, and wiping them falls to the caller, as SaveToBuffer does.
    Out = std::move(content);
  }
  return 0;
}

int32_t TElPKCS8PrivateKey::SaveToBuffer(void* Buffer, int32_t& Size, const std::string& Password, bool UsePEM) {
  ByteArray out;
  if (int32_t r = SaveToBytes(Password, UsePEM, out)) return r;
  bool ok = rsa_der::PutBytes(out, Buffer, Size);
  SecureZero(out.data(), out.size());
  return ok ? 0 : SB_PKCS8_ERROR_BUFFER_TOO_SMALL;
}

}  // namespace ovik
