/*
 * Runs the life of an ASiC container behind the component: load or create it, mirror its contents
 * as records, extract from it, save and close it. Do_Open loads the container, fills the file and
 * signature lists, validates if asked and notifies the owner; edit mode begins only when all of
 * that has succeeded. Do_Close saves on request and then drops the container and the edit mode.
 * FContainer is shared by nearly all these steps, and the signature records must stay in the order
 * FillSignatures gives them, because RemoveSignature finds the file to remove by counting through
 * that order.
 */
#include "components/asic/asic_processor.h"

#include <cstdio>

#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/records/revocation_records.h"
#include "components/pki/records/timestamp_info.h"
#include "containers/asic/asic_container.h"
#include "containers/asic/asic_signatures.h"
#include "containers/vfs/disk_adapter.h"
#include "containers/zip/zip_entry.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/ocsp/ocsp_storage.h"
#include "pki/tsp/tsp_client.h"
#include "pki/x509/crl_storage.h"
#include "rtl/text.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/xades/xades_verifier.h"

namespace ovik {

namespace {

[[noreturn]] void RaiseState(const char* Message) { CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, Message); }

// A CoreException passes unchanged; anything else becomes "Operation failed".
[[noreturn]] void RaiseOperationFailed(std::exception_ptr Failure) {
  // Rethrowing lets the catch clauses sort a stored failure by type, so a caller can capture it,
  // clean up and report it afterwards.
  try {
    std::rethrow_exception(Failure);
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    CBaseUtils::RaiseException(&e, "Operation failed");
  }
}

}  // namespace

CASiCProcessor::CASiCProcessor(TObject* Owner, TObject* SyncObj)
    : CXAdESComponentBase(Owner, SyncObj),
      FDiskAdapter(std::make_unique<TElDiskFileSystemAdapter>()),
      FFiles(std::make_unique<CArchivedFileCollection>()) {
  // Records read from a container are marked as archived, and a checking list would refuse to
  // clear them in FillFiles and CloseContainer.
  FFiles->SetSimpleMode(true);
}

CASiCProcessor::~CASiCProcessor() {
  FDiskAdapter.reset();
  FASiCStream.reset();
  FFiles.reset();
  FContainer.reset();
}

std::unique_ptr<CAdESSignatureCollectionBase> CASiCProcessor::CreateSignatureCollection() {
  return std::make_unique<CASiCSignatureCollection>();
}

CASiCSignatureCollection* CASiCProcessor::GetASiCSignatures() {
  // The cast holds because CreateSignatureCollection makes this very type.
  return static_cast<CASiCSignatureCollection*>(GetSignatures());
}

std::string CASiCProcessor::GetConfigProp(const std::string& Name) {
  if (SameText(Name, "UseUTF8Filenames")) return EncodeConfigProp(FUseUTF8Filenames);
  return CXAdESComponentBase::GetConfigProp(Name);
}

void CASiCProcessor::SetConfigProp(const std::string& Name, const std::string& Value) {
  if (SameText(Name, "UseUTF8Filenames")) {
    FUseUTF8Filenames = DecodeBoolConfigProp(Value);
    return;
  }
  CXAdESComponentBase::SetConfigProp(Name, Value);
}

// The file name setting is handed over at creation, so a later change of the property takes effect
// with the next container. UpdateNativeStorages has its counterpart in the ClearNativeStorages
// calls made when the work ends.
std::unique_ptr<TElASiCContainer> CASiCProcessor::CreateContainer() {
  auto c = std::make_unique<TElASiCContainer>();
  c->UseUTF8Filenames = FUseUTF8Filenames;
  UpdateNativeStorages();
  return c;
}

void CASiCProcessor::FireContainerLoaded(bool& Cancel) {
  // Without a sink Cancel keeps the caller's value, so loading goes on.
  if (FASiCSink) FASiCSink->FireContainerLoaded(Cancel);
}

