// The message encryptor: content key, IV and nonce, recipients, the
// encrypted content and its algorithm parameters, in buffer and stream forms.
#include "pki/cms/message/message_encryptor.h"

#include <algorithm>
#include <cstring>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/front/symmetric_crypto.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/random/random.h"
#include "pki/cms/pkcs7/pkcs7_enveloped_data.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl_storage.h"

namespace ovik {

namespace {

// Builds CMS enveloped messages, or authenticated-enveloped ones for the AEAD algorithms. Prepare
// makes a fresh content key with its IV or nonce, wraps the key for the certificates and fills the
// message skeleton in a Prepared. The buffer form then encrypts in one go and stores ciphertext,
// parameters and tag before saving. The stream form instead plugs a TElChunkedEncryptingStream
// into the message, so encryption happens while the message is being written and the tag is
// fetched last. ChaCha20-Poly1305 goes through the buffer form in both cases.
constexpr int32_t kChunk = 32768;
constexpr int32_t kPKCS5Padding = 1;

bool IsGCMOrCCM(int32_t Algorithm) { return Algorithm >= 0x7502 && Algorithm <= 0x7507; }

// Rounds down to whole bytes and writes the result back through the reference, so 135 becomes 128
// in the caller's variable too. The range is tested after rounding: 47 passes a lower limit of 40,
// 39 becomes 32 and throws 0x200A.
void CheckBits(int32_t& BitsInKey, int32_t Low, int32_t High) {
  BitsInKey &= ~7;
  if (BitsInKey < Low || BitsInKey > High)
    throw EElMessageError(0x200A, "Invalid key length: " + std::to_string(BitsInKey));
}

// RFC 2268 version for an effective key size: the table entry below 256
// bits, the size itself from there on.
int32_t RC2Version(int32_t Bits) {
  if (Bits >= 256) return Bits;
  // Inverts the RFC 2268 table by trying each byte value until one maps to the wanted size. For
  // 128 bits that is 58, the code ReadRC2Params maps back to 128.
  for (int32_t v = 0; v < 256; ++v) {
    const uint8_t b = uint8_t(v);
    if (GetRC2KeyBitsFromVersion(ByteSpan(&b, 1)) == Bits) return v;
  }
  return Bits;
}

// DES keys carry odd parity in every byte.
void SetOddParity(SecureBytes& Key) {
  // Flips the lowest bit of a byte with an even number of ones: 0x03 becomes 0x02, while 0x07
  // already has three ones and stays.
  for (uint8_t& b : Key)
    if ((__builtin_popcount(b) & 1) == 0) b ^= 1;
}

}  // namespace

// Must stay in step with ReadContentIV, which parses these forms. Only the length of Key matters
// here: a 4-byte RC2 key drops the version and leaves a bare IV, and 0x7001, having no IV, gets a
// NULL.
ByteArray WriteContentParams(int32_t Algorithm, ByteSpan Key, ByteSpan IV) {
  if (Algorithm == 0x7004) {
    if (Key.size() == 4) return WriteOctetString(IV);
    return WriteArraySequence({WriteIntegerValue(RC2Version(int32_t(Key.size()) * 8)), WriteOctetString(IV)});
  }
  if (Algorithm == 0x7001) return WriteNULL();
  return WriteOctetString(IV);
}

// Sets the sizes Prepare must fill with random bytes; at most one of IVSize and NonceSize is
// nonzero. False means an algorithm that cannot be used, whereas a bad key length throws 0x200A
// from CheckBits. BitsInKey is read and rounded for the variable-length ciphers alone; AEAD and
// fixed-length algorithms leave it untouched.
bool PrepareKeyBuffers(int32_t Algorithm, int32_t& BitsInKey, TElCustomCryptoProviderManager* Manager,
                       int32_t& KeySize, int32_t& IVSize, int32_t& NonceSize) {
  KeySize = IVSize = NonceSize = 0;
  if (IsAEADAlgorithm(Algorithm)) {
    switch (Algorithm) {
      case 0x7501: case 0x7504: case 0x7507: KeySize = 32; break;
      case 0x7502: case 0x7505: KeySize = 16; break;
      case 0x7503: case 0x7506: KeySize = 24; break;
      default: return false;
    }
    // Twelve bytes is the one length ReadAEADParams accepts for ChaCha20-Poly1305, and GCM and CCM
    // share it here.
    NonceSize = 12;
    return true;
  }
  int32_t defKey = 0, block = 0;
  try {
    TElSymmetricCryptoFactory factory;
    factory.CryptoProviderManager = Manager;
    if (!factory.GetDefaultKeyAndBlockLength(Algorithm, defKey, block)) return false;
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
  switch (Algorithm) {
    // Returns straight away because this algorithm takes no IV: IVSize stays 0, and the block
    // length check below must not apply to it.
    case 0x7001: CheckBits(BitsInKey, 40, 256); KeySize = BitsInKey / 8; return true;
    case 0x7004: CheckBits(BitsInKey, 40, 240); KeySize = BitsInKey / 8; break;
    case 0x7010: CheckBits(BitsInKey, 32, 448); KeySize = BitsInKey / 8; break;
    case 0x7011: case 0x7012: case 0x7015: CheckBits(BitsInKey, 128, 256); KeySize = BitsInKey / 8; break;
    default: KeySize = defKey; break;
  }
  if (KeySize <= 0 || block <= 0) return false;
  IVSize = block;
  return true;
}

// Shared with the decryptor, so both sides map an algorithm to the same cipher. The offset inside
// each group of three selects the underlying cipher: 0x7503 gives 0x7006 in GCM mode and 0x7506
// gives 0x7006 in CCM mode. Other identifiers give null.
std::unique_ptr<TElSymmetricCrypto> CreateAEADCipher(int32_t Algorithm, TElCustomCryptoProviderManager* Manager) {
  TElSymmetricCryptoFactory factory;
  factory.CryptoProviderManager = Manager;
  if (Algorithm == 0x7501) return factory.CreateInstanceWithMAC(0x7024, 0x7316, cmAEADChaCha20Poly1305);
  if (Algorithm >= 0x7502 && Algorithm <= 0x7504) return factory.CreateInstance(0x7005 + (Algorithm - 0x7502), cmGCM);
  if (Algorithm >= 0x7505 && Algorithm <= 0x7507) return factory.CreateInstance(0x7005 + (Algorithm - 0x7505), cmCCM);
  return nullptr;
}

// ---- chunked encrypting stream ---------------------------------------------------------

TElChunkedEncryptingStream::TElChunkedEncryptingStream(TElStream* Input, int64_t Count, int32_t Algorithm,
                                                       ByteSpan Key, ByteSpan IV, ByteSpan Nonce,
                                                       ByteSpan AssociatedData,
                                                       TElCustomCryptoProviderManager* Manager)
    : FInput(Input) {
  // Reading begins at the input's current position. A Count of zero or less takes everything left,
  // and a larger Count is cut to what is there: with 100 bytes left, 500 becomes 100.
  const int64_t left = std::max<int64_t>(0, Input->GetSize() - Input->GetPosition());
  FInputLeft = Count <= 0 ? left : std::min(Count, left);
  FInputTotal = FInputLeft;
  const bool aead = IsAEADAlgorithm(Algorithm);
  try {
    if (aead) {
      FCrypto = CreateAEADCipher(Algorithm, Manager);
    } else {
      TElSymmetricCryptoFactory factory;
      factory.CryptoProviderManager = Manager;
      FCrypto = factory.CreateInstance(Algorithm, Algorithm == 0x7001 ? cmDefault : cmCBC);
    }
  } catch (...) {
    DefaultExceptionHandler();
    FCrypto.reset();
  }
  if (!FCrypto) throw EElMessageError(0x2008, "Unsupported algorithm: " + std::to_string(Algorithm));
  FKey = TElSymmetricKeyMaterial::CreateWithManager(Manager, nullptr);
  FKey->SetKey(Key);
  if (!aead && !IV.empty()) FKey->SetIV(IV);
  FCrypto->SetKeyMaterial(FKey.get());
  if (aead) {
    FCrypto->SetPadding(0);
    FCrypto->SetTagSize(16);
    FCrypto->SetNonce(Nonce);
    FTagLength = 16;
    // CCM needs both lengths before the first byte, which is why the input length has to be fixed
    // in advance.
    if (Algorithm >= 0x7505) {
      FCrypto->SetAssociatedDataSize(int32_t(AssociatedData.size()));
      FCrypto->SetPayloadSize(int32_t(FInputLeft));
    }
    if (auto* chacha = dynamic_cast<TElAEADChaCha20Poly1305SymmetricCrypto*>(FCrypto.get())) {
      chacha->SetAEADMode(0);
      chacha->SetAssociatedData(AssociatedData);
    }
    // The tag is not part of the stream's size or data; it is handed out through GetTag.
    FSize = FInputLeft;
  } else {
    FCrypto->SetPadding(kPKCS5Padding);
    const int32_t block = FCrypto->GetBlockSize();
    // The exact ciphertext length has to be known before anything is encrypted, because it is
    // declared as the size of the content part. Padding adds between one byte and a full block:
    // with 16-byte blocks, 30 input bytes give 32 and 32 give 48. Stream ciphers keep the input
    // length.
    FSize = FCrypto->IsStreamCipher() || block <= 1 ? FInputLeft : (FInputLeft / block + 1) * block;
  }
  FCrypto->InitializeEncryption();
  if (IsGCMOrCCM(Algorithm)) {
    // Mirrors DecryptContent: the attributes go in first with their output dropped, then the flag
    // is cleared so that later input counts as payload.
    if (!AssociatedData.empty()) {
      ByteArray sink(AssociatedData.size() + 64);
      int32_t n = int32_t(sink.size());
      FCrypto->EncryptUpdate(AssociatedData.data(), int32_t(AssociatedData.size()), sink.data(), n);
    }
    FCrypto->SetAssociatedDataFlag(false);
  }
}

TElChunkedEncryptingStream::~TElChunkedEncryptingStream() = default;

// Refills FPending with the ciphertext of one input chunk, and on the last chunk also finalizes
// the cipher and sets the tag aside. It discards what FPending held, so it may be called only once
// those bytes have been used up. After the end it just leaves FPending empty.
void TElChunkedEncryptingStream::Produce() {
  FPending.clear();
  FPendingPos = 0;
  if (FFinished) return;
  // Empty input skips this block and goes straight to finalization, which still yields a padding
  // block or a tag.
  if (FInputLeft > 0) {
    ByteArray in(size_t(std::min<int64_t>(kChunk, FInputLeft)));
    const int64_t got = FInput->Read(in.data(), int64_t(in.size()));
    // The size was promised from the input length, so a source that dries up early must raise an
    // error rather than produce a message whose declared length is wrong.
    if (got <= 0) throw EElMessageError(0x2015, "Input stream ended early");
    FInputLeft -= got;
    // The spare 64 bytes cover a cipher that releases bytes held back from an earlier chunk along
    // with the current one.
    FPending.resize(size_t(got) + 64);
    int32_t n = int32_t(FPending.size());
    FCrypto->EncryptUpdate(in.data(), int32_t(got), FPending.data(), n);
    FPending.resize(size_t(std::max(n, 0)));
    SecureZero(in.data(), in.size());
    if (OnProgress) {
      bool cancel = false;
      OnProgress(this, FInputTotal, FInputTotal - FInputLeft, cancel);
      if (cancel) throw EElMessageUserCancelledError(SB_MESSAGE_ERROR_CANCELLED_BY_USER, "Cancelled by user");
    }
    // More input is to come, so finalizing now would close the cipher too soon.
    if (FInputLeft > 0) return;
  }
  ByteArray last(64);
  int32_t n = int32_t(last.size());
  FCrypto->FinalizeEncryption(last.data(), n);
  last.resize(size_t(std::max(n, 0)));
  if (FTagLength > 0) {
    if (int32_t(last.size()) < FTagLength) throw EElMessageError(0x2015, "No authentication tag");
    // The final output ends with the tag, possibly after leftover ciphertext: from 20 bytes, 4
    // stay ciphertext and 16 become FTag.
    FTag.assign(last.end() - FTagLength, last.end());
    last.resize(last.size() - size_t(FTagLength));
  }
  FPending.insert(FPending.end(), last.begin(), last.end());
  FFinished = true;
}

// Returns fewer bytes than asked only at the end of the ciphertext. Encryption is driven from
// here, one Produce at a time, whenever the pending bytes run out.
int64_t TElChunkedEncryptingStream::Read(void* Buffer, int64_t Count) {
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count && FPosition < FSize) {
    if (FPendingPos >= FPending.size()) {
      if (FFinished) break;
      Produce();
      continue;
    }
    const int64_t take = std::min<int64_t>(Count - done, int64_t(FPending.size() - FPendingPos));
    memcpy(out + done, FPending.data() + FPendingPos, size_t(take));
    FPendingPos += size_t(take);
    done += take;
    FPosition += take;
  }
  // The tag comes with the last input byte; make sure it is there even when
  // the reader stops right at the end of the ciphertext.
  if (FPosition >= FSize && !FFinished) {
    while (!FFinished) Produce();
  }
  return done;
}

int64_t TElChunkedEncryptingStream::Write(const void*, int64_t) {
  throw EElMessageError("The encrypting stream is read-only");
}

int64_t TElChunkedEncryptingStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t target = Origin == soBeginning ? Offset : Origin == soCurrent ? FPosition + Offset : FSize + Offset;
  // Ciphertext is made once, front to back.
  if (target != FPosition) throw EElMessageError("The encrypting stream cannot seek");
  return FPosition;
}

