// The message decryptor: finds a recipient its certificates can open,
// recovers the content key and decrypts the content in pieces.
#include <algorithm>
#include <cstring>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "crypto/front/symmetric_crypto.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/random/random.h"
#include "pki/cms/message/message_encryptor.h"
#include "pki/cms/pkcs7/pkcs7_enveloped_data.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl_storage.h"

namespace ovik {

namespace {

// Opens CMS enveloped and authenticated-enveloped messages held in memory. Decrypt parses the
// message, collects the recipient identifiers, pairs a key-transport recipient with a certificate
// and recovers the content key; DecryptContent then decrypts into the caller's buffer. The
// parameter readers turn the algorithm parameters into a nonce or IV and refuse those that
// disagree with the key or tag length. The certificate identifiers, originator storages and
// attribute lists are members refilled while Decrypt runs, so their contents do not outlast the
// next successful parse. Results are numeric codes, with 0 for success.
constexpr int32_t kChunk = 32768;

// The one element of Params, when Params is exactly one DER element.
std::unique_ptr<TElASN1ConstrainedTag> LoadParams(ByteSpan Params) {
  // The element count alone would let trailing bytes through, so the size of the single element
  // must also equal the whole input. Empty parameters give null, which the readers below treat as
  // a refusal.
  auto root = TElASN1ConstrainedTag::CreateInstance();
  if (Params.empty() || !root->LoadFromBuffer(Params) || root->GetCount() != 1) return nullptr;
  if (root->GetField(0)->GetTotalSize() != int64_t(Params.size())) return nullptr;
  return root;
}

// Accepts a primitive OCTET STRING only; a constructed one is refused. Out is left as it was when
// the result is false.
bool OctetString(TElASN1CustomTag* Tag, ByteArray& Out) {
  if (!Tag || !Tag->CheckType(0x04, false)) return false;
  Out = static_cast<TElASN1SimpleTag*>(Tag)->GetContent();
  return true;
}

// ChaCha20-Poly1305: OCTET STRING nonce. GCM, CCM: SEQUENCE { OCTET STRING
// nonce, INTEGER tag length } with the tag length that of the MAC. The tag
// length defaults to 12, so DER leaves it out then and never writes 12.
bool ReadAEADParams(int32_t Algorithm, ByteSpan Params, size_t MacLength, ByteArray& Nonce) {
  auto root = LoadParams(Params);
  if (!root) return false;
  TElASN1CustomTag* top = root->GetField(0);
  // ChaCha20-Poly1305 carries no tag length in its parameters, so the MAC itself must have 16
  // bytes and the nonce exactly 12.
  if (Algorithm == 0x7501) return MacLength == 16 && OctetString(top, Nonce) && Nonce.size() == 12;
  if (!top->CheckType(0x30, true)) return false;
  auto* seq = static_cast<TElASN1ConstrainedTag*>(top);
  const int32_t count = seq->GetCount();
  if (count < 1 || count > 2 || !OctetString(seq->GetField(0), Nonce) || Nonce.empty()) return false;
  // With the length left out the MAC must have the default 12 bytes. A 16-byte MAC beside a lone
  // nonce is refused here.
  if (count == 1) return MacLength == 12;
  TElASN1CustomTag* len = seq->GetField(1);
  if (!len->CheckType(0x02, false)) return false;
  const ByteArray v = static_cast<TElASN1SimpleTag*>(len)->GetContent();
  // The INTEGER must be a single byte equal to the real MAC size, from 13 to 16. A 16-byte MAC
  // with the value 16 passes; a 12-byte MAC with a written 12 fails, because the default has to be
  // omitted.
  return v.size() == 1 && v[0] == MacLength && MacLength > 12 && MacLength <= 16;
}

// RC2: a bare 8-byte OCTET STRING (only for a 32-bit key), or SEQUENCE {
// INTEGER version, OCTET STRING IV } whose effective size is the key's.
bool ReadRC2Params(ByteSpan Params, size_t KeyLength, ByteArray& IV) {
  auto root = LoadParams(Params);
  if (!root) return false;
  TElASN1CustomTag* top = root->GetField(0);
  if (top->CheckType(0x04, false)) return KeyLength == 4 && OctetString(top, IV) && IV.size() == 8;
  if (!top->CheckType(0x30, true)) return false;
  auto* seq = static_cast<TElASN1ConstrainedTag*>(top);
  if (seq->GetCount() != 2 || !seq->GetField(0)->CheckType(0x02, false)) return false;
  if (!OctetString(seq->GetField(1), IV) || IV.size() != 8) return false;
  const ByteArray version = static_cast<TElASN1SimpleTag*>(seq->GetField(0))->GetContent();
  // At most four bytes with the top bit clear keep the value non-negative and inside int32_t, so
  // the shift loop and the cast below cannot overflow.
  if (version.empty() || version.size() > 4 || (version[0] & 0x80)) return false;
  uint32_t value = 0;
  for (uint8_t b : version) value = (value << 8) | b;
  // From 256 up the number is the key size in bits itself; below that it is a table code. The
  // bytes 01 00 give 256, which fits a 32-byte key only.
  const int32_t bits = value >= 256 ? int32_t(value) : GetRC2KeyBitsFromVersion(version);
  return size_t(bits) == KeyLength * 8;
}

}  // namespace

// Counterpart of WriteContentParams. Algorithm 0x7001 has no IV, so its parameters are not looked
// at and IV stays empty with a true result. On false IV may still hold bytes of a wrong length, so
// callers must go by the result.
bool ReadContentIV(int32_t Algorithm, ByteSpan Params, size_t KeyLength, int32_t BlockSize, ByteArray& IV) {
  IV.clear();
  if (Algorithm == 0x7004) return ReadRC2Params(Params, KeyLength, IV);
  if (Algorithm == 0x7001) return true;
  auto root = LoadParams(Params);
  return root && OctetString(root->GetField(0), IV) && int32_t(IV.size()) == BlockSize;
}

TElMessageDecryptor::TElMessageDecryptor()
    : FOriginatorCertificates(std::make_unique<TElMemoryCertStorage>()),
      FOriginatorCRLs(std::make_unique<TElMemoryCRLStorage>()),
      FAuthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()),
      FUnauthenticatedAttributes(std::make_unique<TElPKCS7Attributes>()) {}