void CASiCProcessor::FireFileExtractionStart(const std::string& FileName, int64_t FileSize,
                                             const std::string& ModDate, bool& Extract, std::string& DestFile) {
  // Without a sink Extract and DestFile stay as the caller set them.
  if (FASiCSink) FASiCSink->FireFileExtractionStart(FileName, FileSize, ModDate, Extract, DestFile);
}

bool CASiCProcessor::HasInput() const noexcept {
  return !GetInputFile().empty() || GetInputStream() != nullptr || !GetInputBytes().empty();
}

// Checks the combination of inputs and outputs before touching anything, then opens the file, the
// bytes or the stream, in that order of preference. File and stream together are refused, but
// bytes set beside a file are ignored in its favour.
void CASiCProcessor::LoadContainer(TElASiCContainer* Container) {
  if (!HasInput())
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "Neither input filename nor an input stream have been provided");
  if (!GetInputFile().empty() && GetInputStream())
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP,
                              "Either input filename or input stream should be specified, but not both");
  if (!GetInputFile().empty() && !CDavUtils::FileExists(GetInputFile()))
    CDavUtils::RaiseException(SB_ERROR_FACILITY_ASIC + 5, "The input file does not exist");
  if (!GetOutputFile().empty() && GetOutputStream())
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP,
                              "Either output filename or output stream should be specified, but not both");
  // The input itself is no clash: it is saved in place.
  if (!GetOutputFile().empty() && GetOutputFile() != GetInputFile() && CDavUtils::FileExists(GetOutputFile()))
    CDavUtils::RaiseException(SB_ERROR_FACILITY_ASIC + 6, "The output file with this name already exists");

  // Earlier output is dropped only after the checks, so a refused setup leaves it in place.
  SetOutputBytes({});
  try {
    if (!GetInputFile().empty()) {
      // The second argument is false just when output and input name the same file, the case
      // SaveContainer handles in place.
      Container->OpenFile(GetInputFile(), GetOutputFile() != GetInputFile());
    } else if (!GetInputBytes().empty()) {
      // Held in a member because the container goes on reading from the stream after this method
      // returns.
      FASiCStream = std::make_unique<TElMemoryStream>(GetInputBytes());
      Container->OpenStream(FASiCStream.get());
    } else {
      Container->OpenStream(GetInputStream());
    }
  } catch (const std::exception& e) {
    CBaseUtils::RaiseException(&e, "Failed to load the ASiC container");
  }
}

// The output settings choose the target: a stream if no file is named, OutputBytes if neither is
// given, the input itself if the names match, otherwise a separate file.
void CASiCProcessor::SaveContainer(TElASiCContainer* Container, bool UpdateMode) {
  Container->SetUpdateMode(UpdateMode);
  try {
    if (GetOutputFile().empty() && GetOutputStream()) {
      Container->SaveTo(GetOutputStream());
    } else if (GetOutputFile().empty()) {
      TElMemoryStream out;
      Container->SaveTo(&out);
      SetOutputBytes(out.Bytes());
    } else if (GetOutputFile() == GetInputFile()) {
      // The writer saves in place through a temporary file that replaces the
      // original only once complete.
      Container->Save();
    } else {
      // A failed save leaves no partial file where there was none.
      const bool existed = CDavUtils::FileExists(GetOutputFile());
      try {
        Container->SaveToFile(GetOutputFile());
      } catch (...) {
        if (!existed) std::remove(GetOutputFile().c_str());
        // The outer handler catches this again and reports it like the other save failures.
        throw;
      }
    }
  } catch (const std::exception& e) {
    CBaseUtils::RaiseException(&e, "Failed to compress the ASiC container");
  }
}

void CASiCProcessor::OpenContainer() {
  if (FContainer) RaiseState("The document is already opened");
  // The member is set before loading, so a failed load leaves a container behind; Do_Open clears
  // it through CloseContainer.
  FContainer = CreateContainer();
  LoadContainer(FContainer.get());
}

