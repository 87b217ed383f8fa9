/*
 * Makes a container's new signature, either in one pass or step by step on a container kept open
 * between calls. Both ways end in AddNewSignature, which adds the signature file and ties it to
 * the data, using the record from GetNewASiCSignature. The signing itself runs in handlers that
 * CreateContainer hangs on the container: SignCAdES for CMS signatures, PrepareXAdESSigner and
 * ApplyXMLSignerSettings for XAdES. FExternalSign and FAsyncSign select where the signature value
 * comes from and have to be set before the checks and handlers read them. Native storages are
 * refilled before use and emptied when the container closes.
 */
#include "components/asic/asic_signer.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/records/external_crypto.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/timestamp_client.h"
#include "containers/asic/asic_container.h"
#include "containers/asic/asic_signatures.h"
#include "containers/vfs/disk_adapter.h"
#include "containers/zip/zip_entry.h"
#include "pki/cades/cades_processor.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "rtl/bytes.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_signer.h"
#include "xml/xades/xades_signer.h"

namespace ovik {

namespace {

[[noreturn]] void RaiseSetup(const char* Message) { CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, Message); }
[[noreturn]] void RaiseNotOpened() { CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The document is not opened"); }

// A CoreException passes as it is; anything else keeps its code.
[[noreturn]] void RaiseSignerFailure(std::exception_ptr Failure) {
  // Rethrowing the stored pointer lets typed handlers sort a failure that was first caught by a
  // catch-all; SignOneShot needs this because it closes the container in between.
  try {
    std::rethrow_exception(Failure);
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, "Operation failed");
  }
}

bool IsMask(const std::string& Line) { return Line.find_first_of("*?") != std::string::npos; }

// Dotted text to DER content octets; empty stays empty.
ByteArray OIDContent(const std::string& Text) {
  ByteArray r;
  if (Text.empty()) return r;
  // Text that is not an object identifier raises instead of giving an empty value. As an example,
  // "1.2.840" becomes 2A 86 48: the first two arcs pack into 1 * 40 + 2 = 42, and 840 takes two
  // base-128 octets.
  if (!TryStrToOID(Text, r) || r.empty())
    CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Invalid object identifier (" + Text + ")");
  return r;
}

bool IsServiceName(TElZipArchiveDirectoryEntry* E) {
  const std::string& name = E->GetName();
  if (name == "mimetype" || name == "META-INF") return true;
  const std::string path = E->GetFullPath();
  return path.compare(0, 8, "META-INF") == 0;
}

}  // namespace

CASiCSigner::CASiCSigner(TObject* Owner, TObject* SyncObj) : CASiCProcessor(Owner, SyncObj) {
  // An owner that does not implement the events interface gives null here. The Do methods for
  // time-stamp requests and external signing then return with their output arguments unchanged, as
  // no one answers the event.
  FSignerSink = dynamic_cast<IAsicsignerEvents*>(Owner);
  if (FSignerSink) {
    SetSink(FSignerSink);
    SetASiCSink(FSignerSink);
  }
  SetControlName("ASiCSigner");
  // With this off, ChangeSignatureOnePass skips validating the signatures each time it opens a
  // container.
  SetAutoValidateSignatures(false);
}

CASiCSigner::~CASiCSigner() = default;

// --- configuration -------------------------------------------------------------------

std::string CASiCSigner::GetConfigProp(const std::string& Name) {
  if (SameText(Name, "ContentType")) return FContentType;
  if (SameText(Name, "GenerateMetaInfEntry")) return EncodeConfigProp(FGenerateMetaInfEntry);
  if (SameText(Name, "ASiCOptions")) return CASiCUtils::ASiCOptionsToString(FASiCOptions);
  if (SameText(Name, "RefMimeType")) return FRefMimeType;
  if (SameText(Name, "RefHashAlgorithm")) return FRefHashAlgorithm;
  if (SameText(Name, "XmlRefID")) return FXmlRefID;
  if (SameText(Name, "ManifestHandlingMode")) return FManifestHandlingMode;
  if (SameText(Name, "UseArchivalTimestampV3")) return EncodeConfigProp(FUseArchivalTimestampV3);
  return CASiCProcessor::GetConfigProp(Name);
}

