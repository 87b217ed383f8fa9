/*
 * Fetches trusted lists, checks their signatures and signers, and finds the status that a list
 * gives a certificate's service at a given moment. An item's state drives the work: download and
 * parsing lead to the signature check and then the signer check, and each step acts only on the
 * states it expects. A list of lists proves its signer through configured certificates or pivot
 * lists, a national list through a valid list of lists, and a custom list through chain
 * validation. Lookups refresh expired lists, load what is missing and then scan the items. One
 * recursive lock guards the item lists, so locked methods can call each other.
 */
#include "online/tsl/tsl_manager.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/hash/sha2.h"
#include "names/rdn.h"
#include "net/http/client/https_client.h"
#include "pki/validation/certificate_validator.h"
#include "pki/validation/validation_results.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"
#include "xml/xades/xades_verifier.h"

namespace ovik {

// These are compared whole with the TSLType read from a list, so a variant spelling of the address
// selects neither signer check.
const char* const STSLTypeListOfLists = "http://uri.etsi.org/TrstSvc/TrustedList/TSLType/EUlistofthelists";
const char* const STSLTypeEUGeneric = "http://uri.etsi.org/TrstSvc/TrustedList/TSLType/EUgeneric";

namespace {

// Winsock's code for a connection reset by the peer.
constexpr int32_t kConnectionResetCode = 10054;
// Pointers of this type are passed over wherever pointers are followed or mined for certificates,
// since only XML lists can be parsed here.
const char* const kPDFMimeType = "application/pdf";

std::string ListType(const TElTSLManagerItem* item) {
  return item->GetTSL()->GetSchemeInformation().TSLType;
}

// The length test comes first because the subtraction is unsigned and would wrap for a short s.
// The match is case-sensitive: "a.xml" ends with ".xml", "a.XML" does not.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads countryName, the X.520 attribute 2.5.4.6. A name without it gives an empty string, not an
// error.
std::string CountryOf(const TElRelativeDistinguishedName& name) {
  static const ByteArray oid = StrToOID("2.5.4.6");
  return name.IndexOfOID(oid) >= 0 ? name.GetStringByOID(oid) : std::string();
}

// The HTTP client reports a reset as a lost connection of its own and keeps
// the socket's code.
bool IsConnectionReset(const std::exception& e, const TElHTTPSClient& client) {
  auto* pack = dynamic_cast<const ERozozuRazivuzeError*>(&e);
  if (!pack) return false;
  if (pack->ErrorCode() == kConnectionResetCode) return true;
  return dynamic_cast<const EElSSLClientConnectionLostError*>(&e) && client.GetLostCode() == kConnectionResetCode;
}

// The digest identifies a list by its exact bytes, so that a fresh download can be compared with
// lists that have already expired.
ByteArray StreamHash(TElMemoryStream& stream) {
  TMessageDigest256 d = HashSHA256Bytes(stream.Bytes());
  return ByteArray(d.begin(), d.end());
}

}  // namespace

// The code appears only when the exception carries one: prefix "Failed to parse TSL", code 5 and
// text "bad" give "Failed to parse TSL, error code: 5, message: bad".
std::string TSLFormatExceptionMessage(const std::string& prefix, const std::exception& e) {
  if (auto* pack = dynamic_cast<const ERozozuRazivuzeError*>(&e))
    return prefix + ", error code: " + std::to_string(pack->ErrorCode()) + ", message: " + e.what();
  return prefix + ", error message: " + e.what();
}

// Appends only the related codes; the caller adds the code itself. The relation runs one way and
// one step: "CZ" adds "SK", but "SK" has no row and adds nothing. An unknown code leaves the list
// as it was.
void AddRelatedTerritories(std::vector<std::string>& list, const std::string& code) {
  static const struct {
    const char* code;
    std::vector<const char*> related;
  } table[] = {{"", {"BE", "BG", "EE", "ES", "IT", "UK"}},
               {"BE", {"DE"}},
               {"CZ", {"SK"}},
               {"EU", {"ES"}},
               {"GB", {"PT", "UK"}},
               {"GR", {"EL"}},
               {"IT", {"RO"}}};
  for (const auto& row : table)
    if (SameText(row.code, code)) {
      for (const char* c : row.related) list.push_back(c);
      return;
    }
}

// --- items ------------------------------------------------------------------------------

TElTSLManagerItem::TElTSLManagerItem(std::string url, bool customTSL)
    : FURL(std::move(url)),
      FXMLDocument(std::make_unique<TElXMLDOMDocument>()),
      FTSL(std::make_unique<TElTrustServiceStatusList>()),
      FCustomTSL(customTSL) {}

TElTSLManagerItem::~TElTSLManagerItem() {
  // The list borrows the document.
  FTSL.reset();
}

// --- manager -----------------------------------------------------------------------------

TElTrustedListManager::TElTrustedListManager() : FConfiguredLOTLSigners(std::make_unique<TElMemoryCertStorage>()) {}

TElTrustedListManager::~TElTrustedListManager() = default;

// FHTTPClient is the pointer in use and FOwnHTTPClient is set only when the manager made the
// client itself, so a client passed to SetHTTPClient stays the caller's to free and must outlive
// its use here.
TElHTTPSClient* TElTrustedListManager::GetHTTPClient() {
  if (!FHTTPClient) {
    FOwnHTTPClient = std::make_unique<TElHTTPSClient>();
    FHTTPClient = FOwnHTTPClient.get();
  }
  return FHTTPClient;
}

void TElTrustedListManager::SetHTTPClient(TElHTTPSClient* v) {
  // Without this test, handing back the manager's own client would destroy it in the reset below
  // and leave FHTTPClient dangling. Setting null drops the current client, and the next
  // GetHTTPClient makes a new one.
  if (v == FHTTPClient) return;
  FOwnHTTPClient.reset();
  FHTTPClient = v;
}

// Same ownership scheme as the HTTP client: made on first need, and owned only when made here.
TElX509CertificateValidator* TElTrustedListManager::GetCertificateValidator() {
  if (!FCertificateValidator) {
    FOwnCertificateValidator = std::make_unique<TElX509CertificateValidator>();
    FCertificateValidator = FOwnCertificateValidator.get();
  }
  return FCertificateValidator;
}

void TElTrustedListManager::SetCertificateValidator(TElX509CertificateValidator* v) {
  if (v == FCertificateValidator) return;
  FOwnCertificateValidator.reset();
  FCertificateValidator = v;
}

// Builds a working copy of the configured signers once. ValidateListOfListsSigner adds
// certificates to this copy, so the configured set stays as given, and a change to the configured
// set after the first call shows only after Reset.
TElMemoryCertStorage* TElTrustedListManager::GetLOTLSigningCertificates() {
  if (!FLOTLSigningCertificates) {
    FLOTLSigningCertificates = std::make_unique<TElMemoryCertStorage>();
    for (int32_t i = 0; i < FConfiguredLOTLSigners->GetCount(); i++) {
      try {
        FLOTLSigningCertificates->Add(FConfiguredLOTLSigners->GetCertificate(i).get(), false);
      } catch (const std::exception& e) {
        // A certificate that cannot be added is left out and the others still count; only fatal
        // exceptions pass.
        if (IsFatalException(e)) throw;
      }
    }
  }
  return FLOTLSigningCertificates.get();
}

void TElTrustedListManager::DoError(int32_t code, const std::string& message) {
  if (OnError) OnError(code, message);
}

// Handlers get code 0 when the exception carries no code of its own.
void TElTrustedListManager::DoErrorFromException(const std::exception& e) {
  auto* pack = dynamic_cast<const ERozozuRazivuzeError*>(&e);
  DoError(pack ? pack->ErrorCode() : 0, e.what());
}

// The URL must match exactly. The returned pointer survives growth of FItems, because the vector
// moves the owning pointers and not the items, but it ends when the item is removed and destroyed.
TElTSLManagerItem* TElTrustedListManager::FindItem(const std::string& url) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (auto& item : FItems)
    if (item->FURL == url) return item.get();
  return nullptr;
}

