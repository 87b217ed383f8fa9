/*
 * Builds and opens messages whose content and signature values are encrypted under one random
 * content key. On load, AfterLoad reads the signer infos, searches the recipient certificates for
 * one that yields the content key, and passes it to DecryptContent, which restores the content and
 * then the signature values. On save, BeforeSave makes a fresh key and IV, wraps the key for the
 * recipients, encrypts the signature values at once and leaves the content to a stream. That
 * stream is chained: FCipherStream pulls from FPlainStream, which pulls from FContent, so all
 * three must stay alive and unchanged until the message has been written.
 */
#include "pki/cms/signature/cms_signed_enveloped.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/front/symmetric_crypto.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/random/random.h"
#include "pki/cms/message/message_encryptor.h"
#include "pki/cms/message/message_processor.h"
#include "pki/cms/pkcs7/pkcs7_signed_enveloped.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"

namespace ovik {

namespace {

const uint8_t kOIDPlainData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
// Upper bound for one read of ciphertext in DecryptContent. A part of 70000 bytes is read as
// 32768, 32768 and 4464.
constexpr int32_t kPieceSize = 32768;
constexpr int32_t kAlgorithmRC4 = 0x7001;
constexpr int32_t kAlgorithmGOST28147 = 0x7023;

[[noreturn]] void Unsupported(int32_t Algorithm) {
  throw EElCMSError(SB_CMS_ERROR_UNSUPPORTED_ALGORITHM, "Unsupported algorithm: " + std::to_string(Algorithm));
}

// The pieces of a content read front to back as one stream.
class TElCMSContentStream : public TElStream {
public:
  // Keeps a reference to the content and takes its size once, so the content must outlive the
  // stream and must not change length meanwhile.
  explicit TElCMSContentStream(const TElCMSContent& Content) : FContent(Content), FSize(Content.GetSize()) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    // A negative Count reads nothing, and one call is capped at 1 << 30 bytes so the amount fits
    // int32_t. With a size of 100 and a position of 90, a request for 50 gives want = 10; at the
    // end it gives 0.
    const int32_t want = int32_t(std::min<int64_t>(std::max<int64_t>(Count, 0), std::min<int64_t>(FSize - FPos, 1 << 30)));
    const int32_t got = want > 0 ? FContent.Read(Buffer, want, FPos) : 0;
    FPos += got;
    return got;
  }
  int64_t Write(const void*, int64_t) override { throw EStreamError("The content stream is read-only"); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    // An origin other than the first two counts from the end. The clamp then keeps the position
    // inside the content: with a size of 100, offset -10 from the end lands on 90, and offset 500
    // from the beginning lands on 100.
    const int64_t target = Origin == soBeginning ? Offset : Origin == soCurrent ? FPos + Offset : FSize + Offset;
    FPos = std::clamp<int64_t>(target, 0, FSize);
    return FPos;
  }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t) override { throw EStreamError("The content stream is read-only"); }

private:
  const TElCMSContent& FContent;
  int64_t FSize;
  int64_t FPos = 0;
};

// Null means the algorithm cannot be used in this message form, and both callers check for it. The
// form has no place for an authentication tag here, so AEAD algorithms are refused along with GOST
// 28147.
std::unique_ptr<TElSymmetricCrypto> CreateCipher(int32_t Algorithm, ByteSpan OID, TElCustomCryptoProviderManager* M) {
  if (Algorithm == kAlgorithmGOST28147 || IsAEADAlgorithm(Algorithm)) return nullptr;
  TElSymmetricCryptoFactory factory;
  factory.CryptoProviderManager = M;
  // RC4 is a stream cipher and has no block chaining, so it gets the default mode; the other
  // algorithms run in CBC.
  const TSBSymmetricCryptoMode mode = Algorithm == kAlgorithmRC4 ? cmDefault : cmCBC;
  // Decryption passes the OID found in the message; EncryptBuffer passes an empty one, which
  // selects by algorithm number.
  return OID.empty() ? factory.CreateInstance(Algorithm, mode) : factory.CreateInstanceByOID(OID, mode);
}

