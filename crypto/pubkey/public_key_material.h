#pragma once
// The base of every asymmetric key the system holds: one provider key whose
// values are reached through key properties, the byte and stream frames of
// loading and saving, background generation, and the XML key-value helpers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/front/key_material.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"
#include "rtl/threads.h"

namespace ovik {

class TElAlgorithmIdentifier;
class TElCustomCryptoProviderManager;
class TElStream;

OVIK_DECLARE_EXCEPTION(EElPublicKeyCryptoError, ERozozuRazivuzeError);

// Raises EElPublicKeyCryptoError with code 0.
[[noreturn]] void RaisePublicKeyCryptoError(const std::string& Message);

class TElPublicKeyMaterial;

// Completion of one background generation, shared by the owner and its
// worker so that neither outlives what it touches.
struct TElPublicKeyMaterialAsyncState {
  TEvent Done{true, false};
  std::atomic<bool> Cancel{false};
  bool Success = false;
  std::string ErrorMessage;
  std::thread::id Worker;
};

class TElPublicKeyMaterialWorkingThread : public TThread {
public:
  TElPublicKeyMaterialWorkingThread(TElPublicKeyMaterial* Owner, std::shared_ptr<TElPublicKeyMaterialAsyncState> State,
                                    int32_t Bits);

protected:
  void Execute() override;

private:
  bool FSuccess = false;
  int32_t FBits;
  TElPublicKeyMaterial* FOwner;
  std::string FErrorMessage;
  std::shared_ptr<TElPublicKeyMaterialAsyncState> FState;
};

class TElPublicKeyMaterial : public TElKeyMaterial {
public:
  // Provider nil: the default provider of the process-wide manager.
  explicit TElPublicKeyMaterial(TElCustomCryptoProvider* Provider);
  // Provider nil: the default provider of Manager (or of the process-wide
  // manager when Manager is nil too).
  TElPublicKeyMaterial(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  // A running background generation is cancelled and waited for first.
  ~TElPublicKeyMaterial() override;

  bool GetValid() override { return false; }
  int32_t GetBits() override { return 0; }
  bool GetExportable() override;
  void Generate(int32_t Bits) override;
  void SaveToStream(TElStream& Stream) override;
  // The secret form first; on an ordinary error the stream is rewound and
  // the public form is tried.
  void LoadFromStream(TElStream& Stream, int64_t Count = 0) override;
  bool Equals(TElKeyMaterial* Other, bool PublicOnly) override;
  std::unique_ptr<TElKeyMaterial> Clone() override;
  void AssignCryptoKey(TElCustomCryptoKey* Key) override;

  virtual void GenerateKey(int32_t Bits);
  virtual bool AsyncOperationFinished();
  virtual void LoadPublic(const void* Buffer, int32_t Size);
  virtual void LoadSecret(const void* Buffer, int32_t Size);
  // Size 0 or a nil Buffer asks for the size; a smaller Size raises.
  virtual void SavePublic(void* Buffer, int32_t& Size);
  virtual void SaveSecret(void* Buffer, int32_t& Size);
  virtual void LoadParameters(TElAlgorithmIdentifier* AlgorithmIdentifier);
  virtual void SaveParameters(TElAlgorithmIdentifier* AlgorithmIdentifier);
  virtual void SavePublicToStream(TElStream& Stream);
  virtual void SaveSecretToStream(TElStream& Stream);
  virtual void LoadFromXML(const std::string& Text);
  virtual std::string SaveToXML(bool IncludePrivate);
  virtual bool Matches(TElPublicKeyMaterial* Other);
  virtual void ClearSecret() {}
  virtual void ClearPublic() {}
  virtual void PrepareForEncryption(bool MultiUse = false);
  virtual void PrepareForSigning(bool MultiUse = false);

  bool GetIsPublicKey();
  bool GetIsSecretKey();
  void Clear();

  ByteArray SavePublicToBytes();
  SecureBytes SaveSecretToBytes();
  // Count 0: to the end of the stream; fewer bytes are loaded when the
  // stream ends first.
  void LoadPublicFromStream(TElStream& Stream, int64_t Count = 0);
  void LoadSecretFromStream(TElStream& Stream, int64_t Count = 0);

  void BeginGenerate(int32_t Bits);
  // Waits for the worker; raises "Async operation failed" when it made no
  // key, also when a severe error ended it.
  void EndGenerate();
  void CancelAsyncOperation();
  bool GetBusy() const noexcept { return FBusy; }
  // Message of the error that ended the last worker; empty otherwise.
  std::string GetAsyncErrorMessage() const;

  static bool IsPEM(const void* Buffer, int32_t Size);

  uint64_t GetCertContextHandle();
  void SetCertContextHandle(uint64_t Handle);
  std::string GetKeyExchangePIN();
  void SetKeyExchangePIN(const std::string& Text);
  std::string GetSignaturePIN();
  void SetSignaturePIN(const std::string& Text);
  void SetPKCS11KeyHandle(uint64_t Handle);
  void SetPKCS11PublicKeyHandle(uint64_t Handle);
  void SetPKCS11SessionHandle(uint64_t Handle);

  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }

protected:
  void StartWorker(int32_t Bits);
  // The cancel test for a provider key's Generate while the call runs on
  // this material's worker; empty on any other thread.
  TSBKeyGenerationCallback GetGenerationCallback() const;
  // The severe kinds pass, any other error is swallowed. Call inside a catch.
  static void SwallowOrdinary();
  // Replaces the provider key by Key (owned), releasing the old one.
  void ReplaceCryptoKey(TElCustomCryptoKey* Key);
  // Takes a copy of Source's provider key, its provider and its manager
  // (the common part of every Assign).
  void AssignKeyOf(const TElPublicKeyMaterial& Source);