// Pivots live apart from FItems, so FindItem and the status lookup do not see them.
TElTSLManagerItem* TElTrustedListManager::FindPivotItem(const std::string& url) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (auto& item : FPivotItems)
    if (item->FURL == url) return item.get();
  return nullptr;
}

// The type a list claims for itself is not enough: it must also come from the configured location
// or be a pivot this manager fetched. Takes no lock of its own.
bool TElTrustedListManager::IsListOfLists(const TElTSLManagerItem* item) const {
  if (item->FCustomTSL || ListType(item) != STSLTypeListOfLists) return false;
  if (!FLOTLLocation.empty() && item->FURL == FLOTLLocation) return true;
  for (auto& p : FPivotItems)
    if (p.get() == item) return true;
  return false;
}

// Searches FItems only, so a valid pivot is not returned in place of the main list of lists.
TElTSLManagerItem* TElTrustedListManager::FindListOfLists() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (auto& item : FItems)
    if (item->FState == tmsValid && IsListOfLists(item.get())) return item.get();
  return nullptr;
}

// Loads one list and, when asked, the lists it points to. Ordinary failures go to OnError and do
// not reach the caller, so one bad list does not stop the rest. Pointers are followed only from a
// list that has just become valid, and a URL already valid returns early. So if A points to B and
// B back to A, the second visit to A ends the recursion.
void TElTrustedListManager::LoadTSL(const std::string& url, TElHTTPSClient* client,
                                    TElX509CertificateValidator* validator, bool customTSL, bool followPointers,
                                    bool forceSignerValidation) {
  if (url.empty()) return;
  TElTSLManagerItem* item = nullptr;
  try {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    item = FindItem(url);
    if (item) {
      // A list first loaded as custom becomes an ordinary one when it is asked for as such. The
      // reverse does not happen, so a later custom request cannot loosen the signer rules.
      if (!customTSL) item->FCustomTSL = false;
      if (item->FState == tmsValid) return;
    } else {
      FItems.push_back(std::make_unique<TElTSLManagerItem>(url, customTSL));
      item = FItems.back().get();
    }
    // An existing item goes on from its state: one whose download failed is not fetched again
    // here, as that is left to Refresh.
    ProcessItem(item, client, validator, customTSL, forceSignerValidation);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    DoError(0, e.what());
  }
  if (!item || item->FState != tmsValid || !followPointers) return;
  // Locations first: a nested load may add items, not change this list.
  std::vector<std::string> locations;
  TElTSLOtherTSLPointers& pointers = item->FTSL->GetSchemeInformation().PointersToOtherTSL;
  for (int32_t i = 0; i < pointers.GetCount(); i++)
    if (pointers.GetItem(i)->AdditionalInformation.GetMimeType() != kPDFMimeType)
      locations.push_back(pointers.GetItem(i)->TSLLocation);
  for (const auto& location : locations)
    LoadTSL(location, client, validator, customTSL, true, forceSignerValidation);
}