void TElChunkedEncryptingStream::SetSize(int64_t) { throw EElMessageError("The encrypting stream is read-only"); }

// ---- encryptor --------------------------------------------------------------------------

struct TElMessageEncryptor::Prepared {
  TElPKCS7Message Message;
  // Content and Auth point into Message and are valid only as long as this struct lives. Auth
  // stays null for the non-AEAD algorithms, and later steps use that to tell the two message forms
  // apart.
  TElPKCS7EncryptedContent* Content = nullptr;
  TElPKCS7AuthEnvelopedData* Auth = nullptr;
  int32_t Algorithm = 0;
  SecureBytes Key;
  ByteArray IV;
  ByteArray Nonce;
  // The encoded authenticated attributes, empty when there are none. The cipher must process
  // exactly these bytes, since the decryptor takes them from the message again.
  ByteArray AssociatedData;
};

TElMessageEncryptor::TElMessageEncryptor()
    : FAuthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FUnprotectedAttributes(std::make_unique<TElPKCS7Attributes>()) {}

TElMessageEncryptor::~TElMessageEncryptor() = default;

// Gives a generous size from the certificates, CRLs and attributes without encrypting anything.
// Encrypt uses it to answer size queries, and still handles a message that turns out larger. The
// sum is kept in 64 bits and capped at INT32_MAX.
int32_t TElMessageEncryptor::CalculateEstimatedSize(int32_t InSize) {
  int64_t size = int64_t(InSize) + 512;
  for (int32_t i = 0; FCertStorage && i < FCertStorage->GetCount(); ++i) {
    TElCertificateRef c = FCertStorage->GetCertificate(i);
    const int32_t alg = c->GetPublicKeyAlgorithm();
    if (alg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION || alg == SB_CERT_ALGORITHM_ID_RSAOAEP) {
      // The wrapped key is as long as the RSA modulus, so 2048 bits add 256 bytes. The serial
      // number and the 20 bytes of overhead are added again for each part of the issuer name,
      // which leaves some slack.
      size += c->GetPublicKeySize() / 8;
      const TElRelativeDistinguishedName& issuer = c->GetIssuerRDN();
      const int64_t serial = int64_t(GetCertificateSerialNumber(*c).size());
      for (int32_t k = 0; k < issuer.GetCount(); ++k)
        size += int64_t(issuer.GetOID(k).size() + issuer.GetValue(k).size()) + serial + 20;
    } else if (alg == SB_CERT_ALGORITHM_GOST_R3410_2001) {
      size += 320;
    }
  }
  for (int32_t i = 0; FOriginatorCertificates && i < FOriginatorCertificates->GetCount(); ++i)
    size += FOriginatorCertificates->GetCertificate(i)->GetCertificateSize() + 32;
  for (int32_t i = 0; FOriginatorCRLs && i < FOriginatorCRLs->GetCount(); ++i) {
    int32_t crl = 0;
    // A null buffer makes this a size query; the length comes back in crl.
    FOriginatorCRLs->GetCRL(i)->SaveToBuffer(nullptr, crl);
    size += crl + 32;
  }
  // The recipients' common algorithm is the one chosen: a size estimate
  // never switches the content cipher.
  auto attrs = [&](const TElPKCS7Attributes* A) {
    for (int32_t i = 0; i < A->GetCount(); ++i) {
      size += int64_t(A->GetAttributeType(i).size()) + 16;
      const TElByteArrayList* values = A->GetValues(i);
      if (values)
        for (const ByteArray& v : *values) size += int64_t(v.size()) + 16;
    }
  };
  // Prepare writes authenticated attributes for AEAD algorithms only, so only then do they take up
  // room.
  if (IsAEADAlgorithm(FAlgorithm)) attrs(FAuthenticatedAttributes.get());
  attrs(FUnprotectedAttributes.get());
  return int32_t(std::min<int64_t>(size, INT32_MAX));
}