// Values are stored as given, apart from the booleans and the option text. A wrong hash name or
// content type therefore shows up only in signing, when AddNewSignature or SignCAdES converts it.
// Names not known here go to the base class.
void CASiCSigner::SetConfigProp(const std::string& Name, const std::string& Value) {
  if (SameText(Name, "ContentType")) FContentType = Value;
  else if (SameText(Name, "GenerateMetaInfEntry")) FGenerateMetaInfEntry = DecodeBoolConfigProp(Value);
  else if (SameText(Name, "ASiCOptions")) FASiCOptions = CASiCUtils::ASiCOptionsFromString(Value);
  else if (SameText(Name, "RefMimeType")) FRefMimeType = Value;
  else if (SameText(Name, "RefHashAlgorithm")) FRefHashAlgorithm = Value;
  else if (SameText(Name, "XmlRefID")) FXmlRefID = Value;
  else if (SameText(Name, "ManifestHandlingMode")) FManifestHandlingMode = Value;
  else if (SameText(Name, "UseArchivalTimestampV3")) FUseArchivalTimestampV3 = DecodeBoolConfigProp(Value);
  else CASiCProcessor::SetConfigProp(Name, Value);
}

// --- events and container --------------------------------------------------------------

void CASiCSigner::DoTimestampRequest(const std::string& TSA, const std::string& TimestampRequest,
                                     std::string& TimestampResponse, bool& SuppressDefault) {
  if (FSignerSink) FSignerSink->FireTimestampRequest(TSA, TimestampRequest, TimestampResponse, SuppressDefault);
}

void CASiCSigner::DoExternalSign(const std::string& OperationId, const std::string& HashAlgorithm,
                                 const std::string& Pars, const std::string& Data, std::string& SignedData) {
  if (FSignerSink) FSignerSink->FireExternalSign(OperationId, HashAlgorithm, Pars, Data, SignedData);
}

std::unique_ptr<TElASiCContainer> CASiCSigner::CreateContainer() {
  std::unique_ptr<TElASiCContainer> c = CASiCProcessor::CreateContainer();
  c->SetGenerateMetaInfEntry(FGenerateMetaInfEntry);
  c->SetASiCOptions(FASiCOptions);
  c->OnBeforeXAdESSign = [this](TObject*, TElXMLSigner* S, xades::TElXAdESSigner* X) { PrepareXAdESSigner(S, X); };
  c->OnBeforeXAdESSave = [this](TObject*, TElXMLSigner* S, xades::TElXAdESSigner*) { ApplyXMLSignerSettings(S); };
  c->OnCAdESSign = [this](TObject*, TElCMSSignature* S, TElX509Certificate* C, TElCustomCertStorage* Chain) {
    SignCAdES(S, C, Chain);
  };
  c->OnAfterXAdESSave = [this](TObject*, TElXMLSigner*, xades::TElXAdESSigner*) {
    // FExternalSign is read when the handler runs, whereas FAsyncSign below is read once, while
    // the container is made; two-step signing has to set it before that.
    if (FExternalSign) CheckExternalXAdESValue();
  };
  // Two steps: the signature is left pending instead of being generated.
  if (FAsyncSign)
    c->OnXAdESSign = [this](TObject*, TElXMLSigner* S, xades::TElXAdESSigner*, TElXMLDOMElement* Root) {
      StartAsyncXAdESSign(S, Root);
    };
  // A new container starts with fresh state: no validation result from an earlier signature, an
  // empty signing chain until AddNewSignature calls UpdateSigningCertificates, and the mark of an
  // added signature lowered.
  GetNewASiCSignature()->ClearValidationResult();
  UpdateNativeStorages();
  GetNativeSigningCertificates().Clear();
  FSignatureAdded = false;
  return c;
}

void CASiCSigner::AfterContainerClosed() { ClearNativeStorages(); }

// --- properties ------------------------------------------------------------------------

std::string CASiCSigner::GetSourceFiles() const {
  std::string r;
  for (size_t i = 0; i < FSourceFiles.size(); ++i) {
    if (i) r += "\r\n";
    r += FSourceFiles[i];
  }
  return r;
}

