/*
 * Computes digests and MACs over message content, makes RSA signatures and checks signature
 * values. TElMessageInput describes the content as a buffer, a data source or a list of parts, and
 * ReadInput hands it chunk by chunk to a sink; copying, hashing and MAC calculation differ only in
 * that sink. Signing and verification work on a finished digest, so the content has to be hashed
 * first. Failures mostly come back as false or an empty array, whereas a cancellation by the
 * progress handler travels as an exception.
 */
#include "pki/cms/message/message_processor.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_prims.h"
#include "pki/cms/pkcs7/pkcs7_signed_data.h"
#include "pki/cms/pkcs7/pkcs7_signed_enveloped.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

constexpr int32_t kDigestChunk = 32768;
constexpr int32_t kMacChunk = 65536;

// Checks the signer's signature value over Digest with the crypto object
// MakeCrypto sets up; any failure but the fatal kinds is a false.
template <class Make>
bool VerifyOverDigest(const TElPKCS7Signer* Signer, ByteSpan Digest, Make&& MakeCrypto) {
  if (!Signer) return false;
  try {
    // Called inside the try so that a failure to create or set up the crypto object also counts as
    // a failed verification.
    auto crypto = MakeCrypto();
    crypto->SetInputIsHash(true);
    const ByteArray& sig = Signer->GetEncryptedDigest();
    // Zero is the result for a valid signature; every other value becomes false.
    return crypto->VerifyDetached(Digest.data(), int32_t(Digest.size()), sig.data(), int32_t(sig.size())) == 0;
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

// The number of identifier and length octets a SEQUENCE header of long form
// takes at the start of Chunk, 0 when it has another form.
int32_t SequenceHeaderSize(const uint8_t* Chunk, int32_t Size) {
  // Octets 0x81 to 0x85 announce one to five length octets; short form and the indefinite form
  // 0x80 give 0. Requiring more than 8 bytes keeps the longest header, 7 octets, inside the chunk.
  if (Size <= 8 || Chunk[0] != 0x30 || Chunk[1] < 0x81 || Chunk[1] > 0x85) return 0;
  // Two octets plus the announced number of length octets: 30 82 xx xx gives 0x82 - 0x7E = 4.
  return Chunk[1] - 0x7E;
}

}  // namespace

bool CertCorresponds(const TElX509Certificate* Certificate, const TElPKCS7Issuer* Identifier) {
  return Certificate && Identifier && CertificateIdentifiedBy(*Certificate, *Identifier);
}

// HasBuffer, not the size, marks the input as present, so an empty buffer is still valid:
// ReadInput calls the sink once with zero bytes, and CalculateMAC accepts it.
TElMessageInput TElMessageInput::FromBuffer(ByteSpan Bytes) {
  TElMessageInput in;
  in.Buffer = Bytes;
  in.HasBuffer = true;
  return in;
}

TElMessageInput TElMessageInput::FromSource(const TElASN1DataSource* Source) {
  TElMessageInput in;
  in.Source = Source;
  return in;
}

// Only pointers to the content parts are stored, so Data must outlive the input. Null Data gives
// an input without parts.
TElMessageInput TElMessageInput::FromSignedData(const TElPKCS7SignedData* Data, bool HeaderSkip) {
  TElMessageInput in;
  for (int32_t i = 0; Data && i < Data->GetContentPartCount(); ++i) in.Parts.push_back(Data->GetContentPart(i));
  in.HeaderSkip = HeaderSkip;
  return in;
}

TElMessageInput TElMessageInput::FromAuthenticatedData(const TElPKCS7AuthenticatedData* Data) {
  TElMessageInput in;
  for (int32_t i = 0; Data && i < Data->GetContentPartCount(); ++i) in.Parts.push_back(Data->GetContentPart(i));
  return in;
}

// --- signatures ----------------------------------------------------------

bool TElMessageProcessor::SignRSA(const TElX509Certificate* Certificate, ByteSpan Digest, ByteSpan DigestOID,
                                  ByteArray& Signature) {
  try {
    auto key = KeyCopy<TElRSAKeyMaterial>(Certificate);
    if (!key) return false;
    auto crypto = TElRSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
    crypto->SetKeyMaterial(key.get());
    // The prefix and the digest OID tell the crypto object which algorithm to name around the
    // digest. Type 0 is the PKCS#1 v1.5 form, in contrast to type 2, which VerifyRSAPSS sets.
    crypto->SetUseAlgorithmPrefix(true);
    crypto->SetHashFuncOID(DigestOID);
    crypto->SetHashAlgorithm(GetHashAlgorithmByOID(DigestOID));
    crypto->SetCryptoType(0);
    // Digest is already the hash of the content and must not be hashed a second time.
    crypto->SetInputIsHash(true);
    Signature = crypto->SignDetachedBytes(Digest);
    return true;
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

// Opens the signature with the public key and returns the digest found inside. True does not mean
// that the signature matches the content: the caller still has to compare Digest with the one it
// calculated. On false Digest is empty.
bool TElMessageProcessor::ExtractRSADigest(const TElX509Certificate* Certificate, const TElPKCS7Signer* Signer,
                                           int32_t DigestAlgorithm, bool Liberal, ByteArray& Digest) {
  Digest.clear();
  auto* key = Certificate ? dynamic_cast<TElRSAKeyMaterial*>(Certificate->GetKeyMaterial()) : nullptr;
  if (!key || !Signer) return false;
  const ByteArray n = key->GetPublicModulus();
  const ByteArray e = key->GetPublicExponent();
  if (n.empty() || e.empty()) return false;
  const ByteArray& sig = Signer->GetEncryptedDigest();
  ByteArray block;
  RSAExtractSignedData(block, n.data(), int32_t(n.size()), e.data(), int32_t(e.size()), sig.data(),
                       int32_t(sig.size()));
  if (block.empty()) return false;
  int32_t named = SB_ALGORITHM_UNKNOWN;
  ByteArray inner;
  if (RSAParseDigestInfo(block, named, inner)) {
    // A DigestInfo for another digest than the signer names proves nothing
    // about this signer's digest.
    if (named != DigestAlgorithm) return false;
    Digest = std::move(inner);
    return true;
  }
  // Old signers put the bare digest into the block; taken only on request,
  // and never one of another length than the signer's digest.
  const int32_t size = RSADigestSize(DigestAlgorithm);
  // For a SHA-256 signer a bare block must have exactly 32 bytes; one of 20 is refused even with
  // Liberal set. A digest algorithm without a known size is refused too.
  if (!Liberal || size <= 0 || block.size() != size_t(size)) return false;
  Digest = std::move(block);
  return true;
}

bool TElMessageProcessor::VerifyRSAPSS(const TElX509Certificate* Certificate, const TElPKCS7Signer* Signer,
                                       ByteSpan Digest, int32_t HashAlgorithm, int32_t SaltSize,
                                       int32_t MGFHashAlgorithm) {
  // MGF1 runs over the digest the parameters name; a key held in PSS form
  // with parameters allows only its own values.
  const int32_t mgf = GetMGF1AlgorithmByHashAlgorithm(MGFHashAlgorithm);
  if (!Certificate || mgf == SB_CERT_MGF1 ||
      !TElRSAKeyMaterial::PSSKeyAllows(Certificate->GetPublicKeyInfoBytes(), HashAlgorithm, MGFHashAlgorithm,
                                       SaltSize))
    return false;
  auto key = KeyCopy<TElRSAKeyMaterial>(Certificate);
  if (!key) return false;
  // A zero salt on the operation means "the key's": the copy carries it.
  key->SetSaltSize(SaltSize);
  // The lambda hands out a raw pointer to key, which is valid because key lives until
  // VerifyOverDigest has returned and its crypto object is gone.
  return VerifyOverDigest(Signer, Digest, [&] {
    auto crypto = TElRSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
    crypto->SetKeyMaterial(key.get());
    crypto->SetCryptoType(2);
    crypto->SetHashAlgorithm(HashAlgorithm);
    crypto->SetSaltSize(SaltSize);
    crypto->SetMGFAlgorithm(mgf);
    return crypto;
  });
}

bool TElMessageProcessor::VerifyDSA(const TElX509Certificate* Certificate, const TElPKCS7Signer* Signer,
                                    ByteSpan Digest) {
  auto key = KeyCopy<TElDSAKeyMaterial>(Certificate);
  return key && VerifyOverDigest(Signer, Digest, [&] {
    auto crypto = TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(SB_CERT_ALGORITHM_ID_DSA_SHA1,
                                                                      FCryptoProviderManager, nullptr);
    crypto->SetKeyMaterial(key.get());
    return crypto;
  });
}

bool TElMessageProcessor::VerifyECDSA(const TElX509Certificate* Certificate, const TElPKCS7Signer* Signer,
                                      ByteSpan Digest) {
  auto key = KeyCopy<TElPublicKeyMaterial>(Certificate);
  return key && VerifyOverDigest(Signer, Digest, [&] {
    // The signer's signature OID picks the scheme when it is a supported ECDSA one; otherwise a
    // general ECDSA object is used. In both cases the hash is then set from the signer's digest
    // algorithm.
    const ByteArray& oid = Signer->GetDigestEncryptionAlgorithm();
    auto crypto = TElECDSAPublicKeyCrypto::IsAlgorithmSupportedByOID(oid)
                      ? TElECDSAPublicKeyCrypto::CreateFromOIDInManager(oid, FCryptoProviderManager, nullptr)
                      : TElECDSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
    crypto->SetKeyMaterial(key.get());
    crypto->SetHashAlgorithm(GetAlgorithmByOID(Signer->GetDigestAlgorithm()));
    return crypto;
  });
}

bool TElMessageProcessor::VerifyGOST2001(const TElX509Certificate*, const TElPKCS7Signer*, ByteSpan) {
  return false;
}

// --- digests and MACs ----------------------------------------------------

bool TElMessageProcessor::DoProgress(int64_t Total, int64_t Current) {
  if (!OnProgress) return true;
  // Starts as false, so a handler that leaves it alone lets the work go on.
  bool cancel = false;
  OnProgress(this, Total, Current, cancel);
  return !cancel;
}

// Turns a cancel request into an exception, which leaves the nested loops of ReadInput at once and
// passes through its callers.
void TElMessageProcessor::CheckProgress(bool Progress, int64_t Total, int64_t Current) {
  if (Progress && !DoProgress(Total, Current))
    throw EElMessageUserCancelledError(SB_MESSAGE_ERROR_CANCELLED_BY_USER, "Cancelled by user");
}

// A buffer goes to Sink in one call; sources are read in order as one continuous content, in
// chunks of at most ChunkSize. With full reads, 70000 bytes at 32768 arrive as 32768, 32768 and
// 4464. The chunk memory is reused, so Sink must not keep the pointer.
void TElMessageProcessor::ReadInput(const TElMessageInput& Input, int32_t ChunkSize, bool Progress,
                                    const std::function<void(const uint8_t*, int32_t)>& Sink) {
  if (Input.HasBuffer) {
    const int64_t size = int64_t(Input.Buffer.size());
    CheckProgress(Progress, size, 0);
    Sink(Input.Buffer.data(), int32_t(size));
    CheckProgress(Progress, size, size);
    return;
  }
  std::vector<const TElASN1DataSource*> parts = Input.Parts;
  // A single source takes precedence over the list of parts.
  if (Input.Source) parts = {Input.Source};
  int64_t total = 0;
  // Null parts count as empty here and are passed over in the loop below.
  for (const TElASN1DataSource* p : parts) total += p ? p->GetSize() : 0;
  ByteArray chunk(static_cast<size_t>(ChunkSize));
  int64_t done = 0;
  // Applies to the first chunk of the whole content only, not to the first chunk of each part,
  // since the header stands once at the very start.
  bool first = !Input.Source && Input.HeaderSkip;
  CheckProgress(Progress, total, 0);
  for (const TElASN1DataSource* p : parts) {
    const int64_t size = p ? p->GetSize() : 0;
    for (int64_t offset = 0; offset < size;) {
      const int32_t want = int32_t(std::min<int64_t>(ChunkSize, size - offset));
      const int32_t got = p->Read(chunk.data(), want, offset);
      // A read may return less than asked, and the loop carries on from there. No bytes at all
      // before the stated size would repeat forever, so it is an error.
      if (got <= 0) throw EReadError("Content ended early");
      int32_t skip = first ? SequenceHeaderSize(chunk.data(), got) : 0;
      first = false;
      Sink(chunk.data() + skip, got - skip);
      // Skipped header octets still count as read: with a 4-octet header in a 32768-byte chunk,
      // Sink gets 32764 bytes while offset and progress advance by 32768.
      offset += got;
      done += got;
      CheckProgress(Progress, total, done);
    }
  }
}

void TElMessageProcessor::CopyContent(const TElMessageInput& Input, TElStream* Output) {
  ReadInput(Input, kMacChunk, false, [&](const uint8_t* Data, int32_t Size) { Output->WriteBuffer(Data, Size); });
}

// Reads the content once and feeds each chunk to all the hashes, so several signers' digests cost
// one pass. Digests follows the order of Hashes and is replaced only after reading has succeeded.
void TElMessageProcessor::CalculateDigests(const TElMessageInput& Input, const std::vector<TElHashFunction*>& Hashes,
                                           std::vector<ByteArray>& Digests, bool Progress) {
  ReadInput(Input, kDigestChunk, Progress, [&](const uint8_t* Data, int32_t Size) {
    for (TElHashFunction* h : Hashes) h->Update(Data, Size);
  });
  Digests.clear();
  for (TElHashFunction* h : Hashes) Digests.push_back(h->Finish());
}

// An empty result means failure, with the message left in FErrorInfo.
ByteArray TElMessageProcessor::CalculateDigest(const TElMessageInput& Input, int32_t HashAlgorithm, bool Progress) {
  try {
    auto hash = TElHashFunction::CreateInManager(HashAlgorithm, nullptr, FCryptoProviderManager, nullptr);
    std::vector<ByteArray> digests;
    CalculateDigests(Input, {hash.get()}, digests, Progress);
    return digests.empty() ? ByteArray() : digests.front();
  } catch (const EElMessageUserCancelledError&) {
    // Cancellation must reach the caller as such and not be reduced to an empty digest by the
    // handlers below.
    throw;
  } catch (const ERozozuRazivuzeError& e) {
    FErrorInfo = e.GetMessage();
    FErrorCode = e.GetCode();
    FErrorSubCode = 0;
    return {};
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    FErrorInfo = ExceptionMessage(e);
    return {};
  }
}

bool TElMessageProcessor::CalculateMAC(const TElMessageInput& Input, ByteSpan Key, int32_t MacAlgorithm,
                                       ByteArray& MAC, bool Progress) {
  // Declared before hmac so that it is destroyed after it; hmac is created from a raw pointer to
  // this key.
  std::unique_ptr<TElHMACKeyMaterial> key;
  std::unique_ptr<TElHashFunction> hmac;
  try {
    key = TElHMACKeyMaterial::CreateInManager(FCryptoProviderManager, nullptr);
    key->SetKey(Key);
    hmac = TElHashFunction::CreateHMACInManager(MacAlgorithm, key.get(), FCryptoProviderManager, nullptr);
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
  // An input with no buffer, source or parts gives false, whereas an empty buffer gets a MAC over
  // zero bytes.
  if (!Input.HasBuffer && !Input.Source && Input.Parts.empty()) return false;
  TElMessageInput in = Input;
  // The MAC covers the header octets as well, so skipping is turned off on a copy of the input.
  in.HeaderSkip = false;
  // Runs outside the try above: read errors and cancellation go to the caller as exceptions, and
  // MAC is then left as it was.
  ReadInput(in, kMacChunk, Progress, [&](const uint8_t* Data, int32_t Size) { hmac->Update(Data, Size); });
  MAC = hmac->Finish();
  return true;
}

}  // namespace ovik
