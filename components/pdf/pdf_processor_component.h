/*
 * Holds a PDF processor and publishes its operations and properties to the application. Operations
 * go to the processor directly, and their errors leave unchanged; properties go through Guarded,
 * which turns a CoreException into the component's own class. Object and list properties return a
 * view kept in a member next to the processor, so the caller does not own it. The guard covers the
 * fetching of a view and not later calls on it. The processor is built last, once the object it is
 * handed exists, and is released after the views on its records.
 */
#pragma once
// What the PDF components share around their processor: its construction
// and release, the properties both publish (guarded; object and list
// properties as live views) and the methods both forward unchanged.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "components/core/sbx_types.h"
#include "components/pdf/facade_views.h"
#include "components/pdf/pdf_component_events.h"
#include "components/pdf/pdf_facades.h"
#include "components/pki/records/certificate_facade.h"
#include "components/pki/records/revocation_facade.h"
#include "components/pki/records/timestamp_facade.h"
#include "components/product/net_settings.h"
#include "rtl/exceptions.h"

namespace ovik {

// Processor: the component's processor; Error: its exception class, raised
// in place of a CoreException under a property; Sink: the processor's
// event interface.
template <class Processor, class Error, class Sink>
class TPDFProcessorComponent : public TsbxTypesCore, public TPDFComponentEvents<Sink> {
public:
  explicit TPDFProcessorComponent(TComponent* AOwner)
      : TsbxTypesCore(AOwner), TPDFComponentEvents<Sink>(this), FSync(std::make_unique<TObject>()) {
    // Built in the body, when the bases and the other members exist already, since it is given
    // both this and the FSync object. Until make_unique returns, FObj is null.
    FObj = std::make_unique<Processor>(this, FSync.get());
  }
  // The views refer to records of the processor, so they are released before FObj. A new view
  // member needs its reset above FObj.reset().
  ~TPDFProcessorComponent() override {
    FSync.reset();
    FDecryptionCertificate.reset();
    FDocumentInfo.reset();
    FProxy.reset();
    FSocketSettings.reset();
    FTLSSettings.reset();
    FAttachedFiles.reset();
    FBlockedCertificates.reset();
    FCertificates.reset();
    FCRLs.reset();
    FKnownCertificates.reset();
    FKnownCRLs.reset();
    FKnownOCSPs.reset();
    FOCSPs.reset();
    FPages.reset();
    FSignatures.reset();
    FTimestamps.reset();
    FTLSClientChain.reset();
    FTLSServerChain.reset();
    FTrustedCertificates.reset();
    FObj.reset();
  }

  // --- methods: the processor's operations, unguarded ---------------------------------
  void Close(bool SaveChanges) { FObj->Do_Close(SaveChanges); }
  std::string Config(const std::string& ConfigurationString) { return FObj->Do_Config(ConfigurationString); }
  std::string DoAction(const std::string& ActionID, const std::string& ActionParams) {
    return FObj->Do_DoAction(ActionID, ActionParams);
  }
  ByteArray GetAttachedBytes(int32_t Index) { return FObj->Do_GetAttachedBytes(Index); }
  void GetAttachedFile(int32_t Index, const std::string& Path) { FObj->Do_GetAttachedFile(Index, Path); }
  void GetAttachedStream(int32_t Index, TElStream* Stream) { FObj->Do_GetAttachedStream(Index, Stream); }
  // Records "An unhandled error occurred in the <Event> event handler: ..."
  // on the processor (code -1), raises OnError with it when ReFire, returns -1.
  int32_t ReportEventException(const std::exception& E, const std::string& Event, bool ReFire) {
    const std::string text = "An unhandled error occurred in the " + Event + " event handler: " + E.what();
    // FObj is still null while the processor's constructor runs, so an error reported from there
    // is not recorded but can still reach OnError.
    if (FObj) FObj->SetEventErrorAndCode(-1, text);
    if (ReFire && this->OnError) this->OnError(this, -1, text);
    return -1;
  }

