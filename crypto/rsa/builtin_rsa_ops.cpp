/*
 * Signs, verifies, encrypts and decrypts with RSA under four schemes: 0 is PKCS#1 v1.5, 1 OAEP, 2
 * PSS and 3 a bare payload in PKCS#1 padding. An operation is set up by OID, algorithm number or
 * properties, is given a key, and then runs Init, Update and Final in that order. Update hashes
 * the data or collects it, and Final passes the result to the RSA primitives and stores what they
 * return. Settings left at zero or unknown fall back to the key's own properties, so one operation
 * object can serve differently configured keys. The end registers makers for these operations with
 * the built-in provider.
 */
#include "crypto/rsa/builtin_rsa_ops.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_context.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/builtin_hash.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/builtin_rsa_key.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_prims.h"
#include "crypto/local_helpers.h"

namespace ovik {

namespace {

using crypto_local::Err;
[[noreturn]] void UnsupportedRSAOperation() { Err(88067, "Unsupported operation"); }

// The table is a function-local static, so it is built at first use and does not depend on the
// initialisation order of other translation units. Positions matter: the first nine entries pair
// with kOidHash, and 9 and 10 are the PSS and OAEP identifiers, which imply no digest by
// themselves.
const ByteArray& Oid(int i) {
  static const ByteArray t[] = {StrToOID("1.2.840.113549.1.1.1"),  StrToOID("1.2.840.113549.1.1.2"),
                                StrToOID("1.2.840.113549.1.1.4"),  StrToOID("1.2.840.113549.1.1.5"),
                                StrToOID("1.3.14.3.2.29"),         StrToOID("1.2.840.113549.1.1.14"),
                                StrToOID("1.2.840.113549.1.1.11"), StrToOID("1.2.840.113549.1.1.12"),
                                StrToOID("1.2.840.113549.1.1.13"), StrToOID("1.2.840.113549.1.1.10"),
                                StrToOID("1.2.840.113549.1.1.7")};
  return t[i];
}
enum { kRsaEnc = 0, kPSS = 9, kOAEP = 10 };
// Digest of each PKCS#1 family identifier (index as in Oid).
const int32_t kOidHash[9] = {SB_ALGORITHM_DGST_SHA1,   SB_ALGORITHM_DGST_MD2,    SB_ALGORITHM_DGST_MD5,
                             SB_ALGORITHM_DGST_SHA1,   SB_ALGORITHM_DGST_SHA1,   SB_ALGORITHM_DGST_SHA224,
                             SB_ALGORITHM_DGST_SHA256, SB_ALGORITHM_DGST_SHA384, SB_ALGORITHM_DGST_SHA512};

// Returns the position in the Oid table or -1. Sizes are compared first because std::equal reads
// as many bytes from OID as the table entry holds.
int OidIndex(ByteSpan OID) {
  for (int i = 0; i < 11; ++i)
    if (Oid(i).size() == OID.size() && std::equal(Oid(i).begin(), Oid(i).end(), OID.begin())) return i;
  return -1;
}

ByteArray ToBytes(const SecureBytes& s) { return ByteArray(s.begin(), s.end()); }

// New signatures never rest on MD2 or MD5; verification still reads them.
void RefuseWeakSigningDigest(int32_t Digest) {
  if (IsRefusedSignatureDigest(Digest))
    Err(88081, "Unsupported algorithm (" + OIDToStr(GetOIDByHashAlgorithm(Digest)) + ")");
}

}  // namespace

// Starts as plain rsaEncryption, which means scheme 0 with SHA-1 as the digest until HashAlgorithm
// or another scheme is set.
TElBuiltInRSAPublicKeyCrypto::TElBuiltInRSAPublicKeyCrypto() : TElBuiltInRSAPublicKeyCrypto(Oid(kRsaEnc)) {
  FHashFuncOID.clear();
  SaltSize = 0;
}

TElBuiltInRSAPublicKeyCrypto::TElBuiltInRSAPublicKeyCrypto(ByteSpan OID) {
  Reset();
  HashAlgorithm = SB_ALGORITHM_UNKNOWN;
  int i = OidIndex(OID);
  if (i < 0) Err(88081, "Unsupported algorithm (" + OIDToStr(OID) + ")");
  Init(OID);
}

// Accepts the numbers listed in IsAlgorithmSupported. The first group is looked up as a public key
// algorithm and then as a signature algorithm, while 11 and 12 go straight to PSS and OAEP. A
// number whose lookups both come back empty ends in the same error as an unknown one.
TElBuiltInRSAPublicKeyCrypto::TElBuiltInRSAPublicKeyCrypto(int32_t Algorithm) {
  Reset();
  HashAlgorithm = SB_ALGORITHM_UNKNOWN;
  ByteArray oid;
  switch (Algorithm) {
    case 0: case 1: case 2: case 3: case 7: case 8: case 9: case 10:
      oid = GetOIDByPKAlgorithm(Algorithm);
      if (oid.empty()) oid = GetOIDBySigAlgorithm(Algorithm);
      break;
    case 11: oid = Oid(kPSS); break;
    case 12: oid = Oid(kOAEP); break;
    default: break;
  }
  if (oid.empty()) Err(88081, "Unsupported algorithm (" + std::to_string(Algorithm) + ")");
  Init(oid);
}

TElBuiltInRSAPublicKeyCrypto::~TElBuiltInRSAPublicKeyCrypto() = default;

// Expects Reset to have run, since the scheme 0 branch leaves the two capability flags as they
// are. FOID is assigned last because SetScheme overwrites it, and the exact OID carries the
// digest: 1.2.840.113549.1.1.11 is index 6, so scheme 0 with SHA-256.
void TElBuiltInRSAPublicKeyCrypto::Init(ByteSpan OID) {
  int i = OidIndex(OID);
  if (i == kPSS)
    SetScheme(2);
  else if (i == kOAEP)
    SetScheme(1);
  else
    FScheme = 0;
  FOID.assign(OID.begin(), OID.end());
}

bool TElBuiltInRSAPublicKeyCrypto::IsAlgorithmSupported(int32_t Number) {
  switch (Number) {
    case 0: case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: return true;
    default: return false;
  }
}

bool TElBuiltInRSAPublicKeyCrypto::IsAlgorithmSupportedByOID(ByteSpan OID) { return OidIndex(OID) >= 0; }

// The pointer is stored without cloning the key, so the key has to outlive its use here. A null or
// non-RSA key is refused and the previous key stays in place.
void TElBuiltInRSAPublicKeyCrypto::SetKeyMaterial(TElCustomCryptoKey* Key) {
  if (!Key || Key->GetAlgorithm() != SB_ALGORITHM_PK_RSA) Err(88070, "Bad key material");
  FKeyMaterial = Key;
}

void TElBuiltInRSAPublicKeyCrypto::Reset() {
  TElBuiltInPublicKeyCrypto::Reset();
  FEncryptionSupported = FSigningSupported = true;
  FInputIsHash = false;
  UseAlgorithmPrefix = true;
  FScheme = 0;
  SaltSize = 0;
  FHashFuncOID.clear();
  // Zero in MGFAlgorithm, TrailerField and SaltSize means that the caller set nothing, and
  // PSSMaskAndTrailer then asks the key.
  MGFAlgorithm = 0;
  TrailerField = 0;
  VerifyAfterSign = true;
}

// Besides the scheme this sets what the object may do: PSS cannot encrypt and OAEP cannot sign. It
// also replaces FOID with the generic one, so a digest implied by an earlier OID is lost. After
// sha256WithRSAEncryption, SetScheme(0) leaves rsaEncryption, whose table digest is SHA-1, unless
// HashAlgorithm is set.
void TElBuiltInRSAPublicKeyCrypto::SetScheme(uint8_t Scheme) {
  FScheme = Scheme;
  FEncryptionSupported = Scheme != 2;
  FSigningSupported = Scheme != 1;
  FOID = Scheme == 2 ? Oid(kPSS) : Scheme == 1 ? Oid(kOAEP) : Oid(kRsaEnc);
}

// The marker value ssl-hash selects the bare scheme 3 and leaves HashAlgorithm alone. Another
// value selects scheme 0 even if PSS was chosen before, so a caller who wants PSS with this digest
// must call SetScheme(2) afterwards, which keeps HashAlgorithm.
void TElBuiltInRSAPublicKeyCrypto::SetHashAlgorithmProperty(ByteSpan OID) {
  ByteArray raw = MakePropID("ssl-hash");
  if (raw.size() == OID.size() && std::equal(raw.begin(), raw.end(), OID.begin())) {
    SetScheme(3);
    return;
  }
  SetScheme(0);
  HashAlgorithm = GetHashAlgorithmByOID(OID);
}

// Gives an empty array when no key is set, so callers can read properties without testing the key
// first.
ByteArray TElBuiltInRSAPublicKeyCrypto::KeyProp(ByteSpan PropID) {
  return FKeyMaterial ? FKeyMaterial->GetKeyProp(PropID, {}) : ByteArray();
}

// An explicit HashAlgorithm wins. For PSS the key's hash property comes next, with SHA-1 when
// there is no key; for the other schemes the digest follows from FOID through kOidHash. OAEP's OID
// has no entry there and yields unknown.
int32_t TElBuiltInRSAPublicKeyCrypto::GetOperationHashAlgorithm() {
  if (HashAlgorithm != SB_ALGORITHM_UNKNOWN) return HashAlgorithm;
  int i = OidIndex(FOID);
  if (FScheme == 2) {
    if (i != kPSS && i != kOAEP) return SB_ALGORITHM_UNKNOWN;
    return FKeyMaterial ? GetHashAlgorithmByOID(KeyProp(SB_KEYPROP_HASH_ALGORITHM())) : SB_ALGORITHM_DGST_SHA1;
  }
  return i >= 0 && i < 9 ? kOidHash[i] : SB_ALGORITHM_UNKNOWN;
}

ByteArray TElBuiltInRSAPublicKeyCrypto::GetHashOID() {
  return FHashFuncOID.empty() ? GetOIDByHashAlgorithm(GetOperationHashAlgorithm()) : FHashFuncOID;
}

TElRSAAntiTimingParams* TElBuiltInRSAPublicKeyCrypto::GetBlinding() {
  // Private operations with the key's blob are blinded in any case (a fresh
  // pair per call when the key offers none).
  auto* k = dynamic_cast<TElBuiltInRSACryptoKey*>(FKeyMaterial);
  return k && k->GetAntiTimingParams()->GetInitialized() ? k->GetAntiTimingParams() : nullptr;
}

// A key that reports no format counts as PKCS#1. PSS and OAEP accept such general keys as well as
// keys marked for their own format, whereas schemes 0 and 3 refuse a key marked for PSS or OAEP.
void TElBuiltInRSAPublicKeyCrypto::CheckFormat(bool AllowOther, const ByteArray& Other) {
  ByteArray f = KeyProp(SB_KEYPROP_KEYFORMAT());
  if (f.empty()) f = SB_BUILTIN_KEYFORMAT_PKCS1();
  if (f == SB_BUILTIN_KEYFORMAT_PKCS1() || (AllowOther && f == Other)) return;
  Err(0, "Invalid key material type");
}

// Exports in two steps: a null buffer asks for the size, then the second call fills the blob and
// may lower the size, hence the final resize. The bytes stay in SecureBytes, and an empty export
// is an error.
SecureBytes TElBuiltInRSAPublicKeyCrypto::SecretBlob() {
  int32_t size = 0;
  FKeyMaterial->ExportSecret(nullptr, size);
  SecureBytes blob(static_cast<size_t>(size));
  if (size > 0) FKeyMaterial->ExportSecret(blob.data(), size);
  blob.resize(size_t(size));
  if (blob.empty()) Err(88098, "Secret key not found");
  return blob;
}

// Settles the PSS parameters, preferring the operation's settings to the key's, and returns the
// digest for MGF1 with the salt length in Salt. When neither side gives a trailer or mask
// function, verification assumes trailer 1 and 0x201, but signing throws. With mgf 0x204 the mask
// uses SHA-256 even if Digest is SHA-512; with 0x201 it uses Digest itself.
int32_t TElBuiltInRSAPublicKeyCrypto::PSSMaskAndTrailer(int32_t Digest, bool Verifying, int32_t& Salt) {
  Salt = SaltSize ? SaltSize : GetIntegerPropFromBuffer(KeyProp(SB_KEYPROP_SALT_SIZE()), 0);
  ByteArray t = KeyProp(SB_KEYPROP_TRAILER_FIELD()), m = KeyProp(SB_KEYPROP_MGF_ALGORITHM());
  int32_t trailer = TrailerField ? TrailerField : t.empty() ? (Verifying ? 1 : 0) : GetIntegerPropFromBuffer(t, 0);
  int32_t mgf = MGFAlgorithm ? MGFAlgorithm : m.empty() ? (Verifying ? 0x201 : SB_ALGORITHM_UNKNOWN) : GetAlgorithmByOID(m);
  const int32_t mgfHash = MGF1HashAlgorithm(mgf, Digest);
  if (trailer != 1 || mgfHash == SB_ALGORITHM_UNKNOWN)
    Err(88083, "Unsupported property value (" + std::to_string(trailer) + "/" + std::to_string(mgf) + ")");
  return mgfHash;
}

// --- signing --------------------------------------------------------------------------

void TElBuiltInRSAPublicKeyCrypto::SignInit(bool) {
  if (!FSigningSupported) UnsupportedRSAOperation();
  if (!FKeyMaterial || !FKeyMaterial->GetIsSecret()) Err(88070, "Bad key material");
  FInput.clear();
  FHashFunction.reset();
  if (!FInputIsHash) FHashFunction = std::make_unique<TElBuiltInHashFunction>(GetOperationHashAlgorithm(), FAccelerationMode);
}

void TElBuiltInRSAPublicKeyCrypto::SignUpdate(const void* Buffer, int32_t Size) {
  if (!FSigningSupported) UnsupportedRSAOperation();
  if (Size <= 0) return;
  if (FInputIsHash) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    FInput.insert(FInput.end(), p, p + Size);
  } else if (FHashFunction) {
    FHashFunction->Update(Buffer, Size);
  }
}