// Splits at CR, LF or CR LF. For "a\r\nb\n\nc" p moves from 0 to 3, 5 and 6, which gives the lines
// a, b, an empty one and c; CollectSourceFiles skips the empty one. A break at the very end adds
// no line.
void CASiCSigner::SetSourceFiles(const std::string& Value) {
  FSourceFiles.clear();
  size_t p = 0;
  while (p < Value.size()) {
    size_t q = Value.find_first_of("\r\n", p);
    if (q == std::string::npos) q = Value.size();
    FSourceFiles.push_back(Value.substr(p, q - p));
    // CR LF is one break.
    p = q + ((q + 1 < Value.size() && Value[q] == '\r' && Value[q + 1] == '\n') ? 2 : 1);
  }
}

CASiCSignature* CASiCSigner::GetNewASiCSignature() { return static_cast<CASiCSignature*>(GetNewSignature()); }

void CASiCSigner::SetNewSignature(CASiCSignature* Value) {
  if (Value) GetNewASiCSignature()->Assign(Value);
}

// --- sources ---------------------------------------------------------------------------

std::vector<std::string> CASiCSigner::CollectSourceFiles(bool AllowEmpty) {
  // Expands the source lines to file names without touching the container, so a missing file is
  // reported before any source is added. The callers allow an empty result when there is an input
  // container, which can be signed without new data.
  const bool memory = !FSourceBytes.empty() || FSourceStream != nullptr;
  if (!AllowEmpty && FSourceFiles.empty() && !memory) RaiseSetup("No source data files");
  std::vector<std::string> list;
  TElDiskFileSystemAdapter* disk = GetDiskAdapter();
  for (const std::string& line : FSourceFiles) {
    if (line.empty()) continue;
    if (IsMask(line)) {
      const size_t slash = line.find_last_of('/');
      const std::string folder = slash == std::string::npos ? std::string() : line.substr(0, slash + 1);
      const std::string mask = line.substr(folder.size());
      std::unique_ptr<TElVFSEntryInformationList> found;
      const int32_t rc = disk->ListDirectory(folder.empty() ? "." : folder, mask, false, found);
      if (rc != 0) CDavUtils::RaiseException(rc, "Failed to enumerate directory");
      for (int32_t i = 0; found && i < found->GetCount(); ++i) {
        const TElVFSEntryInformation* e = found->GetItem(i);
        if (e->EntryType == 1) list.push_back(folder + (e->Path.empty() ? e->Name : e->Path));
      }
    } else {
      if (!CDavUtils::FileExists(line)) CDavUtils::RaiseException(SB_ERROR_FACILITY_ASIC + 5, "The input file does not exist");
      list.push_back(line);
    }
  }
  // The empty line stands for the in-memory source.
  if (memory && !FSourceName.empty()) list.emplace_back();
  // Checked again because the first test only sees that something was named: a mask may have
  // matched no file, and bytes or a stream without FSourceName do not get a line.
  if (!AllowEmpty && list.empty()) RaiseSetup("No source data files");
  return list;
}

void CASiCSigner::AddSourceFiles(const std::vector<std::string>& Sources) {
  TElASiCContainer* c = GetContainer();
  for (const std::string& s : Sources) {
    if (!s.empty()) c->AddFile(s);
    else if (FSourceStream) c->AddFromStream(FSourceStream, FSourceName);
    else if (!FSourceBytes.empty()) c->AddFromBuffer(FSourceBytes, 0, FSourceBytes.size(), FSourceName);
  }
}

// --- operations ------------------------------------------------------------------------

void CASiCSigner::Do_CreateNew() {
  if (HasInput()) RaiseSetup("Either input filename or input stream should be specified, but not both");
  OpenOrCreateContainer(GetExtended());
  SetEditMode(true);
}

void CASiCSigner::Do_AddFile() {
  if (!GetEditMode() || !GetContainer()) RaiseNotOpened();
  AddSourceFiles(CollectSourceFiles(HasInput()));
  // Sources are used up by one call; left in place, they would be added a second time by the next
  // Do_AddFile or by SignInEditMode.
  FSourceFiles.clear();
  FSourceStream = nullptr;
  FSourceBytes.clear();
  FSourceName.clear();
}

void CASiCSigner::Do_Sign() {
  // An earlier external or two-step signing may have left these set, and CheckSigningCertificate
  // would then not ask for a private key.
  FExternalSign = false;
  FAsyncSign = false;
  if (GetEditMode()) SignInEditMode();
  else SignOneShot();
}