// The digest RSAES-OAEP uses for a recipient: the one of the key's MGF1,
// SHA-1 when the key names none.
int32_t OAEPHashFor(const TElX509Certificate& Certificate) {
  // A key that is not RSA makes the cast null and so ends at the SHA-1 default as well.
  auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(Certificate.GetKeyMaterial());
  const int32_t hash = rsa ? GetHashAlgorithmByMGF1Algorithm(rsa->GetMGFAlgorithm()) : SB_ALGORITHM_UNKNOWN;
  return hash == SB_ALGORITHM_UNKNOWN ? SB_ALGORITHM_DGST_SHA1 : hash;
}

}  // namespace

TElSignedAndEnvelopedCMSMessage::TElSignedAndEnvelopedCMSMessage()
    : FOwnRecipients(std::make_unique<TElMemoryCertStorage>()), FRecipients(FOwnRecipients.get()) {
  // A base class constructor cannot dispatch to this override, so the content type and version of
  // this form are set up here.
  TElSignedAndEnvelopedCMSMessage::Reset();
}

// Signatures are released while this class is still whole; once the body ends, virtual calls such
// as SignedParts would resolve to the base.
TElSignedAndEnvelopedCMSMessage::~TElSignedAndEnvelopedCMSMessage() { ClearSignatures(); }

TElPKCS7SignedAndEnvelopedData* TElSignedAndEnvelopedCMSMessage::Data() const {
  return FMessage ? FMessage->GetSignedAndEnvelopedData() : nullptr;
}

void TElSignedAndEnvelopedCMSMessage::Reset() {
  ClearSignatures();
  TElSignedCMSMessage::Reset();
  // The type has to be set before the next two statements, which use Data() without a null check.
  FMessage->SetContentType(pckSignedAndEnvelopedData);
  Data()->SetVersion(1);
  Data()->GetEncryptedContent()->SetContentType(kOIDPlainData);
}

IElPKCS7SignedDataCommon* TElSignedAndEnvelopedCMSMessage::SignedParts() const { return Data(); }

// --- loading ----------------------------------------------------------------

void TElSignedAndEnvelopedCMSMessage::AfterLoad() {
  if (FMessage->GetContentType() != pckSignedAndEnvelopedData || !Data())
    throw EElCMSError(SB_CMS_ERROR_NO_SIGNED_DATA, "No signed and enveloped data found");
  // Must come before decryption: DecryptContent walks these signatures and replaces their
  // encrypted values.
  LoadSignatures();
  TElPKCS7EncryptedContent* content = Data()->GetEncryptedContent();
  const int32_t count = FRecipients ? FRecipients->GetCount() : 0;
  if (count > 0) {
    TElMessageProcessor transport;
    transport.SetCryptoProviderManager(FCryptoProviderManager);
    // The transport yields either raw key bytes or a key object. The object is tried when
    // DecryptKey fails, and DecryptContent uses it in preference to the bytes.
    SecureBytes key;
    std::unique_ptr<TElSymmetricKeyMaterial> keyObject;
    bool done = false;
    // Each round looks for a recipient and certificate pair from index position on, and moves
    // position past a certificate whose key did not work, so the loop must end. With two
    // certificates that both match and both fail, position goes 0, 1, 2 and the error is "No
    // decryption key found"; if the second matches no recipient, the round ends in "No recipients
    // certificate found" instead.
    for (int32_t position = 0; !done && position < count;) {
      int32_t found = -1;
      TElPKCS7Recipient* recipient = nullptr;
      TElCertificateRef cert;
      for (int32_t r = 0; found < 0 && r < Data()->GetRecipientCount(); ++r) {
        TElPKCS7Recipient* candidate = Data()->GetRecipient(r);
        if (candidate->GetKind() != rkKeyTransport) continue;
        for (int32_t c = position; found < 0 && c < count; ++c) {
          TElCertificateRef certificate = FRecipients->GetCertificate(c);
          // A certificate without a private key is passed over even when its issuer data matches,
          // since it could not unwrap the key.
          if (certificate->GetPrivateKeyExists() && CertCorresponds(certificate.get(), candidate->GetIssuer())) {
            found = c;
            recipient = candidate;
            cert = certificate;
          }
        }
      }
      if (found < 0) throw EElCMSError(SB_CMS_ERROR_NO_RECIPIENT_CERTIFICATE, "No recipients certificate found");
      done = transport.DecryptKey(cert.get(), recipient, key) ||
             transport.DecryptKeyMaterial(cert.get(), recipient, content->GetContentEncryptionAlgorithm(),
                                          content->GetContentEncryptionAlgorithmParams(), keyObject);
      position = found + 1;
    }
    if (!done) throw EElCMSError(SB_CMS_ERROR_NO_DECRYPTION_KEY, "No decryption key found");
    // Any nonzero result, whether an unsupported cipher, a bad key length or a short read,
    // surfaces as this one exception.
    if (DecryptContent(ByteSpan(key.data(), key.size()), keyObject.get()) != 0)
      throw EElCMSError(SB_CMS_ERROR_CONTENT_DECRYPTION, "Error decryption content");
  } else if (!FContent) {
    // Nobody to open it for: the content stays the ciphertext.
    const ByteArray ciphertext = content->GetEncryptedContent();
    FContent = std::make_unique<TElCMSContent>();
    FContent->SetContentBuffer(ciphertext.data(), int64_t(ciphertext.size()));
  }
  // Empty content counts as detached, just like missing content.
  FDetached = !FContent || FContent->GetSize() == 0;
  FContentType = content->GetContentType();
  FVersion = Data()->GetVersion();
}

