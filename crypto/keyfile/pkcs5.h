#pragma once
// PKCS#5 password-based encryption (RFC 8018): PBES1 with PBKDF1 and DES or
// RC2, PBES2 with PBKDF2 and DES, triple DES, RC2 or AES. Built from an
// AlgorithmIdentifier read from a file, or from a choice of cipher and hash
// for writing, in which case it makes the salt, the IV and the parameters.
#include <cstdint>
#include <string>

#include "crypto/keyfile/keyfile_errors.h"
#include "crypto/keyfile/password_kdf.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPKCS5PBE {
public:
  // Reading: the PBE OID and the DER of its parameters.
  TElPKCS5PBE(ByteSpan AlgorithmOID, ByteSpan AlgorithmParams);
  // Writing: Algorithm is the cipher; HashAlgorithm a digest or an HMAC
  // identifier, choosing the PBES2 PRF.
  TElPKCS5PBE(int32_t Algorithm, int32_t HashAlgorithm, bool UseNewVersion);

  // Size protocol: OutBuffer nullptr or OutSize 0 only reports the size
  // (InSize for decryption, InSize + 32 for encryption).
  void Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
               const std::string& Password);
  void Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize,
               const std::string& Password);
  // The same over password octets already made (see PasswordToBytes).
  SecureBytes DecryptBytes(ByteSpan In, ByteSpan PasswordBytes);
  ByteArray EncryptBytes(ByteSpan In, ByteSpan PasswordBytes);
  // ((Bits - 1) >> 3) + 1 bytes by PBKDF2, or PBKDF1 for PBES1.
  SecureBytes DeriveKey(ByteSpan PasswordBytes, int32_t Bits);

  void SetSalt(ByteSpan Value) { FSalt = ToByteArray(Value); }
  void SetIterationCount(int32_t Value) noexcept { FIterationCount = Value; }
  void SetPseudoRandomFunction(int32_t Id);

  static bool IsAlgorithmSupported(ByteSpan OID);
  static bool IsPRFSupported(int32_t Id) noexcept;

  int32_t GetAlgorithm() const noexcept { return FAlgorithm; }
  int32_t GetKeyLength() const noexcept { return FKeyLength; }
  int32_t GetIVSize() const noexcept { return FIVSize; }
  int32_t GetIterationCount() const noexcept { return FIterationCount; }
  const ByteArray& GetSalt() const noexcept { return FSalt; }
  int32_t GetKeyDerivationFunction() const noexcept { return FKeyDerivationFunction; }
  int32_t GetPseudoRandomFunction() const noexcept { return FPseudoRandomFunction; }
  int32_t GetPseudoRandomFunctionSize() const noexcept { return FPseudoRandomFunctionSize; }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  int32_t GetAlgorithmIndex() const noexcept { return FAlgorithmIndex; }
  const ByteArray& GetIV() const noexcept { return FIV; }
  const ByteArray& GetAlgorithmOID() const noexcept { return FAlgorithmOID; }
  const ByteArray& GetAlgorithmParams() const noexcept { return FAlgorithmParams; }
  const ByteArray& GetEncryptionSchemeOID() const noexcept { return FEncryptionSchemeOID; }
  bool GetIsPBES2() const noexcept { return FIsPBES2; }

private:
  void ReadPBES1Params(ByteSpan Params);
  void ReadPBES2Params(ByteSpan Params);
  void ReadPBKDF2Params(ByteSpan Params);
  void ReadCipher(ByteSpan OID, ByteSpan Params);
  ByteArray WriteParams() const;
  void KeyAndIV(ByteSpan PasswordBytes, SecureBytes& Key, ByteArray& IV);

  int32_t FAlgorithm = 0x7FFF;
  int32_t FKeyLength = 0;
  int32_t FIVSize = 0;
  int32_t FIterationCount = 0;
  ByteArray FSalt;
  int32_t FKeyDerivationFunction = 0x7251;
  int32_t FPseudoRandomFunction = 0x7301;
  int32_t FPseudoRandomFunctionSize = 20;
  int32_t FHashAlgorithm = 0x7101;
  int32_t FAlgorithmIndex = -1;
  ByteArray FIV;
  ByteArray FAlgorithmOID;
  ByteArray FAlgorithmParams;
  ByteArray FEncryptionSchemeOID;
  bool FIsPBES2 = false;
};

}  // namespace ovik