// Refuses unusable settings before a signature is added. A time-stamp signature needs no level.
// The XAdES test is a range, so it relies on the baseline levels lying together from aslBaselineB
// to aslBaselineLTA; aslBaselineT, for instance, is refused for XAdES but accepted for CAdES.
void CASiCSigner::CheckSignatureSettings() {
  CASiCSignature* s = GetNewASiCSignature();
  const int32_t type = s->GetSignatureType();
  const int32_t level = s->GetLevel();
  if (type == castUnknown) RaiseSetup("The signature type is not set");
  if (level == aslUnknown && type != castTimestamp) RaiseSetup("The level is not set");
  if ((type == castCAdES && level == aslA) || (type == castXAdES && level >= aslBaselineB && level <= aslBaselineLTA))
    RaiseSetup("The selected level cannot be used with the signature type");
}

void CASiCSigner::CheckSigningCertificate() {
  if (GetNewASiCSignature()->GetSignatureType() == castTimestamp) return;
  CCertificate* cert = GetSigningCertificate();
  if (!cert || !cert->GetNativeCertificate()) RaiseSetup("Certificate is required");
  // A value made elsewhere needs no key here.
  if (!FExternalSign && !FAsyncSign && !cert->GetPrivateKeyExists())
    CDavUtils::RaiseException(SB_ERROR_NO_PRIVATE_KEY, "The certificate does not have an associated private key");
}

void CASiCSigner::SignInEditMode() {
  if (!GetEditMode() || !GetContainer()) RaiseNotOpened();
  // One container takes one new signature, and CreateContainer lowers the flag again. It is raised
  // only at the end of this method, so an attempt that threw does not count as signed.
  if (FSignatureAdded)
    CDavUtils::RaiseException(SB_ERROR_FACILITY_ASIC + 7,
                              "The document has already been signed once during this session");
  CheckSignatureSettings();
  CheckSigningCertificate();
  try {
    AddSourceFiles(CollectSourceFiles(HasInput()));
    AddNewSignature();
  } catch (...) {
    RaiseSignerFailure(std::current_exception());
  }
  FSignatureAdded = true;
}

void CASiCSigner::SignOneShot() {
  CheckSignatureSettings();
  if (!GetInputFile().empty() && GetInputStream())
    RaiseSetup("Either input filename or input stream should be specified, but not both");
  if (!GetInputFile().empty() && !CDavUtils::FileExists(GetInputFile()))
    CDavUtils::RaiseException(SB_ERROR_FACILITY_ASIC + 5, "The input file does not exist");
  if (!GetOutputFile().empty() && GetOutputStream())
    RaiseSetup("Either output filename or output stream should be specified, but not both");
  // Writing back to the input file is allowed, while another existing file is refused. The two
  // names are compared as text.
  if (!GetOutputFile().empty() && GetOutputFile() != GetInputFile() && CDavUtils::FileExists(GetOutputFile()))
    CDavUtils::RaiseException(SB_ERROR_FACILITY_ASIC + 6, "The output file with this name already exists");
  CheckSigningCertificate();
  // Resolved before the container is opened, so that a bad source name needs no cleanup and the
  // number of sources is known for the choice of form.
  const std::vector<std::string> sources = CollectSourceFiles(HasInput());
  try {
    SetOutputBytes({});
    // More than one source asks for the extended form, as ASiC-S holds a single data object. One
    // file gives false, two files give true, and the in-memory source counts as one line like the
    // others.
    OpenOrCreateContainer(sources.size() > 1);
    FillFiles();
    FillSignatures();
    NotifyContainerLoaded();
    AddSourceFiles(sources);
    AddNewSignature();
    FireSupercoreIntercept(0, GetControlName() + ".BeforeSign.ASiCContainer", GetContainer());
    SaveContainer(GetContainer(), false);
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    ClearNativeStorages();
    try {
      CloseContainer();
    } catch (...) {
      // the first failure is the one reported
    }
    RaiseSignerFailure(failure);
  }
  ClearNativeStorages();
  CloseContainer();
}

void CASiCSigner::AddManifestReferences(TElASiCManifest* Manifest,
                                        const std::vector<TElZipArchiveDirectoryEntry*>& Entries) {
  for (TElZipArchiveDirectoryEntry* e : Entries) {
    DoNotification("AddReference", e->GetFullPath());
    // Read at each reference: the notification handler may have changed it.
    Manifest->AddReference(e, FRefMimeType);
  }
}