TElMessageDecryptor::~TElMessageDecryptor() = default;

// The pointer belongs to FCertIDs and dies when a later Decrypt clears that list. An index out of
// range gives null.
TElPKCS7FakedIssuer* TElMessageDecryptor::GetCertIDs(int32_t Index) const noexcept {
  return Index >= 0 && Index < GetCertIDCount() ? FCertIDs[size_t(Index)].get() : nullptr;
}

// OutSize is the capacity of Out on entry and the plaintext length on return. Pieces land in Out
// before the authentication tag has been checked, so each failing exit goes through fail, which
// wipes the full capacity and sets OutSize to 0. Exceptions derived from std::exception are turned
// into false plus error text, a cancellation among them if it derives from that class.
bool TElMessageDecryptor::DecryptContent(TElPKCS7EncryptedContent* Content, ByteSpan AssociatedData, ByteSpan Key,
                                         TElSymmetricKeyMaterial* KeyObject, ByteSpan MAC, uint8_t* Out,
                                         int32_t& OutSize) {
  const int32_t capacity = OutSize;
  int64_t written = 0;
  auto fail = [&]() {
    // Nothing of an unauthenticated or failed decryption stays behind.
    if (Out && capacity > 0) SecureZero(Out, size_t(capacity));
    OutSize = 0;
    return false;
  };
  try {
    FAlgorithm = GetAlgorithmByOID(Content->GetContentEncryptionAlgorithm());
    FBitsInKey = int32_t(Key.size() * 8);
    const bool aead = IsAEADAlgorithm(FAlgorithm);
    const bool gcmOrCCM = FAlgorithm >= 0x7502 && FAlgorithm <= 0x7507;
    std::unique_ptr<TElSymmetricCrypto> crypto;
    if (aead) {
      crypto = CreateAEADCipher(FAlgorithm, GetCryptoProviderManager());
    } else {
      TElSymmetricCryptoFactory factory;
      factory.CryptoProviderManager = GetCryptoProviderManager();
      const TSBSymmetricCryptoMode mode = FAlgorithm == 0x7001 ? cmDefault : cmCBC;
      crypto = factory.CreateInstanceByOID(Content->GetContentEncryptionAlgorithm(), mode);
    }
    if (!crypto) return fail();
    std::unique_ptr<TElSymmetricKeyMaterial> own;
    // A raw key is wrapped in a local object, and own being set later marks that case. A KeyObject
    // handed in was produced with the content algorithm parameters already passed to
    // DecryptKeyMaterial, so the IV step below leaves it alone.
    if (!KeyObject) {
      own = TElSymmetricKeyMaterial::CreateWithManager(GetCryptoProviderManager(), nullptr);
      own->SetKey(Key);
      KeyObject = own.get();
    }
    const ByteArray& params = Content->GetContentEncryptionAlgorithmParams();
    const int64_t total = Content->Parts().TotalSize();
    if (aead) {
      ByteArray nonce;
      if (!ReadAEADParams(FAlgorithm, params, MAC.size(), nonce)) return fail();
      crypto->SetPadding(0);
      crypto->SetNonce(nonce);
      crypto->SetTagSize(FAlgorithm == 0x7501 ? 16 : int32_t(MAC.size()));
      // CCM mixes the associated data and payload lengths into its very first block, so both must
      // be set before decryption starts. GCM needs neither in advance.
      if (FAlgorithm >= 0x7505) {
        crypto->SetAssociatedDataSize(int32_t(AssociatedData.size()));
        crypto->SetPayloadSize(int32_t(total));
      }
    } else if (own) {
      ByteArray iv;
      if (!ReadContentIV(FAlgorithm, params, Key.size(), crypto->GetBlockSize(), iv)) return fail();
      if (!iv.empty()) KeyObject->SetIV(iv);
    }
    if (!aead) crypto->SetPadding(1);
    crypto->SetKeyMaterial(KeyObject);
    crypto->OnProgress = OnProgress;

    if (auto* chacha = dynamic_cast<TElAEADChaCha20Poly1305SymmetricCrypto*>(crypto.get())) {
      // One piece: ciphertext and tag together.
      ByteArray in = Content->GetEncryptedContent();
      in.insert(in.end(), MAC.begin(), MAC.end());
      // Plaintext goes to a temporary buffer first and reaches Out only after DecryptAEAD has
      // returned and the length has been found to fit the capacity.
      SecureBytes plain(in.size() + 256);
      int32_t n = int32_t(plain.size());
      chacha->SetAEADMode(0);
      chacha->DecryptAEAD(AssociatedData.data(), int32_t(AssociatedData.size()), in.data(), int32_t(in.size()),
                          plain.data(), n);
      if (n < 0 || n > capacity) return fail();
      if (n > 0) memcpy(Out, plain.data(), size_t(n));
      written = n;
      OutSize = n;
      return true;
    }

    crypto->InitializeDecryption();
    SecureBytes piece(kChunk + 64);
    // Each piece is decrypted in two calls: the null output asks for the size, then the second
    // call delivers the bytes. The capacity is checked before the copy, and the throw leads to the
    // handler below, which wipes what earlier pieces left in Out.
    auto emit = [&](const uint8_t* In, int32_t InSize) {
      int32_t n = 0;
      crypto->DecryptUpdate(In, InSize, nullptr, n);
      if (n > int32_t(piece.size())) piece.resize(size_t(n));
      n = int32_t(piece.size());
      crypto->DecryptUpdate(In, InSize, piece.data(), n);
      if (n < 0) throw EElMessageError("Decryption failed");
      if (written + n > capacity) throw EElMessageError("Output buffer too small");
      if (n > 0) memcpy(Out + written, piece.data(), size_t(n));
      written += n;
    };
    // Associated data must enter the cipher before the first ciphertext byte. Its output is thrown
    // away, and clearing the flag, needed even when there is no associated data, marks what
    // follows as payload.
    if (gcmOrCCM) {
      if (!AssociatedData.empty()) {
        SecureBytes sink(AssociatedData.size() + 64);
        int32_t n = int32_t(sink.size());
        crypto->DecryptUpdate(AssociatedData.data(), int32_t(AssociatedData.size()), sink.data(), n);
      }
      crypto->SetAssociatedDataFlag(false);
    }
    ByteArray in(static_cast<size_t>(kChunk));
    int64_t done = 0;
    for (int32_t i = 0; i < Content->GetEncryptedContentPartCount(); ++i) {
      const TElASN1DataSource* part = Content->GetEncryptedContentPart(i);
      const int64_t size = part->GetSize();
      // A part of 70000 bytes is read as 32768, 32768 and 4464. A short read is fine because off
      // moves by what was really read; a read of nothing fails at once, as the loop would
      // otherwise never end.
      for (int64_t off = 0; off < size;) {
        const int32_t want = int32_t(std::min<int64_t>(kChunk, size - off));
        const int32_t got = part->Read(in.data(), want, off);
        if (got <= 0) return fail();
        emit(in.data(), got);
        off += got;
        done += got;
        if (!DoProgress(total, done)) throw EElMessageUserCancelledError(SB_MESSAGE_ERROR_CANCELLED_BY_USER, "Cancelled by user");
      }
    }
    // The message stores the tag apart from the ciphertext, while the cipher takes it as the last
    // input bytes. It must therefore follow the final content part and precede FinalizeDecryption.
    if (gcmOrCCM) emit(MAC.data(), int32_t(MAC.size()));
    int32_t n = 0;
    crypto->FinalizeDecryption(nullptr, n);
    if (n > int32_t(piece.size())) piece.resize(size_t(n));
    n = int32_t(piece.size());
    crypto->FinalizeDecryption(piece.data(), n);
    if (n < 0 || written + n > capacity) return fail();
    if (n > 0) memcpy(Out + written, piece.data(), size_t(n));
    written += n;
    OutSize = int32_t(written);
    return true;
  } catch (const std::exception& e) {
    DefaultExceptionHandler();
    SetErrorInfo(e.what());
    return fail();
  }
}