void TElBuiltInRSAPublicKeyCrypto::SignFinal(void* Buffer, int32_t& Size) {
  if (!FSigningSupported) UnsupportedRSAOperation();
  // The signature is computed once and kept in FOutput. A caller can therefore ask for the size
  // with a null Buffer and fetch the same signature in a second call, which matters for PSS
  // because its random salt would make a new signature differ.
  if (!FFinished) {
    ByteArray digest = FInputIsHash ? ToBytes(FInput) : (FHashFunction ? FHashFunction->Finish() : ByteArray());
    FHashFunction.reset();
    ByteArray sig;
    if (FScheme == 2) {
      CheckFormat(true, SB_BUILTIN_KEYFORMAT_PSS());
      SecureBytes blob = SecretBlob();
      int32_t alg = HashAlgorithm != SB_ALGORITHM_UNKNOWN ? HashAlgorithm
                                                          : GetHashAlgorithmByOID(KeyProp(SB_KEYPROP_HASH_ALGORITHM()));
      RefuseWeakSigningDigest(alg);
      int32_t salt = 0;
      const int32_t mgfHash = PSSMaskAndTrailer(alg, false, salt);
      // The first call passes a null output to learn the size, and its result is ignored because a
      // size of zero or less already counts as failure. The second call writes the signature and
      // sets its final length. The other schemes, encryption and decryption use the primitives in
      // the same way.
      int32_t size = 0;
      RSASignPSSWithPrivateKeyBlob(digest.data(), int32_t(digest.size()), alg, salt, blob.data(), int32_t(blob.size()),
                                   nullptr, size, GetBlinding(), mgfHash);
      sig.resize(size_t(size > 0 ? size : 0));
      if (size <= 0 || !RSASignPSSWithPrivateKeyBlob(digest.data(), int32_t(digest.size()), alg, salt, blob.data(),
                                                     int32_t(blob.size()), sig.data(), size, GetBlinding(), mgfHash))
        Err(0, "Signing failed");
      sig.resize(size_t(size));
    } else {
      CheckFormat(false, {});
      // The raw scheme names no digest (TLS signs MD5 and SHA-1 together).
      if (FScheme != 3)
        RefuseWeakSigningDigest(UseAlgorithmPrefix ? GetHashAlgorithmByOID(GetHashOID()) : GetOperationHashAlgorithm());
      ByteArray block = digest;
      if (FScheme != 3 && UseAlgorithmPrefix) {
        // DigestInfo { { OID, NULL }, digest } with one-octet lengths.
        ByteArray oid = GetHashOID();
        // For SHA-256 the OID has 9 bytes, so alg takes 2 + 9 + 2 = 13, body 2 + 13 + 2 + 32 = 49
        // and block 51. One length octet holds up to 127; SHA-512 gives a body of 81 and still
        // fits.
        ByteArray alg{0x06, uint8_t(oid.size())};
        alg.insert(alg.end(), oid.begin(), oid.end());
        alg.push_back(0x05);
        alg.push_back(0x00);
        ByteArray body{0x30, uint8_t(alg.size())};
        body.insert(body.end(), alg.begin(), alg.end());
        body.push_back(0x04);
        body.push_back(uint8_t(digest.size()));
        body.insert(body.end(), digest.begin(), digest.end());
        block = {0x30, uint8_t(body.size())};
        block.insert(block.end(), body.begin(), body.end());
      }
      SecureBytes blob = SecretBlob();
      int32_t size = 0;
      RSASignWithPrivateKeyBlob(block.data(), int32_t(block.size()), blob.data(), int32_t(blob.size()), nullptr, size,
                                GetBlinding());
      sig.resize(size_t(size > 0 ? size : 0));
      if (size <= 0 || !RSASignWithPrivateKeyBlob(block.data(), int32_t(block.size()), blob.data(),
                                                  int32_t(blob.size()), sig.data(), size, GetBlinding()))
        Err(0, "Signing failed");
      sig.resize(size_t(size));
      // Checks the new signature before it is released, because a computation error in RSA with
      // CRT can expose a prime factor through the faulty signature. On a mismatch nothing reaches
      // the output.
      if (VerifyAfterSign && !RSAVerifyWithPrivateKeyBlob(block.data(), int32_t(block.size()), blob.data(),
                                                          int32_t(blob.size()), sig.data(), int32_t(sig.size())))
        Err(0, "Signing failed");
    }
    WriteToOutput(sig.data(), int32_t(sig.size()));
    FFinished = true;
  }
  // With a stream as output the signature has already been delivered, so Buffer and Size are left
  // untouched.
  if (FOutputIsStream) return;
  if (!Buffer) {
    Size = int32_t(FOutput.size());
    return;
  }
  if (Size < int32_t(FOutput.size())) Err(88080, "Buffer too small");
  std::memcpy(Buffer, FOutput.data(), FOutput.size());
  Size = int32_t(FOutput.size());
}