// Adds one signature file of the chosen type and, in an extended container, the manifest or
// references that tie it to the data. The source files must be in the container by now, because
// the candidates are read from its directory.
void CASiCSigner::AddNewSignature() {
  UpdateSigningCertificates();
  // Lists set after the container was made reach the time-stamp client too.
  UpdateNativeStorages();
  TElASiCContainer* c = GetContainer();
  CASiCSignature* rec = GetNewASiCSignature();
  const int32_t hash = CPKIUtils::GetHashAlgorithm(rec->GetHashAlgorithm());
  const int32_t refHash = FRefHashAlgorithm.empty() ? hash : CPKIUtils::GetHashAlgorithm(FRefHashAlgorithm);

  std::vector<std::string> referenced;
  for (int32_t i = 0; i < c->GetManifestCount(); ++i) {
    TElASiCManifest* m = c->GetManifests(i);
    for (int32_t j = 0; j < m->GetReferenceCount(); ++j)
      if (TElZipArchiveDirectoryEntry* e = m->GetReferences(j)->GetEntry()) referenced.push_back(e->GetFullPath());
  }
  const bool always = SameText(FManifestHandlingMode, "always") || SameText(FManifestHandlingMode, "auto");
  std::vector<TElZipArchiveDirectoryEntry*> candidates, unreferenced;
  TElZipArchiveDirectoryEntry* root = c->GetDirectory();
  for (int32_t i = 0; i < root->GetEntryCount(); ++i) {
    TElZipArchiveDirectoryEntry* e = root->GetEntries(i);
    if (IsServiceName(e)) continue;
    candidates.push_back(e);
    if (std::find(referenced.begin(), referenced.end(), e->GetFullPath()) == referenced.end())
      unreferenced.push_back(e);
  }
  // With a.txt already in an earlier manifest and b.txt new, "always" and "auto" list both,
  // "never" makes no manifest, and another mode lists only b.txt. In that last case no manifest is
  // made once nothing is left unreferenced.
  const bool useManifest = always || (!SameText(FManifestHandlingMode, "never") && !unreferenced.empty());
  const std::vector<TElZipArchiveDirectoryEntry*>& forManifest = always ? candidates : unreferenced;
  const bool extended = c->GetSignatureForm() == asfASiCE;

  switch (rec->GetSignatureType()) {
    case castCAdES: {
      TElASiCCAdESSignature* file = c->AddCAdESSignature();
      CCertificate* cert = GetSigningCertificate();
      const int32_t index = file->AddSigner(cert->GetNativeCertificate(), &GetNativeSigningCertificates());
      file->GetSigners(index)->GetSignature()->SetDigestAlgorithm(hash);
      // In ASiC-S the signature covers the single data object directly and needs no manifest.
      if (extended && useManifest) {
        TElASiCManifest* m = c->AddManifest(1);
        // A new manifest digests with the hash asked for, never the legacy default.
        m->SetHashAlgorithm(refHash);
        AddManifestReferences(m, forManifest);
        m->SetSignature(file);
      }
      break;
    }
    case castXAdES: {
      CCertificate* cert = GetSigningCertificate();
      TElX509Certificate* native = cert->GetNativeCertificate();
      // The method depends on both the certificate's key type and the hash, so with the same hash
      // an RSA key and an EC key lead to different methods.
      const auto method =
          SignatureMethodFromKeyAlgorithm(native->GetPublicKeyAlgorithm(), HashAlgorithmToDigestMethod(hash), false);
      TElASiCXAdESSignature* file =
          c->AddXAdESSignature(native, &GetNativeSigningCertificates(), uint8_t(method), refHash);
      TElASiCXAdESSignatureEntry* entry = file->GetEntries(file->GetEntryCount() - 1);
      if (extended) {
        TElASiCManifest* m = nullptr;
        if (useManifest) {
          m = c->AddManifest(2);
          m->SetHashAlgorithm(refHash);
        }
        // A XAdES signature references the data objects itself, so each candidate is added to the
        // entry even when the manifest leaves it out. With only b.txt in forManifest, a.txt still
        // gets its reference in the signature.
        for (TElZipArchiveDirectoryEntry* e : candidates) {
          const bool qualifies = always || std::find(forManifest.begin(), forManifest.end(), e) != forManifest.end();
          if (m && qualifies) {
            DoNotification("AddReference", e->GetFullPath());
            m->AddReference(e, FRefMimeType);
          }
          entry->AddReference(e);
        }
        if (m) m->SetSignature(file);
      }
      break;
    }
    case castTimestamp: {
      // A time-stamp signature without an authority would leave the
      // container unsigned while the caller believes it signed.
      if (GetTimestampServer().empty())
        CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "No timestamp server specified");
      TElASiCTimestamp* file = c->AddTimestamp(GetTSPClient());
      if (extended && useManifest) {
        TElASiCManifest* m = c->AddASiCManifest();
        m->SetHashAlgorithm(refHash);
        AddManifestReferences(m, forManifest);
        m->SetSignature(file);
      }
      break;
    }
    default:
      break;
  }
}

