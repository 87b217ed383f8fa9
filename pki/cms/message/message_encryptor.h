#pragma once
// Encrypting content for certificate holders into EnvelopedData (block and
// stream ciphers) or AuthEnvelopedData (AEAD ciphers), and decrypting such
// messages with a private key that matches one of their recipients.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pki/cms/message/message_processor.h"
#include "rtl/streams.h"

namespace ovik {

class TElCustomCertStorage;
class TElCustomCRLStorage;
class TElMemoryCertStorage;
class TElMemoryCRLStorage;
class TElPKCS7EncryptedContent;
class TElSymmetricCrypto;

enum TSBEncryptionOption : uint8_t { eoIgnoreSupportedWin32Algorithms, eoNoOuterContentInfo };
using TSBEncryptionOptions = uint32_t;
enum TSBDecryptionOption : uint8_t { doNoOuterContentInfo };
using TSBDecryptionOptions = uint32_t;

using TSBCertIDsEvent = std::function<void(void* Sender, const std::vector<TElPKCS7FakedIssuer*>& CertIDs)>;

// Key, IV and nonce sizes (bytes) for a content-encryption algorithm.
// BitsInKey is rounded down to whole bytes for the variable-length ciphers
// and raises EElMessageError 0x200A when out of range; false when the
// algorithm has no key buffers.
bool PrepareKeyBuffers(int32_t Algorithm, int32_t& BitsInKey, TElCustomCryptoProviderManager* Manager,
                       int32_t& KeySize, int32_t& IVSize, int32_t& NonceSize);

// Content-encryption parameters of the block and stream ciphers: RC2
// { version, IV } (a bare IV for a 32-bit key), NULL for RC4, else the IV.
ByteArray WriteContentParams(int32_t Algorithm, ByteSpan Key, ByteSpan IV);
// The IV those parameters carry; false when they do not fit the key length
// (RC2) or the block size, or are not one DER element.
bool ReadContentIV(int32_t Algorithm, ByteSpan Params, size_t KeyLength, int32_t BlockSize, ByteArray& IV);

// The cipher of an AEAD content-encryption id (ChaCha20-Poly1305, AES-GCM,
// AES-CCM); nullptr for any other id.
std::unique_ptr<TElSymmetricCrypto> CreateAEADCipher(int32_t Algorithm, TElCustomCryptoProviderManager* Manager);

// A read-only stream presenting the ciphertext of a region of an input
// stream, encrypted while it is read. For AEAD ciphers the tag is there once
// the last input byte has been read.
class TElChunkedEncryptingStream : public TElStream {
public:
  // Raises EElMessageError 0x2008 for an algorithm it cannot create.
  TElChunkedEncryptingStream(TElStream* Input, int64_t Count, int32_t Algorithm, ByteSpan Key, ByteSpan IV,
                             ByteSpan Nonce, ByteSpan AssociatedData, TElCustomCryptoProviderManager* Manager);
  ~TElChunkedEncryptingStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t Size) override;

  int32_t GetTagLength() const noexcept { return FTagLength; }
  // Empty until the input is exhausted.
  const ByteArray& GetTag() const noexcept { return FTag; }
  TSBProgressEvent OnProgress;

private:
  void Produce();

  TElStream* FInput;
  int64_t FInputLeft = 0;
  int64_t FInputTotal = 0;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int32_t FTagLength = 0;
  bool FFinished = false;
  std::unique_ptr<TElSymmetricKeyMaterial> FKey;
  std::unique_ptr<TElSymmetricCrypto> FCrypto;
  ByteArray FPending;
  size_t FPendingPos = 0;
  ByteArray FTag;
};

class TElMessageEncryptor : public TElMessageProcessor {
public:
  TElMessageEncryptor();
  ~TElMessageEncryptor() override;

  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* Value) noexcept { FCertStorage = Value; }
  int32_t GetAlgorithm() const noexcept { return FAlgorithm; }
  void SetAlgorithm(int32_t Value) noexcept { FAlgorithm = Value; }
  int32_t GetBitsInKey() const noexcept { return FBitsInKey; }
  void SetBitsInKey(int32_t Value) noexcept { FBitsInKey = Value; }
  bool GetUseUndefSize() const noexcept { return FUseUndefSize; }
  void SetUseUndefSize(bool Value) noexcept { FUseUndefSize = Value; }
  TSBEncryptionOptions GetEncryptionOptions() const noexcept { return FEncryptionOptions; }
  void SetEncryptionOptions(TSBEncryptionOptions Value) noexcept { FEncryptionOptions = Value; }
  bool GetUseImplicitContentEncoding() const noexcept { return FUseImplicitContentEncoding; }
  void SetUseImplicitContentEncoding(bool Value) noexcept { FUseImplicitContentEncoding = Value; }
  TElCustomCertStorage* GetOriginatorCertificates() const noexcept { return FOriginatorCertificates; }
  void SetOriginatorCertificates(TElCustomCertStorage* Value) noexcept { FOriginatorCertificates = Value; }
  TElCustomCRLStorage* GetOriginatorCRLs() const noexcept { return FOriginatorCRLs; }
  void SetOriginatorCRLs(TElCustomCRLStorage* Value) noexcept { FOriginatorCRLs = Value; }
  TElPKCS7Attributes* GetAuthenticatedAttributes() const noexcept { return FAuthenticatedAttributes.get(); }
  TElPKCS7Attributes* GetUnprotectedAttributes() const noexcept { return FUnprotectedAttributes.get(); }
  TElPKCS7Attributes* GetUnauthenticatedAttributes() const noexcept { return FUnprotectedAttributes.get(); }

  int32_t Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  int32_t EncryptStream(TElStream* InStream, TElStream* OutStream, int64_t Count = 0);
  int32_t CalculateEstimatedSize(int32_t InSize);
  // The message as bytes; the code of Encrypt on failure.
  int32_t Encrypt(ByteSpan In, ByteArray& Out);