// Returns 0 on success, an SB_CMS_ERROR code for the failures it detects itself, and -1 when an
// exception was caught. FAlgorithm and FBitsInKey are set from the message before any decryption,
// so they hold its values even if a later step fails.
int32_t TElSignedAndEnvelopedCMSMessage::DecryptContent(ByteSpan Key, TElSymmetricKeyMaterial* KeyObject) {
  TElPKCS7EncryptedContent* content = Data()->GetEncryptedContent();
  try {
    const int32_t algorithm = GetAlgorithmByOID(content->GetContentEncryptionAlgorithm());
    std::unique_ptr<TElSymmetricCrypto> crypto =
        CreateCipher(algorithm, content->GetContentEncryptionAlgorithm(), FCryptoProviderManager);
    if (!crypto) return SB_CMS_ERROR_UNSUPPORTED_ALGORITHM;
    FAlgorithm = algorithm;
    FBitsInKey = KeyObject ? KeyObject->GetBits() : int32_t(Key.size() * 8);
    // Declared outside the branch because the cipher is given a bare pointer to the key, which
    // must last through the signer loop below.
    std::unique_ptr<TElSymmetricKeyMaterial> own;
    // A ready key object skips this step: DecryptKeyMaterial was already given the algorithm
    // parameters that hold the IV.
    if (!KeyObject) {
      ByteArray iv;
      if (!ReadContentIV(algorithm, content->GetContentEncryptionAlgorithmParams(), Key.size(), crypto->GetBlockSize(),
                         iv))
        return SB_CMS_ERROR_INVALID_KEY_LENGTH;
      own = TElSymmetricKeyMaterial::CreateWithManager(FCryptoProviderManager, nullptr);
      own->SetKey(Key);
      if (!iv.empty()) own->SetIV(iv);
      KeyObject = own.get();
    }
    crypto->SetKeyMaterial(KeyObject);
    // Has to agree with the setting in EncryptBuffer, or the values written there could not be
    // read back here.
    crypto->SetPadding(1);
    // Content supplied beforehand, as for a detached message, is kept, and just the signature
    // values are decrypted.
    if (!FContent) {
      ByteArray plain;
      ByteArray in(static_cast<size_t>(kPieceSize));
      // The spare 64 bytes leave room for an update that releases a block held back earlier. n
      // goes in as the buffer's capacity and comes out as the number of bytes produced, so it is
      // reset before each call.
      ByteArray out(static_cast<size_t>(kPieceSize) + 64);
      crypto->InitializeDecryption();
      // The parts form one cipher stream: there is no new initialisation between them, so a block
      // may begin in one part and end in the next.
      for (int32_t i = 0; i < content->GetEncryptedContentPartCount(); ++i) {
        const TElASN1DataSource* part = content->GetEncryptedContentPart(i);
        const int64_t size = part->GetSize();
        for (int64_t off = 0; off < size;) {
          const int32_t want = int32_t(std::min<int64_t>(kPieceSize, size - off));
          const int32_t got = part->Read(in.data(), want, off);
          if (got != want) return SB_CMS_ERROR_ENCRYPTED_CONTENT_UNREADABLE;
          int32_t n = int32_t(out.size());
          crypto->DecryptUpdate(in.data(), got, out.data(), n);
          plain.insert(plain.end(), out.begin(), out.begin() + std::max(n, 0));
          off += got;
        }
      }
      int32_t n = int32_t(out.size());
      crypto->FinalizeDecryption(out.data(), n);
      plain.insert(plain.end(), out.begin(), out.begin() + std::max(n, 0));
      // Assigned after finalisation, so a short read or a padding error leaves FContent null
      // rather than holding partial plaintext.
      FContent = std::make_unique<TElCMSContent>();
      FContent->SetContentBuffer(plain.data(), int64_t(plain.size()));
    }
    // Each signature value is decrypted by itself, as BeforeSave encrypted it, and is put back
    // into its signer in place. A second pass over the same signers would decrypt plain values.
    for (int32_t i = 0; i < GetSignatureCount(); ++i) {
      TElPKCS7Signer* signer = GetSignature(i)->GetSigner();
      const SecureBytes value = crypto->Decrypt(signer->GetEncryptedDigest());
      signer->SetEncryptedDigest(ByteSpan(value.data(), value.size()));
    }
    return 0;
  } catch (...) {
    DefaultExceptionHandler();
    return -1;
  }
}