void TElTrustedListManager::ProcessItem(TElTSLManagerItem* item, TElHTTPSClient* client,
                                        TElX509CertificateValidator* validator, bool customTSL,
                                        bool forceSignerValidation) {
  if (!item) return;
  if (item->FState == tmsToDownload) DownloadItem(item, client ? client : GetHTTPClient());
  if (item->FState != tmsInvalidSignature && item->FState != tmsToValidateSigningCertificate) return;
  // An ordinary list always asks for signer validation. A custom one does so when forced, or when
  // it points to a list that is not loaded yet. If all its pointers are already in FItems, it
  // rests at tmsToValidateSigningCertificate until a lookup finds the certificate in it.
  bool validateSignerChain = forceSignerValidation || !customTSL;
  if (!validateSignerChain) {
    TElTSLOtherTSLPointers& pointers = item->FTSL->GetSchemeInformation().PointersToOtherTSL;
    for (int32_t i = 0; i < pointers.GetCount() && !validateSignerChain; i++)
      validateSignerChain = !FindItem(pointers.GetItem(i)->TSLLocation);
  }
  ValidateItem(item, client, validator, validateSignerChain);
}

void TElTrustedListManager::DownloadItem(TElTSLManagerItem* item, TElHTTPSClient* client) {
  if (!item || !client || item->FState != tmsToDownload) return;
  // The joined logs are built from the item logs about to change, so they must be dropped for
  // JoinLogs to rebuild them.
  FRetrieveLogCache.clear();
  FValidationLogCache.clear();
  item->FRetrieveLog.clear();
  item->FValidationLog.clear();
  // The state is set to the failure of the coming step before that step runs, so each early return
  // below leaves the right verdict. The later steps do the same.
  item->FState = tmsDownloadFailed;
  auto& log = item->FRetrieveLog;
  TElMemoryStream stream;
  // The handler may supply a local copy; leaving the stream empty means the list is fetched over
  // the network.
  if (OnDownloadTSL) {
    OnDownloadTSL(item->FURL, stream);
    if (stream.GetSize() > 0) {
      log.push_back("Provided local TSL from " + item->FURL);
      item->FState = tmsInvalidData;
      item->FHash = StreamHash(stream);
      // A local copy identical to a list that has already expired would only expire again, so it
      // is thrown away and the network is tried instead.
      for (auto& expired : FExpiredItems)
        if (expired->FHash == item->FHash) {
          stream.Clear();
          item->FState = tmsDownloadFailed;
          break;
        }
    }
  }
  if (stream.GetSize() == 0) {
    if (FOfflineMode) {
      DoError(0, "Failed to retrieve TSL from: " + item->FURL + " (TSL manager is in offline mode)");
      log.push_back("Failed to retrieve TSL, TSL manager is in offline mode");
      return;
    }
    // The client writes into a local stream, so it must be detached on every way out, the fatal
    // rethrow included, or it would keep a pointer to a dead object.
    client->SetOutputStream(&stream);
    log.push_back("Retrieving TSL from " + item->FURL);
    int32_t status = 0;
    bool partial = false;
    try {
      status = client->Get(item->FURL);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) {
        client->SetOutputStream(nullptr);
        throw;
      }
      DoErrorFromException(e);
      log.push_back(TSLFormatExceptionMessage("Failed to retrieve TSL", e));
      // Some servers reset the connection after sending everything. If the response was 200 and
      // bytes arrived, they are kept and the XML parser decides whether the list is complete.
      if (IsConnectionReset(e, *client) && client->GetServerStatusCode() == 200 && stream.GetSize() > 0) {
        partial = true;
        status = 200;
      }
    }
    client->SetOutputStream(nullptr);
    // Status is still 0 after an exception without usable data, which the handler above has
    // already reported and logged.
    if (status == 0 && !partial) return;
    if (status != 200) {
      if (OnHTTPError) OnHTTPError(status);
      DoError(0, "Failed to retrieve TSL from: " + item->FURL);
      log.push_back("Failed to retrieve TSL, HTTP error code: " + std::to_string(status));
      return;
    }
    if (partial) {
      log.push_back("Partial data received, data size: " + std::to_string(stream.GetSize()));
    } else {
      log.push_back("TSL retrieved successfully, data size: " + std::to_string(stream.GetSize()));
      item->FState = tmsInvalidData;
    }
    item->FHash = StreamHash(stream);
  }
  try {
    // The old list goes before the document it borrows.
    item->FTSL = std::make_shared<TElTrustServiceStatusList>();
    // New objects replace the old ones instead of being loaded over them, because results handed
    // out by the shared-pointer lookup may still hold the former list and document.
    item->FXMLDocument = std::make_shared<TElXMLDOMDocument>();
    item->FXMLDocument->LoadFromBytes(stream.Bytes());
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    DoErrorFromException(e);
    log.push_back(TSLFormatExceptionMessage("Failed to parse XML document", e));
    return;
  }
  log.push_back("XML document parsed successfully");
  item->FState = tmsInvalidTSLFormat;
  try {
    item->FTSL->LoadFromXML(item->FXMLDocument.get());
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    DoErrorFromException(e);
    log.push_back(TSLFormatExceptionMessage("Failed to parse TSL", e));
    return;
  }
  log.push_back("TSL parsed successfully");
  item->FState = tmsInvalidSignature;
  // The handler receives a list that has parsed but whose signature has not been checked yet,
  // including one that OnDownloadTSL supplied. The stream is rewound so it can be read from the
  // start.
  if (OnStoreTSL) {
    stream.Seek(0, soBeginning);
    OnStoreTSL(item->FURL, stream);
  }
}