// Returns 0 with P ready for encryption, 0x2008 for an algorithm that cannot be used, or 0x2007
// when not one certificate could be given the key. An invalid key length leaves as an exception.
// FCertStorage must be set, which both callers check first.
int32_t TElMessageEncryptor::Prepare(Prepared& P) {
  P.Algorithm = FAlgorithm;
  const bool aead = IsAEADAlgorithm(P.Algorithm);
  P.Message.SetUseUndefSize(FUseUndefSize);
  TElPKCS7OriginatorAndRecipients* front;
  if (aead) {
    P.Message.SetContentType(pckAuthEnvelopedData);
    P.Auth = P.Message.GetAuthEnvelopedData();
    P.Auth->SetVersion(0);
    P.Content = P.Auth->GetEncryptedContent();
    front = P.Auth;
  } else {
    P.Message.SetContentType(pckEnvelopedData);
    TElPKCS7EnvelopedData* env = P.Message.GetEnvelopedData();
    const bool originator = (FOriginatorCertificates && FOriginatorCertificates->GetCount() > 0) ||
                            (FOriginatorCRLs && FOriginatorCRLs->GetCount() > 0);
    // The version depends on the content: 2 once originator information or unprotected attributes
    // are present, otherwise 0.
    env->SetVersion(originator || FUnprotectedAttributes->GetCount() > 0 ? 2 : 0);
    P.Content = env->GetEncryptedContent();
    front = env;
  }
  int32_t keySize = 0, ivSize = 0, nonceSize = 0;
  if (!PrepareKeyBuffers(P.Algorithm, FBitsInKey, GetCryptoProviderManager(), keySize, ivSize, nonceSize))
    return 0x2008;
  P.Key.resize(size_t(keySize));
  // Key, IV and nonce are drawn anew for each message. This matters most for GCM and CCM, where
  // using a nonce twice under one key destroys the protection.
  RandomGenerate(P.Key.data(), P.Key.size());
  P.IV = RandomGenerate(size_t(ivSize));
  P.Nonce = RandomGenerate(size_t(nonceSize));
  // Has to come before the recipients are filled, so that they wrap the same key bytes that
  // encrypt the content.
  if (P.Algorithm == 0x7002 || P.Algorithm == 0x7003) SetOddParity(P.Key);

  for (int32_t i = 0; i < FCertStorage->GetCount(); ++i) {
    TElCertificateRef c = FCertStorage->GetCertificate(i);
    const int32_t r = front->AddRecipient();
    // A recipient is added first and taken out again if the key cannot be wrapped for its
    // certificate. One unsuitable certificate therefore does not stop the others; the call fails
    // only when none is left.
    if (!FillRecipient(front->GetRecipient(r), c.get(), P.Key)) front->RemoveRecipient(r);
  }
  if (front->GetRecipientCount() == 0) return 0x2007;

  for (int32_t i = 0; FOriginatorCertificates && i < FOriginatorCertificates->GetCount(); ++i)
    front->GetOriginatorCertificates()->Add(FOriginatorCertificates->GetCertificate(i).get(), false);
  for (int32_t i = 0; FOriginatorCRLs && i < FOriginatorCRLs->GetCount(); ++i) {
    std::unique_ptr<TElAbstractCRL> copy = FOriginatorCRLs->GetCRL(i)->Clone();
    // Only CRLs of this class go into the message. For them the reference takes over the copy,
    // hence the release before it is built; another kind of copy is simply destroyed at the end of
    // the round.
    if (auto* crl = dynamic_cast<TElCertificateRevocationList*>(copy.get())) {
      copy.release();
      front->GetOriginatorCRLs()->push_back(TElPKCS7CRLRef(crl));
    }
  }
  if (P.Auth) {
    FAuthenticatedAttributes->AppendTo(P.Auth->GetAuthenticatedAttributes());
    FUnprotectedAttributes->AppendTo(P.Auth->GetUnauthenticatedAttributes());
    // Encoded only after the attributes have been appended, since this encoding is what the tag
    // will cover.
    if (P.Auth->GetAuthenticatedAttributes()->GetCount() > 0)
      P.AssociatedData = P.Auth->GetEncodedAuthenticatedAttributes();
  } else {
    FUnprotectedAttributes->AppendTo(P.Message.GetEnvelopedData()->GetUnprotectedAttributes());
  }
  P.Content->SetContentType(StrToOID("1.2.840.113549.1.7.1"));
  P.Content->SetContentEncryptionAlgorithm(GetOIDByAlgorithm(P.Algorithm));
  P.Content->SetUseImplicitContentEncoding(FUseImplicitContentEncoding);
  return 0;
}