// --- encryption and decryption --------------------------------------------------------------

void TElBuiltInRSAPublicKeyCrypto::EncryptInit() {
  if (!FEncryptionSupported) UnsupportedRSAOperation();
  FInput.clear();
}

void TElBuiltInRSAPublicKeyCrypto::EncryptUpdate(const void* Buffer, int32_t Size) {
  if (!FEncryptionSupported) UnsupportedRSAOperation();
  if (Size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  FInput.insert(FInput.end(), p, p + Size);
}

void TElBuiltInRSAPublicKeyCrypto::EncryptFinal() {
  if (!FEncryptionSupported) UnsupportedRSAOperation();
  // Encryption reads the modulus and public exponent from key properties and needs no secret part.
  // The whole collected input becomes one RSA block.
  ByteArray n = KeyProp(SB_KEYPROP_RSA_M()), e = KeyProp(SB_KEYPROP_RSA_E()), out;
  int32_t size = 0;
  if (FScheme == 1) {
    CheckFormat(true, SB_BUILTIN_KEYFORMAT_OAEP());
    ByteArray label = KeyProp(SB_KEYPROP_STRLABEL());
    // The OAEP digest is HashAlgorithm if set, else the one bound to the key's mask function, else
    // SHA-1. DecryptFinal follows the same order and the two must stay alike, since OAEP unpadding
    // fails when the digest or label differs.
    int32_t alg = HashAlgorithm != SB_ALGORITHM_UNKNOWN
                      ? HashAlgorithm
                      : GetHashAlgorithmByMGF1Algorithm(GetAlgorithmByOID(KeyProp(SB_KEYPROP_MGF_ALGORITHM())));
    if (alg == SB_ALGORITHM_UNKNOWN) alg = SB_ALGORITHM_DGST_SHA1;
    RSAEncryptOAEP(FInput.data(), int32_t(FInput.size()), n.data(), int32_t(n.size()), e.data(), int32_t(e.size()),
                   label.data(), int32_t(label.size()), alg, nullptr, size);
    out.resize(size_t(size > 0 ? size : 0));
    if (size <= 0 || !RSAEncryptOAEP(FInput.data(), int32_t(FInput.size()), n.data(), int32_t(n.size()), e.data(),
                                     int32_t(e.size()), label.data(), int32_t(label.size()), alg, out.data(), size))
      Err(0, "Encryption failed");
  } else {
    CheckFormat(false, {});
    RSAEncrypt(FInput.data(), int32_t(FInput.size()), n.data(), int32_t(n.size()), e.data(), int32_t(e.size()),
               nullptr, size);
    out.resize(size_t(size > 0 ? size : 0));
    if (size <= 0 || !RSAEncrypt(FInput.data(), int32_t(FInput.size()), n.data(), int32_t(n.size()), e.data(),
                                 int32_t(e.size()), out.data(), size))
      Err(0, "Encryption failed");
  }
  out.resize(size_t(size));
  WriteToOutput(out.data(), int32_t(out.size()));
}

void TElBuiltInRSAPublicKeyCrypto::DecryptInit() {
  if (!FEncryptionSupported) UnsupportedRSAOperation();
  if (!FKeyMaterial || !FKeyMaterial->GetIsSecret()) Err(88070, "Bad key material");
  FInput.clear();
}

void TElBuiltInRSAPublicKeyCrypto::DecryptUpdate(const void* Buffer, int32_t Size) { EncryptUpdate(Buffer, Size); }

void TElBuiltInRSAPublicKeyCrypto::DecryptFinal() {
  if (!FEncryptionSupported) UnsupportedRSAOperation();
  SecureBytes out;
  int32_t size = 0;
  bool ok;
  if (FScheme == 1) {
    CheckFormat(true, SB_BUILTIN_KEYFORMAT_OAEP());
    ByteArray label = KeyProp(SB_KEYPROP_STRLABEL());
    SecureBytes blob = SecretBlob();
    int32_t alg = HashAlgorithm != SB_ALGORITHM_UNKNOWN
                      ? HashAlgorithm
                      : GetHashAlgorithmByMGF1Algorithm(GetAlgorithmByOID(KeyProp(SB_KEYPROP_MGF_ALGORITHM())));
    if (alg == SB_ALGORITHM_UNKNOWN) alg = SB_ALGORITHM_DGST_SHA1;
    RSADecryptOAEPWithPrivateKeyBlob(FInput.data(), int32_t(FInput.size()), blob.data(), int32_t(blob.size()),
                                     label.data(), int32_t(label.size()), alg, nullptr, size, GetBlinding());
    out.resize(size_t(size > 0 ? size : 0));
    ok = size > 0 && RSADecryptOAEPWithPrivateKeyBlob(FInput.data(), int32_t(FInput.size()), blob.data(),
                                                      int32_t(blob.size()), label.data(), int32_t(label.size()), alg,
                                                      out.data(), size, GetBlinding());
  } else {
    CheckFormat(false, {});
    SecureBytes blob = SecretBlob();
    RSADecryptWithPrivateKeyBlob(FInput.data(), int32_t(FInput.size()), blob.data(), int32_t(blob.size()), nullptr,
                                 size, GetBlinding());
    out.resize(size_t(size > 0 ? size : 0));
    ok = size > 0 && RSADecryptWithPrivateKeyBlob(FInput.data(), int32_t(FInput.size()), blob.data(),
                                                  int32_t(blob.size()), out.data(), size, GetBlinding());
  }
  // A failed size query and a failed unpadding end in the same message, so the error text does not
  // tell the caller which step went wrong.
  if (!ok) Err(0, "Decryption failed");
  out.resize(size_t(size));
  WriteToOutput(out.data(), int32_t(out.size()));
}

// --- verification -------------------------------------------------------------------------

void TElBuiltInRSAPublicKeyCrypto::VerifyInit(bool, const void* Signature, int32_t SigSize) {
  if (!FSigningSupported) UnsupportedRSAOperation();
  if (!FKeyMaterial || !FKeyMaterial->GetIsPublic()) Err(88070, "Bad key material");
  FInput.clear();
  FHashFunction.reset();
  FWeakHash = false;
  ByteSpan sig = Signature && SigSize > 0 ? ByteSpan(static_cast<const uint8_t*>(Signature), size_t(SigSize)) : ByteSpan();
  // A copy is kept, so the caller's buffer may go away before VerifyFinal.
  FSignature.assign(sig.begin(), sig.end());
  ByteArray hashOID;
  if (FScheme == 0 || FScheme == 3) {
    CheckFormat(false, {});
    ByteArray n = KeyProp(SB_KEYPROP_RSA_M()), e = KeyProp(SB_KEYPROP_RSA_E()), recovered;
    // Opened only through a well-formed type-1 padding; the whole block is
    // compared again in VerifyFinal.
    RSAExtractSignedData(recovered, n.data(), int32_t(n.size()), e.data(), int32_t(e.size()), sig.data(),
                         int32_t(sig.size()));
    if (recovered.empty()) {
      FExpectedData.clear();
      throw EElCryptoProviderInvalidSignatureError("Invalid signature", 0);
    }
    if (FScheme == 0 && UseAlgorithmPrefix) {
      int32_t alg = SB_ALGORITHM_UNKNOWN;
      ByteArray digest;
      if (!RSAParseDigestInfo(recovered, alg, digest)) Err(0, "Bad signature formatting");
      // A digest set by the caller pins the algorithm: with HashAlgorithm at SHA-256, a signature
      // that names SHA-1 is rejected. Left unknown, the signature's own choice is taken.
      if (HashAlgorithm != SB_ALGORITHM_UNKNOWN && HashAlgorithm != alg)
        Err(0, "Hash algorithm mismatch (" + std::to_string(alg) + ")");
      FVerifyHash = alg;
      FExpectedData = digest;
      hashOID = GetOIDByHashAlgorithm(alg);
    } else {
      // Without a prefix the block holds just the digest and names no algorithm. Scheme 0 then
      // takes the digest from the settings, while scheme 3 leaves hashOID empty and relies on
      // input that is already hashed.
      FVerifyHash = SB_ALGORITHM_UNKNOWN;
      FExpectedData = recovered;
      if (FScheme == 0) hashOID = GetHashOID();
    }
  } else if (FScheme == 2) {
    CheckFormat(true, SB_BUILTIN_KEYFORMAT_PSS());
    // A PSS signature cannot be checked without the message digest, so it is set aside for
    // VerifyFinal and the hash comes from the settings or the key.
    FExpectedData = FSignature;
    hashOID = GetHashOID();
  } else {
    Err(0, "Encryption type");
  }
  if (!FInputIsHash) {
    FHashFunction = TElBuiltInHashFunction::CreateByOID(hashOID, FAccelerationMode);
    if (!FHashFunction) Err(88081, "Unsupported algorithm (" + OIDToStr(hashOID) + ")");
  }
}

void TElBuiltInRSAPublicKeyCrypto::VerifyUpdate(const void* Buffer, int32_t Size) {
  if (Size <= 0) return;
  if (FInputIsHash) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    FInput.insert(FInput.end(), p, p + Size);
  } else if (FHashFunction) {
    FHashFunction->Update(Buffer, Size);
  }
}

