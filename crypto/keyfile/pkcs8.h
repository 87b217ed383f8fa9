#pragma once
// PKCS#8 private keys (RFC 5208): PrivateKeyInfo and EncryptedPrivateKeyInfo,
// in DER or in a PEM block, encrypted by PKCS#5 or (read and written on
// request only) by RC4 under the MD5 of the password.
#include <cstdint>
#include <string>

#include "crypto/keyfile/keyfile_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElPKCS8PrivateKeyInfo {
public:
  // 0, 8961 (not DER), 8962 (other structure), 8965 (version not 0) or
  // 7694 (malformed AlgorithmIdentifier).
  int32_t LoadFromBuffer(const void* Buffer, int32_t Size);
  int32_t LoadFromBytes(ByteSpan Data);
  // Size protocol: false with the needed Size when Buffer is nullptr or short.
  bool SaveToBuffer(void* Buffer, int32_t& Size) const;
  ByteArray SaveToBytes() const;
  void Clear();

  const ByteArray& GetPrivateKeyAlgorithm() const noexcept { return FPrivateKeyAlgorithm; }
  const ByteArray& GetPrivateKeyAlgorithmParams() const noexcept { return FPrivateKeyAlgorithmParams; }
  const SecureBytes& GetPrivateKey() const noexcept { return FPrivateKey; }
  void SetPrivateKeyAlgorithm(ByteSpan Value) { FPrivateKeyAlgorithm = ToByteArray(Value); }
  void SetPrivateKeyAlgorithmParams(ByteSpan Value) { FPrivateKeyAlgorithmParams = ToByteArray(Value); }
  void SetPrivateKey(ByteSpan Value) { FPrivateKey = ToSecureBytes(Value); }

private:
  ByteArray FPrivateKeyAlgorithm;
  ByteArray FPrivateKeyAlgorithmParams;  // complete encoding, or empty
  SecureBytes FPrivateKey;
};

class TElPKCS8EncryptedPrivateKeyInfo {
public:
  int32_t LoadFromBuffer(const void* Buffer, int32_t Size);
  int32_t LoadFromBytes(ByteSpan Data);
  bool SaveToBuffer(void* Buffer, int32_t& Size) const;
  ByteArray SaveToBytes() const;

  const ByteArray& GetEncryptionAlgorithm() const noexcept { return FEncryptionAlgorithm; }
  const ByteArray& GetEncryptionAlgorithmParams() const noexcept { return FEncryptionAlgorithmParams; }
  const ByteArray& GetEncryptedData() const noexcept { return FEncryptedData; }
  void SetEncryptionAlgorithm(ByteSpan Value) { FEncryptionAlgorithm = ToByteArray(Value); }
  void SetEncryptionAlgorithmParams(ByteSpan Value) { FEncryptionAlgorithmParams = ToByteArray(Value); }
  void SetEncryptedData(ByteSpan Value) { FEncryptedData = ToByteArray(Value); }

private:
  ByteArray FEncryptionAlgorithm;
  ByteArray FEncryptionAlgorithmParams;
  ByteArray FEncryptedData;
};

class TElPKCS8PrivateKey {
public:
  // A PEM block of any label, or DER; plain or encrypted. 0 or a code of
  // 8961..8967, 7694, or PEMDecode's 7426..7428.
  int32_t LoadFromBuffer(const void* Buffer, int32_t Size, const std::string& Password);
  int32_t LoadFromBytes(ByteSpan Data, const std::string& Password);
  // Size is always set to the length needed; 8968 when the buffer is short.
  // An empty password writes a plain key.
  int32_t SaveToBuffer(void* Buffer, int32_t& Size, const std::string& Password, bool UsePEM);
  int32_t SaveToBytes(const std::string& Password, bool UsePEM, ByteArray& Out);

  const SecureBytes& GetKeyMaterial() const noexcept { return FKeyInfo.GetPrivateKey(); }
  void SetKeyMaterial(ByteSpan Value) { FKeyInfo.SetPrivateKey(Value); }
  const ByteArray& GetKeyAlgorithm() const noexcept { return FKeyInfo.GetPrivateKeyAlgorithm(); }
  void SetKeyAlgorithm(ByteSpan Value) { FKeyInfo.SetPrivateKeyAlgorithm(Value); }
  const ByteArray& GetKeyAlgorithmParams() const noexcept { return FKeyInfo.GetPrivateKeyAlgorithmParams(); }
  void SetKeyAlgorithmParams(ByteSpan Value) { FKeyInfo.SetPrivateKeyAlgorithmParams(Value); }
  // Cipher for writing with a password (AES-256 unless chosen); after
  // reading, the cipher found, 0x700A for a plain key, 0x7001 for RC4.
  int32_t GetSymmetricAlgorithm() const noexcept { return FSymmetricAlgorithm; }
  void SetSymmetricAlgorithm(int32_t Value) noexcept { FSymmetricAlgorithm = Value; }
  // PBES2 (the default) rather than PBES1 when writing; after reading a
  // PKCS#5-encrypted key, whether it was PBES2.
  bool GetUseNewVersion() const noexcept { return FUseNewVersion; }
  void SetUseNewVersion(bool Value) noexcept { FUseNewVersion = Value; }
  // Digest (or HMAC) choosing the PBES2 PRF when writing; SHA-256 unless chosen.
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t Value) noexcept { FHashAlgorithm = Value; }

  TElPKCS8PrivateKeyInfo& GetKeyInfo() noexcept { return FKeyInfo; }
  TElPKCS8EncryptedPrivateKeyInfo& GetEncryptedKeyInfo() noexcept { return FEncryptedKeyInfo; }

private:
  int32_t DecryptKeyInfo(const std::string& Password);

  TElPKCS8PrivateKeyInfo FKeyInfo;
  TElPKCS8EncryptedPrivateKeyInfo FEncryptedKeyInfo;
  int32_t FSymmetricAlgorithm = 0x7007;
  bool FUseNewVersion = true;
  int32_t FHashAlgorithm = 0x7104;
};

}  // namespace ovik