// --- CAdES -----------------------------------------------------------------------------

void CASiCSigner::ApplyCMSSigningOptions(TElCMSSignature* Signer) {
  if (!Signer) return;
  CASiCSignature* rec = GetNewASiCSignature();
  // Starts from the signer's own options and changes only the bits the record names; enabled wins
  // if a bit is in both sets. With options 0101, enabled 0010 and disabled 0001 in binary, bit 0
  // is cleared, bit 1 set and bit 2 kept, giving 0110. The loop ends at csoUseATSHashIndexV3, so
  // options numbered above it keep their value.
  TSBCMSSigningOptions opts = Signer->GetSigningOptions();
  for (uint32_t o = 0; o <= uint32_t(csoUseATSHashIndexV3); ++o) {
    if (rec->GetCmsOptsEnabled() & (1u << o)) opts |= 1u << o;
    else if (rec->GetCmsOptsDisabled() & (1u << o)) opts &= ~(1u << o);
  }
  Signer->SetSigningOptions(opts);
}

void CASiCSigner::SetupCAdESProcessor(TElCAdESSignatureProcessor& P) {
  CASiCSignature* rec = GetNewASiCSignature();
  P.SetCheckRevocation(GetRevocationCheck() != 0);
  P.SetForceCompleteChainValidation(GetForceCompleteChainValidation());
  P.SetIgnoreChainValidationErrors(GetIgnoreChainValidationErrors());
  P.SetOfflineMode(GetOfflineMode());
  P.SetGracePeriod(GetGracePeriod());
  const uint32_t v2 = 1u << csoForceSigningCertificateV2Usage;
  if (rec->GetCmsOptsEnabled() & v2) P.SetUseSigningCertificateV2(true);
  else if (rec->GetCmsOptsDisabled() & v2) P.SetUseSigningCertificateV2(false);
  P.SetUseArchivalTimestampV3(FUseArchivalTimestampV3);
  const uint32_t v3 = 1u << csoUseATSHashIndexV3;
  // Set here already, ahead of ApplyCMSSigningOptions, which runs only when the processor calls
  // OnBeforeSign.
  if ((rec->GetCmsOptsEnabled() & v3) && P.GetSignature())
    P.GetSignature()->SetSigningOptions(P.GetSignature()->GetSigningOptions() | v3);
  rec->ClearValidationResult();
  UpdateNativeStorages();
  P.SetTrustedCertificates(&GetNativeTrustedCertificates());
  P.OnPrepareValidator = [this](TObject*, TElX509CertificateValidator*& V, const TElX509Certificate*) {
    HandleBeforeCertificateValidate(nullptr, nullptr, V);
  };
  P.OnValidatorFinished = [this](TObject*, TElX509CertificateValidator* V, const TElX509Certificate*,
                                 TSBCertificateValidity Validity, TSBCertificateValidityReason Reason) {
    HandleAfterCertificateValidate(nullptr, nullptr, V, Validity, Reason);
  };
  P.OnBeforeSign = [this](TObject*, TElCMSSignature* S, const TElX509Certificate*, TElCustomCertStorage*) {
    ApplyCMSSigningOptions(S);
  };
  // The value is made outside: the processor asks HandleExternalSign for it in place of using a
  // private key. CheckSigningCertificate counts on this when it lets a certificate without a key
  // pass.
  if (FExternalSign) {
    CheckedAsyncMethod(true);
    P.SetRemoteExternalHashCalculation(GetExternalCrypto()->GetExternalHashCalculation());
    P.OnRemoteSign = [this](TObject* Sender, ByteSpan Data, ByteArray& Value) { HandleExternalSign(Sender, Data, Value); };
    P.SetRemoteSign(true);
  }
  FSigningInProgress = true;
}