// Checks the signature only, not who made it. Every failure leaves the item at
// tmsInvalidSignature, so a later ValidateItem tries again; success moves it to
// tmsToValidateSigningCertificate.
bool TElTrustedListManager::ValidateSignature(TElTSLManagerItem* item) {
  auto& log = item->FValidationLog;
  log.clear();
  log.push_back("Validating TSL from " + item->FURL);
  TElTSLXMLSignature* sig = item->FTSL->GetSignature();
  if (!sig) {
    log.push_back("TSL does not contain a signature");
    return false;
  }
  // ValidateSignerChain works through this XAdES verifier, so a plain XML signature is turned down
  // even if its digest and signature value are right.
  if (!dynamic_cast<xades::TElXAdESVerifier*>(sig->GetXAdESProcessor()) || !sig->HasQualifyingProperties()) {
    log.push_back("TSL does not contain a XAdES signature");
    return false;
  }
  TSBTSLXMLSignatureValidationStatus status;
  try {
    status = sig->Validate();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    DoErrorFromException(e);
    log.push_back(TSLFormatExceptionMessage("Failed to validate TSL signature", e));
    return false;
  }
  if (status != txvsValid) {
    log.push_back("TSL contain an invalid signature");
    return false;
  }
  // The signer checks that follow match this certificate against known ones, so a signature that
  // is valid but names no certificate can go no further.
  if (!sig->GetSignerCertificate()) {
    log.push_back("No signing certificate");
    return false;
  }
  log.push_back("TSL signature validated successfully");
  item->FState = tmsToValidateSigningCertificate;
  return true;
}

