#include "crypto/pubkey/public_key_crypto.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "asn1/oid_tables.h"
#include "crypto/front/provider_manager.h"
#include "crypto/front/symmetric_crypto.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/pubkey/pk_context_steps.h"
#include "names/rdn.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

std::atomic<bool> gCheckKeyIntegrity{true};
std::atomic<int32_t> gChunkSize{262144};

[[noreturn]] void UnsupportedCryptoOperation() { RaisePublicKeyCryptoError("Unsupported operation"); }

bool IsSizeQuery(const void* Buffer, int32_t Size) { return Size == 0 || !Buffer; }

// The Final step runs also when the Update step fails, so that the context
// goes back; the Update error is the one reported.
template <class Update, class Final, class Release>
auto UpdateThenFinal(Update&& U, Final&& F, Release&& R) {
  try {
    U();
  } catch (...) {
    try {
      F();
    } catch (...) {
    }
    R();
    throw;
  }
  return F();
}

}  // namespace

bool GetCheckKeyIntegrityBeforeUse() noexcept { return gCheckKeyIntegrity.load(); }
void SetCheckKeyIntegrityBeforeUse(bool Value) noexcept { gCheckKeyIntegrity.store(Value); }
int32_t GetPublicKeyStreamChunkSize() noexcept { return gChunkSize.load(); }
void SetPublicKeyStreamChunkSize(int32_t Value) noexcept {
  if (Value > 0) gChunkSize.store(Value);
}

const ByteArray& PKCS1SchemeName() {
  static const ByteArray v = BytesOf("pkcs#1");
  return v;
}
const ByteArray& OAEPSchemeName() {
  static const ByteArray v = BytesOf("oaep");
  return v;
}
const ByteArray& PSSSchemeName() {
  static const ByteArray v = BytesOf("pss");
  return v;
}

TElPublicKeyCrypto::TElPublicKeyCrypto(TElCustomCryptoProviderManager* Manager, TElCustomCryptoProvider* Provider)
    : FCryptoProvider(Provider), FCryptoProviderManager(Manager) {}

TElPublicKeyCrypto::~TElPublicKeyCrypto() { ReleaseContext(); }

void TElPublicKeyCrypto::ReleaseContext() noexcept {
  if (!FContext) return;
  try {
    if (TElCustomCryptoProvider* p = FContext->GetCryptoProvider()) p->ReleaseCryptoContext(FContext);
  } catch (...) {
  }
  FContext = nullptr;
}

// ---- virtual steps the subclasses provide ------------------------------------------------

void TElPublicKeyCrypto::FillContextParams(TElRelativeDistinguishedName& Params) {
  Params.Add(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(FInputIsHash));
}

