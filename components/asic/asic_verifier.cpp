#include "components/asic/asic_verifier.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "containers/asic/asic_container.h"
#include "containers/zip/zip_entry.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// Names compared as the archive's file system would: without regard to case.
bool ListHas(const std::vector<std::string>& List, const std::string& Name) {
  return std::any_of(List.begin(), List.end(), [&](const std::string& s) { return SameText(s, Name); });
}

// Clears a flag for one scope and sets it again on every way out.
class TOutputAllowed {
public:
  explicit TOutputAllowed(std::function<void(bool)> Set) : FSet(std::move(Set)) { FSet(false); }
  ~TOutputAllowed() { FSet(true); }
  TOutputAllowed(const TOutputAllowed&) = delete;
  TOutputAllowed& operator=(const TOutputAllowed&) = delete;

private:
  std::function<void(bool)> FSet;
};

}  // namespace

CASiCVerifier::CASiCVerifier(TObject* Owner, TObject* SyncObj) : CASiCProcessor(Owner, SyncObj) {
  SetSink(dynamic_cast<IAdESComponentBaseEvents*>(Owner));
  SetASiCSink(dynamic_cast<IASiCProcessorEvents*>(Owner));
  SetControlName("ASiCVerifier");
  SetAutoValidateSignatures(true);
  FExtractionMode = aemNone;
  FContentType.clear();
  SetUpdateMode(true);
}

CASiCVerifier::~CASiCVerifier() = default;

std::unique_ptr<TElASiCContainer> CASiCVerifier::CreateContainer() {
  std::unique_ptr<TElASiCContainer> c = CASiCProcessor::CreateContainer();
  c->OnExtractionStart = [this](TElZipReader&, TElZipArchiveDirectoryEntry* e, bool& extract) {
    HandleExtractionStart(e, extract);
  };
  c->OnExtractionFinished = [this](TElZipReader&, TElZipArchiveDirectoryEntry* e) { HandleExtractionFinished(e); };
  return c;
}

int32_t CASiCVerifier::GetExtractionMode() const noexcept {
  return FExtractionMode >= aemAll && FExtractionMode <= aemSignedAndValid ? FExtractionMode : aemNone;
}

void CASiCVerifier::SetExtractionMode(int32_t Value) {
  if (Value < aemNone || Value > aemSignedAndValid)
    CDavUtils::RaiseException(SB_ERROR_ASIC_UNSUPPORTED_EXTRACTION_MODE, "Unsupported extraction mode");
  FExtractionMode = Value;
}

void CASiCVerifier::ValidateAndMakeLastCurrent() {
  CASiCSignatureCollection* list = GetASiCSignatures();
  if (list->GetCount() == 0) return;
  ValidateAllSignatures();
  SetCurrentSignature(list->GetSignature(list->GetCount() - 1));
}

void CASiCVerifier::OpenForOnePass() {
  try {
    OpenContainer();
  } catch (...) {
    // No container stays behind a failed load.
    try {
      CloseContainer();
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
    throw;
  }
}

void CASiCVerifier::RunOnePass(const std::function<void()>& Work) {
  SetOutputBytes({});
  SetAllSignaturesValid(false);
  try {
    OpenForOnePass();
    struct Close {
      CASiCVerifier& V;
      ~Close() {
        V.ClearNativeStorages();
        try {
          V.CloseContainer();
        } catch (...) {
          // the container was only read, or the failure is already on its way
        }
      }
    } close{*this};
    FillFiles();
    FillSignatures();
    Work();
  } catch (const CoreException&) {
    SetAllSignaturesValid(false);
    throw;
  } catch (const std::exception& e) {
    SetAllSignaturesValid(false);
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e);
    throw;
  }
}

void CASiCVerifier::CheckCoverage() {
  FUncoveredFiles.clear();
  FWarnings.clear();
  TElASiCContainer* c = GetContainer();
  if (!c) return;
  FUncoveredFiles = c->UncoveredEntryNames();
  for (const std::string& name : FUncoveredFiles) DoNotification("FileNotCovered", name);
  for (const std::string& w : c->MimeTypeWarnings()) {
    FWarnings.push_back(w);
    DoNotification("Warning", w);
  }
}

void CASiCVerifier::Do_Verify() {
  FUncoveredFiles.clear();
  FWarnings.clear();
  if (GetEditMode()) {
    SetAllSignaturesValid(false);
    ValidateAndMakeLastCurrent();
    CheckCoverage();
    ExtractSelectedFiles();
    return;
  }
  RunOnePass([this] {
    NotifyContainerLoaded();
    ValidateAndMakeLastCurrent();
    CheckCoverage();
    ExtractSelectedFiles();
  });
}

void CASiCVerifier::ExtractSelectedFiles() {
  const int32_t mode = GetExtractionMode();
  if (mode == aemNone || !GetContainer()) return;
  std::vector<std::string> covered, valid;
  TOutputAllowed allowed([this](bool discard) { SetDiscardOutput(discard); });
  CASiCSignatureCollection* list = GetASiCSignatures();
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    CASiCSignature* s = list->GetSignature(i);
    for (const std::string& name : s->GetSignedFileList()) {
      if (ListHas(covered, name)) continue;
      covered.push_back(name);
      // Only the first signature that lists a file decides whether it counts as valid.
      if (s->GetSignatureValidationResult() == 0) valid.push_back(name);
    }
  }
  TElZipArchiveDirectoryEntry* root = GetContainer()->GetDirectory();
  for (int32_t i = 0; root && i < root->GetEntryCount(); ++i) {
    TElZipArchiveDirectoryEntry* e = root->GetEntries(i);
    if (e->GetIsDirectory() || e->GetFullPath() == "mimetype") continue;
    const bool wanted = mode == aemAll || (mode == aemSigned && ListHas(covered, e->GetFullPath())) ||
                        (mode == aemSignedAndValid && ListHas(valid, e->GetFullPath()));
    if (wanted) GetContainer()->Extract(e, GetOutputPath());
  }
}

void CASiCVerifier::RemoveSignatures(int32_t Index, bool ClearRecords) {
  CASiCSignatureCollection* list = GetASiCSignatures();
  if (list->GetCount() == 0) CDavUtils::RaiseException(SB_ERROR_ASIC_NOT_SIGNED, "The document is not signed");
  if (Index >= list->GetCount()) CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Index out of bounds");
  if (Index >= 0) {
    RemoveSignature(Index);
    return;
  }
  GetContainer()->RemoveAllSignatures();
  if (ClearRecords) {
    list->Clear();
    GetTimestamps()->Clear();
  }
}

void CASiCVerifier::Do_Unsign(int32_t Index) {
  if (GetEditMode()) {
    try {
      RemoveSignatures(Index, true);
    } catch (const CoreException&) {
      throw;
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      CBaseUtils::RaiseException(&e);
      throw;
    }
    return;
  }
  RunOnePass([this, Index] {
    if (GetAutoValidateSignatures() && GetASiCSignatures()->GetCount() > 0) ValidateAllSignatures();
    NotifyContainerLoaded();
    ExtractSelectedFiles();
    // The records read stay listed when every signature goes.
    RemoveSignatures(Index, false);
    SaveContainer(GetContainer(), GetUpdateMode());
  });
}

}  // namespace ovik