// With no input an empty archive is made, ASiC-E if FExtended is set and ASiC-S otherwise; a
// loaded container keeps its own form. FContainer stays set when the last check raises.
void CASiCProcessor::OpenOrCreateContainer(bool MoreThanOne) {
  if (FContainer) RaiseState("The document is already opened");
  FContainer = CreateContainer();
  if (!HasInput()) {
    FContainer->CreateArchive();
    if (FExtended) {
      FContainer->SetSignatureForm(asfASiCE);
      return;
    }
    FContainer->SetSignatureForm(asfASiCS);
  } else {
    LoadContainer(FContainer.get());
  }
  // Applies to new and loaded containers alike. The extended branch has already returned, since
  // ASiC-E takes several documents.
  if (MoreThanOne && FContainer->GetSignatureForm() == asfASiCS)
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "ASiC-S can only be used with a single input document");
}

void CASiCProcessor::CloseContainer() {
  if (GetInputFile().empty()) FASiCStream.reset();
  FFiles->Clear();
  if (!FContainer) return;
  // Taking the container out of the member first means FContainer is null even if Close throws, so
  // a second call has nothing left to close. AfterContainerClosed runs in both cases.
  std::unique_ptr<TElASiCContainer> container = std::move(FContainer);
  try {
    container->Close();
  } catch (...) {
    AfterContainerClosed();
    throw;
  }
  AfterContainerClosed();
}

// Depth first, with a folder's record ahead of its contents: "a\", "a\b.txt", then "c.txt".
void CASiCProcessor::FillFilesFrom(TElZipArchiveDirectoryEntry* Folder) {
  for (int32_t i = 0; i < Folder->GetEntryCount(); ++i) {
    TElZipArchiveDirectoryEntry* e = Folder->GetEntries(i);
    CArchivedFile f;
    f.AssignFile(e);
    f.SetAction(atKeep);
    FFiles->Add(&f);
    if (e->GetIsDirectory()) FillFilesFrom(e);
  }
}

void CASiCProcessor::FillFiles() {
  FFiles->Clear();
  if (FContainer && FContainer->GetDirectory()) FillFilesFrom(FContainer->GetDirectory());
}