// --- saving -----------------------------------------------------------------

bool TElSignedAndEnvelopedCMSMessage::GetKeyAndIVLengths(int32_t& KeyLength, int32_t& IVLength) {
  // Refuses the same algorithms as CreateCipher, so BeforeSave stops before it makes a key. This
  // also leaves the nonce length without a use.
  if (FAlgorithm == kAlgorithmGOST28147 || IsAEADAlgorithm(FAlgorithm)) return false;
  int32_t nonce = 0;
  try {
    return PrepareKeyBuffers(FAlgorithm, FBitsInKey, FCryptoProviderManager, KeyLength, IVLength, nonce);
  } catch (const EElMessageError& e) {
    // One key length error is translated to this module's code; other message errors pass on
    // unchanged.
    if (e.GetCode() == 0x200A) throw EElCMSError(SB_CMS_ERROR_INVALID_KEY_LENGTH, "Invalid key length");
    throw;
  }
}

// An empty result is the failure signal, for an unsupported algorithm as well as for a caught
// exception; BeforeSave turns it into an error.
ByteArray TElSignedAndEnvelopedCMSMessage::EncryptBuffer(ByteSpan Input, ByteSpan Key, ByteSpan IV) {
  try {
    std::unique_ptr<TElSymmetricCrypto> crypto = CreateCipher(FAlgorithm, {}, FCryptoProviderManager);
    if (!crypto) return {};
    auto key = TElSymmetricKeyMaterial::CreateWithManager(FCryptoProviderManager, nullptr);
    key->SetKey(Key);
    if (!IV.empty()) key->SetIV(IV);
    crypto->SetKeyMaterial(key.get());
    crypto->SetPadding(1);
    return crypto->Encrypt(Input);
  } catch (...) {
    DefaultExceptionHandler();
    return {};
  }
}