  bool FBusy = false;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  uint8_t FStoreFormat = 0;

private:
  void WaitForWorker();
  void ReadStream(TElStream& Stream, int64_t Count, SecureBytes& Out);

  std::shared_ptr<TElPublicKeyMaterialAsyncState> FAsync;
  bool FAsyncFinished = false;
  bool FAsyncSuccess = false;
  std::string FAsyncErrorMessage;

  friend class TElPublicKeyMaterialWorkingThread;
};

// The size rule of the saves: a nil Buffer or Size 0 asks for the size,
// a smaller Size raises "Output buffer is too small", otherwise Data is
// copied and Size set to its length.
void PutSaveOutput(ByteSpan Data, void* Buffer, int32_t& Size);
// One PEM block of Data under Header, encrypted with 3DES under Passphrase
// when it is not empty; a failing writer raises "PEM write error".
ByteArray PEMWrapKey(ByteSpan Data, const std::string& Header, const SecureBytes& Passphrase);
// When Data is an EncryptedPrivateKeyInfo, opens it with Passphrase and puts
// the PrivateKeyInfo it holds in its place (AlgParams, when given, gets that
// key's algorithm parameters) and returns true. A wrong passphrase raises
// "Invalid passphrase", a content that is no key "Invalid key parameters".
// Any other Data is left as it is: false.
bool OpenEncryptedPrivateKeyInfo(SecureBytes& Data, const SecureBytes& Passphrase, ByteArray* AlgParams = nullptr);

// XML key values (RSAKeyValue, DSAKeyValue, DHKeyValue). Failures raise
// EElPublicKeyCryptoError "Invalid XML string" unless said otherwise.
// Base64 of the bytes without leading zeros; empty when nothing is left.
std::string EncodeXMLBase64(ByteSpan Bytes);
// Characters of code 32 or below are dropped before decoding.
SecureBytes DecodeXMLBase64(const std::string& Text);
std::string RemoveXMLComments(const std::string& Text);
// Next element from Position (0-based): its local name and raw content;
// Position moves behind it. Nothing left: empty name and content.
std::string ReadXMLElement(const std::string& Text, size_t& Position, std::string& Name);
// The decoded leaf values of the root RootName, one entry per name in Names.
std::vector<SecureBytes> ReadXMLKeyValue(const std::string& Text, const std::string& RootName,
                                         const std::vector<std::string>& Names);

}  // namespace ovik