// Rebuilds the lists from the container, in the order CAdES signers, XAdES entries, time-stamps,
// load failures. RemoveSignature counts through the same order, so the two must change together.
// Without a container the lists end up empty.
void CASiCProcessor::FillSignatures() {
  GetCertificates()->Clear();
  GetCRLs()->Clear();
  GetOCSPs()->Clear();
  GetSignatures()->Clear();
  GetTimestamps()->Clear();
  // The old records are gone by now, so the current signature is moved to the new-signature
  // record.
  SetCurrentSignature(GetNewSignature());
  if (!FContainer) return;

  // Stays empty unless the form is ASiC-S and a data object exists.
  std::string sample;
  if (FContainer->GetSignatureForm() == asfASiCS)
    if (TElZipArchiveDirectoryEntry* d = FContainer->GetDataObject()) sample = d->GetFullPath();

  // Must come before the records are built: AssignKnownCertificate looks signers up in the
  // certificate list filled here.
  CollectValidationData();
  CASiCSignatureCollection* list = GetASiCSignatures();
  for (int32_t i = 0; i < FContainer->GetCAdESSignatureCount(); ++i) {
    TElASiCCAdESSignature* file = FContainer->GetCAdESSignatures(i);
    for (int32_t j = 0; j < file->GetSignerCount(); ++j) {
      auto record = std::make_unique<CASiCSignature>();
      record->AssignSignature(file, file->GetSigners(j), sample);
      // The count before the record is added is the index it will get. After two CAdES signers the
      // first XAdES entry passes 2, and its time-stamps are tied to that number.
      FillCAdESRecord(record.get(), file->GetSigners(j), list->GetCount());
      list->AddOwnedElement(std::move(record));
    }
  }
  for (int32_t i = 0; i < FContainer->GetXAdESSignatureCount(); ++i) {
    TElASiCXAdESSignature* file = FContainer->GetXAdESSignatures(i);
    for (int32_t j = 0; j < file->GetEntryCount(); ++j) {
      TElASiCXAdESSignatureEntry* entry = file->GetEntries(j);
      auto record = std::make_unique<CASiCSignature>();
      record->AssignSignature(file, entry, sample);
      if (entry->GetVerifier()) ReadXMLSignatureProperties(entry->GetVerifier(), record.get());
      // Entries without a XAdES verifier keep just the plain XML signature properties.
      if (auto* verifier = dynamic_cast<xades::TElXAdESVerifier*>(entry->GetXAdESProcessor())) {
        SetupXAdESVerifierEvents(verifier);
        ReadXAdESProperties(verifier, record.get());
        CollectXAdESTimestamps(list->GetCount(), verifier);
      }
      AssignKnownCertificate(record.get(), entry->GetCertificate());
      list->AddOwnedElement(std::move(record));
    }
  }
  for (int32_t i = 0; i < FContainer->GetTimestampCount(); ++i) {
    TElASiCTimestamp* file = FContainer->GetTimestamps(i);
    auto record = std::make_unique<CASiCSignature>();
    record->AssignSignature(file, sample);
    if (TElClientTSPInfo* token = file->GetTokenInfo()) AssignKnownCertificate(record.get(), token->GetSignerCertificate().get());
    list->AddOwnedElement(std::move(record));
  }
  // Files that could not be loaded come last, each with its reason.
  for (const TElASiCContainer::TLoadFailure& f : FContainer->GetLoadFailures()) {
    auto record = std::make_unique<CASiCSignature>();
    FillUnloadedRecord(record.get(), f.FileName, f.Kind, f.Code, f.Message);
    list->AddOwnedElement(std::move(record));
  }
  // No signature counts as valid until a validation has run; Do_Open starts one afterwards if
  // asked to.
  SetAllSignaturesValid(false);
}

// Gathers the material of all signature files in temporary storages, then copies it into the
// component's lists.
void CASiCProcessor::CollectValidationData() {
  TElMemoryCertStorage certs;
  TElMemoryCRLStorage crls;
  TElOCSPResponseStorage ocsps;
  for (int32_t i = 0; i < FContainer->GetSignatureCount(); ++i)
    FContainer->GetSignatures(i)->CollectValidationData(&certs, &crls, &ocsps);
  for (int32_t i = 0; i < certs.GetCount(); ++i) AddCertificate(certs.GetCertificate(i).get());
  for (int32_t i = 0; i < crls.GetCount(); ++i) {
    TElCRLRef crl = crls.GetCRL(i);
    // IndexOf gives the first match, so a repeat is skipped: if the CRL at 2 equals the one at 0,
    // the result 0 is below 2. The OCSP loop works the same way.
    if (!crl || crls.IndexOf(crl.get()) < i) continue;
    auto record = std::make_unique<CCRL>();
    record->GetNativeCRL()->Assign(crl.get());
    GetCRLs()->AddOwnedElement(std::move(record));
  }
  for (int32_t i = 0; i < ocsps.GetCount(); ++i) {
    TElOCSPResponse* r = ocsps.GetResponse(i);
    if (!r || ocsps.IndexOf(r) < i) continue;
    const ByteArray encoded = r->SaveFullResponse();
    GetOCSPs()->AddOwnedElement(std::make_unique<COCSPResponse>(encoded, 0, int32_t(encoded.size())));
  }
}

void CASiCProcessor::AssignKnownCertificate(CASiCSignature* Record, const TElX509Certificate* Certificate) {
  // Only a certificate the container itself carried is named.
  if (Certificate && GetCertificates()->FindIndex(Certificate) >= 0) AssignSignerCertificate(Record, Certificate);
}