// Lets the XAdES verifier build and check the signer's chain with the given validator, or the
// manager's when it is null. ValidateSignature must have succeeded first, since the signature
// object is used without a null test.
void TElTrustedListManager::ValidateSignerChain(TElTSLManagerItem* item, TElX509CertificateValidator* validator) {
  auto& log = item->FValidationLog;
  item->FState = tmsInvalidSigningCertificate;
  log.push_back("Validating signing certificate");
  auto* xv = dynamic_cast<xades::TElXAdESVerifier*>(item->FTSL->GetSignature()->GetXAdESProcessor());
  if (!xv) {
    log.push_back("Signing certificate is invalid");
    return;
  }
  TElX509CertificateValidator* v = validator ? validator : GetCertificateValidator();
  // The callback holds references to locals of this method, and the validator may belong to the
  // caller. The destructor unhooks both on every exit, exceptions included, so the longer-lived
  // verifier keeps no dangling pointer.
  struct Detach {
    xades::TElXAdESVerifier* verifier;
    ~Detach() {
      verifier->OnAfterCertificateValidate = nullptr;
      verifier->SetCertificateValidator(nullptr);
    }
  } detach{xv};
  size_t before = v->GetLogger()->GetLines().size();
  xv->OnAfterCertificateValidate = [&](TObject*, TElX509Certificate*, TElX509CertificateValidator* used,
                                       TSBCertificateValidity, TSBCertificateValidityReason) {
    const auto& lines = used->GetLogger()->GetLines();
    // The min covers a logger that is now shorter than the saved count, for example because
    // another validator was used.
    for (size_t i = std::min(before, lines.size()); i < lines.size(); i++) log.push_back(lines[i]);
  };
  xv->SetCertificateValidator(v);
  try {
    uint32_t reasons = 0;
    if (xv->Validate(nullptr, true, false, reasons) == 2) {
      item->FState = tmsValid;
      log.push_back("Signing certificate is valid");
    } else {
      log.push_back("Signing certificate is invalid");
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    DoErrorFromException(e);
    log.push_back(TSLFormatExceptionMessage("Failed to validate signing certificate", e));
  }
}

// Chooses the signer check. Custom lists get chain validation, and only when asked; other lists
// have their signer matched against known certificates instead. An item already valid or already
// refused passes through unchanged, so callers that want a retry must set its state back first.
void TElTrustedListManager::ValidateItem(TElTSLManagerItem* item, TElHTTPSClient* client,
                                         TElX509CertificateValidator* validator, bool validateSignerChain) {
  if (!item) return;
  if (item->FState == tmsInvalidSignature && !ValidateSignature(item)) return;
  if (item->FState != tmsToValidateSigningCertificate || item->FCustomTSL) {
    if (validateSignerChain && item->FState == tmsToValidateSigningCertificate) ValidateSignerChain(item, validator);
    return;
  }
  if (ListType(item) == STSLTypeListOfLists && IsListOfLists(item)) {
    ValidateListOfListsSigner(item, client, validator, validateSignerChain);
    return;
  }
  ValidateNationalSigner(item);
}

// Accepts the list when its signer is among the working LOTL signers. Otherwise it loads the pivot
// lists named in the scheme information, which may supply the missing certificates, and tries
// again.
void TElTrustedListManager::ValidateListOfListsSigner(TElTSLManagerItem* item, TElHTTPSClient* client,
                                                      TElX509CertificateValidator* validator,
                                                      bool validateSignerChain) {
  auto& log = item->FValidationLog;
  TElMemoryCertStorage* signers = GetLOTLSigningCertificates();
  TElX509Certificate* signer = item->FTSL->GetSignature()->GetSignerCertificate();
  if (signers->IsPresentByHash(signer)) {
    item->FState = tmsValid;
    log.push_back("Signing certificate is EU LOTL certificate");
    TElTSLOtherTSLPointers& pointers = item->FTSL->GetSchemeInformation().PointersToOtherTSL;
    for (int32_t i = 0; i < pointers.GetCount(); i++) {
      TElTSLOtherTSLPointer* p = pointers.GetItem(i);
      // Only pointers for the EU's own territory may add signers for the list of lists;
      // certificates given for a national list must not gain that role.
      if (p->AdditionalInformation.GetMimeType() == kPDFMimeType ||
          p->AdditionalInformation.GetSchemeTerritory() != "EU")
        continue;
      for (int32_t j = 0; j < p->ServiceDigitalIdentities.GetCount(); j++) {
        TElTSLDigitalIdentityList* ids = p->ServiceDigitalIdentities.GetItem(j);
        for (int32_t k = 0; k < ids->GetCount(); k++) {
          // An identity that cannot be read or added is skipped, so the other certificates are
          // still collected.
          try {
            TElX509Certificate* c = ids->GetItem(k)->GetCertificate();
            if (c && !signers->IsPresentByHash(c)) signers->Add(c, false);
          } catch (const std::exception& e) {
            if (IsFatalException(e)) throw;
          }
        }
      }
    }
    return;
  }
  bool pivotAdded = false;
  TElTSLMultiLangURIList& uris = item->FTSL->GetSchemeInformation().SchemeInformationURI;
  for (int32_t i = 0; i < uris.GetCount(); i++) {
    const std::string url = uris.GetItem(i)->GetURI();
    // Pivot addresses are expected at the head of the URI list, and the first other address ends
    // them: "a.xml", "b.xml", "info.html", "c.xml" gives two pivots.
    if (!EndsWith(url, ".xml")) break;
    if (FindPivotItem(url)) continue;
    FPivotItems.push_back(std::make_unique<TElTSLManagerItem>(url, false));
    // This can come back into this method for the pivot and add further pivots, so no iterator
    // into FPivotItems may be held across the call.
    ProcessItem(FPivotItems.back().get(), client, validator, false, false);
    pivotAdded = true;
  }
  if (!pivotAdded) {
    // With no new pivot there is nothing left to learn. A list of lists is not of the generic
    // type, so this call ends in tmsInvalidSigningCertificate.
    ValidateNationalSigner(item);
    return;
  }
  // A pivot refused earlier may pass now that others have added signers. Say A is known, the first
  // pivot is signed by B and names C, and the second is signed by A and names B. Loading refuses
  // the first and accepts the second, which adds B; this pass then accepts the first, which adds
  // C, and a list signed by C becomes valid.
  for (size_t i = 0; i < FPivotItems.size(); i++) {
    TElTSLManagerItem* pivot = FPivotItems[i].get();
    if (pivot->FState == tmsInvalidSigningCertificate) pivot->FState = tmsToValidateSigningCertificate;
    if (pivot->FState == tmsToValidateSigningCertificate) ValidateItem(pivot, client, validator, validateSignerChain);
  }
  if (item->FState == tmsInvalidSigningCertificate) item->FState = tmsToValidateSigningCertificate;
  // Ends: the pivots are known now, so a second miss adds none.
  if (item->FState == tmsToValidateSigningCertificate) ValidateItem(item, client, validator, validateSignerChain);
}

// The signer must be one of the identities that a valid list of lists gives for this list's
// location. A valid list of lists must therefore be loaded first; without one, or for a list of
// another type, the signer is refused.
void TElTrustedListManager::ValidateNationalSigner(TElTSLManagerItem* item) {
  auto& log = item->FValidationLog;
  TElX509Certificate* signer = item->FTSL->GetSignature()->GetSignerCertificate();
  if (ListType(item) == STSLTypeEUGeneric) {
    if (TElTSLManagerItem* lotl = FindListOfLists()) {
      TElTSLOtherTSLPointers& pointers = lotl->FTSL->GetSchemeInformation().PointersToOtherTSL;
      for (int32_t i = 0; i < pointers.GetCount(); i++) {
        TElTSLOtherTSLPointer* p = pointers.GetItem(i);
        // The location must match exactly, so a certificate listed for one country's list does not
        // vouch for another's.
        if (p->TSLLocation != item->FURL) continue;
        for (int32_t j = 0; j < p->ServiceDigitalIdentities.GetCount(); j++) {
          TElTSLDigitalIdentityList* ids = p->ServiceDigitalIdentities.GetItem(j);
          for (int32_t k = 0; k < ids->GetCount(); k++)
            if (ids->GetItem(k)->MatchesCertificate(signer)) {
              item->FState = tmsValid;
              log.push_back("Signing certificate found in the EU LOTL");
              return;
            }
        }
      }
    }
  }
  item->FState = tmsInvalidSigningCertificate;
  log.push_back("Signing certificate not found in the EU LOTL");
}

// Returns the service status, or an empty string with all outputs null when nothing matches.
// historyInstance is set only when the status comes from the service's history. The outputs borrow
// from the manager's items; the shared-pointer overload is for callers that keep them longer.
std::string TElTrustedListManager::LookupQualifiedStatus(
    TElX509Certificate* certificate, bool useDefaultTSLs, const std::vector<std::string>* customTSLs,
    TElHTTPSClient* client, TElX509CertificateValidator* validator, TDateTime validationMoment,
    TElTrustServiceStatusList*& tsl, TElTSLTSPType*& tsp, TElTSLTSPService*& tspService,
    TElTSLServiceHistoryInstance*& historyInstance) {
  tsl = nullptr, tsp = nullptr, tspService = nullptr, historyInstance = nullptr;
  if (!certificate || !(useDefaultTSLs || (customTSLs && !customTSLs->empty()) || !FItems.empty())) return {};
  // Runs before the scan so that lists past their next update are replaced first.
  Refresh(client, validator);
  std::vector<std::string> territories;
  std::string issuerCountry = CountryOf(certificate->GetIssuerRDN());
  // Issuer and subject countries both count, with their related ones: issuer "CZ" and subject "DE"
  // give "CZ", "SK", "DE".
  territories.push_back(issuerCountry);
  AddRelatedTerritories(territories, issuerCountry);
  std::string subjectCountry = CountryOf(certificate->GetSubjectRDN());
  if (subjectCountry != issuerCountry) {
    territories.push_back(subjectCountry);
    AddRelatedTerritories(territories, subjectCountry);
  }
  auto inTerritories = [&](const std::string& t) {
    return std::any_of(territories.begin(), territories.end(), [&](const std::string& x) { return SameText(x, t); });
  };
  if (useDefaultTSLs) {
    TElTSLManagerItem* lotl = FindListOfLists();
    if (!lotl) {
      // Pointers are not followed here, so that only the lists for the wanted territories are
      // downloaded below, not those of every country.
      LoadTSL(FLOTLLocation, client, validator, false, false, true);
      lotl = FindListOfLists();
    }
    if (lotl) {
      std::vector<std::string> locations;
      TElTSLOtherTSLPointers& pointers = lotl->FTSL->GetSchemeInformation().PointersToOtherTSL;
      for (int32_t i = 0; i < pointers.GetCount(); i++) {
        TElTSLOtherTSLPointer* p = pointers.GetItem(i);
        if (p->AdditionalInformation.GetMimeType() == kPDFMimeType) continue;
        if (inTerritories(p->AdditionalInformation.GetSchemeTerritory()) && !FindItem(p->TSLLocation))
          locations.push_back(p->TSLLocation);
      }
      for (const auto& location : locations) LoadTSL(location, client, validator, false, true, false);
    }
  }
  if (customTSLs)
    for (const auto& url : *customTSLs)
      if (!FindItem(url)) LoadTSL(url, client, validator, true, true, false);

  std::lock_guard<std::recursive_mutex> guard(FLock);
  for (size_t n = 0; n < FItems.size(); n++) {
    TElTSLManagerItem* item = FItems[n].get();
    // Lists still waiting for their signer check are searched too; the costly check runs only once
    // the certificate is found in one.
    if (item->FState != tmsValid && item->FState != tmsToValidateSigningCertificate) continue;
    // Custom lists are searched whatever their territory, as the caller chose them by address.
    if (!item->FCustomTSL && !inTerritories(item->FTSL->GetSchemeInformation().SchemeTerritory)) continue;
    TElTSLTrustServiceProviderList& providers = item->FTSL->GetTrustServiceProviderList();
    for (int32_t p = 0; p < providers.GetCount(); p++) {
      TElTSLTSPType* provider = providers.GetItem(p);
      for (int32_t s = 0; s < provider->TSPServices.GetCount(); s++) {
        TElTSLTSPService* service = provider->TSPServices.GetItem(s);
        TElTSLDigitalIdentityList& ids = service->ServiceInformation.ServiceDigitalIdentity;
        // A service matches through the certificate itself or through its issuer, so an end-entity
        // certificate is found under the CA service that issued it.
        if (!ids.ContainsCertificate(certificate) && !ids.ContainsIssuerOf(certificate)) continue;
        if (item->FState == tmsToValidateSigningCertificate) ValidateItem(item, client, validator, true);
        if (item->FState != tmsValid) continue;
        TElTSLTSPServiceInformation& info = service->ServiceInformation;
        // A zero moment asks for the current status. Otherwise the current status applies only
        // from its starting time on, and earlier moments go to the history.
        if (validationMoment == 0 || validationMoment >= info.StatusStartingTime) {
          tsl = item->FTSL.get(), tsp = provider, tspService = service;
          return info.ServiceStatus;
        }
        // Takes the first entry that had started by the moment, which relies on entries running
        // from newest to oldest. With entries starting at 200 and 100 and the current status at
        // 300, moment 250 gives the entry from 200; moment 50 matches none, and the search goes on
        // to the next service.
        for (int32_t h = 0; h < service->ServiceHistory.GetCount(); h++) {
          TElTSLServiceHistoryInstance* instance = service->ServiceHistory.GetItem(h);
          if (instance->StatusStartingTime <= validationMoment) {
            tsl = item->FTSL.get(), tsp = provider, tspService = service, historyInstance = instance;
            return instance->ServiceStatus;
          }
        }
      }
    }
  }
  return {};
}

std::string TElTrustedListManager::LookupQualifiedStatus(
    TElX509Certificate* certificate, bool useDefaultTSLs, const std::vector<std::string>* customTSLs,
    TElHTTPSClient* client, TElX509CertificateValidator* validator, TDateTime validationMoment,
    std::shared_ptr<TElTrustServiceStatusList>& tsl, std::shared_ptr<TElTSLTSPType>& tsp,
    std::shared_ptr<TElTSLTSPService>& tspService, std::shared_ptr<TElTSLServiceHistoryInstance>& historyInstance) {
  tsl.reset(), tsp.reset(), tspService.reset(), historyInstance.reset();
  // Held across both the search and the wrapping, so no other thread that takes this lock can
  // remove the item while its pointers are still bare.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TElTrustServiceStatusList* list = nullptr;
  TElTSLTSPType* provider = nullptr;
  TElTSLTSPService* service = nullptr;
  TElTSLServiceHistoryInstance* instance = nullptr;
  std::string status = LookupQualifiedStatus(certificate, useDefaultTSLs, customTSLs, client, validator,
                                             validationMoment, list, provider, service, instance);
  if (!list) return status;
  for (auto& item : FItems) {
    if (item->FTSL.get() != list) continue;
    // One block keeps the list and then its document; the outputs alias it.
    struct Keeper {
      // Members are destroyed in reverse order, so the document must be declared first to outlive
      // the list that borrows it.
      std::shared_ptr<TElXMLDOMDocument> document;
      std::shared_ptr<TElTrustServiceStatusList> list;
    };
    auto keeper = std::make_shared<Keeper>(Keeper{item->FXMLDocument, item->FTSL});
    // Each output points at its own object but shares ownership of the keeper, so holding any one
    // of them keeps the whole list and its document alive after the manager drops or reloads the
    // item.
    tsl = std::shared_ptr<TElTrustServiceStatusList>(keeper, list);
    tsp = std::shared_ptr<TElTSLTSPType>(keeper, provider);
    tspService = std::shared_ptr<TElTSLTSPService>(keeper, service);
    if (instance) historyInstance = std::shared_ptr<TElTSLServiceHistoryInstance>(keeper, instance);
    break;
  }
  return status;
}

// Retries failed downloads and replaces lists whose next update has come, loading again from the
// distribution points they name.
void TElTrustedListManager::Refresh(TElHTTPSClient* client, TElX509CertificateValidator* validator) {
  TDateTime now = NowUTC();
  // Each address is loaded at most once in a pass. Reloaded items join the end of FItems and are
  // visited too, so a server still sending an expired list would otherwise keep this loop going
  // forever.
  std::vector<std::string> used;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  ItemList duplicates;
  for (size_t i = 0; i < FItems.size();) {
    TElTSLManagerItem* item = FItems[i].get();
    if (item->FState == tmsDownloadFailed || item->FState == tmsInvalidData) {
      item->FState = tmsToDownload;
      DownloadItem(item, client ? client : GetHTTPClient());
      i++;
      continue;
    }
    bool held = item->FState == tmsToValidateSigningCertificate || item->FState == tmsInvalidSigningCertificate ||
                item->FState == tmsValid;
    TDateTime next = item->FTSL->GetSchemeInformation().NextUpdate.DateTime;
    if (!held || next > now) {
      i++;
      continue;
    }
    // The item leaves FItems before the reload, so LoadTSL does not find it valid under the same
    // URL and return at once. The index stays put because the next item slides into its place.
    std::unique_ptr<TElTSLManagerItem> expired = std::move(FItems[i]);
    FItems.erase(FItems.begin() + std::ptrdiff_t(i));
    // One expired item per hash is enough for DownloadItem to recognise stale local data; further
    // copies go to duplicates and are freed when the pass ends.
    bool known = std::any_of(FExpiredItems.begin(), FExpiredItems.end(),
                             [&](const std::unique_ptr<TElTSLManagerItem>& e) { return e->FHash == expired->FHash; });
    TElTSLURIList& points = expired->FTSL->GetSchemeInformation().DistributionPoints;
    std::vector<std::string> reload;
    for (int32_t k = 0; k < points.GetCount(); k++)
      if (std::find(used.begin(), used.end(), points.GetItem(k)) == used.end()) {
        used.push_back(points.GetItem(k));
        reload.push_back(points.GetItem(k));
      }
    // Read now because the move in the next statement leaves expired null.
    bool custom = expired->FCustomTSL;
    (known ? duplicates : FExpiredItems).push_back(std::move(expired));
    for (const auto& url : reload) LoadTSL(url, client, validator, custom, true, false);
  }
}

// Joins the item logs once and returns the cache until something clears it. The reference is to a
// member, so its lines can change with the next download or Reset; copy them to keep them.
const std::vector<std::string>& TElTrustedListManager::JoinLogs(std::vector<std::string>& cache, bool validation,
                                                                bool needItems) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!cache.empty()) return cache;
  // The validation log needs at least one current item, while the retrieval log is also built when
  // only pivots or expired items remain.
  if (needItems ? FItems.empty() : (FItems.empty() && FPivotItems.empty() && FExpiredItems.empty())) return cache;
  for (const ItemList* list : {&FItems, &FPivotItems, &FExpiredItems})
    for (auto& item : *list) {
      const auto& lines = validation ? item->FValidationLog : item->FRetrieveLog;
      cache.insert(cache.end(), lines.begin(), lines.end());
    }
  return cache;
}

const std::vector<std::string>& TElTrustedListManager::GetRetrieveLog() {
  return JoinLogs(FRetrieveLogCache, false, false);
}

const std::vector<std::string>& TElTrustedListManager::GetValidationLog() {
  return JoinLogs(FValidationLogCache, true, true);
}

// Drops the lists but keeps the gathered LOTL signers and the joined logs, which Reset clears as
// well.
void TElTrustedListManager::ClearItems() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FItems.clear();
  FExpiredItems.clear();
  FPivotItems.clear();
}

void TElTrustedListManager::Reset() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  ClearItems();
  FRetrieveLogCache.clear();
  FValidationLogCache.clear();
  // The next use starts over from the configured signers, without the certificates learned from
  // earlier lists.
  FLOTLSigningCertificates.reset();
}

// Gives one manager for the whole process, built on the first call; C++ makes that construction
// thread-safe.
TElTrustedListManager& GetTrustedListManager() {
  static TElTrustedListManager manager;
  return manager;
}

}  // namespace ovik