// Encrypts the whole input at once. Failure is reported by leaving both outputs empty, which
// Encrypt checks; a cancellation by the user is the one exception passed on.
void TElMessageEncryptor::EncryptContent(ByteSpan AssociatedData, ByteSpan Input, const Prepared& P,
                                         ByteArray& Ciphertext, ByteArray& Tag) {
  Ciphertext.clear();
  Tag.clear();
  try {
    const bool aead = IsAEADAlgorithm(P.Algorithm);
    std::unique_ptr<TElSymmetricCrypto> crypto;
    if (aead) {
      crypto = CreateAEADCipher(P.Algorithm, GetCryptoProviderManager());
    } else {
      TElSymmetricCryptoFactory factory;
      factory.CryptoProviderManager = GetCryptoProviderManager();
      crypto = factory.CreateInstance(P.Algorithm, P.Algorithm == 0x7001 ? cmDefault : cmCBC);
    }
    if (!crypto) return;
    auto key = TElSymmetricKeyMaterial::CreateWithManager(GetCryptoProviderManager(), nullptr);
    key->SetKey(P.Key);
    if (!P.IV.empty()) key->SetIV(P.IV);
    crypto->SetKeyMaterial(key.get());
    // Translates a false result of DoProgress into the cipher's cancel flag.
    crypto->OnProgress = [this](void*, int64_t Total, int64_t Current, bool& Cancel) {
      if (!DoProgress(Total, Current)) Cancel = true;
    };
    if (auto* chacha = dynamic_cast<TElAEADChaCha20Poly1305SymmetricCrypto*>(crypto.get())) {
      chacha->SetPadding(0);
      chacha->SetTagSize(16);
      chacha->SetNonce(P.Nonce);
      chacha->SetAEADMode(0);
      chacha->SetAssociatedData(AssociatedData);
      chacha->InitializeEncryption();
      Ciphertext.resize(Input.size() + 64);
      int32_t n = int32_t(Ciphertext.size());
      chacha->EncryptUpdate(Input.data(), int32_t(Input.size()), Ciphertext.data(), n);
      int32_t m = int32_t(Ciphertext.size()) - n;
      chacha->FinalizeEncryption(Ciphertext.data() + n, m);
      Ciphertext.resize(size_t(n + std::max(m, 0)));
      Tag.resize(16);
      chacha->GetTag(Tag.data());
    } else if (aead) {
      crypto->SetPadding(0);
      crypto->SetTagSize(16);
      crypto->SetNonce(P.Nonce);
      int32_t n = 0;
      // The first call, with no output buffer, asks for the size. The second returns ciphertext
      // and tag in one run, split just below: 100 input bytes give 116, of which the last 16 are
      // the tag.
      crypto->EncryptAEAD(AssociatedData.data(), int32_t(AssociatedData.size()), Input.data(), int32_t(Input.size()),
                          nullptr, n);
      ByteArray out(static_cast<size_t>(n));
      crypto->EncryptAEAD(AssociatedData.data(), int32_t(AssociatedData.size()), Input.data(), int32_t(Input.size()),
                          out.data(), n);
      out.resize(size_t(n));
      if (out.size() < 16) return;
      Tag.assign(out.end() - 16, out.end());
      out.resize(out.size() - 16);
      Ciphertext = std::move(out);
    } else {
      crypto->SetPadding(kPKCS5Padding);
      Ciphertext = crypto->Encrypt(Input);
    }
  } catch (const EElMessageUserCancelledError&) {
    throw;
  } catch (...) {
    DefaultExceptionHandler();
    // Partial results are dropped, so that a broken encryption cannot pass for a finished one.
    Ciphertext.clear();
    Tag.clear();
  }
}

