#include "pdf/security/public_key_handler.h"

#include "crypto/front/hash_function.h"
#include "crypto/hash/sha1.h"
#include "crypto/hash/sha2.h"
#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/model/pdf_helpers.h"
#include "pki/cms/message/message_encryptor.h"
#include "names/pkcs7_attributes.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using PKError = EElPDFPublicKeySecurityHandlerError;

[[noreturn]] void PKInvalidInfo() {
  throw PKError(PDF_ERROR_INVALID_HANDLER_INFO, "Invalid security handler information");
}

void PKWipe(ByteArray& b) {
  SecureZero(b.data(), b.size());
  b.clear();
}

bool IsEnvelopeCipher(int32_t a) { return a >= 0x7001 && a <= 0x7007; }

}  // namespace

TElPDFPublicKeyRecipientGroup::TElPDFPublicKeyRecipientGroup() = default;

TElPDFPublicKeyRecipientGroup::TElPDFPublicKeyRecipientGroup(std::unique_ptr<TElPKCS7Message> message,
                                                             ByteArray encoded, TElPDFPublicKeySecurityHandler* handler)
    : FMessage(std::move(message)), FEncoded(std::move(encoded)), FHandler(handler) {}

TElPDFPublicKeyRecipientGroup::~TElPDFPublicKeyRecipientGroup() { SecureZero(FSeed.data(), FSeed.size()); }

void TElPDFPublicKeyRecipientGroup::AddCertificate(const TElX509Certificate* certificate) {
  auto copy = std::make_unique<TElX509Certificate>();
  certificate->Clone(copy.get(), false);
  FCertificates.push_back(std::move(copy));
}

TElX509Certificate* TElPDFPublicKeyRecipientGroup::GetCertificate(int32_t index) const {
  if (index < 0 || index >= GetCertificateCount()) RaiseIndexOutOfBounds(index);
  return FCertificates[size_t(index)].get();
}

int32_t TElPDFPublicKeyRecipientGroup::GetRecipientCount() const {
  return FMessage && FMessage->GetEnvelopedData() ? FMessage->GetEnvelopedData()->GetRecipientCount() : 0;
}

TElPDFPublicKeySecurityHandler::TElPDFPublicKeySecurityHandler()
    : FRevocationInfo(std::make_unique<TElPDFPublicKeyRevocationInfo>()),
      FSignatureCertificates(std::make_unique<TElMemoryCertStorage>()) {}

TElPDFPublicKeySecurityHandler::~TElPDFPublicKeySecurityHandler() { Wipe(); }

void TElPDFPublicKeySecurityHandler::Wipe() {
  PKWipe(FFileKey);
  PKWipe(FSeed);
}

void TElPDFPublicKeySecurityHandler::Reset() {
  TElPDFSecurityHandler::Reset();
  Wipe();
  FGroups.clear();
  FRecipientFound = FKeyComputed = FEncrypting = false;
  FRecipientsData.clear();
  FSignerIdentifiers.clear();
  FVerifiedSigner.clear();
  FTimestamps.clear();
  FSignatureValue.clear();
  FCollectedData.clear();
  FSignatureFormat = 0;
  FHashAlgorithm = 0x7101;
  FHash.reset();
  FValidationResult = 0;
}

TElPDFPublicKeyRecipientGroup* TElPDFPublicKeySecurityHandler::AddRecipientGroup() {
  FGroups.push_back(std::make_unique<TElPDFPublicKeyRecipientGroup>());
  FGroups.back()->FHandler = this;
  return FGroups.back().get();
}

TElPDFPublicKeyRecipientGroup* TElPDFPublicKeySecurityHandler::GetGroup(int32_t index) const {
  if (index < 0 || index >= GetGroupCount()) RaiseIndexOutOfBounds(index);
  return FGroups[size_t(index)].get();
}

void TElPDFPublicKeySecurityHandler::LoadCustomEncryptionProps(TElPDFDictionary* d) {
  try {
    FSubFilter = GetDictName(d, "SubFilter", "", false);
    FEncryptionVersion = GetDictInteger(d, "V", 0, false);
    FKeyLength = GetDictInteger(d, "Length", 40, false);
    if (FSubFilter == "adbe.pkcs7.s3") FSubFilterKind = 3;
    else if (FSubFilter == "adbe.pkcs7.s4") FSubFilterKind = 4;
    else if (FSubFilter == "adbe.pkcs7.s5") FSubFilterKind = 5;
    else PKInvalidInfo();
    if (FSubFilterKind == 5) GetDictDictionary(d, "CF", true);
    else LoadRecipients(GetDictArray(d, "Recipients", true));
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    PKInvalidInfo();
  }
}