void CASiCSigner::SignCAdES(TElCMSSignature* Signer, TElX509Certificate* Certificate, TElCustomCertStorage* Chain) {
  // Declared ahead of SetupCAdESProcessor, which raises the flag, so it drops again on each way
  // out, the early return of the two-step branch and exceptions included.
  struct Done {
    bool& Flag;
    ~Done() { Flag = false; }
  } done{FSigningInProgress};
  TElCAdESSignatureProcessor p(Signer);
  SetupCAdESProcessor(p);
  TElCustomTSPClient* tsp = GetTimestampServer().empty() ? nullptr : GetTSPClient();
  // The CMS signer record is no TObject; the owner reaches it through the
  // processor's GetSignature.
  FireSupercoreIntercept(0, GetControlName() + ".BeforeSign.SignatureProcessor", &p);
  CASiCSignature* rec = GetNewASiCSignature();
  const ByteArray contentType = OIDContent(FContentType);
  const ByteArray policyID = OIDContent(rec->GetPolicyID());
  // Both EPES forms take the same arguments, so only the member pointer differs. An empty policy
  // hash name becomes SB_ALGORITHM_UNKNOWN rather than being looked up.
  auto epes = [&](bool Extended) {
    const int32_t policyHash =
        rec->GetPolicyHashAlgorithm().empty() ? SB_ALGORITHM_UNKNOWN : CPKIUtils::GetHashAlgorithm(rec->GetPolicyHashAlgorithm());
    const ByteArray hashValue = rec->GetPolicyHashBytes();
    const auto sign = Extended ? &TElCAdESSignatureProcessor::SignExtendedEPES : &TElCAdESSignatureProcessor::SignEPES;
    (p.*sign)(Certificate, Chain, contentType, policyID, policyHash, hashValue, rec->GetPolicyURI(),
              rec->GetPolicyNoticeOrganization(), rec->GetPolicyNoticeNumbers(), rec->GetPolicyExplicitText());
  };
  // First of two steps: the processor's state is kept in FAsyncState for the completion, and no
  // value exists yet, so the branch returns before the external value check. Levels that need a
  // time-stamp are refused, as a signature time-stamp is computed over the signature value.
  if (FAsyncSign) {
    const std::unique_ptr<TElDCParameters> params = NewDCParameters(CheckedAsyncMethod(true));
    const ByteArray data = BytesOf(GetExternalCrypto()->GetData());
    const int32_t policyHash =
        rec->GetPolicyHashAlgorithm().empty() ? SB_ALGORITHM_UNKNOWN : CPKIUtils::GetHashAlgorithm(rec->GetPolicyHashAlgorithm());
    switch (rec->GetLevel()) {
      case aslBES:
      case aslBaselineB:
      case aslExtendedBES: FAsyncState = p.SignBESAsyncBegin(Certificate, Chain, contentType, params.get(), data); break;
      case aslEPES:
      case aslExtendedEPES:
        FAsyncState = p.SignEPESAsyncBegin(Certificate, Chain, contentType, policyID, policyHash,
                                           rec->GetPolicyHashBytes(), rec->GetPolicyURI(),
                                           rec->GetPolicyNoticeOrganization(), rec->GetPolicyNoticeNumbers(),
                                           rec->GetPolicyExplicitText(), params.get(), data);
        break;
      default: CDavUtils::RaiseException(SB_ERROR_FACILITY_PKI + 0xF, "Unsupported signature level");
    }
    return;
  }
  // tsp is passed twice where a level takes a signature time-stamp and a further one over more of
  // the signature. The BES, EPES and baseline B calls take no client, so they work without a
  // time-stamp server.
  switch (rec->GetLevel()) {
    case aslBES: p.SignBES(Certificate, Chain, contentType); break;
    case aslEPES: epes(false); break;
    case aslT: p.SignT(Certificate, Chain, contentType, tsp); break;
    case aslC: p.SignC(Certificate, Chain, contentType, tsp, true); break;
    case aslXType1: p.SignXType1(Certificate, Chain, contentType, tsp, tsp); break;
    case aslXType2: p.SignXType2(Certificate, Chain, contentType, tsp, tsp); break;
    case aslXLType1: p.SignXLType1(Certificate, Chain, contentType, tsp, tsp); break;
    case aslXLType2: p.SignXLType2(Certificate, Chain, contentType, tsp, tsp); break;
    case aslBaselineB: p.SignBaselineB(Certificate, Chain, contentType); break;
    case aslBaselineT: p.SignBaselineT(Certificate, Chain, contentType, tsp); break;
    case aslBaselineLT: p.SignBaselineLT(Certificate, Chain, contentType, tsp); break;
    case aslBaselineLTA: p.SignBaselineLTA(Certificate, Chain, tsp, tsp); break;
    case aslExtendedBES: p.SignExtendedBES(Certificate, Chain, contentType); break;
    case aslExtendedEPES: epes(true); break;
    case aslExtendedT: p.SignExtendedT(Certificate, Chain, contentType, tsp); break;
    case aslExtendedC: p.SignExtendedC(Certificate, Chain, contentType, tsp, true); break;
    case aslExtendedXType1: p.SignExtendedXType1(Certificate, Chain, contentType, tsp, tsp); break;
    case aslExtendedXType2: p.SignExtendedXType2(Certificate, Chain, contentType, tsp, tsp); break;
    case aslExtendedXLType1: p.SignExtendedXLType1(Certificate, Chain, contentType, tsp, tsp); break;
    case aslExtendedXLType2: p.SignExtendedXLType2(Certificate, Chain, contentType, tsp, tsp); break;
    case aslExtendedA: p.SignExtendedA(Certificate, Chain, tsp, tsp); break;
    default: CDavUtils::RaiseException(SB_ERROR_ASIC_UNSUPPORTED_LEVEL, "Unsupported level");
  }
  // Comes last, since the value can be checked only after the processor has put it into the
  // signer.
  if (FExternalSign) CheckExternalCAdESValue(Signer);
}

