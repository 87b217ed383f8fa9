#pragma once
// The processor under the ASiC verifier component: reads a container,
// validates every signature and extracts the files asked for, or removes
// signatures and saves what is left.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/asic/asic_processor.h"

namespace ovik {

// The owner's sink of the verifier: the XAdES base's events and the
// container events of the processor.
class IAsicverifierEvents : public IXAdESComponentBaseEvents, public IASiCProcessorEvents {};

constexpr int32_t SB_ERROR_ASIC_UNSUPPORTED_EXTRACTION_MODE = SB_ERROR_FACILITY_ASIC + 4;
constexpr int32_t SB_ERROR_ASIC_NOT_SIGNED = SB_ERROR_FACILITY_ASIC + 8;

class CASiCVerifier : public CASiCProcessor {
public:
  CASiCVerifier(TObject* Owner, TObject* SyncObj);
  ~CASiCVerifier() override;

  std::unique_ptr<TElASiCContainer> CreateContainer() override;
  void AfterContainerClosed() override {}

  int32_t GetExtractionMode() const noexcept;
  // 0x1000004 "Unsupported extraction mode" for a value outside 0 to 3.
  void SetExtractionMode(int32_t Value);
  const std::string& GetContentType() const noexcept { return FContentType; }

  // What the last Verify found about the container beside its signatures:
  // the files outside META-INF/ that no signature covers (each also
  // notified as "FileNotCovered"), and warnings on its layout, a mimetype
  // entry not first or compressed (each notified as "Warning").
  const std::vector<std::string>& GetUncoveredFiles() const noexcept { return FUncoveredFiles; }
  const std::vector<std::string>& GetWarnings() const noexcept { return FWarnings; }

  void Do_Verify();
  // Index -1 (any negative value) removes every signature and manifest.
  void Do_Unsign(int32_t Index);

private:
  void ExtractSelectedFiles();
  void ValidateAndMakeLastCurrent();
  void CheckCoverage();
  void OpenForOnePass();
  // Opens the input, fills the lists, runs Work and closes again; every
  // failure leaves no verdict of valid and no container open.
  void RunOnePass(const std::function<void()>& Work);
  void RemoveSignatures(int32_t Index, bool ClearRecords);

  int32_t FExtractionMode = aemNone;
  std::string FContentType;
  std::vector<std::string> FUncoveredFiles;
  std::vector<std::string> FWarnings;
};

}  // namespace ovik
