#include "pdf/document/security_handler.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"

namespace ovik {
namespace {

// The strings and streams of an encryption dictionary, at any depth.
void ExemptEncryptionDictionary(TElPDFDictionary* encryptDict, std::vector<TElPDFObject*>& exempt) {
  std::deque<TElPDFObject*> work{encryptDict};
  while (!work.empty()) {
    TElPDFObject* item = work.front();
    work.pop_front();
    if (auto* a = dynamic_cast<TElPDFArray*>(item)) {
      for (int32_t i = 0; i < a->GetCount(); ++i) {
        TElPDFObject* e = a->GetItem(i);
        if (dynamic_cast<TElPDFString*>(e) || dynamic_cast<TElPDFStream*>(e)) exempt.push_back(e);
        else if (dynamic_cast<TElPDFArray*>(e)) work.push_back(e);
      }
    } else if (dynamic_cast<TElPDFString*>(item) || dynamic_cast<TElPDFStream*>(item)) {
      exempt.push_back(item);
    }
  }
}

// The catalog as the trailer's /Root reference gives it; nil otherwise.
TElPDFDictionary* RootCatalog(TElPDFFile* file) {
  TElPDFDictionary* trailer = file ? file->GetTrailer() : nullptr;
  auto* ref = trailer ? dynamic_cast<TElPDFRef*>(trailer->GetValue("Root")) : nullptr;
  return ref ? dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(ref)) : nullptr;
}

void MarkIndirectChanged(TElPDFObject* object) {
  for (int i = 0; object && i < PDF_MAX_NESTING; ++i, object = object->GetParent())
    if (auto* ind = dynamic_cast<TElPDFIndirect*>(object)) {
      ind->MarkChanged();
      return;
    }
}

void RaiseHandlerInfo(const std::exception& e) {
  if (IsFatal(e)) throw;
  throw EElPDFSecurityHandlerError(PDF_ERROR_INVALID_HANDLER_INFO, "Invalid security handler information");
}

uint8_t CryptFilterKind(TElPDFDictionary* cf, const std::string& name) {
  TElPDFDictionary* filter = GetDictDictionary(cf, name, false);
  if (!filter) return cfkNone;
  std::string cfm = GetDictName(filter, "CFM", "None", false);
  if (cfm == "None") return cfkNone;
  if (cfm == "V2") return cfkV2;
  if (cfm == "AESV2") return cfkAESV2;
  if (cfm == "AESV3") return cfkAESV3;
  return cfkOther;
}

// The outermost non-empty /T up the /Parent chain.
ByteArray FieldName(TElPDFDictionary* d) {
  ByteArray name;
  std::unordered_set<TElPDFDictionary*> seen;
  for (int depth = 0; d && depth < PDF_MAX_NESTING && seen.insert(d).second; ++depth) {
    if (auto* t = dynamic_cast<TElPDFString*>(ResolvePDFObject(d->GetValue("T")))) {
      ByteArray v = t->GetValue();
      if (!v.empty()) name = std::move(v);
    }
    d = dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(d->GetValue("Parent")));
  }
  return name;
}

int32_t CompareBytes(const ByteArray& a, const ByteArray& b) {
  if (a == b) return 0;
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()) ? -1 : 1;
}

}  // namespace

void TElPDFSecurityHandler::SignHashAsync(ByteArray& contents, ByteSpan, uint8_t, const TElDCParameters*, ByteSpan,
                                          std::unique_ptr<TElDCAsyncState>&) {
  contents.clear();
  throw EElPDFSecurityHandlerError(0xB0134, "Unsupported signature type");
}

void TElPDFSecurityHandler::CompleteAsyncSign(ByteArray& contents, ByteSpan, const TElDCAsyncState&) {
  contents.clear();
  throw EElPDFSecurityHandlerError(0xB0134, "Unsupported signature type");
}

ByteArray TElPDFSecurityHandler::GetAsyncSignData(const TElDCAsyncState&) {
  throw EElPDFSecurityHandlerError(0xB0134, "Unsupported signature type");
}

int32_t CryptFilterKindToAlgorithm(uint8_t kind) noexcept {
  switch (kind) {
    case cfkV2: return SB_ALGORITHM_CNT_RC4;
    case cfkAESV2: return SB_ALGORITHM_CNT_AES128;
    case cfkAESV3: return SB_ALGORITHM_CNT_AES256;
    default: return SB_ALGORITHM_UNKNOWN;
  }
}

TElPDFSecurityHandler::TElPDFSecurityHandler() = default;

TElPDFSecurityHandler::~TElPDFSecurityHandler() = default;