void TElPublicKeyCrypto::SignInit(bool) { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::SignUpdate(const void*, int32_t) { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::SignFinal() { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::EncryptInit() { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::EncryptUpdate(const void*, int32_t) { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::EncryptFinal() { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::DecryptInit() { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::DecryptUpdate(const void*, int32_t) { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::DecryptFinal() { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::VerifyInit(bool, const void*, int32_t) { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::VerifyUpdate(const void*, int32_t) { UnsupportedCryptoOperation(); }
int32_t TElPublicKeyCrypto::VerifyFinal() { UnsupportedCryptoOperation(); }
int32_t TElPublicKeyCrypto::EstimateOutputSize(const void*, int32_t, int32_t) { UnsupportedCryptoOperation(); }
bool TElPublicKeyCrypto::GetSupportsEncryption() { UnsupportedCryptoOperation(); }
bool TElPublicKeyCrypto::GetSupportsSigning() { UnsupportedCryptoOperation(); }
void TElPublicKeyCrypto::SetKeyMaterial(TElPublicKeyMaterial* Material) { FKeyMaterial = Material; }
void TElPublicKeyCrypto::LoadParameters(TElAlgorithmIdentifier*) {}
void TElPublicKeyCrypto::SaveParameters(TElAlgorithmIdentifier*) {}

std::unique_ptr<TElSymmetricKeyMaterial> TElPublicKeyCrypto::DecryptKey(const void*, int32_t, ByteSpan, ByteSpan) {
  UnsupportedCryptoOperation();
}

// ---- settings ------------------------------------------------------------------------------

void TElPublicKeyCrypto::SetInputIsHash(bool Value) {
  FInputIsHash = Value;
  if (FContext) FContext->SetContextProp(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(Value));
}

void TElPublicKeyCrypto::SetHashAlgorithm(int32_t Algorithm) {
  FHashAlgorithm = Algorithm;
  if (FContext) FContext->SetContextProp(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(Algorithm));
}

int32_t TElPublicKeyCrypto::GetHashAlgorithm() {
  if (FContext) return GetAlgorithmByOID(FContext->GetContextProp(SB_CTXPROP_HASH_ALGORITHM()), false);
  return FHashAlgorithm;
}

// ---- provider choice and checks --------------------------------------------------------------

TElCustomCryptoProvider* TElPublicKeyCrypto::GetSuitableCryptoProvider(int32_t Operation, int32_t Algorithm,
                                                                       const TElRelativeDistinguishedName* Params) {
  int32_t code;
  switch (Operation) {
    case pkoEncrypt: code = SB_OPTYPE_ENCRYPT; break;
    case pkoDecrypt: code = SB_OPTYPE_DECRYPT; break;
    case pkoSign: code = SB_OPTYPE_SIGN; break;
    case pkoSignDetached: code = SB_OPTYPE_SIGN_DETACHED; break;
    case pkoVerify: code = SB_OPTYPE_VERIFY; break;
    case pkoVerifyDetached: code = SB_OPTYPE_VERIFY_DETACHED; break;
    case pkoDecryptKey: code = SB_OPTYPE_KEY_DECRYPT; break;
    default: code = SB_OPTYPE_NONE; break;
  }
  TElCustomCryptoKey* key = FKeyMaterial ? FKeyMaterial->GetCryptoKey() : nullptr;
  TElCustomCryptoProvider* own = FKeyMaterial ? FKeyMaterial->GetProvider() : nullptr;
  auto supports = [&](TElCustomCryptoProvider* p) {
    return p && p->IsOperationSupported(code, Algorithm, 0, key, Params);
  };
  if (supports(FCryptoProvider)) return FCryptoProvider;
  if (FCryptoProviderManager) {
    if (own && FCryptoProviderManager->IsProviderAllowed(own) && supports(own)) return own;
    return FCryptoProviderManager->GetSuitableProvider(code, Algorithm, 0, key, Params);
  }
  if (supports(own)) return own;
  return DefaultCryptoProviderManager()->GetSuitableProvider(code, Algorithm, 0, key, Params);
}

void TElPublicKeyCrypto::CheckKeyMaterial() {
  if (!FKeyMaterial) RaisePublicKeyCryptoError("Key not found");
  if (!GetCheckKeyIntegrityBeforeUse() || FKeyMaterial->GetValid()) return;
  // A key larger than its provider works with is not checked (the check of
  // such a key costs far more than its refusal); it is refused for its size,
  // as the operation itself would refuse it.
  if (KeyTooLongForItsProvider(FKeyMaterial->GetCryptoKey()))
    throw EElCryptoProviderError(cperr::PublicKeyTooLong, "Public key is too long");
  RaisePublicKeyCryptoError("The key is invalid");
}

// ---- input and output coding ----------------------------------------------------------------

void TElPublicKeyCrypto::LoadInput(const void* Buffer, int32_t Size) {
  ByteSpan in = Buffer && Size > 0 ? ByteSpan(static_cast<const uint8_t*>(Buffer), size_t(Size)) : ByteSpan();
  if (FInputEncoding != 1) {
    FInput.assign(in.begin(), in.end());
    return;
  }
  ByteArray decoded;
  bool ok = Base64DecodeStrict(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()), decoded);
  FInput.assign(decoded.begin(), decoded.end());
  SecureZero(decoded.data(), decoded.size());
  if (!ok) {
    FInput.clear();
    RaisePublicKeyCryptoError("Invalid Base64 encoding");
  }
}

void TElPublicKeyCrypto::ResetOutput() {
  FOutput.clear();
  FOutputPending.clear();
}

void TElPublicKeyCrypto::WriteToOutput(const void* Buffer, int32_t Size) {
  if (!Buffer || Size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  if (FOutputEncoding != 1) {
    FOutput.insert(FOutput.end(), p, p + Size);
    return;
  }
  FOutputPending.insert(FOutputPending.end(), p, p + Size);
  size_t whole = FOutputPending.size() / 3 * 3;
  std::string text = Base64Encode(ByteSpan(FOutputPending.data(), whole));
  FOutput.insert(FOutput.end(), text.begin(), text.end());
  FOutputPending.erase(FOutputPending.begin(), FOutputPending.begin() + ptrdiff_t(whole));
}

void TElPublicKeyCrypto::FinishOutput() {
  if (FOutputEncoding != 1 || FOutputPending.empty()) return;
  std::string text = Base64Encode(FOutputPending);
  FOutput.insert(FOutput.end(), text.begin(), text.end());
  FOutputPending.clear();
}

void TElPublicKeyCrypto::CopyResult(void* OutBuffer, int32_t& OutSize) {
  if (FOutput.size() > size_t(OutSize)) RaisePublicKeyCryptoError("Internal error");
  OutSize = int32_t(FOutput.size());
  if (!FOutput.empty()) std::copy(FOutput.begin(), FOutput.end(), static_cast<uint8_t*>(OutBuffer));
}

// ---- one-shot operations ----------------------------------------------------------------------

void TElPublicKeyCrypto::RunCipher(bool Decrypting, const void* InBuffer, int32_t InSize, void* OutBuffer,
                                   int32_t& OutSize) {
  if (!GetSupportsEncryption()) UnsupportedCryptoOperation();
  if (Decrypting) {
    if (!FKeyMaterial || !FKeyMaterial->GetIsSecretKey()) RaisePublicKeyCryptoError("Secret key not found");
  } else if (!FKeyMaterial || !FKeyMaterial->GetIsPublicKey()) {
    RaisePublicKeyCryptoError("Public key not found");
  }
  CheckKeyMaterial();
  LoadInput(InBuffer, InSize);
  int32_t needed = EstimateOutputSize(FInput.data(), int32_t(FInput.size()), Decrypting ? pkoDecrypt : pkoEncrypt);
  if (FOutputEncoding == 1) needed = (needed + 2) / 3 * 4;
  if (IsSizeQuery(OutBuffer, OutSize) || OutSize < needed) {
    if (!IsSizeQuery(OutBuffer, OutSize)) RaisePublicKeyCryptoError("Output buffer is too small");
    OutSize = needed;
    return;
  }
  ResetOutput();
  if (Decrypting) DecryptInit();
  else EncryptInit();
  UpdateThenFinal(
      [&] {
        if (Decrypting) DecryptUpdate(FInput.data(), int32_t(FInput.size()));
        else EncryptUpdate(FInput.data(), int32_t(FInput.size()));
      },
      [&] {
        if (Decrypting) DecryptFinal();
        else EncryptFinal();
      },
      [this] { ReleaseContext(); });
  FinishOutput();
  CopyResult(OutBuffer, OutSize);
}

void TElPublicKeyCrypto::Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  RunCipher(false, InBuffer, InSize, OutBuffer, OutSize);
}

void TElPublicKeyCrypto::Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  RunCipher(true, InBuffer, InSize, OutBuffer, OutSize);
}

void TElPublicKeyCrypto::SignDetached(const void* InBuffer, int32_t InSize, void* SigBuffer, int32_t& SigSize) {
  if (!GetSupportsSigning()) UnsupportedCryptoOperation();
  if (!FKeyMaterial || !FKeyMaterial->GetIsSecretKey()) RaisePublicKeyCryptoError("Secret key not found");
  CheckKeyMaterial();
  if (FInputIsHash) {
    // A digest is signed as given, whatever the input encoding.
    const auto* p = static_cast<const uint8_t*>(InBuffer);
    FInput.assign(p, p + (p && InSize > 0 ? InSize : 0));
  } else {
    LoadInput(InBuffer, InSize);
  }
  int32_t needed = EstimateOutputSize(FInput.data(), int32_t(FInput.size()), pkoSignDetached);
  if (FOutputEncoding == 1) needed = (needed + 2) / 3 * 4;
  if (IsSizeQuery(SigBuffer, SigSize) || SigSize < needed) {
    if (!IsSizeQuery(SigBuffer, SigSize)) RaisePublicKeyCryptoError("Output buffer is too small");
    SigSize = needed;
    return;
  }
  ResetOutput();
  SignInit(true);
  UpdateThenFinal([&] { SignUpdate(FInput.data(), int32_t(FInput.size())); }, [&] { SignFinal(); },
                  [this] { ReleaseContext(); });
  FinishOutput();
  CopyResult(SigBuffer, SigSize);
}

int32_t TElPublicKeyCrypto::VerifyDetached(const void* InBuffer, int32_t InSize, const void* SigBuffer,
                                           int32_t SigSize) {
  if (!GetSupportsSigning()) UnsupportedCryptoOperation();
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublicKey()) RaisePublicKeyCryptoError("Public key not found");
  CheckKeyMaterial();
  LoadInput(SigBuffer, SigSize);
  ByteArray signature(FInput.begin(), FInput.end());
  VerifyInit(true, signature.data(), int32_t(signature.size()));
  const auto* p = static_cast<const uint8_t*>(InBuffer);
  FInput.assign(p, p + (p && InSize > 0 ? InSize : 0));
  return UpdateThenFinal([&] { VerifyUpdate(FInput.data(), int32_t(FInput.size())); }, [&] { return VerifyFinal(); },
                         [this] { ReleaseContext(); });
}

int32_t TElPublicKeyCrypto::VerifyDetachedStream(TElStream& InStream, TElStream& SigStream, int64_t InCount,
                                                 int64_t SigCount) {
  if (!GetSupportsSigning()) UnsupportedCryptoOperation();
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublicKey()) RaisePublicKeyCryptoError("Public key not found");
  CheckKeyMaterial();
  if (SigCount <= 0) SigCount = std::max<int64_t>(SigStream.GetSize() - SigStream.GetPosition(), 0);
  if (InCount <= 0) InCount = std::max<int64_t>(InStream.GetSize() - InStream.GetPosition(), 0);
  if (SigCount > std::numeric_limits<int32_t>::max()) RaisePublicKeyCryptoError("Input is too long");
  ByteArray sig(static_cast<size_t>(SigCount));
  SigStream.ReadBuffer(sig.data(), SigCount);
  LoadInput(sig.data(), int32_t(sig.size()));
  ByteArray signature(FInput.begin(), FInput.end());
  VerifyInit(true, signature.data(), int32_t(signature.size()));
  return UpdateThenFinal(
      [&] {
        ByteArray chunk(static_cast<size_t>(std::min<int64_t>(GetPublicKeyStreamChunkSize(), InCount)));
        int64_t left = InCount;
        while (left > 0) {
          int64_t got = InStream.Read(chunk.data(), std::min<int64_t>(left, int64_t(chunk.size())));
          // A stream that ends early must not pass for the whole data.
          if (got <= 0) throw EReadError("Stream read error");
          VerifyUpdate(chunk.data(), int32_t(got));
          left -= got;
        }
      },
      [&] { return VerifyFinal(); }, [this] { ReleaseContext(); });
}

namespace {

// Size query, then the call into a buffer of that size.
template <class Out, class Call>
Out SizedCall(ByteSpan Input, Call&& F) {
  int32_t size = 0;
  F(Input, nullptr, size);
  Out out(static_cast<size_t>(size));
  F(Input, out.data(), size);
  out.resize(static_cast<size_t>(size));
  return out;
}

}  // namespace

ByteArray TElPublicKeyCrypto::EncryptBytes(ByteSpan Input) {
  return SizedCall<ByteArray>(Input, [this](ByteSpan In, void* Out, int32_t& Size) {
    Encrypt(In.data(), int32_t(In.size()), Out, Size);
  });
}

SecureBytes TElPublicKeyCrypto::DecryptBytes(ByteSpan Input) {
  return SizedCall<SecureBytes>(Input, [this](ByteSpan In, void* Out, int32_t& Size) {
    Decrypt(In.data(), int32_t(In.size()), Out, Size);
  });
}

ByteArray TElPublicKeyCrypto::SignDetachedBytes(ByteSpan Input) {
  return SizedCall<ByteArray>(Input, [this](ByteSpan In, void* Out, int32_t& Size) {
    SignDetached(In.data(), int32_t(In.size()), Out, Size);
  });
}

void TElPublicKeyCrypto::OpenAgreement(int32_t Algorithm, bool Decrypting, SecureBytes& Result) {
  if (!FKeyMaterial || (!Decrypting && !FKeyMaterial->GetIsPublicKey())) RaisePublicKeyCryptoError("Bad key material");
  Result.clear();
  TElRelativeDistinguishedName params;
  FillContextParams(params);
  TElCustomCryptoProvider* provider = GetSuitableCryptoProvider(Decrypting ? pkoDecrypt : pkoEncrypt, Algorithm, &params);
  if (!provider) RaisePublicKeyCryptoError("Unsupported operation");
  ReleaseContext();
  TElCustomCryptoKey* key = FKeyMaterial->GetCryptoKey();
  FContext = Decrypting ? provider->DecryptInit(Algorithm, 0, key, &params)
                        : provider->EncryptInit(Algorithm, 0, key, &params);
}

void TElPublicKeyCrypto::FinishAgreement(bool Decrypting, SecureBytes& Result) {
  try {
    RunContextStep(FContext, true, Decrypting ? pksDecrypt : pksEncrypt, nullptr, 0, Result);
    WriteToOutput(Result.data(), int32_t(Result.size()));
  } catch (...) {
    Result.clear();
    ReleaseContext();
    throw;
  }
  Result.clear();
  ReleaseContext();
}

}  // namespace ovik
