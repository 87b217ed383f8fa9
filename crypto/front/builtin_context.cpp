/*
 * Gives one context object that can stand for a symmetric cipher, a public-key operation, or a
 * hash or MAC. Init picks the engine from the algorithm's family, records the choice in FKind,
 * gives the engine its key and then replays the parameter list through SetContextProp. After that,
 * size queries and property calls branch on FKind and go to the engine it names, so FKind and the
 * engine pointers must stay in step. Properties are matched by identifier bytes. One that belongs
 * to another kind of context usually raises an error naming the kind expected, while an unknown
 * one is ignored on write and answered with the caller's default on read.
 */
#include "crypto/front/builtin_context.h"

#include "asn1/oid_tables.h"
#include "crypto/engines/sym_engine.h"
#include "crypto/engines/sym_key.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/provider/builtin_key.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "names/rdn.h"

namespace ovik {

namespace {

// Being noreturn, this and the helpers below can end a branch with no return after it, as the
// default case of EstimateOutputSize does.
[[noreturn]] void RaiseContextError(int32_t Code, const std::string& Message) {
  throw EElBuiltInCryptoProviderError(Code, Message);
}
[[noreturn]] void NotA(const char* What) { RaiseContextError(cperr::WrongContextType, std::string("Not a ") + What + " context"); }
[[noreturn]] void ReadOnly() { RaiseContextError(cperr::ReadOnlyProperty, "Cannot change read-only property"); }
[[noreturn]] void BadMode() { RaiseContextError(cperr::InvalidCipherMode, "Invalid cipher mode of operation"); }

// Engine modes without a provider number here come out as 0, and no engine mode yields 5.
int32_t EngineToProviderMode(uint8_t m) {
  switch (m) {
    case SYM_MODE_ECB: return 1;
    case SYM_MODE_CBC: return 2;
    case SYM_MODE_CFB_BLOCK: return 3;
    case SYM_MODE_CTR: return 4;
    case SYM_MODE_CCM: return 6;
    case SYM_MODE_GCM: return 7;
    case SYM_MODE_AEAD_CHACHA20_POLY1305: return 8;
    default: return 0;
  }
}

// Used for both reading and writing the padding, so any value other than 1 or 2 means no padding:
// setting 7 stores 0 and reads back as 0.
uint8_t MapPadding(int32_t v) { return (v == 1 || v == 2) ? uint8_t(v) : 0; }

// The sizes must be compared first, because std::equal takes only the start of b and would read
// past its end if a were longer.
bool Eq(ByteSpan a, const ByteArray& b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// The rows only a symmetric context answers (skip-keystream-bytes aside,
// whose refusal names RC4).
bool IsCipherRow(ByteSpan PropID) {
  // The table stores addresses and is built once, on the first call, so each accessor must return
  // a reference to an object that outlives the call.
  static const ByteArray* const rows[] = {
      &SB_CTXPROP_CTR_LITTLE_ENDIAN(),          &SB_CTXPROP_PADDING_TYPE(),
      &SB_CTXPROP_AEAD_NONCE(),                 &SB_CTXPROP_AEAD_TAG_SIZE(),
      &SB_CTXPROP_AEAD_ASSOCIATED_DATA(),       &SB_CTXPROP_CCM_ASSOCIATED_DATA_SIZE(),
      &SB_CTXPROP_CCM_PAYLOAD_SIZE(),           &SB_CTXPROP_CHACHA20_COUNTER(),
      &SB_CTXPROP_AEADCHACHA20POLY1305_AAD(),   &SB_CTXPROP_AEADCHACHA20POLY1305_TAG(),
      &SB_CTXPROP_AEADCHACHA20POLY1305_MODE()};
  for (const ByteArray* r : rows)
    if (Eq(PropID, *r)) return true;
  return false;
}

// GCM tags outside these sizes are refused; 0 never means "check nothing".
bool IsValidGCMTagSize(int32_t n) { return n == 4 || n == 8 || (n >= 12 && n <= 16); }

}  // namespace

// Marker stored in place of a digest identifier. SetContextProp turns it into RSA scheme 3 and
// GetContextProp turns scheme 3 back into it. The local static is built on first use, so the
// returned reference stays valid.
const ByteArray& SslHashIdentifier() {
  static const ByteArray id = PseudoOID("ssl-hash");
  return id;
}

// Creates no engine; CreateByOID uses this form and calls Init itself.
TElBuiltInCryptoContext::TElBuiltInCryptoContext(TElCustomCryptoProvider* Provider)
    : TElCustomCryptoContext(Provider) {}

TElBuiltInCryptoContext::TElBuiltInCryptoContext(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key,
                                                 TElCustomCryptoProvider* Provider, TElParams Params)
    : TElCustomCryptoContext(Provider) {
  Init(Algorithm, Mode, Key, Params);
}

// The second span, unnamed here, is not used: settings come only from Params. The result 0x7FFF
// from the lookup is treated as no match and raises before any context is allocated.
std::unique_ptr<TElBuiltInCryptoContext> TElBuiltInCryptoContext::CreateByOID(ByteSpan AlgOID, ByteSpan, int32_t Mode,
                                                                              TElCustomCryptoKey* Key,
                                                                              TElCustomCryptoProvider* Provider,
                                                                              TElParams Params) {
  int32_t id = GetAlgorithmByOID(AlgOID, true);
  if (id == 0x7FFF)
    throw EElCryptoProviderError(cperr::UnsupportedAlgorithm, "Unsupported algorithm (" + OIDToStr(AlgOID) + ")");
  // The unique_ptr takes the object before Init runs, so an exception from Init, for instance over
  // a bad key or property, still frees it.
  std::unique_ptr<TElBuiltInCryptoContext> c(new TElBuiltInCryptoContext(Provider));
  c->Init(id, Mode, Key, Params);
  return c;
}

TElBuiltInCryptoContext::~TElBuiltInCryptoContext() = default;

// Null when there is no provider or when it is of another class, so callers must test the result.
// Init needs it for ciphers, but for the other families merely falls back to default options.
TElBuiltInCryptoProvider* TElBuiltInCryptoContext::BuiltInProvider() const {
  return dynamic_cast<TElBuiltInCryptoProvider*>(GetCryptoProvider());
}

// The limit comes from the provider's options and is compared with the key's length in bits. With
// no provider or no key there is nothing to compare and the call returns normally.
void TElBuiltInCryptoContext::CheckPublicKeySize(TElCustomCryptoKey* Key) {
  auto* p = GetCryptoProvider();
  if (p && Key && p->GetOptions().PublicKeyTooLong(Key->GetBits()))
    RaiseContextError(cperr::PublicKeyTooLong, "Public key is too long");
}

// The order matters: the engine is created, FKind is set, the key is attached, and the properties
// are applied last. FKind starts as kNone and changes only once the matching engine exists, so a
// failure to create one does not leave a kind whose pointer other methods would follow.
void TElBuiltInCryptoContext::Init(int32_t Algorithm, int32_t Mode, TElCustomCryptoKey* Key, TElParams Params) {
  FKind = kNone;
  FState = stNone;
  // Clone later passes this pointer to HashInit, so it must still refer to a live key at that
  // time.
  FKey = Key;
  int32_t family = AlgorithmFamily(Algorithm);
  // Stays 0 without a built-in provider. Only the public-key and hash branches use it; the cipher
  // branch gets its engine from the provider's factory.
  uint8_t accel = 0;
  if (auto* bp = BuiltInProvider()) accel = bp->GetBuiltInOptions().GetAccelerationMode();
  if (family == 0x7000) {
    auto* bp = BuiltInProvider();
    if (!bp) RaiseContextError(cperr::InvalidProvider, "Invalid cryptographic provider");
    auto factory = bp->GetSymmetricCryptoFactory();
    int32_t mac = 0;
    bool hasMac = false;
    // The MAC algorithm has to be found before the engine is made, since it decides which factory
    // method is called. The separate flag keeps a property that is present but reads as 0 distinct
    // from one that is absent.
    if (Params) {
      int32_t i = Params->IndexOfOID(SB_CTXPROP_MAC_ALGORITHM());
      if (i >= 0) {
        hasMac = true;
        mac = GetIntegerPropFromBuffer(Params->GetValue(i), 0);
      }
    }
    uint8_t mode = ProviderModeToEngineMode(Mode);
    FSymmetricCrypto = hasMac ? factory->CreateInstanceWithMAC(Algorithm, mac, mode)
                              : factory->CreateInstance(Algorithm, mode);
    if (!FSymmetricCrypto)
      throw EElCryptoProviderError(cperr::UnsupportedAlgorithm,
                                   "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
    FKind = kSymmetric;
    FSymmetricCrypto->SetKey(Key);
  } else if (family == 0x7400) {
    // Checked before the engine is created, so a key over the limit never reaches one.
    CheckPublicKeySize(Key);
    FPublicKeyCrypto = CreateBuiltInPublicKeyCrypto(Algorithm);
    if (!FPublicKeyCrypto)
      throw EElCryptoProviderError(cperr::UnsupportedAlgorithm,
                                   "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
    FKind = kPublicKey;
    FPublicKeyCrypto->SetKeyMaterial(Key);
    FPublicKeyCrypto->SetAccelerationMode(accel);
    // Only engines that implement the RSA interface have this switch; for others the cast gives
    // null and the step is skipped.
    if (auto* rsa = dynamic_cast<IBuiltInRSAContextTarget*>(FPublicKeyCrypto.get()))
      if (auto* bp = BuiltInProvider()) rsa->SetVerifyAfterSign(bp->GetBuiltInOptions().GetVerifyRSASignatures());
  } else if (family == 0x7100) {
    FHashFunction = std::make_unique<TElBuiltInHashFunction>(Algorithm, accel, nullptr, nullptr);
    FKind = kHash;
    // A hash needs no later choice of direction, so its state is set at once. Cipher and
    // public-key contexts leave Init still in stNone.
    FState = stHash;
  } else if (family == 0x7300) {
    // The cast also gives null for a null key, so a missing key and a key of another class are
    // refused alike.
    if (!dynamic_cast<TElBuiltInMACKey*>(Key)) RaiseContextError(cperr::InvalidKeyMaterial, "Invalid key material");
    // A MAC receives Params here and again in the loop at the end of Init, whereas a plain hash
    // gets them from that loop alone.
    FHashFunction = std::make_unique<TElBuiltInHashFunction>(Algorithm, accel, Params, Key);
    FKind = kHash;
    FState = stHash;
  } else {
    throw EElCryptoProviderError(cperr::UnsupportedAlgorithm,
                                 "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
  }
  FAlgorithm = Algorithm;
  // Entries are applied in list order, so a later one overrides an earlier one for the same
  // setting. Any of them may raise, in which case Init fails as a whole.
  if (Params)
    for (int32_t i = 0; i < Params->GetCount(); ++i) SetContextProp(Params->GetOID(i), Params->GetValue(i));
}

int32_t TElBuiltInCryptoContext::GetAlgorithmClass() {
  return GetCryptoProvider() ? GetCryptoProvider()->GetAlgorithmClass(FAlgorithm) : 0;
}

// For a public key this is the key's length in bits, or 0 with no key attached. A hash or MAC
// context also answers 0, unlike GetBlockSize, which raises for anything but a cipher.
int32_t TElBuiltInCryptoContext::GetKeySize() {
  if (FKind == kSymmetric) return FSymmetricCrypto->GetKeySize();
  if (FKind == kPublicKey) {
    auto* k = FPublicKeyCrypto->GetKeyMaterial();
    return k ? k->GetBits() : 0;
  }
  return 0;
}

void TElBuiltInCryptoContext::SetKeySize(int32_t) { ReadOnly(); }

int32_t TElBuiltInCryptoContext::GetBlockSize() {
  if (FKind != kSymmetric) NotA("symmetric cipher");
  return FSymmetricCrypto->GetBlockSize();
}

void TElBuiltInCryptoContext::SetBlockSize(int32_t) { ReadOnly(); }

// The result is in bits, while EstimateOutputSize divides the same figure by 8: a 256-bit digest
// gives 256 here and 32 there.
int32_t TElBuiltInCryptoContext::GetDigestSize() {
  if (FKind != kHash) NotA("hash");
  return TElBuiltInHashFunction::GetDigestSizeBits(FAlgorithm);
}

void TElBuiltInCryptoContext::SetDigestSize(int32_t) { ReadOnly(); }

// Answers in the provider's numbering, not the engine's: a GCM engine reads as 7.
int32_t TElBuiltInCryptoContext::GetMode() {
  if (FKind != kSymmetric) NotA("symmetric cipher");
  return EngineToProviderMode(FSymmetricCrypto->GetMode());
}

void TElBuiltInCryptoContext::SetMode(int32_t) { ReadOnly(); }

int32_t TElBuiltInCryptoContext::GetPadding() {
  if (FKind != kSymmetric) NotA("symmetric cipher");
  return MapPadding(FSymmetricCrypto->GetPadding());
}

void TElBuiltInCryptoContext::SetPadding(int32_t Value) {
  if (FKind != kSymmetric) NotA("symmetric cipher");
  FSymmetricCrypto->SetPadding(MapPadding(Value));
}

// Gives a size in bytes. For ciphers it is a rounded-up estimate, for public keys it depends on
// the operation under way, and for hashes it is the digest length whatever the input.
int32_t TElBuiltInCryptoContext::EstimateOutputSize(int64_t InSize) {
  switch (FKind) {
    case kSymmetric: {
      int64_t B = FSymmetricCrypto->GetBlockSize();
      if (B <= 0) return int32_t(InSize);
      // Rounds up to whole blocks. With 16-byte blocks, 20 bytes give 16 * (19 / 16 + 1) = 32, and
      // 16 bytes give 16 * (15 / 16 + 1) = 16. Zero or negative input counts as one block.
      int64_t r = B * ((InSize - 1) / B + 1);
      if (InSize <= 0) r = B;
      uint8_t pad = FSymmetricCrypto->GetPadding();
      // Padding can add a whole block when the input is already aligned, so 16 bytes become 32.
      // The block is added for unaligned input too, which makes the figure an upper bound there:
      // 20 bytes give 48.
      if (FState == stEncrypt && (pad == 1 || pad == 2)) r += B;
      return int32_t(r);
    }
    case kPublicKey: {
      // Translates FState into the engine's operation number, with -1 for states that have none.
      // The numbers are not simply the state less one: states 4 and 5 map to 4 and 3. Changing the
      // order of the states means changing this table, and the bound test must come before the
      // lookup.
      static const int32_t ops[8] = {-1, 0, 1, 2, 4, 3, 5, -1};
      if (FState >= 8 || ops[FState] < 0) RaiseContextError(cperr::InvalidContext, "Invalid context");
      return FPublicKeyCrypto->EstimateOutputSize(InSize, ops[FState]);
    }
    case kHash: return TElBuiltInHashFunction::GetDigestSizeBits(FAlgorithm) / 8;
    default: RaiseContextError(cperr::InvalidContext, "Invalid context");
  }
}

// A hash context answers everything through its hash function. A cipher context tries its own rows
// first and then falls through to the public-key rows, where some raise and others return an empty
// value.
ByteArray TElBuiltInCryptoContext::GetContextProp(ByteSpan PropID, ByteSpan Default) {
  if (FKind == kHash) return FHashFunction->GetParameter(PropID, Default);
  if (FKind == kSymmetric) {
    auto* e = FSymmetricCrypto.get();
    bool knows = e->IsContextPropSupported(PropID);
    uint8_t m = e->GetMode();
    // Covers CCM and GCM only. ChaCha20-Poly1305 has its own mode value, so its nonce and tag size
    // are reached through the engine's own claim to know the property.
    bool aead = m == SYM_MODE_CCM || m == SYM_MODE_GCM;
    if (Eq(PropID, SB_CTXPROP_SKIP_KEYSTREAM_BYTES())) {
      if (!knows) NotA("RC4");
      return e->GetContextProp(PropID, {});
    }
    if (Eq(PropID, SB_CTXPROP_CTR_LITTLE_ENDIAN())) return GetBufferFromBool(e->GetCTRLittleEndian());
    // Returns the same names that SetContextProp accepts, and an empty value for no padding, so a
    // value read here can be written back.
    if (Eq(PropID, SB_CTXPROP_PADDING_TYPE())) {
      switch (e->GetPadding()) {
        case 1: return ByteArray{'p', 'k', 'c', 's', '#', '5'};
        case 2: return ByteArray{'a', 'n', 's', 'i', 'x', '9', '2', '3'};
        default: return {};
      }
    }
    if (Eq(PropID, SB_CTXPROP_AEAD_NONCE())) {
      if (!aead && !knows) BadMode();
      // For CCM and GCM the nonce comes from the copy SetContextProp kept in FNonce; other engines
      // are asked for their own.
      return aead ? FNonce : e->GetContextProp(PropID, {});
    }
    if (Eq(PropID, SB_CTXPROP_AEAD_TAG_SIZE())) {
      if (!aead && !knows) BadMode();
      return aead ? GetBufferFromInteger(e->GetTagSize()) : e->GetContextProp(PropID, {});
    }
    if (Eq(PropID, SB_CTXPROP_AEAD_ASSOCIATED_DATA())) {
      if (!aead) BadMode();
      // Reports whether the engine is in its associated-data phase, not the data itself.
      return GetBufferFromBool(e->GetAssociatedDataPhase());
    }
    // Both CCM sizes are answered from this context's own fields, which SetContextProp fills; the
    // engine is not asked.
    if (Eq(PropID, SB_CTXPROP_CCM_ASSOCIATED_DATA_SIZE())) {
      if (m != SYM_MODE_CCM) BadMode();
      return GetBufferFromInteger(int32_t(FCCMADSize));
    }
    if (Eq(PropID, SB_CTXPROP_CCM_PAYLOAD_SIZE())) {
      if (m != SYM_MODE_CCM) BadMode();
      return GetBufferFromInteger(int32_t(FCCMPayloadSize));
    }
    if (Eq(PropID, SB_CTXPROP_CHACHA20_COUNTER())) {
      if (!knows) NotA("symmetric cipher");
      return e->GetContextProp(PropID, {});
    }
    if (Eq(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_AAD()) || Eq(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_TAG()) ||
        Eq(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_MODE())) {
      if (!knows) NotA("symmetric cipher");
      if (m != SYM_MODE_AEAD_CHACHA20_POLY1305) BadMode();
      return e->GetContextProp(PropID, {});
    }
  }
  // Hash contexts have returned already, so this stops cipher properties on a public-key context
  // before the public-key rows are tried.
  if (FKind != kSymmetric) {
    if (Eq(PropID, SB_CTXPROP_SKIP_KEYSTREAM_BYTES())) NotA("RC4");
    if (IsCipherRow(PropID)) NotA("symmetric cipher");
  }
  // Public-key rows; on a symmetric context the rows that need one answer
  // as the table says.
  auto* rsa = FKind == kPublicKey ? dynamic_cast<IBuiltInRSAContextTarget*>(FPublicKeyCrypto.get()) : nullptr;
  // These stay null unless the public-key engine implements the interface, so one null test covers
  // both a cipher context and a key of another type.
  auto* ecdsa = FKind == kPublicKey ? dynamic_cast<IBuiltInECDSAContextTarget*>(FPublicKeyCrypto.get()) : nullptr;
  auto* dsa = FKind == kPublicKey ? dynamic_cast<IBuiltInDSAContextTarget*>(FPublicKeyCrypto.get()) : nullptr;
  if (Eq(PropID, SB_CTXPROP_USE_ALGORITHM_PREFIX())) {
    if (!rsa) NotA("RSA");
    return GetBufferFromBool(rsa->GetUseAlgorithmPrefix());
  }
  if (Eq(PropID, SB_CTXPROP_INPUT_IS_HASH())) {
    if (FKind != kPublicKey) NotA("public key operation");
    return GetBufferFromBool(FPublicKeyCrypto->GetInputIsHash());
  }
  // Scheme 3 has no digest identifier of its own and answers with the ssl-hash marker. A context
  // with none of the three interfaces gets an empty value, not an error.
  if (Eq(PropID, SB_CTXPROP_HASH_ALGORITHM())) {
    if (rsa) return rsa->GetScheme() == 3 ? SslHashIdentifier() : GetOIDByHashAlgorithm(rsa->GetHashAlgorithm());
    if (ecdsa) return GetOIDByHashAlgorithm(ecdsa->GetHashAlgorithm());
    if (dsa) return GetOIDByHashAlgorithm(dsa->GetHashAlgorithm());
    return {};
  }
  // A cipher context gets an empty value here, but a public-key engine other than RSA raises.
  if (Eq(PropID, SB_CTXPROP_HASH_FUNC_OID())) {
    if (FKind != kPublicKey) return {};
    if (!rsa) NotA("RSA");
    return rsa->GetHashFuncOID();
  }
  bool rsaRow = Eq(PropID, SB_CTXPROP_ALGORITHM_SCHEME()) || Eq(PropID, SB_CTXPROP_SALT_SIZE()) ||
                Eq(PropID, SB_CTXPROP_TRAILER_FIELD()) || Eq(PropID, SB_CTXPROP_MGF_ALGORITHM());
  if (rsaRow) {
    if (FKind != kPublicKey) RaiseContextError(cperr::InvalidContext, "Invalid context");
    if (!rsa) NotA("RSA");
    if (Eq(PropID, SB_CTXPROP_ALGORITHM_SCHEME())) {
      // Schemes 0 and 3 both read as pkcs#1; only the hash algorithm property tells them apart.
      switch (rsa->GetScheme()) {
        case 1: return ByteArray{'o', 'a', 'e', 'p'};
        case 2: return ByteArray{'p', 's', 's'};
        default: return ByteArray{'p', 'k', 'c', 's', '#', '1'};
      }
    }
    if (Eq(PropID, SB_CTXPROP_SALT_SIZE())) return GetBufferFromInteger(rsa->GetSaltSize());
    if (Eq(PropID, SB_CTXPROP_TRAILER_FIELD())) return GetBufferFromInteger(rsa->GetTrailerField());
    return GetOIDByAlgorithm(rsa->GetMGFAlgorithm());
  }
  if (Eq(PropID, SB_CTXPROP_ECDSA_PLAIN())) {
    if (FKind != kPublicKey) RaiseContextError(cperr::InvalidContext, "Invalid context");
    if (!ecdsa) NotA("ECDSA");
    return GetBufferFromBool(ecdsa->GetPlainSignature());
  }
  // Reached by properties no row above matched. The two EdDSA properties are among them:
  // SetContextProp handles them, but reading them returns Default.
  return ToByteArray(Default);
}

// Init calls this for each parameter, and callers may use it later. Each kind of context has its
// own chain of rows, and the first match ends the search.
void TElBuiltInCryptoContext::SetContextProp(ByteSpan PropID, ByteSpan Value) {
  if (FKind == kHash) {
    FHashFunction->SetParameter(PropID, Value);
    return;
  }
  if (FKind == kSymmetric) {
    auto* e = FSymmetricCrypto.get();
    bool knows = e->IsContextPropSupported(PropID);
    uint8_t m = e->GetMode();
    bool aead = m == SYM_MODE_CCM || m == SYM_MODE_GCM;
    if (Eq(PropID, SB_CTXPROP_SKIP_KEYSTREAM_BYTES())) {
      if (!knows) NotA("RC4");
      e->SetContextProp(PropID, Value);
    } else if (Eq(PropID, SB_CTXPROP_CTR_LITTLE_ENDIAN())) {
      e->SetCTRLittleEndian(GetBoolFromBuffer(Value, false));
    } else if (Eq(PropID, SB_CTXPROP_AEAD_NONCE())) {
      if (!aead && !knows) BadMode();
      // The copy is what GetContextProp returns for CCM and GCM; the engine is given the value
      // separately on the next line.
      if (aead) FNonce = ToByteArray(Value);
      e->ApplyContextProperty(PropID, Value);
    } else if (Eq(PropID, SB_CTXPROP_AEAD_TAG_SIZE())) {
      if (!aead && !knows) BadMode();
      // Applies to GCM only. Sizes 4, 8 and 12 to 16 pass, while 10 or 0 raises before the engine
      // sees the value. The fallback of 0 is itself a refused size.
      if (m == SYM_MODE_GCM && !IsValidGCMTagSize(GetIntegerPropFromBuffer(Value, 0)))
        RaiseContextError(cperr::InvalidPropertyValue, "Invalid property value");
      e->ApplyContextProperty(PropID, Value);
    } else if (Eq(PropID, SB_CTXPROP_AEAD_ASSOCIATED_DATA())) {
      if (!aead) BadMode();
      e->ApplyContextProperty(PropID, Value);
    } else if (Eq(PropID, SB_CTXPROP_CCM_ASSOCIATED_DATA_SIZE()) || Eq(PropID, SB_CTXPROP_CCM_PAYLOAD_SIZE())) {
      if (m != SYM_MODE_CCM) BadMode();
      // An 8-byte value is read as a 64-bit integer and any other length through the 32-bit
      // reader. The number is kept for GetContextProp, while the engine receives the original
      // bytes.
      int64_t v = Value.size() == 8 ? GetInt64PropFromBuffer(Value, 0) : GetIntegerPropFromBuffer(Value, 0);
      if (Eq(PropID, SB_CTXPROP_CCM_ASSOCIATED_DATA_SIZE())) FCCMADSize = v;
      else FCCMPayloadSize = v;
      e->ApplyContextProperty(PropID, Value);
    } else if (Eq(PropID, SB_CTXPROP_PADDING_TYPE())) {
      // Names must match exactly, including case, and an empty value turns padding off. Anything
      // else raises with the value shown in hex.
      std::string v(Value.begin(), Value.end());
      if (v == "pkcs#5") e->SetPadding(1);
      else if (v == "ansix923") e->SetPadding(2);
      else if (v.empty()) e->SetPadding(0);
      else
        throw EElBuiltInCryptoProviderError(cperr::UnsupportedProperty,
                                            "Unsupported property value (" + BinaryToHex(Value, true) + ")");
    } else if (Eq(PropID, SB_CTXPROP_CHACHA20_COUNTER()) || Eq(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_TAG())) {
      if (!knows) NotA("symmetric cipher");
      e->SetContextProp(PropID, Value);
    } else if (Eq(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_AAD()) ||
               Eq(PropID, SB_CTXPROP_AEADCHACHA20POLY1305_MODE())) {
      if (!knows) NotA("symmetric cipher");
      if (m != SYM_MODE_AEAD_CHACHA20_POLY1305) BadMode();
      e->SetContextProp(PropID, Value);
    } else if (Eq(PropID, SB_CTXPROP_USE_ALGORITHM_PREFIX())) {
      NotA("RSA");
    } else if (Eq(PropID, SB_CTXPROP_INPUT_IS_HASH())) {
      NotA("public key operation");
    } else if (Eq(PropID, SB_CTXPROP_ALGORITHM_SCHEME()) || Eq(PropID, SB_CTXPROP_SALT_SIZE()) ||
               Eq(PropID, SB_CTXPROP_TRAILER_FIELD()) || Eq(PropID, SB_CTXPROP_MGF_ALGORITHM())) {
      RaiseContextError(cperr::InvalidContext, "Invalid context");
    } else if (Eq(PropID, SB_CTXPROP_ECDSA_PLAIN())) {
      RaiseContextError(cperr::InvalidContext, "Not a ECDSA context");
    } else if (Eq(PropID, SB_CTXPROP_HASHED_EDDSA()) || Eq(PropID, SB_CTXPROP_EDDSA_HASHED())) {
      RaiseContextError(cperr::InvalidContext, "Not a EdDSA context");
    } else if (knows) {
      // Properties not named above, such as the hash algorithm, reach the engine only if it claims
      // them and are otherwise dropped without an error. This lets Init replay a whole list,
      // including the MAC algorithm entry it has already used.
      e->SetContextProp(PropID, Value);
    }
    return;
  }
  // Public-key contexts.
  auto* obj = FPublicKeyCrypto.get();
  // Each cast gives null when the engine lacks that interface, and the rows below use this to tell
  // which kind of key operation they are dealing with.
  auto* rsa = dynamic_cast<IBuiltInRSAContextTarget*>(obj);
  auto* ecdsa = dynamic_cast<IBuiltInECDSAContextTarget*>(obj);
  auto* dsa = dynamic_cast<IBuiltInDSAContextTarget*>(obj);
  auto* eddsa = dynamic_cast<IBuiltInEdDSAContextTarget*>(obj);
  if (Eq(PropID, SB_CTXPROP_USE_ALGORITHM_PREFIX())) {
    if (!rsa) NotA("RSA");
    rsa->SetUseAlgorithmPrefix(GetBoolFromBuffer(Value, false));
  } else if (Eq(PropID, SB_CTXPROP_INPUT_IS_HASH())) {
    obj->SetInputIsHash(GetBoolFromBuffer(Value, false));
  } else if (Eq(PropID, SB_CTXPROP_HASH_ALGORITHM())) {
    if (rsa) {
      // The marker selects scheme 3 even after an explicit scheme, but leaves FExplicitScheme as
      // it was, so a later ordinary digest brings the explicit scheme back.
      if (Eq(Value, SslHashIdentifier())) {
        rsa->SetScheme(3);
      } else {
        // Leaves scheme 3 if an earlier call set it. For a context set to pss, choosing a digest
        // takes the scheme from 2 to 0 and then, after the digest is stored, back to 2.
        rsa->SetScheme(0);
        rsa->SetHashAlgorithm(GetHashAlgorithmByOID(Value));
        // A scheme chosen explicitly stays: a PSS or OAEP context is not
        // silently turned into PKCS#1 v1.5 by a later digest choice.
        if (FExplicitScheme == 1 || FExplicitScheme == 2) rsa->SetScheme(FExplicitScheme);
      }
    } else if (ecdsa) {
      ecdsa->SetHashAlgorithm(GetHashAlgorithmByOID(Value));
    } else if (dsa) {
      dsa->SetHashAlgorithm(GetHashAlgorithmByOID(Value));
    }
  } else if (Eq(PropID, SB_CTXPROP_HASH_FUNC_OID())) {
    if (!rsa) NotA("RSA");
    rsa->SetHashFuncOID(Value);
  } else if (Eq(PropID, SB_CTXPROP_ALGORITHM_SCHEME())) {
    if (!rsa) RaiseContextError(cperr::InvalidContext, "Not a RSA context");
    std::string v(Value.begin(), Value.end());
    int32_t scheme;
    if (v == "pkcs#1") scheme = 0;
    else if (v == "oaep") scheme = 1;
    else if (v == "pss") scheme = 2;
    else
      throw EElBuiltInCryptoProviderError(cperr::UnsupportedProperty,
                                          "Unsupported property value (" + BinaryToHex(Value, true) + ")");
    rsa->SetScheme(scheme);
    // Remembered so that scheme and digest can be set in either order. Only 1 and 2 are ever
    // restored; an explicit pkcs#1 needs no restoring, since choosing a digest already sets 0.
    FExplicitScheme = scheme;
  } else if (Eq(PropID, SB_CTXPROP_SALT_SIZE())) {
    if (!rsa) RaiseContextError(cperr::InvalidContext, "Not a RSA context");
    rsa->SetSaltSize(GetIntegerPropFromBuffer(Value, 0));
  } else if (Eq(PropID, SB_CTXPROP_TRAILER_FIELD())) {
    if (!rsa) RaiseContextError(cperr::InvalidContext, "Not a RSA context");
    rsa->SetTrailerField(GetIntegerPropFromBuffer(Value, 0));
  } else if (Eq(PropID, SB_CTXPROP_MGF_ALGORITHM())) {
    if (!rsa) RaiseContextError(cperr::InvalidContext, "Not a RSA context");
    rsa->SetMGFAlgorithm(GetAlgorithmByOID(Value, false));
  } else if (Eq(PropID, SB_CTXPROP_ECDSA_PLAIN())) {
    if (!ecdsa) RaiseContextError(cperr::InvalidContext, "Not a ECDSA context");
    ecdsa->SetPlainSignature(GetBoolFromBuffer(Value, false));
  } else if (Eq(PropID, SB_CTXPROP_HASHED_EDDSA())) {
    // Takes a boolean, unlike the similarly named property in the next row, which takes raw octets
    // and stores them as the context value.
    if (!eddsa) RaiseContextError(cperr::InvalidContext, "Not a EdDSA context");
    eddsa->SetPrehash(GetBoolFromBuffer(Value, false));
  } else if (Eq(PropID, SB_CTXPROP_EDDSA_HASHED())) {
    if (!eddsa) RaiseContextError(cperr::InvalidContext, "Not a EdDSA context");
    eddsa->SetContextOctets(Value);
  } else if (Eq(PropID, SB_CTXPROP_SKIP_KEYSTREAM_BYTES())) {
    NotA("RC4");
  } else if (IsCipherRow(PropID)) {
    NotA("symmetric cipher");
  }
}

// Copies a hash or MAC in progress, so that the copy and the original can continue separately. It
// needs a provider, because HashInit makes the new context. The caller receives a bare pointer, to
// be given back through the provider's ReleaseCryptoContext.
TElCustomCryptoContext* TElBuiltInCryptoContext::Clone(TElParams) {
  if (FKind != kHash) RaiseContextError(cperr::CannotCloneContext, "Cannot clone a context");
  auto* p = GetCryptoProvider();
  // No parameters are passed, because the new context's hash function is replaced below by a clone
  // of this one. The key is still passed, as a MAC context cannot be set up without it.
  TElCustomCryptoContext* n = p->HashInit(FAlgorithm, FKey, nullptr);
  auto* c = dynamic_cast<TElBuiltInCryptoContext*>(n);
  if (!c) {
    // The new context must be released before raising, as nothing else holds it.
    p->ReleaseCryptoContext(n);
    RaiseContextError(cperr::InvalidContext, "Invalid context");
  }
  c->FHashFunction = FHashFunction->Clone();
  return c;
}

}  // namespace ovik