void TElPDFSecurityHandler::Notification(const void* component, bool removing) noexcept {
  if (removing && component && component == FCryptoProviderManager) FCryptoProviderManager = nullptr;
}

int32_t TElPDFSecurityHandler::GetExtensionLevel() {
  return FStreamAlgorithm == SB_ALGORITHM_CNT_AES256 ? 3 : -1;
}

void TElPDFSecurityHandler::LoadEncryptionProps(TElPDFDictionary* encryptDict) {
  try {
    FVersion = GetDictInteger(encryptDict, "V", 0, false);
    FCustomName = GetDictName(encryptDict, "Filter", "", false);
    FKeyBits = GetDictInteger(encryptDict, "Length", 40, false);
    ExemptEncryptionDictionary(encryptDict, FExemptObjects);
  } catch (const std::exception& e) {
    RaiseHandlerInfo(e);
  }
}

void TElPDFSecurityHandler::LoadCryptFilters(TElPDFDictionary* cf, const std::string& stmF,
                                             const std::string& strF) {
  try {
    FStreamCryptFilterKind = CryptFilterKind(cf, stmF);
    FStringCryptFilterKind = CryptFilterKind(cf, strF);
  } catch (const std::exception& e) {
    RaiseHandlerInfo(e);
  }
  FStreamAlgorithm = CryptFilterKindToAlgorithm(FStreamCryptFilterKind);
  FStringAlgorithm = CryptFilterKindToAlgorithm(FStringCryptFilterKind);
}

void TElPDFSecurityHandler::NoteMetadataStream(TElPDFFile* file) {
  FMetadataStream = nullptr;
  if (TElPDFDictionary* catalog = RootCatalog(file))
    if (auto* ref = dynamic_cast<TElPDFRef*>(catalog->GetValue("Metadata")))
      FMetadataStream = dynamic_cast<TElPDFStream*>(ResolvePDFObject(ref));
}

void TElPDFSecurityHandler::ExemptTrailerID(TElPDFFile* file) {
  TElPDFDictionary* trailer = file ? file->GetTrailer() : nullptr;
  auto* id = trailer ? dynamic_cast<TElPDFArray*>(ResolvePDFObject(trailer->GetValue("ID"))) : nullptr;
  if (id && id->GetCount() == 2) {
    FExemptObjects.push_back(id->GetItem(0));
    FExemptObjects.push_back(id->GetItem(1));
  }
}

void TElPDFSecurityHandler::PrepareForDecryption(TElPDFFile* file) {
  NoteMetadataStream(file);
  ExemptTrailerID(file);
  if (FDocument) FDocument->CollectUnencryptedStrings(FExemptStrings);
}

void TElPDFSecurityHandler::RebindExemptObjects(TElPDFFile* file) {
  // The old instances stay alive with the file, so their entries cannot
  // match a new object by address.
  TElPDFDictionary* trailer = file ? file->GetTrailer() : nullptr;
  if (auto* enc = trailer ? dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(trailer->GetValue("Encrypt"))) : nullptr)
    ExemptEncryptionDictionary(enc, FExemptObjects);
  PrepareForDecryption(file);
}