void TElMessageEncryptor::WriteContentAlgorithmParams(TElPKCS7EncryptedContent* Content, const Prepared& P,
                                                      int32_t TagLength) {
  ByteArray params;
  if (P.Algorithm == 0x7501) {
    params = WriteOctetString(P.Nonce);
  } else if (IsGCMOrCCM(P.Algorithm)) {
    // The tag length is written out because 16 is not the default. ReadAEADParams insists that it
    // equal the size of the MAC.
    params = WriteArraySequence({WriteOctetString(P.Nonce), WriteIntegerValue(TagLength)});
  } else {
    params = WriteContentParams(P.Algorithm, ByteSpan(P.Key.data(), P.Key.size()), P.IV);
  }
  Content->SetContentEncryptionAlgorithmParams(params);
}

// Call it with a null or small buffer to learn the size: 0x2004 comes back with OutSize set. An
// invalid key length and a cancellation by the user leave as exceptions, not as codes.
int32_t TElMessageEncryptor::Encrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  ClearErrorInfo();
  if (!FCertStorage || FCertStorage->GetCount() == 0) return 0x2007;
  int32_t estimate = 0;
  try {
    estimate = CalculateEstimatedSize(InSize);
  } catch (...) {
    DefaultExceptionHandler();
    OutSize = 0;
    return 0x2009;
  }
  // Answered before Prepare, so a size query generates no key and wraps nothing.
  if (OutSize < estimate || !OutBuffer) {
    OutSize = estimate;
    return 0x2004;
  }
  RandomSeedTime();
  Prepared p;
  const int32_t r = Prepare(p);
  if (r != 0) return r;
  ByteArray ciphertext, tag;
  EncryptContent(p.AssociatedData, ByteSpan(static_cast<const uint8_t*>(InBuffer), size_t(std::max(InSize, 0))), p,
                 ciphertext, tag);
  // With padding even empty input yields a block, so empty ciphertext means failure there. For
  // AEAD algorithms it is legitimate when the input is empty, and the tag check on the next line
  // catches a failure in that case.
  if (ciphertext.empty() && (InSize > 0 || !IsAEADAlgorithm(p.Algorithm))) return 0x2009;
  if (p.Auth && tag.empty()) return 0x2009;
  p.Content->SetEncryptedContent(ciphertext);
  WriteContentAlgorithmParams(p.Content, p, int32_t(tag.size()));
  if (p.Auth) p.Auth->SetMac(tag);
  // SaveToBuffer takes the capacity in size and puts the length there. If the estimate was too
  // low, the needed length goes back with 0x2004, and a repeated call starts over with a new key.
  int64_t size = OutSize;
  bool ok;
  // With this option the inner structure is saved alone, without the ContentInfo around it.
  if (FEncryptionOptions & (1u << eoNoOuterContentInfo))
    ok = p.Auth ? p.Auth->SaveToBuffer(OutBuffer, size) : p.Message.GetEnvelopedData()->SaveToBuffer(OutBuffer, size);
  else
    ok = p.Message.SaveToBuffer(OutBuffer, size);
  if (!ok) {
    OutSize = int32_t(std::min<int64_t>(size, INT32_MAX));
    return 0x2004;
  }
  OutSize = int32_t(size);
  return 0;
}

