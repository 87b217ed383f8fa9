/*
 * Declares symmetric encryption and decryption on top of a pluggable provider. A static Create
 * template allocates the operation object and then runs one of its Setup methods; the caller
 * attaches key material by pointer and either uses a one-shot method or goes through initialize,
 * update and finalize in that order. Algorithm, mode and lengths sit in the operation object,
 * while the key and IV are reached through the key material and the running state through
 * FContext. Subclasses pin an algorithm and a mode rule by overriding small virtual functions, and
 * a factory hands out operations through base-class pointers.
 */
#pragma once
// The symmetric front: key material kept in a provider key, and the class
// other subsystems encrypt and decrypt with, driving one provider context.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crypto/front/key_material.h"
#include "crypto/provider/crypto_key.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

// Forward declarations are enough because this header names these types only by pointer or
// reference. Code that calls their methods has to include their own headers.
class TElCustomCryptoProvider;
class TElCustomCryptoProviderManager;
class TElStream;

// The front's own error class (code 0); the engines have a distinct class
// of the same name in namespace builtin_sym.
OVIK_DECLARE_EXCEPTION(EElSymmetricCryptoError, ERozozuRazivuzeError);

// cmCFB feeds back whole blocks (as OpenSSL's -cfb ciphers), not 8 bits.
enum TSBSymmetricCryptoMode : uint8_t {
  // cmDefault is a request, not a cipher mode: FixedMode decides what it becomes, and the answer
  // differs between subclasses.
  cmDefault, cmECB, cmCBC, cmCTR, cmCFB, cmGCM, cmCCM, cmAEADChaCha20Poly1305
};
// Provider modes are plain int32_t numbers with no type relation to the enum, so convert with this
// pair instead of casting. Both are noexcept and therefore cannot report an unknown value by
// throwing.
int32_t SymmetricModeToProviderMode(TSBSymmetricCryptoMode Mode) noexcept;
TSBSymmetricCryptoMode ProviderModeToSymmetricMode(int32_t Mode) noexcept;

using TSBProgressEvent64 = std::function<void(void* Sender, int64_t Total, int64_t Current, bool& Cancel)>;

