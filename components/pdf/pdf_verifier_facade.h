#pragma once
// TsbxPDFVerifier: the component through which the application verifies
// PDF signatures, reads signed revisions and removes signatures. Settings
// live in its processor from the moment they are set; object and list
// properties are live views of the processor's objects and collections.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "components/pdf/pdf_processor_component.h"
#include "components/pdf/pdf_verifier.h"

namespace ovik {

// A CoreException raised under a property of the component, message kept,
// Code 0; Reason is the exception replaced.
class EsbxPDFVerifier : public ERozozuRazivuze {
public:
  EsbxPDFVerifier(const std::string& AMessage, std::exception_ptr Reason)
      : ERozozuRazivuze(AMessage), FReason(std::move(Reason)) {}
  const std::exception_ptr& GetReason() const noexcept { return FReason; }
  const char* ClassName() const noexcept override { return "EsbxPDFVerifier"; }

protected:
  std::exception_ptr FReason;
};

// The shared members are TPDFProcessorComponent's; these are the verifier's own.
class TsbxPDFVerifier : public TPDFProcessorComponent<CPDFVerifier, EsbxPDFVerifier, IPdfverifierEvents> {
public:
  explicit TsbxPDFVerifier(TComponent* AOwner = nullptr) : TPDFProcessorComponent(AOwner) {}

  void GetSignedVersion(int32_t SigIndex) { FObj->Do_GetSignedVersion(SigIndex); }
  void Open(bool EditMode) { FObj->Do_Open(EditMode); }
  void Revalidate(int32_t Index) { FObj->Do_Revalidate(Index); }
  void Unsign(int32_t SigIndex, int32_t UnsignKind) { FObj->Do_Unsign(SigIndex, UnsignKind); }
  void Verify() { FObj->Do_Verify(); }

  bool GetAllSignaturesValid() { return Guarded([&] { return FObj->GetAllSignaturesValid(); }); }
  std::vector<std::string> GetSkippedDSSEntries() {
    return Guarded([&] { return FObj->GetSkippedDSSEntries(); });
  }
};

}  // namespace ovik