private:
  struct Prepared;
  int32_t Prepare(Prepared& P);
  void EncryptContent(ByteSpan AssociatedData, ByteSpan Input, const Prepared& P, ByteArray& Ciphertext,
                      ByteArray& Tag);
  void WriteContentAlgorithmParams(TElPKCS7EncryptedContent* Content, const Prepared& P, int32_t TagLength);

  TElCustomCertStorage* FCertStorage = nullptr;
  int32_t FAlgorithm = 0x7005;
  int32_t FBitsInKey = 0;
  bool FUseUndefSize = true;
  TSBEncryptionOptions FEncryptionOptions = 1u << eoIgnoreSupportedWin32Algorithms;
  bool FUseImplicitContentEncoding = false;
  TElCustomCertStorage* FOriginatorCertificates = nullptr;
  TElCustomCRLStorage* FOriginatorCRLs = nullptr;
  std::unique_ptr<TElPKCS7Attributes> FAuthenticatedAttributes;
  std::unique_ptr<TElPKCS7Attributes> FUnprotectedAttributes;
};

class TElMessageDecryptor : public TElMessageProcessor {
public:
  TElMessageDecryptor();
  ~TElMessageDecryptor() override;

  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* Value) noexcept { FCertStorage = Value; }
  TSBDecryptionOptions GetDecryptionOptions() const noexcept { return FDecryptionOptions; }
  void SetDecryptionOptions(TSBDecryptionOptions Value) noexcept { FDecryptionOptions = Value; }
  TSBCertIDsEvent OnCertIDs;

  // On any failure the output holds no plaintext: what was written is
  // zeroed and OutSize is 0 (except for the size answers of 0x2004).
  int32_t Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  int32_t Decrypt(ByteSpan In, ByteArray& Out);

  int32_t GetAlgorithm() const noexcept { return FAlgorithm; }
  int32_t GetBitsInKey() const noexcept { return FBitsInKey; }
  int32_t GetUsedCertificate() const noexcept { return FUsedCertificate; }
  TElPKCS7FakedIssuer* GetCertIDs(int32_t Index) const noexcept;
  int32_t GetCertIDCount() const noexcept { return int32_t(FCertIDs.size()); }
  void ClearCertIDs() { FCertIDs.clear(); }
  TElMemoryCertStorage* GetOriginatorCertificates() const noexcept { return FOriginatorCertificates.get(); }
  TElMemoryCRLStorage* GetOriginatorCRLs() const noexcept { return FOriginatorCRLs.get(); }
  TElPKCS7Attributes* GetAuthenticatedAttributes() const noexcept { return FAuthenticatedAttributes.get(); }
  TElPKCS7Attributes* GetUnauthenticatedAttributes() const noexcept { return FUnauthenticatedAttributes.get(); }

private:
  bool DecryptContent(TElPKCS7EncryptedContent* Content, ByteSpan AssociatedData, ByteSpan Key,
                      TElSymmetricKeyMaterial* KeyObject, ByteSpan MAC, uint8_t* Out, int32_t& OutSize);

  TElCustomCertStorage* FCertStorage = nullptr;
  TSBDecryptionOptions FDecryptionOptions = 0;
  int32_t FAlgorithm = 0xFFFF;
  int32_t FBitsInKey = 0;
  int32_t FUsedCertificate = -1;
  std::vector<std::unique_ptr<TElPKCS7FakedIssuer>> FCertIDs;
  std::unique_ptr<TElMemoryCertStorage> FOriginatorCertificates;
  std::unique_ptr<TElMemoryCRLStorage> FOriginatorCRLs;
  std::unique_ptr<TElPKCS7Attributes> FAuthenticatedAttributes;
  std::unique_ptr<TElPKCS7Attributes> FUnauthenticatedAttributes;
};

}  // namespace ovik