// Called by Do_Open after the lists are filled, so the owner can look at them before deciding. A
// cancel is raised as an exception and takes the same path as a failed load.
void CASiCProcessor::NotifyContainerLoaded() {
  DoNotification("ContainerLoaded", "");
  bool cancel = false;
  FireContainerLoaded(cancel);
  if (cancel) CDavUtils::RaiseException(SB_ERROR_CANCELLED_BY_USER, "Cancelled by the user");
}

void CASiCProcessor::Do_Open() {
  // Tested outside the try block, so a second open attempt doesn't close the document being
  // edited.
  if (FEditMode) RaiseState("The component is already in edit mode");
  try {
    SetOutputBytes({});
    OpenContainer();
    FillFiles();
    FillSignatures();
    if (GetAutoValidateSignatures() && GetASiCSignatures()->GetCount() > 0) ValidateAllSignatures();
    NotifyContainerLoaded();
  } catch (...) {
    // The failure is stored because CloseContainer may throw and catch exceptions of its own
    // before it can be reported.
    std::exception_ptr failure = std::current_exception();
    try {
      CloseContainer();
    } catch (...) {
      // the first failure is the one reported
    }
    RaiseOperationFailed(failure);
  }
  FEditMode = true;
}

// Saving and closing fail differently. After a failed save the container and edit mode remain, so
// the caller can change the output and try again. After a failed close the container is gone, so
// edit mode ends as well.
void CASiCProcessor::Do_Close(bool SaveChanges) {
  if (!FContainer) RaiseState("The document is not opened");
  if (!FEditMode) RaiseState("The component is not in edit mode");
  SetOutputBytes({});
  try {
    if (SaveChanges) {
      FireSupercoreIntercept(0, GetControlName() + ".BeforeSign.ASiCContainer", FContainer.get());
      SaveContainer(FContainer.get(), FUpdateMode);
    }
  } catch (...) {
    RaiseOperationFailed(std::current_exception());  // the container stays open
  }
  try {
    CloseContainer();
  } catch (...) {
    FEditMode = false;
    ClearNativeStorages();
    RaiseOperationFailed(std::current_exception());
  }
  FEditMode = false;
  ClearNativeStorages();
}

namespace {

// Sets a flag to false for one scope, whatever way the scope is left.
class TClearedFlag {
public:
  explicit TClearedFlag(bool& flag) : FFlag(flag) { FFlag = false; }
  // Writes true and not the earlier value, so the flag is expected to be true on entry and scopes
  // on the same flag must not nest.
  ~TClearedFlag() { FFlag = true; }
  TClearedFlag(const TClearedFlag&) = delete;
  TClearedFlag& operator=(const TClearedFlag&) = delete;

private:
  bool& FFlag;
};

}  // namespace

void CASiCProcessor::Do_ExtractFile(const std::string& Filename) {
  if (!FContainer) RaiseState("The document is not opened");
  // While FDiscardOutput is true the extraction handlers stand aside; clearing it lets the owner
  // choose the destination for this extraction.
  TClearedFlag discard(FDiscardOutput);
  try {
    TElZipArchiveDirectoryEntry* e = FContainer->GetDirectory()->FindEntry(Filename);
    if (!e) CDavUtils::RaiseException(SB_ERROR_FILE_NOT_FOUND, "The specified file was not found in archive");
    if (e->GetIsDirectory()) CDavUtils::RaiseException(SB_ERROR_FILE_NOT_FOUND, "The archive entry is a directory");
    FContainer->Extract(e, FOutputPath);
  } catch (...) {
    RaiseOperationFailed(std::current_exception());
  }
}