// --- XAdES -----------------------------------------------------------------------------

void CASiCSigner::PrepareXAdESSigner(TElXMLSigner* XMLSigner, xades::TElXAdESSigner* XAdESSigner) {
  for (int32_t i = 0; i < XMLSigner->GetReferences()->GetCount(); ++i) {
    TElXMLReference* r = XMLSigner->GetReferences()->GetReference(i);
    DoNotification("AddXMLReference", r->GetURI());
    if (!FXmlRefID.empty()) r->SetId(FXmlRefID);
  }
  // The owner sees the XML signer before the remote signing settings below and the XAdES signer
  // only after the setup is done. What it changes here in the signing method or the hash
  // calculation setting is overwritten for external signing.
  FireSupercoreIntercept(0, GetControlName() + ".BeforeSign.XMLSigner", XMLSigner);
  CASiCSignature* rec = GetNewASiCSignature();
  rec->ClearValidationResult();
  rec->SetXAdES(true);
  // The form is derived from the container level before SetupXAdESSigner runs; a level without a
  // XAdES form raises in the conversion and ends the signing.
  rec->SetXAdESForm(CASiCUtils::GetXAdESFormFromASiCLevel(rec->GetLevel()));
  rec->SetXAdESVersion(3);
  UpdateSigningCertificates();
  UpdateNativeStorages();
  SetupXAdESSigner(XAdESSigner, rec->GetHashAlgorithm());
  if (FExternalSign) {
    CheckedAsyncMethod(false);
    TElRemoteSigningParams* params = XMLSigner->GetRemoteSigningParams();
    params->SigningMethod = 0;
    params->ExternalHashCalculation = GetExternalCrypto()->GetExternalHashCalculation();
    // The XML signer hands over a hash and takes the value back from HandleRemoteSign; the
    // OnAfterXAdESSave handler then checks it.
    XMLSigner->OnRemoteSign = [this](TElXMLSigner& Sender, const ByteArray& Hash, ByteArray& Value) {
      HandleRemoteSign(&Sender, Hash, Value);
    };
  }
  FireSupercoreIntercept(0, GetControlName() + ".BeforeSign.XAdESSigner", XAdESSigner);
}

void CASiCSigner::ApplyXMLSignerSettings(TElXMLSigner* XMLSigner) {
  // In two steps the container leaves generation to us: the model is made
  // here, without a value, before its Ids are set.
  if (FAsyncSign) XMLSigner->GenerateSignatureAsync();
  // The Ids are written into the signature model, so it has to exist by now;
  // GenerateSignatureAsync must stay ahead of this call.
  SetupXMLSignatureIds(XMLSigner);
}

}  // namespace ovik