void TElPDFPublicKeySecurityHandler::LoadRecipients(TElPDFArray* recipients) {
  FGroups.clear();
  FRecipientsData.clear();
  for (int32_t i = 0; i < recipients->GetCount(); ++i) {
    auto* s = dynamic_cast<TElPDFString*>(ResolvePDFObject(recipients->GetItem(i)));
    if (!s) PKInvalidInfo();
    ByteArray bytes = s->GetValue();
    FRecipientsData.insert(FRecipientsData.end(), bytes.begin(), bytes.end());
    auto message = std::make_unique<TElPKCS7Message>();
    if (message->LoadFromBuffer(bytes) != 0) PKInvalidInfo();
    // Strings of other content still count in the key digest.
    if (message->GetContentType() == pckEnvelopedData)
      FGroups.push_back(std::make_unique<TElPDFPublicKeyRecipientGroup>(std::move(message), std::move(bytes), this));
  }
}

void TElPDFPublicKeySecurityHandler::LoadCryptFilterProps(TElPDFDictionary* cf, const std::string& stmF,
                                                          const std::string& strF) {
  if (stmF != strF) throw PKError(0xB0133, "Unsupported feature");
  try {
    TElPDFDictionary* f = GetDictDictionary(cf, stmF, true);
    LoadRecipients(GetDictArray(f, "Recipients", true));
    std::string cfm = GetDictName(f, "CFM", "None", false);
    if (cfm == "AESV2" || cfm == "V2") FKeyLength = 128;
    else if (cfm == "AESV3") FKeyLength = 256;
    if (FEncryptionVersion == 4 || FEncryptionVersion == 5)
      FEncryptMetadata = GetDictBoolean(f, "EncryptMetadata", true, false);
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    PKInvalidInfo();
  }
}

bool TElPDFPublicKeySecurityHandler::DecryptSeed(TElPDFPublicKeyRecipientGroup* group) {
  if (!FCertStorage || FCertStorage->GetCount() == 0) return false;
  // The decryptor finds the certificate that matches a recipient and holds
  // its private key; a failure with one group is not an error.
  TElMessageDecryptor decryptor;
  decryptor.SetCryptoProviderManager(FCryptoProviderManager);
  decryptor.SetCertStorage(FCertStorage);
  SecureBytes content;
  {
    ByteArray out;
    if (decryptor.Decrypt(group->FEncoded, out) != 0) return false;
    content.assign(out.begin(), out.end());
    SecureZero(out.data(), out.size());
  }
  uint32_t p = 0xFFFFFFFFu;
  if (content.size() == 24) {
    p = uint32_t(content[20]) | uint32_t(content[21]) << 8 | uint32_t(content[22]) << 16 | uint32_t(content[23]) << 24;
  } else if (content.size() != 20) {
    return false;
  }
  group->FAlgorithm = decryptor.GetAlgorithm();
  bool v3 = FSubFilter == "adbe.pkcs7.s4" || FSubFilter == "adbe.pkcs7.s5";
  group->FPermissions.LoadFromValue(p, v3 ? 3 : 2, true);
  group->FSeed.assign(content.begin(), content.begin() + 20);
  return true;
}

void TElPDFPublicKeySecurityHandler::FindDecryptionGroup() {
  if (FRecipientFound) return;
  for (auto& g : FGroups)
    if (g->HasSeed()) {
      FRecipientFound = true;
      return;
    }
  for (auto& g : FGroups)
    if (DecryptSeed(g.get())) {
      FRecipientFound = true;
      return;
    }
  throw PKError(0xB013A, "No decryption key found");
}

void TElPDFPublicKeySecurityHandler::ComputeFileKey() {
  if (!FRecipientFound && !FEncrypting) FindDecryptionGroup();
  if (FKeyComputed) return;
  const ByteArray* seed = FEncrypting ? &FSeed : nullptr;
  if (!seed)
    for (auto& g : FGroups)
      if (g->HasSeed()) {
        seed = &g->FSeed;
        break;
      }
  if (!seed) return;
  SecureBytes buf(seed->begin(), seed->end());
  buf.insert(buf.end(), FRecipientsData.begin(), FRecipientsData.end());
  if (!FEncryptMetadata) buf.insert(buf.end(), 4, 0xFF);
  ByteArray digest;
  if (FKeyLength == 256) {
    TMessageDigest256 d = HashSHA256Bytes(ByteSpan(buf.data(), buf.size()));
    digest.assign(d.begin(), d.end());
    SecureZero(d.data(), d.size());
  } else {
    TMessageDigest160 d = HashSHA1Bytes(ByteSpan(buf.data(), buf.size()));
    digest.assign(d.begin(), d.end());
    SecureZero(d.data(), d.size());
  }
  PKWipe(FFileKey);
  FFileKey.assign(size_t(std::max(FKeyLength, 0) / 8), 0);
  std::copy_n(digest.begin(), std::min(FFileKey.size(), digest.size()), FFileKey.begin());
  PKWipe(digest);
  FKeyComputed = true;
}