// Extracts what the chosen signature covers, using the file names kept in its record. The index is
// checked before the record is fetched.
void CASiCProcessor::Do_ExtractFiles(int32_t SigIndex) {
  if (!FContainer) RaiseState("The document is not opened");
  CASiCSignatureCollection* list = GetASiCSignatures();
  if (SigIndex < 0 || SigIndex >= list->GetCount())
    CDavUtils::RaiseIndexOutOfBoundsException(SigIndex, "");
  const std::vector<std::string>& signedFiles = list->GetSignature(SigIndex)->GetSignedFileList();
  TClearedFlag discard(FDiscardOutput);
  try {
    TElZipArchiveDirectoryEntry* root = FContainer->GetDirectory();
    for (int32_t i = 0; i < root->GetEntryCount(); ++i) {
      TElZipArchiveDirectoryEntry* e = root->GetEntries(i);
      // Only direct entries of the root are looked at, and names must match the record's list
      // exactly, case included.
      if (e->GetIsDirectory() || e->GetName() == "mimetype") continue;
      if (std::find(signedFiles.begin(), signedFiles.end(), e->GetName()) != signedFiles.end())
        FContainer->Extract(e, FOutputPath);
    }
  } catch (...) {
    RaiseOperationFailed(std::current_exception());
  }
}

// Removes the whole file that holds the chosen record, so every signer or entry in that file goes
// with it. Take a CAdES file with 2 signers and a XAdES file with 3 entries: index 3 is past the
// first file, so first becomes 2 and count 3, and records 2 to 4 are removed.
void CASiCProcessor::RemoveSignature(int32_t Index) {
  CASiCSignatureCollection* list = GetASiCSignatures();
  if (Index < 0 || Index >= list->GetCount()) CDavUtils::RaiseIndexOutOfBoundsException(Index, "");
  if (!FContainer) RaiseState("Inconsistent state");

  // Records follow the files: CAdES signers, XAdES entries, then time-stamps.
  TElASiCSignature* file = nullptr;
  int32_t first = 0, count = 0;
  // The variable first carries over from one call to the next, so the three calls must follow the
  // order of the records. A file without records matches no index and is passed over.
  auto find = [&](int32_t files, auto fileAt, auto recordsOf) {
    for (int32_t i = 0; i < files && !file; ++i) {
      auto* f = fileAt(i);
      int32_t n = recordsOf(f);
      if (Index < first + n) {
        file = f;
        count = n;
      } else {
        first += n;
      }
    }
  };
  find(
      FContainer->GetCAdESSignatureCount(), [&](int32_t i) { return FContainer->GetCAdESSignatures(i); },
      [](TElASiCCAdESSignature* f) { return f->GetSignerCount(); });
  if (!file)
    find(
        FContainer->GetXAdESSignatureCount(), [&](int32_t i) { return FContainer->GetXAdESSignatures(i); },
        [](TElASiCXAdESSignature* f) { return f->GetEntryCount(); });
  if (!file)
    find(
        FContainer->GetTimestampCount(), [&](int32_t i) { return FContainer->GetTimestamps(i); },
        [](TElASiCTimestamp*) { return 1; });
  // Records of files that failed to load come after the time-stamps, so their indexes end here.
  if (!file) RaiseState("Inconsistent state");

  // The manifest is reached through the signature file, so it has to go first.
  if (TElASiCManifest* m = file->GetManifest()) FContainer->RemoveManifest(m, false);
  FContainer->RemoveSignature(file);

  // Going down from the highest index keeps the remaining positions right while records leave the
  // list.
  for (int32_t i = first + count - 1; i >= first && i < list->GetCount(); --i) list->RemoveAt(i);
  CTimestampInfoCollection* stamps = GetTimestamps();
  for (int32_t i = stamps->GetCount() - 1; i >= 0; --i) {
    CTimestampInfo* t = stamps->GetTimestampInfo(i);
    if (!t) continue;
    // Time-stamps of removed records go, and those of later records shift down: with first 2 and
    // count 3, index 6 becomes 3. Indexes below first stay as they are.
    int32_t s = t->GetSignatureIndex();
    if (s >= first && s < first + count)
      stamps->RemoveAt(i);
    else if (s >= first + count)
      t->SetSignatureIndex(s - count);
  }
}

}  // namespace ovik