// Returns 0 for a valid signature and 1 for one that does not match; unsuitable keys or parameters
// throw instead. The hash object is finished and released here, so another verification has to
// begin with VerifyInit.
int32_t TElBuiltInRSAPublicKeyCrypto::VerifyFinal() {
  if (!FSigningSupported) UnsupportedRSAOperation();
  ByteArray digest = FInputIsHash ? ToBytes(FInput) : (FHashFunction ? FHashFunction->Finish() : ByteArray());
  FHashFunction.reset();
  ByteArray n = KeyProp(SB_KEYPROP_RSA_M()), e = KeyProp(SB_KEYPROP_RSA_E());
  if (FScheme == 0 || FScheme == 3) {
    CheckFormat(false, {});
    bool ok;
    if (FScheme == 0 && UseAlgorithmPrefix) {
      bool weak = false;
      ok = RSAVerifyDigestPKCS1(FVerifyHash, digest, n, e, FSignature, nullptr, &weak);
      // The weak digest mark is raised just for signatures that verify, so a caller can tell a
      // good signature over an old digest from a failed one.
      FWeakHash = ok && weak;
    } else {
      // The bare digest as the whole payload of the block.
      ok = RSAVerify(digest.data(), int32_t(digest.size()), n.data(), int32_t(n.size()), e.data(), int32_t(e.size()),
                     FSignature.data(), int32_t(FSignature.size()));
    }
    return ok ? 0 : 1;
  }
  if (FScheme == 2) {
    CheckFormat(true, SB_BUILTIN_KEYFORMAT_PSS());
    int32_t alg = HashAlgorithm != SB_ALGORITHM_UNKNOWN ? HashAlgorithm
                                                        : GetHashAlgorithmByOID(KeyProp(SB_KEYPROP_HASH_ALGORITHM()));
    int32_t salt = 0;
    const int32_t mgfHash = PSSMaskAndTrailer(alg, true, salt);
    return RSAVerifyPSS(digest.data(), int32_t(digest.size()), alg, salt, n.data(), int32_t(n.size()), e.data(),
                        int32_t(e.size()), FExpectedData.data(), int32_t(FExpectedData.size()), mgfHash)
               ? 0
               : 1;
  }
  Err(88081, "Unsupported algorithm ()");
}