// Declares no data field of its own: key and IV are reached through the provider key that
// RequireKey returns, so code added here must allow for that key having been taken away.
class TElSymmetricKeyMaterial : public TElKeyMaterial {
public:
  explicit TElSymmetricKeyMaterial(TElCustomCryptoProvider* Provider = nullptr);
  static std::unique_ptr<TElSymmetricKeyMaterial> CreateFromKey(TElCustomCryptoKey* Key,
                                                                TElCustomCryptoProvider* Provider);
  // Manager is not used: the key brings its provider.
  static std::unique_ptr<TElSymmetricKeyMaterial> CreateFromKeyWithManager(TElCustomCryptoKey* Key,
                                                                           TElCustomCryptoProviderManager* Manager,
                                                                           TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElSymmetricKeyMaterial> CreateWithManager(TElCustomCryptoProviderManager* Manager,
                                                                    TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElSymmetricKeyMaterial> CreateForAlgorithm(int32_t Algorithm,
                                                                     TElCustomCryptoProvider* Provider);
  static std::unique_ptr<TElSymmetricKeyMaterial> CreateForAlgorithmWithManager(
      int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
  ~TElSymmetricKeyMaterial() override;

  // Answers true without looking at the key, so it does not tell a caller whether key bytes or an
  // IV have been set.
  bool GetValid() override { return true; }
  int32_t GetBits() override;
  bool GetExportable() override;
  int32_t GetAlgorithm() override;
  void Generate(int32_t Bits) override;
  void SaveToStream(TElStream& Stream) override;
  // Reads one key blob of Count bytes (all that is left when 0).
  void LoadFromStream(TElStream& Stream, int64_t Count = 0) override;
  void Assign(TElKeyMaterial* Source) override;
  std::unique_ptr<TElKeyMaterial> Clone() override;

  void GenerateIV(int32_t Bits);
  void Load(const void* Buffer, int32_t Size);
  // Size 0 asks for the needed size.
  void Save(void* Buffer, int32_t& Size);
  SecureBytes SaveBlob();
  void SetKey(ByteSpan Value);
  // Key bytes are returned in SecureBytes, as SaveBlob does with the blob, while GetIV uses a
  // plain ByteArray because an IV is not secret. Copying the result into an ordinary array gives
  // up that distinction.
  SecureBytes GetKey();
  void SetIV(ByteSpan Value);
  ByteArray GetIV();

private:
  // Private tag type that selects the empty constructor below instead of the one taking a
  // provider. Outside code cannot use it, so an object built this way comes only from members of
  // this class, which must still give it a key.
  struct NoInit {};
  explicit TElSymmetricKeyMaterial(NoInit) {}
  // The provider key, which ReleaseKey and DetachKey take away.
  TElCustomCryptoKey* RequireKey() const;
  void Make(int32_t Algorithm, TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider);
};

// Holds the settings of one operation at a time plus a single context pointer, so two messages
// cannot be processed in an interleaved way through the same object.
class TElSymmetricCrypto : public TElCustomCrypto {
public:
  // Overrides a virtual destructor of the base, which is what lets a subclass object be destroyed
  // correctly through the base pointers that the factory returns.
  ~TElSymmetricCrypto() override;
  // A member-wise copy would leave two objects holding the same FContext pointer, and both would
  // then drive or release one context.
  TElSymmetricCrypto(const TElSymmetricCrypto&) = delete;
  TElSymmetricCrypto& operator=(const TElSymmetricCrypto&) = delete;

  // Constructors; T is this class or one of its subclasses.
  template <class T = TElSymmetricCrypto>
  static std::unique_ptr<T> Create(int32_t AlgID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProvider* Provider = nullptr) {
    // Allocation and setup are separate steps because a virtual call made during base construction
    // would not reach the overrides of T. Once new has returned, FixedAlgorithm and FixedMode
    // resolve to the subclass. If setup throws, the unique_ptr frees the object.
    std::unique_ptr<T> p(new T());
    // 0x7FFF is the value FMACAlgorithm also starts with, so this form names no MAC algorithm;
    // CreateWithMAC is the same call with a caller-supplied one.
    p->SetupById(AlgID, 0x7FFF, Mode, nullptr, Provider, true);
    return p;
  }
  template <class T = TElSymmetricCrypto>
  static std::unique_ptr<T> CreateByOID(ByteSpan AlgOID, TSBSymmetricCryptoMode Mode,
                                        TElCustomCryptoProvider* Provider = nullptr) {
    std::unique_ptr<T> p(new T());
    // The OID form passes neither a MAC algorithm nor the Defaults flag, so unlike SetupById it
    // leaves no such choice to its caller.
    p->SetupByOID(AlgOID, Mode, nullptr, Provider);
    return p;
  }
  template <class T = TElSymmetricCrypto>
  static std::unique_ptr<T> CreateByMode(TSBSymmetricCryptoMode Mode, TElCustomCryptoProvider* Provider = nullptr) {
    std::unique_ptr<T> p(new T());
    p->SetupByMode(Mode, nullptr, Provider);
    return p;
  }
  template <class T = TElSymmetricCrypto>
  static std::unique_ptr<T> CreateWithManager(int32_t AlgID, TSBSymmetricCryptoMode Mode,
                                              TElCustomCryptoProviderManager* Manager,
                                              TElCustomCryptoProvider* Provider) {
    std::unique_ptr<T> p(new T());
    // Defaults is false here but true in Create, which also passes a null manager.
    // CreateWithMACAndManager follows the same rule, so change the two manager forms together.
    p->SetupById(AlgID, 0x7FFF, Mode, Manager, Provider, false);
    return p;
  }
  template <class T = TElSymmetricCrypto>
  static std::unique_ptr<T> CreateByOIDWithManager(ByteSpan AlgOID, TSBSymmetricCryptoMode Mode,
                                                   TElCustomCryptoProviderManager* Manager,
                                                   TElCustomCryptoProvider* Provider) {
    std::unique_ptr<T> p(new T());
    p->SetupByOID(AlgOID, Mode, Manager, Provider);
    return p;
  }
  template <class T = TElSymmetricCrypto>
  static std::unique_ptr<T> CreateByModeWithManager(TSBSymmetricCryptoMode Mode,
                                                    TElCustomCryptoProviderManager* Manager,
                                                    TElCustomCryptoProvider* Provider) {
    std::unique_ptr<T> p(new T());
    p->SetupByMode(Mode, Manager, Provider);
    return p;
  }
  template <class T = TElSymmetricCrypto>
  static std::unique_ptr<T> CreateWithMAC(int32_t AlgID, int32_t MACAlgID, TSBSymmetricCryptoMode Mode,
                                          TElCustomCryptoProvider* Provider = nullptr) {
    std::unique_ptr<T> p(new T());
    p->SetupById(AlgID, MACAlgID, Mode, nullptr, Provider, true);
    return p;
  }
  template <class T = TElSymmetricCrypto>
  static std::unique_ptr<T> CreateWithMACAndManager(int32_t AlgID, int32_t MACAlgID, TSBSymmetricCryptoMode Mode,
                                                    TElCustomCryptoProviderManager* Manager,
                                                    TElCustomCryptoProvider* Provider) {
    std::unique_ptr<T> p(new T());
    p->SetupById(AlgID, MACAlgID, Mode, Manager, Provider, false);
    return p;
  }

  // Stores the bare pointer and copies nothing. The material must stay alive while this object may
  // still use it, and a change made to it later is seen through the same pointer.
  virtual void SetKeyMaterial(TElSymmetricKeyMaterial* KeyMaterial) { FKeyMaterial = KeyMaterial; }
  TElSymmetricKeyMaterial* GetKeyMaterial() const noexcept { return FKeyMaterial; }
  virtual bool IsStreamCipher();
  static bool IsAlgorithmSupported(int32_t AlgID, TElCustomCryptoProvider* Provider = nullptr);
  static bool IsAlgorithmSupportedByOID(ByteSpan AlgOID, TElCustomCryptoProvider* Provider = nullptr);
  static bool IsAlgorithmSupportedInManager(int32_t AlgID, TElCustomCryptoProviderManager* Manager,
                                            TElCustomCryptoProvider* Provider);
  static bool IsAlgorithmSupportedByOIDInManager(ByteSpan AlgOID, TElCustomCryptoProviderManager* Manager,
                                                 TElCustomCryptoProvider* Provider);
  static void GetDefaultKeyAndBlockLength(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen,
                                          TElCustomCryptoProvider* Provider = nullptr);
  static void GetDefaultKeyAndBlockLengthByOID(ByteSpan AlgOID, int32_t& KeyLen, int32_t& BlockLen,
                                               TElCustomCryptoProvider* Provider = nullptr);
  static void GetDefaultKeyAndBlockLengthInManager(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen,
                                                   TElCustomCryptoProviderManager* Manager,
                                                   TElCustomCryptoProvider* Provider);
  static void GetDefaultKeyAndBlockLengthByOIDInManager(ByteSpan AlgOID, int32_t& KeyLen, int32_t& BlockLen,
                                                        TElCustomCryptoProviderManager* Manager,
                                                        TElCustomCryptoProvider* Provider);
  virtual void Reset();
  // Not the same as GetCryptoProvider, which returns the stored pointer untouched, null included.
  // This one is non-const, so do not swap one for the other.
  TElCustomCryptoProvider* GetProvider();

  virtual void InitializeEncryption();
  virtual void InitializeDecryption();
  void EncryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void DecryptUpdate(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  // A failed AEAD tag check makes OutSize −1.
  void FinalizeEncryption(void* OutBuffer, int32_t& OutSize);
  // An AEAD tag can be checked only after the last input. Plaintext already returned by
  // DecryptUpdate is therefore unauthenticated until this call succeeds, and callers should not
  // act on it earlier.
  void FinalizeDecryption(void* OutBuffer, int32_t& OutSize);
  void Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  // Associated data is authenticated but not encrypted, so it does not appear in the ciphertext.
  // The receiver must pass the same bytes to DecryptAEAD, or the tag will not match.
  void EncryptAEAD(const void* AssociatedData, int32_t ADSize, const void* InBuffer, int32_t InSize, void* OutBuffer,
                   int32_t& OutSize);
  void DecryptAEAD(const void* AssociatedData, int32_t ADSize, const void* InBuffer, int32_t InSize, void* OutBuffer,
                   int32_t& OutSize);
  void EncryptStream(TElStream& Source, TElStream& Dest);
  void DecryptStream(TElStream& Source, TElStream& Dest, int64_t Count = 0);
  int32_t EstimatedOutputSize(int32_t InSize, bool Encrypt);
  bool DoProgress(int64_t Total, int64_t Current);

  // C++ forms of the one-shot operations.
  ByteArray Encrypt(ByteSpan In);
  // Returns SecureBytes where Encrypt returns a ByteArray, since this result is plaintext.
  SecureBytes Decrypt(ByteSpan In);

  int32_t GetAlgorithm() const noexcept { return FAlgorithm; }
  // Returns a reference to the member, not a copy: it follows later changes and dies with this
  // object. GetNonce behaves the same way.
  const ByteArray& GetAlgOID() const noexcept { return FAlgOID; }
  int32_t GetMACAlgorithm() const noexcept { return FMACAlgorithm; }
  TElCustomCryptoProvider* GetCryptoProvider() const noexcept { return FCryptoProvider; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  TSBSymmetricCryptoMode GetMode();
  int32_t GetBlockSize();
  int32_t GetKeySize();
  int32_t GetPadding();
  void SetPadding(int32_t Value);
  bool GetCTRLittleEndian() const noexcept { return FCTRLittleEndian; }
  void SetCTRLittleEndian(bool Value);
  const ByteArray& GetNonce() const noexcept { return FNonce; }
  // A nonce must not repeat under one key in CTR, GCM, CCM or ChaCha20-Poly1305. Two messages
  // would share a keystream, and the XOR of their ciphertexts would equal the XOR of their
  // plaintexts.
  void SetNonce(ByteSpan Value);
  int32_t GetTagSize();
  void SetTagSize(int32_t Value);
  int32_t GetAssociatedDataSize() const noexcept { return FAssociatedDataSize; }
  void SetAssociatedDataSize(int32_t Value);
  int32_t GetPayloadSize();
  void SetPayloadSize(int32_t Value);
  bool GetAssociatedDataFlag();
  void SetAssociatedDataFlag(bool Value);
  bool GetInputIsBase64() const noexcept { return FInputIsBase64; }
  // Input and output encoding are independent flags, so raw input with Base64 output is a valid
  // pairing. The setters only store the flag, and changing one between updates would mix two
  // encodings in a single message.
  void SetInputIsBase64(bool v) noexcept { FInputIsBase64 = v; }
  bool GetOutputIsBase64() const noexcept { return FOutputIsBase64; }
  void SetOutputIsBase64(bool v) noexcept { FOutputIsBase64 = v; }
  TElCustomCryptoContext* GetContext() const noexcept { return FContext; }

  // Empty by default, and calling an empty std::function throws std::bad_function_call, so test it
  // before use. The handler gets Cancel by reference and asks to stop by setting it.
  TSBProgressEvent64 OnProgress;

protected:
  // Protected, so outside code obtains a plain instance through the static creators. All starting
  // values come from the member initializers below.
  TElSymmetricCrypto() = default;
  // The fixed algorithm of a subclass (0x7FFF for none) and its mode rule
  // for the mode-only constructors.
  virtual int32_t FixedAlgorithm() const { return 0x7FFF; }
  // Replaces only cmDefault: cmDefault becomes cmCBC, while cmGCM stays cmGCM.
  virtual TSBSymmetricCryptoMode FixedMode(TSBSymmetricCryptoMode Mode) const {
    return Mode == cmDefault ? cmCBC : Mode;
  }
  virtual void AddInitParams(TElRelativeDistinguishedName& Params);
  // The Poly1305 input layout a one-shot ChaCha20-Poly1305 decryption uses.
  virtual uint8_t OneShotAEADMode() const { return 0; }
  void SetContextProperty(const ByteArray& PropID, ByteSpan Value);
  void ReleaseContext();

  void SetupById(int32_t AlgID, int32_t MACAlgID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
                 TElCustomCryptoProvider* Provider, bool Defaults);
  void SetupByOID(ByteSpan AlgOID, TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
                  TElCustomCryptoProvider* Provider);
  void SetupByMode(TSBSymmetricCryptoMode Mode, TElCustomCryptoProviderManager* Manager,
                   TElCustomCryptoProvider* Provider);

  // Null until SetKeyMaterial is called; the creators take no key material, so a new object is not
  // ready to encrypt.
  TElSymmetricKeyMaterial* FKeyMaterial = nullptr;
  TElCustomCryptoProvider* FCryptoProvider = nullptr;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  int32_t FAlgorithm = 0x7FFF;
  ByteArray FAlgOID;
  int32_t FMACAlgorithm = 0x7FFF;
  TSBSymmetricCryptoMode FMode = cmDefault;
  // Null while there is no context. Being a bare pointer it frees nothing by itself, so dropping
  // or overwriting it without ReleaseContext would lose the context.
  TElCustomCryptoContext* FContext = nullptr;

private:
  void Initialize(bool Encrypting);
  void Update(bool Encrypting, const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize);
  void Finalize(bool Encrypting, void* OutBuffer, int32_t& OutSize);
  void ProviderUpdate(bool Encrypting, const void* In, int32_t InSize, void* Out, int32_t& OutSize);
  void ProviderFinal(bool Encrypting, void* Out, int32_t& OutSize);
  void RefuseWholeMessageAEAD() const;
  // Starts an operation whose whole input is text (no associated data).
  void InitializeForPayload(bool Encrypting, int64_t InputBytes);
  int64_t DecodedInputSize(const void* InBuffer, int32_t InSize) const;
  void DecryptChaChaPoly1305(const void* AssociatedData, int32_t ADSize, const void* InBuffer, int32_t InSize,
                             void* OutBuffer, int32_t& OutSize);
  void AEAD(bool Encrypting, const void* AssociatedData, int32_t ADSize, const void* InBuffer, int32_t InSize,
            void* OutBuffer, int32_t& OutSize);
  void StreamOp(bool Encrypting, TElStream& Source, TElStream& Dest, int64_t Count);
  // True when either side is encoded, so a true result does not say which. Code that handles one
  // direction has to test that direction's own flag.
  bool Base64Active() const noexcept { return FInputIsBase64 || FOutputIsBase64; }
  void DecodeInput(const void* In, int32_t InSize, SecureBytes& Out, bool Final);
  void EncodeOutput(ByteSpan Data, ByteArray& Out, bool Final);
  // The last output of an operation, Base64-encoded when asked, into the
  // caller's buffer.
  void WriteLastOutput(ByteSpan Data, void* OutBuffer, int32_t& OutSize);

  // One byte wide although the property is an int32_t, so only 0 to 255 can be held without loss.
  uint8_t FPadding = 1;
  bool FCTRLittleEndian = false;
  ByteArray FNonce;
  int32_t FTagSize = 0;
  int32_t FAssociatedDataSize = 0;
  // CCM puts the payload length into its first authenticated block, so in that mode the length has
  // to be known before any data is processed. It counts bytes, not Base64 characters.
  int32_t FPayloadSize = 0;
  bool FInputIsBase64 = false;
  bool FOutputIsBase64 = false;
  // Base64 decodes in groups of 4 characters and a group may straddle two calls: 10 characters
  // give 6 bytes and leave 2 characters over.
  std::string FBase64Pending;
  // The encoding side works in groups of 3 bytes: 10 bytes give 12 characters and leave 1 byte
  // over. Padding that byte before the end would put = signs in the middle of the text.
  SecureBytes FEncodePending;
};

class TElAESSymmetricCrypto : public TElSymmetricCrypto {
protected:
  // Spares the mode-only creators an algorithm argument. The inherited FixedMode applies, so
  // cmDefault means cmCBC for this class.
  int32_t FixedAlgorithm() const override { return 0x7005; }
  friend class TElSymmetricCrypto;
};
class TElRC2SymmetricCrypto : public TElSymmetricCrypto {
protected:
  // Only the algorithm number differs from the AES class; the mode rule is inherited unchanged.
  int32_t FixedAlgorithm() const override { return 0x7004; }
  friend class TElSymmetricCrypto;
};
class TEl3DESSymmetricCrypto : public TElSymmetricCrypto {
protected:
  int32_t FixedAlgorithm() const override { return 0x7003; }
  friend class TElSymmetricCrypto;
};

class TElRC4SymmetricCrypto : public TElSymmetricCrypto {
public:
  int32_t GetSkipKeystreamBytes() const noexcept { return FSkipKeystreamBytes; }
  // Stores the number and does not touch FContext, so a context that is already running is not
  // changed by this call.
  void SetSkipKeystreamBytes(int32_t v) noexcept { FSkipKeystreamBytes = v; }
  void Reset() override;

protected:
  int32_t FixedAlgorithm() const override { return 0x7001; }
  // Ignores its argument because RC4 is a stream cipher without block modes: cmCBC and cmDefault
  // both yield cmDefault.
  TSBSymmetricCryptoMode FixedMode(TSBSymmetricCryptoMode) const override { return cmDefault; }
  void AddInitParams(TElRelativeDistinguishedName& Params) override;
  friend class TElSymmetricCrypto;

private:
  int32_t FSkipKeystreamBytes = 0;
};

class TElAEADChaCha20Poly1305SymmetricCrypto : public TElSymmetricCrypto {
public:
  ~TElAEADChaCha20Poly1305SymmetricCrypto() override;
  void Reset() override;
  void SetAssociatedData(ByteSpan Value);
  const ByteArray& GetAssociatedData() const noexcept { return FAssociatedData; }
  // The 16 in the parameter is not enforced, since an array parameter is really a pointer. The
  // caller must supply 16 readable bytes here and 16 writable ones for GetTag.
  void SetTag(const uint8_t Tag[16]);
  void GetTag(uint8_t Tag[16]);
  void SetAEADMode(uint8_t Value);
  uint8_t GetAEADMode() const noexcept { return FAEADMode; }

protected:
  int32_t FixedAlgorithm() const override { return 0x7024; }
  // Passes the mode through, so cmDefault stays cmDefault and is not turned into cmCBC as the base
  // rule would do.
  TSBSymmetricCryptoMode FixedMode(TSBSymmetricCryptoMode Mode) const override { return Mode; }
  // Makes the layout chosen with SetAEADMode count for one-shot decryption too, where the base
  // class answers 0.
  uint8_t OneShotAEADMode() const override { return FAEADMode; }
  friend class TElSymmetricCrypto;

private:
  ByteArray FAssociatedData;
  uint8_t FTag[16] = {};
  uint8_t FAEADMode = 0;
};

class TElSymmetricCryptoFactory {
public:
  TElSymmetricCryptoFactory() = default;
  // The result belongs to the caller and is typed as the base class, so subclass settings are
  // reachable only after a cast.
  std::unique_ptr<TElSymmetricCrypto> CreateInstance(int32_t AlgID, TSBSymmetricCryptoMode Mode);
  std::unique_ptr<TElSymmetricCrypto> CreateInstanceWithMAC(int32_t AlgID, int32_t MACAlgID,
                                                            TSBSymmetricCryptoMode Mode);
  std::unique_ptr<TElSymmetricCrypto> CreateInstanceByOID(ByteSpan AlgOID, TSBSymmetricCryptoMode Mode);
  bool GetDefaultKeyAndBlockLength(int32_t AlgID, int32_t& KeyLen, int32_t& BlockLen);

  // Bare pointers that the factory does not delete. Set them before creating instances and keep
  // the objects they point to alive for as long as they are used.
  TElCustomCryptoProvider* CryptoProvider = nullptr;
  TElCustomCryptoProviderManager* CryptoProviderManager = nullptr;
};

}  // namespace ovik
