#pragma once
// The base of the public-key operation classes: key checks, input and
// output coding, provider choice and the one-shot encrypt, decrypt, sign and
// verify frames over the Init/Update/Final steps each algorithm supplies.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/front/key_material.h"
#include "crypto/pubkey/public_key_material.h"
#include "rtl/bytes.h"

namespace ovik {

class TElAlgorithmIdentifier;
class TElCustomCryptoContext;
class TElCustomCryptoProvider;
class TElCustomCryptoProviderManager;
class TElRelativeDistinguishedName;
class TElStream;
class TElSymmetricKeyMaterial;

// Process-wide settings: refuse key materials that are not valid (true by
// default), and the piece size of stream verification (256 KiB).
bool GetCheckKeyIntegrityBeforeUse() noexcept;
void SetCheckKeyIntegrityBeforeUse(bool Value) noexcept;
int32_t GetPublicKeyStreamChunkSize() noexcept;
void SetPublicKeyStreamChunkSize(int32_t Value) noexcept;

// The values of the context property alg-scheme.
const ByteArray& PKCS1SchemeName();
const ByteArray& OAEPSchemeName();
const ByteArray& PSSSchemeName();

class TElPublicKeyCrypto : public TElCustomCrypto {
public:
  // Operation codes of EstimateOutputSize and GetSuitableCryptoProvider.
  enum : int32_t {
    pkoEncrypt = 0, pkoDecrypt = 1, pkoSign = 2, pkoSignDetached = 3, pkoVerify = 4, pkoVerifyDetached = 5,
    pkoDecryptKey = 6
  };

  TElPublicKeyCrypto(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  // An open context goes back to its provider; the key material is not freed.
  ~TElPublicKeyCrypto() override;
  TElPublicKeyCrypto(const TElPublicKeyCrypto&) = delete;
  TElPublicKeyCrypto& operator=(const TElPublicKeyCrypto&) = delete;

  virtual void FillContextParams(TElRelativeDistinguishedName& Params);
  virtual void SignInit(bool Detached);
  virtual void SignUpdate(const void* Buffer, int32_t Size);
  virtual void SignFinal();
  virtual void EncryptInit();
  virtual void EncryptUpdate(const void* Buffer, int32_t Size);
  virtual void EncryptFinal();
  virtual void DecryptInit();
  virtual void DecryptUpdate(const void* Buffer, int32_t Size);
  virtual void DecryptFinal();
  virtual void VerifyInit(bool Detached, const void* Signature, int32_t SignatureSize);
  virtual void VerifyUpdate(const void* Buffer, int32_t Size);
  virtual int32_t VerifyFinal();
  virtual int32_t EstimateOutputSize(const void* Buffer, int32_t Size, int32_t Operation);
  void WriteToOutput(const void* Buffer, int32_t Size);
  virtual TElCustomCryptoProvider* GetSuitableCryptoProvider(int32_t Operation, int32_t Algorithm,
                                                             const TElRelativeDistinguishedName* Params);
  virtual bool GetSupportsEncryption();
  virtual bool GetSupportsSigning();
  virtual void SetKeyMaterial(TElPublicKeyMaterial* Material);
  virtual void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier);
  virtual void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier);
  virtual std::unique_ptr<TElSymmetricKeyMaterial> DecryptKey(const void* EncryptedKey, int32_t Size,
                                                              ByteSpan AlgorithmOID, ByteSpan AlgorithmParams);

  static bool IsAlgorithmSupported(int32_t) { return false; }
  static bool IsAlgorithmSupportedByOID(ByteSpan) { return false; }
  static std::string GetName() { return "Empty"; }
  static std::string GetDescription() { return "Base class for public key encryption. Do not instantiate."; }

  TElPublicKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial; }
  bool GetInputIsHash() const noexcept { return FInputIsHash; }
  virtual void SetInputIsHash(bool Value);
  virtual int32_t GetHashAlgorithm();
  virtual void SetHashAlgorithm(int32_t Algorithm);
  uint8_t GetInputEncoding() const noexcept { return FInputEncoding; }
  void SetInputEncoding(uint8_t Code) noexcept { FInputEncoding = Code; }
  uint8_t GetOutputEncoding() const noexcept { return FOutputEncoding; }
  void SetOutputEncoding(uint8_t Code) noexcept { FOutputEncoding = Code; }
  const ByteArray& GetAlgorithmOID() const noexcept { return FAlgorithmOID; }
  // What the last run of Init, Update and Final steps wrote.
  const SecureBytes& GetOutput() const noexcept { return FOutput; }

  // OutSize / SigSize 0 asks for the size; a non-zero size below it raises.
  void Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void SignDetached(const void* InBuffer, int32_t InSize, void* SigBuffer, int32_t& SigSize);
  int32_t VerifyDetached(const void* InBuffer, int32_t InSize, const void* SigBuffer, int32_t SigSize);
  // Counts of 0 mean: to the end of the stream. A stream that ends before
  // the count raises EReadError; nothing shorter is ever verified.
  int32_t VerifyDetachedStream(TElStream& InStream, TElStream& SigStream, int64_t InCount = 0, int64_t SigCount = 0);

  // C++ forms: size query and call in one.
  ByteArray EncryptBytes(ByteSpan Input);
  SecureBytes DecryptBytes(ByteSpan Input);
  ByteArray SignDetachedBytes(ByteSpan Input);

protected:
  void CheckKeyMaterial();
  void LoadInput(const void* Buffer, int32_t Size);
  // Starts a run step: empties the output and the encoder state.
  void ResetOutput();
  // Appends what the Base64 encoder still holds, with padding.
  void FinishOutput();
  // Gives the open context back to its provider.
  void ReleaseContext() noexcept;
  // Encrypt and Decrypt share this frame.
  void RunCipher(bool Decrypting, const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  // Copies the result out under the size rule of the one-shot calls.
  void CopyResult(void* OutBuffer, int32_t& OutSize);
  // Key agreement (DH, ECDH) runs as encryption or decryption: opens the
  // provider context for Algorithm, and writes the collected secret out.
  void OpenAgreement(int32_t Algorithm, bool Decrypting, SecureBytes& Result);
  void FinishAgreement(bool Decrypting, SecureBytes& Result);

  TElPublicKeyMaterial* FKeyMaterial = nullptr;
  // May hold decrypted plaintext.
  SecureBytes FOutput;
  bool FInputIsHash = false;
  uint8_t FInputEncoding = 0;
  uint8_t FOutputEncoding = 0;
  // Base64 output not yet encoded (fewer than three bytes).
  SecureBytes FOutputPending;
  // Plaintext of encryption and decryption passes through here.
  SecureBytes FInput;
  TElCustomCryptoProvider* FCryptoProvider = nullptr;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  TElCustomCryptoContext* FContext = nullptr;
  int32_t FHashAlgorithm = 0;
  ByteArray FAlgorithmOID;
};

// How a remote party signs for the signing components.
class TElRemoteSigningParams {
public:
  void Assign(const TElRemoteSigningParams& Source) { *this = Source; }

  int32_t SigningCertIndex = 0;
  bool ExternalHashCalculation = false;
  uint8_t SigningMethod = 0;
  int32_t ECDSAFieldBits = 0;
  int32_t DSAQBits = 0;
};

}  // namespace ovik