// The estimate is the modulus length k in bytes, which bounds the result of one RSA block. Input
// checks are coarse: k bytes pass here although padding leaves less room.
int32_t TElBuiltInRSAPublicKeyCrypto::EstimateOutputSize(const void*, int64_t InSize, int32_t Operation) {
  if ((Operation == 2 || Operation == 4) && (FScheme == 0 || FScheme == 2)) Err(0, "Only detached signing supported");
  ByteArray n = KeyProp(SB_KEYPROP_RSA_M());
  int64_t k = int64_t(n.size());
  if ((Operation == 0 || Operation == 1) && InSize > k) Err(0, "Input too long");
  // PKCS#1 v1.5 padding takes at least 11 bytes: 00 01, eight filler bytes and a 00 separator. A
  // 2048-bit key has k = 256 and leaves 245. Schemes 0 and 2 have already thrown for operation 2.
  if (Operation == 2 && FInputIsHash && InSize > k - 11) Err(0, "Input too long");
  return int32_t(k);
}

namespace {

// The RSA operation as the built-in context sees it: its settings exposed as
// context properties. Registered here, with the plain operation, so that a
// later registration of the RSA makers never takes the properties away.
class TElBuiltInRSAContextBinding : public TElBuiltInRSAPublicKeyCrypto, public IBuiltInRSAContextTarget {
public:
  bool GetUseAlgorithmPrefix() override { return UseAlgorithmPrefix; }
  void SetUseAlgorithmPrefix(bool Value) override { UseAlgorithmPrefix = Value; }
  // The qualified name reaches the base class method; an unqualified call would find this override
  // and recurse without end. SetScheme and SetHashFuncOID below qualify their calls for the same
  // reason.
  int32_t GetScheme() override { return TElBuiltInRSAPublicKeyCrypto::GetScheme(); }
  void SetScheme(int32_t Value) override { TElBuiltInRSAPublicKeyCrypto::SetScheme(uint8_t(Value)); }
  int32_t GetHashAlgorithm() override { return HashAlgorithm; }
  void SetHashAlgorithm(int32_t Value) override { HashAlgorithm = Value; }
  ByteArray GetHashFuncOID() override { return FHashFuncOIDCopy; }
  void SetHashFuncOID(ByteSpan Value) override {
    FHashFuncOIDCopy.assign(Value.begin(), Value.end());
    TElBuiltInRSAPublicKeyCrypto::SetHashFuncOID(Value);
  }
  int32_t GetSaltSize() override { return SaltSize; }
  void SetSaltSize(int32_t Value) override { SaltSize = Value; }
  int32_t GetTrailerField() override { return TrailerField; }
  void SetTrailerField(int32_t Value) override { TrailerField = Value; }
  int32_t GetMGFAlgorithm() override { return MGFAlgorithm; }
  void SetMGFAlgorithm(int32_t Value) override { MGFAlgorithm = Value; }
  void SetVerifyAfterSign(bool Value) override { VerifyAfterSign = Value; }
  // Clears the copy together with the base's OID so that GetHashFuncOID does not report a stale
  // value. The call made in the base constructor does not come here, since this part of the object
  // does not exist yet at that point.
  void Reset() override {
    TElBuiltInRSAPublicKeyCrypto::Reset();
    FHashFuncOIDCopy.clear();
  }

private:
  ByteArray FHashFuncOIDCopy;
};

}  // namespace

void RegisterBuiltInRSA() {
  RegisterBuiltInRSAKeyClass();
  RegisterBuiltInPublicKeyCrypto(SB_ALGORITHM_PK_RSA, [] { return std::make_unique<TElBuiltInRSAContextBinding>(); });
  // These ids must match the numbers accepted by the constructor and by IsAlgorithmSupported,
  // because a maker for another id would throw when used. The id is captured by value since the
  // maker runs after the loop has ended.
  for (int32_t id : {0, 1, 2, 3, 7, 8, 9, 10, 11, 12})
    RegisterBuiltInPublicKeyCrypto(id, [id] { return std::make_unique<TElBuiltInRSAPublicKeyCrypto>(id); });
}

}  // namespace ovik