void TElPDFPublicKeySecurityHandler::GetEncryptionKey(ByteArray& key) {
  ComputeFileKey();
  if (!FKeyComputed) throw PKError(0xB0139, "Failed to generate encryption key");
  key = FFileKey;
}

void TElPDFPublicKeySecurityHandler::BeginCustomDecryption(TElPDFObject*) {
  if (!FRecipientFound) FindDecryptionGroup();
}

void TElPDFPublicKeySecurityHandler::PrepareEncryption(TElPDFFile* file) {
  TElPDFSecurityHandler::PrepareEncryption(file);
  FFile = file;
  FEncrypting = true;
  FSubFilterKind = (FStreamAlgorithm != SB_ALGORITHM_CNT_RC4 || (!FEncryptMetadata && FMetadataStream)) ? 5 : 4;
  PKWipe(FSeed);
  FSeed = RandomGenerate(20);
  bool any = false;
  for (auto& g : FGroups) any = any || g->GetCertificateCount() > 0;
  if (!any) throw PKError(0xB0136, "No proper certificate for encryption found");
  FRecipientsData.clear();
  for (auto& g : FGroups) {
    TElMessageEncryptor encryptor;
    encryptor.SetCryptoProviderManager(FCryptoProviderManager);
    TElMemoryCertStorage storage;
    for (auto& c : g->FCertificates) storage.Add(c.get(), false);
    encryptor.SetCertStorage(&storage);
    if (!IsEnvelopeCipher(g->FAlgorithm))
      throw PKError(0xB0137, Format("Unsupported key encryption algorithm: %d", g->FAlgorithm));
    encryptor.SetAlgorithm(g->FAlgorithm);
    encryptor.SetUseUndefSize(false);
    encryptor.SetUseImplicitContentEncoding(FSubFilterKind == 5);
    SecureBytes content(FSeed.begin(), FSeed.end());
    uint32_t p = g->FPermissions.SaveToValue(3, true);
    for (int i = 0; i < 4; ++i) content.push_back(uint8_t(p >> (8 * i)));
    ByteArray out;
    int32_t r = encryptor.Encrypt(ByteSpan(content.data(), content.size()), out);
    if (r != 0) throw PKError(0xB0138, Format("Encryption failed (error %d)", r));
    g->FData = out;
    FRecipientsData.insert(FRecipientsData.end(), out.begin(), out.end());
  }
  if (FStreamAlgorithm != FStringAlgorithm) throw PKError(0xB0133, "Unsupported feature");
  if (FStreamAlgorithm == SB_ALGORITHM_CNT_AES256) FKeyLength = 256;
  else if (FStreamAlgorithm == SB_ALGORITHM_CNT_RC4 || FStreamAlgorithm == SB_ALGORITHM_CNT_AES128) FKeyLength = 128;
  else throw PKError(0xB0107, Format("Unsupported algorithm: %d", FStreamAlgorithm));
}

TElPDFArray* TElPDFPublicKeySecurityHandler::RecipientsArray() {
  auto* arr = new TElPDFArray(FFile);
  for (auto& g : FGroups) AddArrayString(arr, g->FData, PDF_STRING_HEX);
  arr->SetChanged(true);
  return arr;
}

void TElPDFPublicKeySecurityHandler::SaveCustomEncryptionProps(TElPDFDictionary* d) {
  int32_t v;
  if (FSubFilterKind == 4) {
    FSubFilter = "adbe.pkcs7.s4";
    v = 2;
  } else if (FSubFilterKind == 5) {
    FSubFilter = "adbe.pkcs7.s5";
    v = FStreamAlgorithm == SB_ALGORITHM_CNT_AES256 ? 5 : 4;
  } else {
    throw PKError(0xB0001, "Internal error ElPDFPublicKeySecurityHandler.SaveCustomEncryptionProps.1");
  }
  d->SetNameValue("SubFilter", FSubFilter, true);
  d->SetIntegerValue("V", v, true);
  d->SetIntegerValue("Length", FKeyLength, true);
  SaveFilter(d);
  if (FSubFilterKind == 4) d->SetValue("Recipients", RecipientsArray());
  d->SetChanged(true);
}

void TElPDFPublicKeySecurityHandler::SaveCryptFilterProps(TElPDFDictionary* f, std::string& filterName) {
  filterName = "DefaultCryptFilter";
  f->SetValue("Recipients", RecipientsArray());
  f->SetBooleanValue("EncryptMetadata", FEncryptMetadata, true);
  if (FKeyLength != 128) f->SetIntegerValue("Length", FKeyLength, true);
  f->SetChanged(true);
}

}  // namespace ovik
