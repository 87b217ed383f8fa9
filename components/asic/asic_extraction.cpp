// The handlers through which the verifier's extractions reach the owner:
// each entry may be skipped, sent to another file, to the output stream or
// to OutputBytes. While output is discarded (the digests of a validation
// read entries too) they stand aside.
#include "components/asic/asic_processor.h"
#include "components/core/dav_utils.h"
#include "containers/zip/zip_entry.h"

namespace ovik {

void CASiCProcessor::HandleExtractionStart(TElZipArchiveDirectoryEntry* Entry, bool& Extract) {
  Extract = true;
  if (FDiscardOutput || !Entry) return;
  FExtractToMemory = false;
  std::string destination = Entry->ExtractionPath;
  FireFileExtractionStart(Entry->GetFullPath(), Entry->GetSize(),
                          CDavUtils::DateTimeToString(Entry->GetModificationTime()), Extract, destination);
  if (!Extract) return;
  if (!destination.empty()) {
    // The reader still confines a file below OutputPath when one is set.
    Entry->ExtractionPath = destination;
    return;
  }
  Entry->ExtractionPath.clear();
  if (GetOutputStream()) {
    Entry->OutputStream = GetOutputStream();
    return;
  }
  FExtractStream = std::make_unique<TElMemoryStream>();
  Entry->OutputStream = FExtractStream.get();
  FExtractToMemory = true;
}

void CASiCProcessor::HandleExtractionFinished(TElZipArchiveDirectoryEntry* Entry) {
  SetOutputBytes({});
  if (FDiscardOutput || !Entry) return;
  if (FExtractToMemory && FExtractStream && Entry->OutputStream == FExtractStream.get()) {
    SetOutputBytes(FExtractStream->Bytes());
    Entry->OutputStream = nullptr;
    FExtractStream.reset();
    FExtractToMemory = false;
  } else if (Entry->OutputStream == GetOutputStream()) {
    // The caller's stream stays open and the caller's.
    Entry->OutputStream = nullptr;
  }
}

}  // namespace ovik