void TElPDFSecurityHandler::PrepareEncryption(TElPDFFile* file) {
  NoteMetadataStream(file);
  if (!FMetadataStream) FEncryptMetadata = true;
  int32_t minVersion = 0;
  switch (FStreamAlgorithm) {
    case SB_ALGORITHM_CNT_RC4:
      if (!FEncryptMetadata) {
        FVersion = 4;
        FKeyBits = 128;
      } else if (FStreamKeyBits == 40) {
        FVersion = 1;
        FKeyBits = 40;
      } else {
        FVersion = 2;
        FKeyBits = 128;
      }
      FStreamCryptFilterKind = FStringCryptFilterKind = cfkV2;
      minVersion = file->GetUsesXRefStreams() ? 150 : 140;
      break;
    case SB_ALGORITHM_CNT_AES128:
      FVersion = 4;
      FKeyBits = 128;
      FStreamCryptFilterKind = FStringCryptFilterKind = cfkAESV2;
      minVersion = 160;
      break;
    case SB_ALGORITHM_CNT_AES256:
      FVersion = 5;
      FKeyBits = 256;
      FStreamCryptFilterKind = FStringCryptFilterKind = cfkAESV3;
      minVersion = 170;
      break;
    default:
      FVersion = 4;
      FKeyBits = 0;
      FStreamCryptFilterKind = FStringCryptFilterKind = cfkNone;
      break;
  }
  if (minVersion && file->GetVersion() < minVersion) file->SetVersion(minVersion);
  int32_t level = FStreamAlgorithm == SB_ALGORITHM_CNT_AES256 ? GetExtensionLevel() : -1;
  TElPDFDictionary* catalog = level > 0 ? RootCatalog(file) : nullptr;
  if (catalog) {
    auto* ext = dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(catalog->GetValue("Extensions")));
    if (!ext) {
      ext = new TElPDFDictionary(file);
      catalog->SetValue("Extensions", ext);
      ext->SetChanged(true);
      MarkIndirectChanged(catalog);
    }
    auto* adbe = dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(ext->GetValue("ADBE")));
    if (!adbe) {
      adbe = new TElPDFDictionary(file);
      ext->SetValue("ADBE", adbe);
      adbe->SetChanged(true);
      MarkIndirectChanged(ext);
    }
    auto* base = dynamic_cast<TElPDFName*>(ResolvePDFObject(adbe->GetValue("BaseVersion")));
    if (!base) {
      adbe->SetNameValue("BaseVersion", "1.7", true);
      adbe->SetIntegerValue("ExtensionLevel", level, true);
      MarkIndirectChanged(adbe);
    } else if (base->GetName() == "1.7") {
      int32_t present = GetDictInteger(adbe, "ExtensionLevel", 0, false);
      adbe->SetIntegerValue("ExtensionLevel", std::max(level, present), true);
      MarkIndirectChanged(adbe);
    }
  }
  ExemptTrailerID(file);
}

void TElPDFSecurityHandler::CheckSignatureDictionary(TElPDFDictionary* sigDict, int32_t referenceKind) {
  GetDictName(sigDict, "Type", "Sig", false);
  GetDictName(sigDict, "Filter", "", true);
  std::string subFilter = GetDictName(sigDict, "SubFilter", "", false);
  GetDictString(sigDict, "Contents", true);
  if (GetDictString(sigDict, "Cert", false).empty()) GetDictArray(sigDict, "Cert", subFilter == "adbe.x509.rsa_sha1");
  GetDictArray(sigDict, "ByteRange", referenceKind == 0);
  GetDictArray(sigDict, "Changes", false);
  for (const char* key : {"Name", "Location", "Reason", "ContactInfo"}) GetDictString(sigDict, key, false);
  GetDictInteger(sigDict, "R", 0, false);
  GetDictInteger(sigDict, "V", 0, false);
  GetDictDictionary(sigDict, "Prop_Build", false);
  GetDictInteger(sigDict, "Prop_AuthTime", 0, false);
  GetDictName(sigDict, "Prop_AuthType", "", false);
}

void TElPDFSecurityHandler::SaveFilter(TElPDFDictionary* dict) {
  dict->SetNameValue("Filter", FCustomName.empty() ? ClassType()->GetHandlerName() : FCustomName, true);
}

TElPDFDictionary* TElPDFSecurityHandler::GetCatalog() { return FDocument ? FDocument->GetCatalog() : nullptr; }

TElPDFIndirect* TElPDFSecurityHandler::AddIndirectObject(TElPDFObject* object, int32_t& number,
                                                         int32_t& generation) {
  if (!FDocument) throw EElPDFDocumentError(0xB0046, "Document not found");
  return FDocument->AddObject(object, number, generation);
}

TElPDFRef* TElPDFSecurityHandler::GetIndirectReference(int32_t number, int32_t generation) {
  if (!FDocument) throw EElPDFDocumentError(0xB0046, "Document not found");
  return FDocument->CreateReference(number, generation);
}

int32_t TElPDFSecurityHandler::CompareListStrings(const TElStringList& list, int32_t a, int32_t b) {
  return list.Get(a).compare(list.Get(b)) < 0 ? -1 : (list.Get(a) == list.Get(b) ? 0 : 1);
}

int32_t TElPDFSecurityHandler::CompareFieldDictionaries(TElPDFDictionary* a, TElPDFDictionary* b) {
  if (a == b) return 0;
  int32_t c = CompareBytes(FieldName(a), FieldName(b));
  if (c != 0) return c;
  auto* nmA = a ? dynamic_cast<TElPDFString*>(ResolvePDFObject(a->GetValue("NM"))) : nullptr;
  auto* nmB = b ? dynamic_cast<TElPDFString*>(ResolvePDFObject(b->GetValue("NM"))) : nullptr;
  if (!nmA) return nmB ? 1 : 0;
  if (!nmB) return -1;
  return CompareBytes(nmA->GetValue(), nmB->GetValue());
}

}  // namespace ovik