// Returns 0 on success. The other codes separate a message that cannot be parsed (0x2006, 0x2027),
// a content type not handled (0x2001), a buffer too small (0x2004), no usable recipient (0x2002),
// no key recovered (0x2003) and failed content decryption (0x2005).
int32_t TElMessageDecryptor::Decrypt(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t& OutSize) {
  if (GetRemoteDecryption() && !OnRemoteDecrypt) return 0x202E;
  RandomSeedTime();
  FUsedCertificate = -1;
  ClearErrorInfo();
  FOriginatorCertificates->Clear();
  FOriginatorCRLs->Clear();
  FAuthenticatedAttributes->Clear();
  FUnauthenticatedAttributes->Clear();

  TElPKCS7Message msg;
  if (FDecryptionOptions & (1u << doNoOuterContentInfo)) {
    msg.SetNoOuterContentInfo(true);
    msg.SetContentType(pckEnvelopedData);
  }
  const int32_t loaded = msg.LoadFromBuffer(InBuffer, std::max(InSize, 0));
  if (loaded == 0x1E23) return 0x2027;
  if (loaded != 0) return 0x2006;

  TElPKCS7OriginatorAndRecipients* front;
  TElPKCS7EncryptedContent* content;
  ByteArray mac, ad;
  if (msg.GetContentType() == pckEnvelopedData) {
    TElPKCS7EnvelopedData* env = msg.GetEnvelopedData();
    front = env;
    content = env->GetEncryptedContent();
  } else if (msg.GetContentType() == pckAuthEnvelopedData) {
    TElPKCS7AuthEnvelopedData* auth = msg.GetAuthEnvelopedData();
    front = auth;
    content = auth->GetEncryptedContent();
    mac = auth->GetMac();
    // The encoded authenticated attributes are the associated data of the cipher. With no
    // attributes it stays empty, just as Prepare leaves it on the encrypting side.
    if (auth->GetAuthenticatedAttributes()->GetCount() > 0) ad = auth->GetEncodedAuthenticatedAttributes();
  } else {
    return 0x2001;
  }
  // The message length serves as an upper bound for the plaintext. This test follows parsing, so a
  // size query on a malformed message reports the parse error, and it precedes OnCertIDs, so a
  // size query does not fire the event.
  if (OutSize < InSize || !OutBuffer) {
    OutSize = InSize;
    return 0x2004;
  }

  FCertIDs.clear();
  for (int32_t i = 0; i < front->GetRecipientCount(); ++i) {
    auto id = std::make_unique<TElPKCS7FakedIssuer>();
    id->Assign(front->GetRecipient(i)->GetIssuer());
    FCertIDs.push_back(std::move(id));
  }
  // The handler gets pointers still owned by FCertIDs. It runs before FCertStorage is tested
  // below, so a storage assigned to that member inside the handler is used by this same call.
  if (OnCertIDs) {
    std::vector<TElPKCS7FakedIssuer*> ids;
    for (auto& id : FCertIDs) ids.push_back(id.get());
    OnCertIDs(this, ids);
  }

  TElMemoryCertStorage* originators = front->GetOriginatorCertificates();
  for (int32_t i = 0; i < originators->GetCount(); ++i) FOriginatorCertificates->Add(originators->GetCertificate(i).get());
  for (const TElPKCS7CRLRef& crl : *front->GetOriginatorCRLs()) FOriginatorCRLs->Add(crl.get());
  if (msg.GetContentType() == pckEnvelopedData) {
    msg.GetEnvelopedData()->GetUnprotectedAttributes()->AppendTo(FUnauthenticatedAttributes.get());
  } else {
    msg.GetAuthEnvelopedData()->GetAuthenticatedAttributes()->AppendTo(FAuthenticatedAttributes.get());
    msg.GetAuthEnvelopedData()->GetUnauthenticatedAttributes()->AppendTo(FUnauthenticatedAttributes.get());
  }

  // Recipients of the kinds not built are skipped; when none is left to open
  // the message, the error names them.
  std::string unsupported;
  for (int32_t i = 0; i < front->GetRecipientCount(); ++i) {
    const TSBPKCS7RecipientKind kind = front->GetRecipient(i)->GetKind();
    const std::string name = PKCS7RecipientKindName(kind);
    if (kind != rkKeyTransport && unsupported.find(name) == std::string::npos)
      unsupported += (unsupported.empty() ? "" : ", ") + name;
  }
  auto noRecipient = [&]() {
    if (!unsupported.empty()) SetErrorInfo("recipient kind not supported: " + unsupported);
    return 0x2002;
  };
  if (!FCertStorage) return noRecipient();
  const int64_t total = content->Parts().TotalSize();
  // Counts recipients in remote decryption and certificates otherwise. It moves past a failed
  // candidate, so the next round continues the search instead of repeating it.
  int32_t position = 0;
  SecureBytes key;
  std::unique_ptr<TElSymmetricKeyMaterial> keyObject;
  for (;;) {
    TElPKCS7Recipient* recipient = nullptr;
    TElCertificateRef cert;
    if (GetRemoteDecryption()) {
      while (position < front->GetRecipientCount() && front->GetRecipient(position)->GetKind() != rkKeyTransport)
        ++position;
      if (position < front->GetRecipientCount()) {
        recipient = front->GetRecipient(position);
        // In remote mode a matching certificate is optional: cert may stay null, and the key is
        // then requested with the recipient alone.
        for (int32_t c = 0; c < FCertStorage->GetCount() && !cert; ++c) {
          TElCertificateRef candidate = FCertStorage->GetCertificate(c);
          if (CertCorresponds(candidate.get(), recipient->GetIssuer())) cert = candidate;
        }
      }
    } else {
      for (int32_t r = 0; r < front->GetRecipientCount() && !cert; ++r) {
        if (front->GetRecipient(r)->GetKind() != rkKeyTransport) continue;
        for (int32_t c = position; c < FCertStorage->GetCount(); ++c) {
          TElCertificateRef candidate = FCertStorage->GetCertificate(c);
          // A certificate that matches but has no private key is passed over, so a later copy with
          // its key can still be chosen.
          if (candidate->GetPrivateKeyExists() && CertCorresponds(candidate.get(), front->GetRecipient(r)->GetIssuer())) {
            cert = candidate;
            recipient = front->GetRecipient(r);
            position = c;
            break;
          }
        }
      }
    }
    if (!recipient || (!cert && !GetRemoteDecryption())) return noRecipient();
    // Tested before the key is touched, so a short buffer costs no private key operation.
    if (OutSize < total) {
      OutSize = int32_t(std::min<int64_t>(total, INT32_MAX));
      return 0x2004;
    }
    if (DecryptKey(cert.get(), recipient, key)) break;
    // When the raw key bytes cannot be had, the second attempt asks for a key object, which then
    // stands in for them in DecryptContent. Remote decryption has no such fallback.
    if (!GetRemoteDecryption() &&
        DecryptKeyMaterial(cert.get(), recipient, content->GetContentEncryptionAlgorithm(),
                           content->GetContentEncryptionAlgorithmParams(), keyObject))
      break;
    ++position;
    if (position >= FCertStorage->GetCount()) return 0x2003;
  }
  if (!DecryptContent(content, ad, key, keyObject.get(), mac, static_cast<uint8_t*>(OutBuffer), OutSize)) {
    SecureZero(key.data(), key.size());
    return 0x2005;
  }
  FUsedCertificate = position;
  return 0;
}

// Out starts at the input length because the buffer form demands at least that much, then shrinks
// to the plaintext. On error it ends up empty.
int32_t TElMessageDecryptor::Decrypt(ByteSpan In, ByteArray& Out) {
  Out.assign(In.size(), 0);
  int32_t size = int32_t(Out.size());
  const int32_t r = Decrypt(In.data(), int32_t(In.size()), Out.data(), size);
  Out.resize(r == 0 ? size_t(size) : 0);
  return r;
}

}  // namespace ovik