// Asks for the size first, then encrypts into a buffer of that size. If the size query ends with
// another code, such as 0x2007 for no certificates, Out is not touched; if the encryption fails,
// it is emptied.
int32_t TElMessageEncryptor::Encrypt(ByteSpan In, ByteArray& Out) {
  int32_t size = 0;
  int32_t r = Encrypt(In.data(), int32_t(In.size()), nullptr, size);
  if (r != 0x2004) return r;
  Out.assign(size_t(size), 0);
  r = Encrypt(In.data(), int32_t(In.size()), Out.data(), size);
  Out.resize(r == 0 ? size_t(size) : 0);
  return r;
}

int32_t TElMessageEncryptor::EncryptStream(TElStream* InStream, TElStream* OutStream, int64_t Count) {
  if (FAlgorithm == 0x7501) {
    // ChaCha20-Poly1305 takes its message in one piece.
    if (Count == 0) InStream->SetPosition(0);
    // For this algorithm a Count of 0 means the whole stream from its start, and another value
    // reads from the current position.
    ByteArray in = InStream->ReadBytes(Count == 0 ? -1 : Count);
    int32_t size = CalculateEstimatedSize(int32_t(in.size()));
    ByteArray out(static_cast<size_t>(size));
    const int32_t r = Encrypt(in.data(), int32_t(in.size()), out.data(), size);
    // The plaintext copy is wiped whatever the result, and output is written only after success,
    // so a failure on this path adds nothing to OutStream.
    SecureZero(in.data(), in.size());
    if (r == 0) OutStream->WriteBuffer(out.data(), size);
    return r;
  }
  ClearErrorInfo();
  if (!FCertStorage || FCertStorage->GetCount() == 0) return 0x2007;
  try {
    // The number is not needed here. The call shows early whether the certificates, CRLs and
    // attributes can be read, before a key is made.
    CalculateEstimatedSize(0);
  } catch (...) {
    DefaultExceptionHandler();
    return 0x2009;
  }
  RandomSeedTime();
  Prepared p;
  // Must stay alive until SaveToStream has returned, because the content part and the MAC callback
  // both draw on it.
  std::unique_ptr<TElChunkedEncryptingStream> chunked;
  try {
    const int32_t r = Prepare(p);
    if (r != 0) return r;
    chunked = std::make_unique<TElChunkedEncryptingStream>(InStream, Count, p.Algorithm, p.Key, p.IV, p.Nonce,
                                                           p.AssociatedData, GetCryptoProviderManager());
    chunked->OnProgress = OnProgress;
    TElASN1DataSource whole;
    // Nothing is encrypted yet. The data source only records the stream and its precomputed
    // length, and the encryption runs when the message is saved.
    whole.InitStream(chunked.get(), 0, chunked->GetSize());
    p.Content->ClearEncryptedContentParts();
    p.Content->AddEncryptedContentPart(&whole);
    WriteContentAlgorithmParams(p.Content, p, chunked->GetTagLength());
    if (p.Auth) {
      TElASN1DataSource* mac = p.Auth->GetMacDataSource();
      // The tag does not exist yet, but its length does, so the MAC is entered as a source of that
      // length whose bytes are supplied on demand. This works because the MAC follows the
      // encrypted content in an AuthEnvelopedData, so the stream has been read to its end by then.
      mac->InitVirtual(chunked->GetTagLength());
      TElChunkedEncryptingStream* source = chunked.get();
      mac->SetOnRead([source](TElASN1DataSource*, int64_t Offset, void* Buffer, int32_t Count, int32_t& Result) {
        const ByteArray& tag = source->GetTag();
        Result = 0;
        if (Offset < 0 || Offset >= int64_t(tag.size())) return;
        // Serves partial reads: at offset 10 of a 16-byte tag, a request for 16 bytes gets 6.
        Result = int32_t(std::min<int64_t>(Count, int64_t(tag.size()) - Offset));
        memcpy(Buffer, tag.data() + Offset, size_t(Result));
      });
    }
  } catch (const EElMessageError& e) {
    // An invalid key length is thrown on, as the buffer form does; other errors of the preparation
    // become 0x2008.
    if (e.ErrorCode() == 0x200A) throw;
    SetErrorInfo(e.what());
    return 0x2008;
  } catch (...) {
    DefaultExceptionHandler();
    return 0x2008;
  }
  try {
    // Drives the whole encryption by reading the chunked stream. On an error or a cancellation
    // OutStream may already hold the beginning of a message, which the caller has to discard.
    p.Message.SaveToStream(OutStream);
  } catch (const EElMessageUserCancelledError&) {
    SetErrorInfo("Cancelled by user");
    return 0x2015;
  } catch (const std::exception& e) {
    DefaultExceptionHandler();
    SetErrorInfo(e.what());
    return 0x2015;
  }
  return 0;
}

}  // namespace ovik