void TElSignedAndEnvelopedCMSMessage::BeforeSave() {
  FMessage->SetContentType(pckSignedAndEnvelopedData);
  // A loaded message is written as read: its signer infos keep their
  // encrypted values, its recipients and ciphertext stay.
  if (!FIsNew) return;
  TElPKCS7SignedAndEnvelopedData* data = Data();
  TElPKCS7EncryptedContent* content = data->GetEncryptedContent();
  int32_t keyLength = 0, ivLength = 0;
  if (!GetKeyAndIVLengths(keyLength, ivLength)) Unsupported(FAlgorithm);

  SecureBytes key(static_cast<size_t>(keyLength));
  ByteArray iv(static_cast<size_t>(ivLength));
  // Key and IV are new for every save of a new message, so saving twice gives different
  // ciphertext.
  RandomGenerate(key.data(), key.size());
  RandomGenerate(iv.data(), iv.size());
  // These two algorithms take key bytes with odd parity, so a byte with an even number of set bits
  // has its lowest bit flipped. 0x6A has four bits set and becomes 0x6B; 0x07 has three and stays.
  // This must precede wrapping, so that recipients receive the key actually used.
  if (FAlgorithm == 0x7002 || FAlgorithm == 0x7003)
    for (uint8_t& b : key)
      if ((__builtin_popcount(b) & 1) == 0) b ^= 1;
  const ByteSpan keySpan(key.data(), key.size());

  TElMessageProcessor transport;
  transport.SetCryptoProviderManager(FCryptoProviderManager);
  transport.SetUseOAEP(FUseOAEP);
  transport.SetAlignEncryptedKey(FAlignEncryptedKey);
  while (data->GetRecipientCount() > 0) data->RemoveRecipient(0);
  // The old entries were removed above, so a repeated save does not list recipients twice. A null
  // storage adds none and ends in the error below.
  for (int32_t i = 0; FRecipients && i < FRecipients->GetCount(); ++i) {
    TElCertificateRef cert = FRecipients->GetCertificate(i);
    // The transport object is shared by the whole loop, so the hash has to be set again for each
    // certificate before FillRecipient.
    transport.SetOAEPHashAlgorithm(OAEPHashFor(*cert));
    const int32_t r = data->AddRecipient();
    // A certificate the key cannot be wrapped for is dropped without an error. Of three
    // certificates with one failure, two recipients remain and the save goes on.
    if (!transport.FillRecipient(data->GetRecipient(r), cert.get(), keySpan)) data->RemoveRecipient(r);
  }
  // Never written in the clear.
  if (data->GetRecipientCount() == 0)
    throw EElCMSError(SB_CMS_ERROR_NO_RECIPIENT_CERTIFICATE, "No recipients certificate found");

  // Has to run before the loop, which takes the signature values from these signer infos and
  // overwrites them with ciphertext.
  const bool keyIdentifier = WriteSignerInfos(data->Signers());
  for (int32_t i = 0; i < data->GetSignerCount(); ++i) {
    TElPKCS7Signer* signer = data->GetSigner(i);
    const ByteArray value = EncryptBuffer(signer->GetEncryptedDigest(), keySpan, iv);
    if (value.empty()) throw EElCMSError(SB_CMS_ERROR_CONTENT_DECRYPTION, "Error encryption content");
    signer->SetEncryptedDigest(value);
  }
  const bool plainData = std::ranges::equal(FContentType, kOIDPlainData);
  // A version set explicitly wins. Otherwise a signer named by key identifier or a content type
  // other than plain data gives 3, and the remaining case gives 1.
  data->SetVersion(uint8_t(FVersion != 0 ? FVersion : (keyIdentifier || !plainData ? 3 : 1)));
  content->SetContentType(FContentType);
  content->SetContentEncryptionAlgorithm(GetOIDByAlgorithm(FAlgorithm));
  content->SetUseImplicitContentEncoding(FUseImplicitContentEncoding);
  // The IV travels in these parameters, and loading reads it back from them through ReadContentIV.
  content->SetContentEncryptionAlgorithmParams(WriteContentParams(FAlgorithm, keySpan, iv));

  // All pieces as one CBC stream with one final padding, encrypted while
  // the message is written.
  content->ClearEncryptedContentParts();
  // The cipher stream goes first because it holds a bare pointer to the plain stream.
  FCipherStream.reset();
  FPlainStream.reset();
  // A detached message ends here with no ciphertext part, but its recipients and encrypted
  // signature values are already in place.
  if (FDetached || !FContent) return;
  FPlainStream = std::make_unique<TElCMSContentStream>(*FContent);
  FCipherStream = std::make_unique<TElChunkedEncryptingStream>(FPlainStream.get(), FPlainStream->GetSize(), FAlgorithm,
                                                               keySpan, iv, ByteSpan(), ByteSpan(),
                                                               FCryptoProviderManager);
  TElASN1DataSource part;
  // The part refers to FCipherStream, which is read later during writing; that is why both streams
  // are members and not locals.
  part.InitStream(FCipherStream.get(), 0, FCipherStream->GetSize());
  content->AddEncryptedContentPart(&part);
}

}  // namespace ovik