  // Lends the pointer; the component stays the owner, and the pointer is dead once the component
  // is gone.
  Processor* GetProcessor() const noexcept { return FObj.get(); }

// The lambda names its return type because Guarded takes its own from the call: the result is then
// exactly Type, whatever the processor's getter returns. OVIK_PDFC_VALUE(bool, FIPSMode) yields
// GetFIPSMode and SetFIPSMode.
#define OVIK_PDFC_VALUE(Type, Name)                                                  \
  Type Get##Name() {                                                                 \
    return Guarded([&]() -> Type { return FObj->Get##Name(); });                      \
  }                                                                                  \
  void Set##Name(Type Value) {                                                       \
    Guarded([&] { FObj->Set##Name(Value); });                                        \
  }
// The explicit std::string makes the result a copy, independent of what the processor later does
// to its own text.
#define OVIK_PDFC_TEXT(Name)                                                         \
  std::string Get##Name() {                                                          \
    return Guarded([&] { return std::string(FObj->Get##Name()); });                  \
  }                                                                                  \
  void Set##Name(const std::string& Value) {                                         \
    Guarded([&] { FObj->Set##Name(Value); });                                        \
  }
// Name is pasted twice: Proxy gives the member FProxy and the processor's GetProxy, so a property
// needs a member of exactly that name below. The processor is asked on each call, so ObjectView is
// given the record of the moment and not one remembered from earlier.
#define OVIK_PDFC_OBJECT(View, Name)                                                 \
  View* Get##Name() {                                                                \
    return Guarded([&] { return facade::ObjectView(F##Name, FObj->Get##Name()); });  \
  }
#define OVIK_PDFC_LIST_RO(View, Name)                                                \
  View* Get##Name() {                                                                \
    return Guarded([&] { return facade::ListView(F##Name, FObj->Get##Name(), true); }); \
  }
// The setter does not hand Value to the processor as its new list. It takes a view of the present
// list and assigns into that, so the processor is never given the caller's list object. Value is
// passed on untested, null included.
#define OVIK_PDFC_LIST_RW(View, Name)                                                \
  View* Get##Name() {                                                                \
    return Guarded([&] { return facade::ListView(F##Name, FObj->Get##Name(), false); }); \
  }                                                                                  \
  void Set##Name(View* Value) {                                                      \
    Guarded([&] { facade::AssignList(facade::ListView(F##Name, FObj->Get##Name(), false), Value); }); \
  }

  // --- value properties -----------------------------------------------------------------
  OVIK_PDFC_VALUE(bool, AutoValidateSignatures)
  OVIK_PDFC_VALUE(bool, FIPSMode)
  OVIK_PDFC_VALUE(bool, IgnoreChainValidationErrors)
  OVIK_PDFC_TEXT(InputFile)
  OVIK_PDFC_VALUE(bool, OfflineMode)
  OVIK_PDFC_TEXT(OutputFile)
  OVIK_PDFC_TEXT(Password)
  OVIK_PDFC_TEXT(Profile)
  OVIK_PDFC_TEXT(ValidationMoment)
  OVIK_PDFC_VALUE(TElStream*, InputStream)
  OVIK_PDFC_VALUE(TElStream*, OutputStream)
  TsbxRevocationCheckKinds GetRevocationCheck() {
    return Guarded([&] { return TsbxRevocationCheckKinds(FObj->GetRevocationCheck()); });
  }
  void SetRevocationCheck(TsbxRevocationCheckKinds Value) { Guarded([&] { FObj->SetRevocationCheck(int32_t(Value)); }); }
  ByteArray GetInputBytes() { return Guarded([&] { return ByteArray(FObj->GetInputBytes()); }); }
  void SetInputBytes(const ByteArray& Value) { Guarded([&] { FObj->SetInputBytes(Value); }); }
  ByteArray GetOutputBytes() { return Guarded([&] { return ByteArray(FObj->GetOutputBytes()); }); }

  // --- object properties ----------------------------------------------------------------
  OVIK_PDFC_OBJECT(TsbxCertificate, DecryptionCertificate)
  OVIK_PDFC_OBJECT(TsbxPDFDocumentInfo, DocumentInfo)
  OVIK_PDFC_OBJECT(TsbxProxySettings, Proxy)
  OVIK_PDFC_OBJECT(TsbxSocketSettings, SocketSettings)
  OVIK_PDFC_OBJECT(TsbxTLSSettings, TLSSettings)
  void SetDecryptionCertificate(TsbxCertificate* Value) {
    // The old view is dropped only after the processor has taken the new certificate. In
    // SetDecryptionCertificate(GetDecryptionCertificate()) Value is that very view, and an earlier
    // reset would destroy it before Unwrap. If the processor throws, the view stays. After
    // success, pointers from the getter are dead and have to be fetched again. A null Value
    // reaches the processor as nullptr.
    Guarded([&] {
      FObj->SetDecryptionCertificate(Value ? Value->Unwrap() : nullptr);
      FDecryptionCertificate.reset();
    });
  }

  // --- list properties ------------------------------------------------------------------
  OVIK_PDFC_LIST_RO(TsbxMailAttachmentList, AttachedFiles)
  OVIK_PDFC_LIST_RW(TsbxCertificateList, BlockedCertificates)
  OVIK_PDFC_LIST_RO(TsbxCertificateList, Certificates)
  OVIK_PDFC_LIST_RO(TsbxCRLList, CRLs)
  OVIK_PDFC_LIST_RW(TsbxCertificateList, KnownCertificates)
  OVIK_PDFC_LIST_RW(TsbxCRLList, KnownCRLs)
  OVIK_PDFC_LIST_RW(TsbxOCSPResponseList, KnownOCSPs)
  OVIK_PDFC_LIST_RO(TsbxOCSPResponseList, OCSPs)
  OVIK_PDFC_LIST_RO(TsbxPDFPageList, Pages)
  OVIK_PDFC_LIST_RO(TsbxPDFSignatureList, Signatures)
  OVIK_PDFC_LIST_RO(TsbxTimestampInfoList, Timestamps)
  OVIK_PDFC_LIST_RW(TsbxCertificateList, TLSClientChain)
  OVIK_PDFC_LIST_RO(TsbxCertificateList, TLSServerChain)
  OVIK_PDFC_LIST_RW(TsbxCertificateList, TrustedCertificates)

protected:
  // Property bodies: a CoreException becomes the component's exception, with
  // the same message and the replaced exception as its reason.
  template <class F>
  static auto Guarded(F&& Body) -> decltype(Body()) {
    // The return type is that of Body, so one template serves getters and setters, void included.
    // Exceptions other than CoreException and its descendants pass untouched. current_exception is
    // taken inside the handler, where it still refers to the caught error.
    try {
      return Body();
    } catch (const CoreException& e) {
      throw Error(e.what(), std::current_exception());
    }
  }

  std::unique_ptr<TObject> FSync;
  std::unique_ptr<Processor> FObj;
  // From here on there is one slot for each object or list property, empty until its getter or
  // setter first needs a view. The names are fixed by the F##Name in the macros.
  std::unique_ptr<TsbxCertificate> FDecryptionCertificate;
  std::unique_ptr<TsbxPDFDocumentInfo> FDocumentInfo;
  std::unique_ptr<TsbxProxySettings> FProxy;
  std::unique_ptr<TsbxSocketSettings> FSocketSettings;
  std::unique_ptr<TsbxTLSSettings> FTLSSettings;
  std::unique_ptr<TsbxMailAttachmentList> FAttachedFiles;
  std::unique_ptr<TsbxCertificateList> FBlockedCertificates;
  std::unique_ptr<TsbxCertificateList> FCertificates;
  std::unique_ptr<TsbxCRLList> FCRLs;
  std::unique_ptr<TsbxCertificateList> FKnownCertificates;
  std::unique_ptr<TsbxCRLList> FKnownCRLs;
  std::unique_ptr<TsbxOCSPResponseList> FKnownOCSPs;
  std::unique_ptr<TsbxOCSPResponseList> FOCSPs;
  std::unique_ptr<TsbxPDFPageList> FPages;
  std::unique_ptr<TsbxPDFSignatureList> FSignatures;
  std::unique_ptr<TsbxTimestampInfoList> FTimestamps;
  std::unique_ptr<TsbxCertificateList> FTLSClientChain;
  std::unique_ptr<TsbxCertificateList> FTLSServerChain;
  std::unique_ptr<TsbxCertificateList> FTrustedCertificates;
};

#undef OVIK_PDFC_VALUE
#undef OVIK_PDFC_TEXT
#undef OVIK_PDFC_OBJECT
#undef OVIK_PDFC_LIST_RO
#undef OVIK_PDFC_LIST_RW

}  // namespace ovik
