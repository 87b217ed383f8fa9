/*
 * Signs PDF documents, either in one call or in an edit session, on top of the decrypting and
 * validating processor it derives from. SignDocument opens and loads the input, has PrepareHandler
 * add a signature and configure its handler, and closes the document; the signature is produced
 * during that close. A session spreads the same steps over Do_Open, Do_Sign and Do_Close. Both
 * ways share the document, the template in FNewSignature with its widget, the validator settings
 * and the time-stamp client, whose callbacks lead back here. The handler and the certificate
 * storage it points to must outlive the close.
 */
#include "components/pdf/pdf_signer.h"

#include <exception>

#include "asn1/oid_tables.h"
#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pdf/pdf_error_wrapping.h"
#include "components/pdf/pdf_utils.h"
#include "components/pki/cert_validator_tuner.h"
#include "components/pki/pki_environment.h"
#include "components/pki/connection_info.h"
#include "components/pki/records/ades_signature.h"
#include "components/pki/records/external_crypto.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/timestamp_client.h"
#include "net/http/client/https_client.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/revocation_info.h"
#include "pdf/document/signature_records.h"
#include "pdf/fonts/otf_file_info.h"
#include "pdf/fonts/standard_fonts.h"
#include "pdf/model/pdf_file.h"
#include "pdf/pades/pades_handler.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "rtl/exceptions.h"
#include "rtl/string_list.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// Used where signing is refused because something required is missing, such as a certificate, a
// policy field or a time-stamp server.
constexpr int32_t kSignerFailure = 0x100002;
// Calls in the wrong order: opening twice, or closing with no document or outside edit mode.
constexpr int32_t kSignerState = 0x100003;
constexpr int32_t kSignerValue = 0x100004;
constexpr int32_t kSignerNoPrivateKey = 0x100005;
constexpr int32_t kSignerTimestampType = 0x100008;
// A session takes one signature; raised when PrepareSignature finds a handler already in place.
constexpr int32_t kSignerSignedInSession = 0x1900007;

bool SignerNameStarts(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(std::string_view(s).substr(0, prefix.size()), prefix);
}

template <class F>
void WrapForeignAs(const char* Message, F&& Body) {
  RunRaisingCoreErrors(Message, std::forward<F>(Body));
}

}  // namespace

// The owner doubles as the event sink if it implements the interface. Otherwise FSink is null and
// the Fire methods do nothing.
CPDFSigner::CPDFSigner(TObject* Owner, TObject* SyncObj) : CPDFCustomDecryptionProcessor(Owner, SyncObj) {
  FSink = dynamic_cast<IPdfsignerEvents*>(Owner);
  RegisterPDFSecurityHandlers();
  FNewSignature = std::make_unique<CPDFSignature>();
  FWidget = std::make_unique<CPDFWidget>();
  // The widget works on the native signature inside FNewSignature, so that object has to exist
  // first. The widget settings of the configuration calls reach the same native signature.
  FWidget->Bind(FNewSignature->GetNativeSignature());
  FTSPClient = std::make_unique<CTimestampClientInt>();
  // The callbacks capture this object, which owns the client, so they are not called after it is
  // gone.
  FTSPClient->OnBeforeTimestamp = [this](TObject* Sender) { HandleBeforeTimestamp(Sender); };
  FTSPClient->OnTimestampNeeded = [this](TObject* Sender, TElStream* Request, TElStream* Reply, bool& Succeeded) {
    HandleTimestampNeeded(Sender, Request, Reply, Succeeded);
  };
  FTSPClient->OnTSPError = [this](TObject* Sender, int32_t Code, TSBPKIStatus Status, int32_t Info,
                                  const std::string& Text) { HandleTSPError(Sender, Code, int32_t(Status), Info, Text); };
  FSigningChain = std::make_unique<CCertificateCollection>();
  // Names the chain in use: the signer's own collection, or null once the chain has been cleared.
  FSigningChainRef = FSigningChain.get();
  FNativeCertificates = std::make_unique<TElMemoryCertStorage>();
  FExternalCrypto = std::make_unique<CExternalCrypto>();
  CPKIEnvironment::PKIEnvironment().InitIfNeeded();
}

CPDFSigner::~CPDFSigner() = default;

// --- properties ----------------------------------------------------------------------

void CPDFSigner::SetSigningCertificate(const CCertificate* Value) {
  // Null drops the held certificate; unless signing is external, CheckSigningCertificate then
  // refuses signatures that need one.
  if (!Value) {
    FSigningCertificate.reset();
    return;
  }
  // The copy is complete before the held one goes.
  auto copy = std::make_unique<CCertificate>();
  copy->AssignCert(Value->GetNativeCertificate(), true);
  FSigningCertificate = std::move(copy);
}

// The contents are assigned to the signer's own collection and the caller's object is not held.
// Null empties that collection and clears the reference, so PrepareHandler adds no chain
// certificates.
void CPDFSigner::SetSigningChain(CCertificateCollection* Value) {
  if (!Value) {
    FSigningChain->Clear();
    FSigningChainRef = nullptr;
    return;
  }
  if (Value == FSigningChainRef || Value == FSigningChain.get()) return;
  FSigningChain->Assign(Value);
  FSigningChainRef = FSigningChain.get();
}

// The configuration setter goes through here as well, so the range is enforced for both.
// PrepareHandler casts the value to the enumeration without a further test.
void CPDFSigner::SetSignatureSizeEstimationStrategy(int32_t Value) {
  if (Value < psesBasic || Value > psesPredefinedSize)
    CDavUtils::RaiseException(kSignerValue, "Unsupported signature size estimation strategy");
  FSignatureSizeEstimationStrategy = Value;
}

// --- configuration -------------------------------------------------------------------

std::string CPDFSigner::GetConfigProp(const std::string& Name) {
  // The validator settings are asked first, then the names below in order, then the base class. A
  // name the validator settings support is thus not looked up in this list, even if it appears
  // there.
  if (FValidatorSettings->IsSupportedConfigProp(Name)) return FValidatorSettings->GetConfigProp(Name);
  auto is = [&](const char* key) { return SameText(Name, key); };
  // These are the properties of the signature about to be made, not of one already in the
  // document.
  TElPDFSignatureWidgetProps& props = FNewSignature->GetNativeSignature()->GetWidgetProps();
  if (is("IgnoreChainValidationErrors")) return EncodeConfigProp(FValidatorSettings->IgnoreChainValidationErrors);
  // Three names for one flag; the setter accepts the same three.
  if (is("IncludeKnownRevocationInfoToSignature") || is("IncludeKnownRevInfoToSignature") ||
      is("IncludeRevocationInfo"))
    return EncodeConfigProp(FIncludeKnownRevocationInfoToSignature);
  if (is("DeepValidation")) return EncodeConfigProp(FDeepValidation);
  if (is("AutoCollectRevocationInfo")) return EncodeConfigProp(FAutoCollectRevocationInfo);
  if (is("IncludeRevocationInfoToAdbeAttribute")) return EncodeConfigProp(FIncludeRevocationInfoToAdbeAttribute);
  if (is("SignatureSizeEstimationStrategy")) return EncodeConfigProp(FSignatureSizeEstimationStrategy);
  if (is("PredefinedSignatureSize")) return EncodeConfigProp(FPredefinedSignatureSize);
  if (is("ExtraSpace")) return EncodeConfigProp(FExtraSpace);
  if (is("IgnoreTimestampFailure")) return EncodeConfigProp(FIgnoreTimestampFailure);
  if (is("UsePSS")) return EncodeConfigProp(FUsePSS);
  if (is("EmptyFullFieldName")) return FEmptyFullFieldName;
  if (is("PolicyURI")) return FPolicyURI;
  if (is("PolicyUNOrganization")) return FPolicyUNOrganization;
  if (is("PolicyExplicitText")) return FPolicyExplicitText;
  if (is("PolicyUNNumbers")) return EncodeConfigProp(FPolicyUNNumbers);
  if (is("Commitments")) return FCommitments;
  // Must stay ahead of the text lookup on the next line: this name also starts with "CustomText",
  // and the lookup would try to read it as an indexed entry.
  if (is("CustomTextCount")) return EncodeConfigProp(props.GetCustomTexts().Count());
  if (std::string value; GetWidgetTextConfig(Name, value) || GetWidgetConfig(Name, value)) return value;
  if (is("TransparentColor")) return EncodeConfigProp(FTransparentColor);
  if (is("TransparentColorX")) return EncodeConfigProp(FTransparentColorX);
  if (is("TransparentColorY")) return EncodeConfigProp(FTransparentColorY);
  if (is("TransparentColorDelta")) return EncodeConfigProp(FTransparentColorDelta);
  if (is("TextObjEncoding")) return EncodeConfigProp(FTextObjEncoding);
  if (is("FontDir")) return FFontDir;
  if (is("FontName")) return FWidget->GetFontName();
  if (is("CollectRevInfoForTimestamps")) return EncodeConfigProp(FCollectRevInfoForTimestamps);
  if (is("AssemblyOptions")) return CPDFUtils::AssemblyOptionsToString(FAssemblyOptions);
  if (is("SignatureOptions")) return CPDFUtils::SignatureOptionsToString(FSignatureOptions);
  if (is("PAdESOptions")) return CPDFUtils::PAdESOptionsToString(FPAdESOptions);
  if (is("ExtensionIdentifierMode")) return CPDFUtils::ExtensionIdentifierModeToString(FExtensionIdentifierMode);
  if (is("UseLegacyVisualStyle")) return EncodeConfigProp(FUseLegacyVisualStyle);
  if (is("AutoRotateSignature")) return EncodeConfigProp(FAutoRotateSignature);
  if (is("BackgroundPosition")) return FWidget->GetBackgroundPosition();
  if (is("SchemeParams")) return FSchemeParams;
  if (is("AsyncDocumentID")) return FExternalCrypto->GetAsyncDocumentID();
  if (is("TimestampResponse")) return FTimestampResponse;
  if (is("LastSignatureWidget")) return EncodeConfigProp(FLastSignatureWidget);
  if (is("UpdateKind")) return FUpdateKind;
  if (is("Locked")) return EncodeConfigProp(FWidget->GetLocked());
  if (is("LockedContents")) return EncodeConfigProp(FWidget->GetLockedContents());
  if (is("TspHashAlgorithm")) return FTspHashAlgorithm;
  if (is("TspReqPolicy")) return FTspReqPolicy;
  if (is("TspAttemptCount")) return EncodeConfigProp(FTspAttemptCount);
  if (is("AddOutputIntents")) return CPDFUtils::OutputIntentsToString(FAddOutputIntents);
  if (is("WidgetHeight")) return EncodeConfigProp(props.FHeight);
  if (is("WidgetWidth")) return EncodeConfigProp(props.FWidth);
  if (is("WidgetOffsetX")) return EncodeConfigProp(props.FOffsetX);
  if (is("WidgetOffsetY")) return EncodeConfigProp(props.FOffsetY);
  if (is("NewCustomSignedAttributes")) return FNewCustomSignedAttributes;
  if (is("NewCustomUnsignedAttributes")) return FNewCustomUnsignedAttributes;
  if (is("PolicyRepository")) return FPolicyRepository;
  if (is("AutoReverseRTLText")) return EncodeConfigProp(props.FAutoReverseRTLText);
  if (is("AutoReshapeArabicSymbols")) return EncodeConfigProp(props.FAutoReshapeArabicSymbols);
  return CPDFCustomDecryptionProcessor::GetConfigProp(Name);
}

// Follows the order of GetConfigProp. The branches form one chain in which the first match wins,
// so CustomTextCount has to stay before the widget text branch here too.
void CPDFSigner::SetConfigProp(const std::string& Name, const std::string& Value) {
  if (FValidatorSettings->IsSupportedConfigProp(Name)) return FValidatorSettings->SetConfigProp(Name, Value);
  auto is = [&](const char* key) { return SameText(Name, key); };
  TElPDFSignatureWidgetProps& props = FNewSignature->GetNativeSignature()->GetWidgetProps();
  if (is("IgnoreChainValidationErrors")) FValidatorSettings->IgnoreChainValidationErrors = DecodeBoolConfigProp(Value);
  else if (is("IncludeKnownRevocationInfoToSignature") || is("IncludeKnownRevInfoToSignature") ||
           is("IncludeRevocationInfo"))
    FIncludeKnownRevocationInfoToSignature = DecodeBoolConfigProp(Value);
  else if (is("DeepValidation")) FDeepValidation = DecodeBoolConfigProp(Value);
  else if (is("AutoCollectRevocationInfo")) FAutoCollectRevocationInfo = DecodeBoolConfigProp(Value);
  else if (is("IncludeRevocationInfoToAdbeAttribute")) FIncludeRevocationInfoToAdbeAttribute = DecodeBoolConfigProp(Value);
  else if (is("SignatureSizeEstimationStrategy")) SetSignatureSizeEstimationStrategy(DecodeIntConfigProp(Value));
  else if (is("PredefinedSignatureSize")) FPredefinedSignatureSize = DecodeIntConfigProp(Value);
  else if (is("ExtraSpace")) FExtraSpace = DecodeIntConfigProp(Value);
  else if (is("IgnoreTimestampFailure")) FIgnoreTimestampFailure = DecodeBoolConfigProp(Value);
  else if (is("UsePSS")) FUsePSS = DecodeBoolConfigPropDef(Value, false);
  else if (is("EmptyFullFieldName")) FEmptyFullFieldName = Value;
  else if (is("PolicyURI")) FPolicyURI = Value;
  else if (is("PolicyUNOrganization")) FPolicyUNOrganization = Value;
  else if (is("PolicyExplicitText")) FPolicyExplicitText = Value;
  else if (is("PolicyUNNumbers")) FPolicyUNNumbers = DecodeIntArrayConfigPropDef(Value, DavIntegerArray());
  else if (is("Commitments")) FCommitments = Value;
  else if (is("CustomTextCount")) {
    TElPDFSignatureWidgetTextList& texts = props.GetCustomTexts();
    // Resizes the list from its end: with three entries, 5 appends two and 1 removes the last two,
    // keeping the first. The default of 0 empties the list, and for a negative number the second
    // loop stops once the list is empty.
    const int32_t n = DecodeIntConfigPropDef(Value, 0);
    while (texts.Count() < n) texts.AddText("", 1, 1, 7);
    while (texts.Count() > n && texts.Count() > 0) texts.Remove(texts.Count() - 1);
  } else if (SetWidgetTextConfig(Name, Value) || SetWidgetConfig(Name, Value)) {
  } else if (is("TransparentColor")) {
    // -1 means no colour is set. A real colour replaces the choice by pixel position, so both
    // coordinates are switched off.
    const int32_t v = DecodeIntConfigPropDef(Value, -1);
    FTransparentColor = v;
    if (v != -1) FTransparentColorX = FTransparentColorY = -1;
  } else if (is("TransparentColorX") || is("TransparentColorY")) {
    // The coordinates are set or unset as a pair, with -1 for unset. From -1 and -1, setting X to
    // 5 gives 5 and 0, and then Y to 7 gives 5 and 7. A negative value for either puts both back
    // to -1.
    const int32_t v = DecodeIntConfigPropDef(Value, -1);
    int32_t& self = is("TransparentColorX") ? FTransparentColorX : FTransparentColorY;
    // The addresses are compared, not the values, since both coordinates may hold the same number.
    int32_t& other = &self == &FTransparentColorX ? FTransparentColorY : FTransparentColorX;
    if (v < 0) {
      self = other = -1;
    } else {
      self = v;
      if (other == -1) other = 0;
    }
  } else if (is("TransparentColorDelta")) {
    // A negative tolerance becomes 0.
    const int32_t v = DecodeIntConfigPropDef(Value, 0);
    FTransparentColorDelta = v < 0 ? 0 : v;
  } else if (is("TextObjEncoding")) FTextObjEncoding = DecodeIntConfigProp(Value);
  else if (is("FontDir")) FFontDir = Value;
  else if (is("FontName")) FWidget->SetFontName(Value);
  else if (is("CollectRevInfoForTimestamps")) FCollectRevInfoForTimestamps = DecodeBoolConfigProp(Value);
  else if (is("AssemblyOptions")) FAssemblyOptions = CPDFUtils::AssemblyOptionsFromString(Value);
  else if (is("SignatureOptions")) FSignatureOptions = CPDFUtils::SignatureOptionsFromString(Value);
  else if (is("PAdESOptions")) FPAdESOptions = CPDFUtils::PAdESOptionsFromString(Value);
  else if (is("ExtensionIdentifierMode")) FExtensionIdentifierMode = CPDFUtils::ExtensionIdentifierModeFromString(Value);
  else if (is("UseLegacyVisualStyle")) FUseLegacyVisualStyle = DecodeBoolConfigProp(Value);
  else if (is("AutoRotateSignature")) FAutoRotateSignature = DecodeBoolConfigProp(Value);
  else if (is("BackgroundPosition")) FWidget->SetBackgroundPosition(Value);
  else if (is("SchemeParams")) FSchemeParams = Value;
  else if (is("AsyncDocumentID")) FExternalCrypto->SetAsyncDocumentID(Value);
  else if (is("TimestampResponse")) FTimestampResponse = Value;
  else if (is("LastSignatureWidget")) FLastSignatureWidget = DecodeBoolConfigProp(Value);
  else if (is("UpdateKind")) FUpdateKind = Value;
  else if (is("Locked")) FWidget->SetLocked(DecodeBoolConfigProp(Value));
  else if (is("LockedContents")) FWidget->SetLockedContents(DecodeBoolConfigProp(Value));
  else if (is("TspHashAlgorithm")) FTspHashAlgorithm = Value;
  else if (is("TspReqPolicy")) FTspReqPolicy = Value;
  else if (is("TspAttemptCount")) FTspAttemptCount = DecodeIntConfigProp(Value);
  else if (is("AddOutputIntents")) FAddOutputIntents = CPDFUtils::OutputIntentsFromString(Value);
  else if (is("WidgetHeight")) props.FHeight = DecodeDoubleConfigPropDef(Value, 0);
  else if (is("WidgetWidth")) props.FWidth = DecodeDoubleConfigPropDef(Value, 0);
  else if (is("WidgetOffsetX")) props.FOffsetX = DecodeDoubleConfigPropDef(Value, 0);
  else if (is("WidgetOffsetY")) props.FOffsetY = DecodeDoubleConfigPropDef(Value, 0);
  else if (is("NewCustomSignedAttributes")) FNewCustomSignedAttributes = Value;
  else if (is("NewCustomUnsignedAttributes")) FNewCustomUnsignedAttributes = Value;
  else if (is("PolicyRepository")) FPolicyRepository = Value;
  else if (is("AutoReverseRTLText")) props.FAutoReverseRTLText = DecodeBoolConfigProp(Value);
  else if (is("AutoReshapeArabicSymbols")) props.FAutoReshapeArabicSymbols = DecodeBoolConfigProp(Value);
  else CPDFBaseProcessor::SetConfigProp(Name, Value);
}

// "CustomText" Sub "[" Index "]": one field of one widget text entry.
TElPDFSignatureWidgetText& CPDFSigner::WidgetTextEntry(const std::string& Name, std::string& Sub) {
  TElPDFSignatureWidgetTextList& texts = FNewSignature->GetNativeSignature()->GetWidgetProps().GetCustomTexts();
  int32_t index = 0;
  // Drops the ten characters of "CustomText"; both callers have tested for that prefix, so the
  // position exists. From CustomTextX[2] this leaves X[2], which is split into the field name X
  // and the index 2.
  ParsePropertyIndex(Name.substr(10), texts.Count(), index, Sub);
  return *texts.GetItem(index);
}

// Returns false for names of another kind, so that the caller tries its next source. A name with
// the right prefix but an unknown field raises an error instead of falling through.
bool CPDFSigner::GetWidgetTextConfig(const std::string& Name, std::string& Value) {
  if (!SignerNameStarts(Name, "CustomText")) return false;
  std::string sub;
  TElPDFSignatureWidgetText& t = WidgetTextEntry(Name, sub);
  auto is = [&](const char* key) { return SameText(sub, key); };
  // No field name means the text itself, so CustomText[0] and CustomTextText[0] are the same
  // property.
  if (sub.empty() || is("Text")) Value = t.FText;
  else if (is("FontSizeX") || is("FontX")) Value = EncodeConfigProp(t.FFontSizeX);
  else if (is("FontSizeY") || is("FontY")) Value = EncodeConfigProp(t.FFontSizeY);
  else if (is("X")) Value = EncodeConfigProp(t.FX);
  else if (is("Y")) Value = EncodeConfigProp(t.FY);
  else if (is("FontResourceName") || is("ResourceName")) Value = t.FFontResourceName;
  else if (is("CustomData") || is("Data")) Value = t.FCustomData;
  else CDavUtils::RaiseException(kSignerValue, "Invalid property name");
  return true;
}

// Accepts the same field names and aliases as GetWidgetTextConfig; a field added to one has to be
// added to the other.
bool CPDFSigner::SetWidgetTextConfig(const std::string& Name, const std::string& Value) {
  if (!SignerNameStarts(Name, "CustomText")) return false;
  std::string sub;
  TElPDFSignatureWidgetText& t = WidgetTextEntry(Name, sub);
  auto is = [&](const char* key) { return SameText(sub, key); };
  if (sub.empty() || is("Text")) t.FText = Value;
  else if (is("FontSizeX") || is("FontX")) t.FFontSizeX = DecodeDoubleConfigPropDef(Value, 0);
  else if (is("FontSizeY") || is("FontY")) t.FFontSizeY = DecodeDoubleConfigProp(Value);
  else if (is("X")) t.FX = DecodeDoubleConfigProp(Value);
  else if (is("Y")) t.FY = DecodeDoubleConfigProp(Value);
  else if (is("FontResourceName") || is("ResourceName")) t.FFontResourceName = Value;
  else if (is("CustomData") || is("Data")) t.FCustomData = Value;
  else CDavUtils::RaiseException(kSignerValue, "Invalid property name");
  return true;
}

// --- document life -------------------------------------------------------------------

void CPDFSigner::OpenDocument() {
  FDocumentChanged = false;
  // The chain results of the previous signature go now. The log matters most, since
  // HandleCertValidatorFinished appends to it.
  FNewSignature->SetValidationLog(std::string());
  FNewSignature->SetNativeChainValidationResult(cvChainUnvalidated);
  FNewSignature->SetNativeChainValidationDetails(0);
  FCustomSignedAttributes.clear();
  FCustomUnsignedAttributes.clear();
  // Stays outside the try: if the input cannot be opened, there is no document yet to take down.
  OpenInputForUpdate();
  try {
    FPDFDocument = std::make_unique<TElPDFDocument>();
    FPDFDocument->SetDecryptionMode(2);
    FPDFDocument->SetOwnActivatedSecurityHandlers(true);
    FPDFDocument->OnDecryptionInfoNeeded = [this](TObject* s) { HandleDecryptionInfoNeeded(s); };
    // One handler serves both the document and its underlying file, so temporary streams of either
    // come from the same place.
    auto temp = [this](TObject* s, TElStream*& st, bool& f) { HandleCreateTemporaryStream(s, st, f); };
    FPDFDocument->OnCreateTemporaryStream = temp;
    FPDFDocument->GetPDFFile()->OnCreateTemporaryStream = temp;
    // The signature can be null here and is then left alone; the handler below takes a reference.
    FPDFDocument->OnPrepareSignatureWidget = [this](TObject*, TElPDFSignature* Signature, bool& IsLast) {
      if (Signature) HandlePrepareSignatureWidget(*Signature, IsLast);
    };
    FireSupercoreIntercept(0, "PDFSigner.BeforeOpenDocument.PDFDocument", nullptr);
    // The working copy is the processor's own: the document saves into it
    // rather than into a second copy.
    if (FOwnedPDFStream && FOwnedPDFStream.get() == FPDFStream) FPDFDocument->OpenInPlace(*FPDFStream);
    else FPDFDocument->Open(*FPDFStream);
    FireSupercoreIntercept(0, "PDFSigner.AfterOpenDocument.PDFDocument", nullptr);
  } catch (const std::exception& e) {
    // The document goes before the stream it reads from, and the temporary files go last. The
    // input is closed without saving.
    FPDFDocument.reset();
    CloseInputForUpdate(false);
    FDecryptionCertStorage.reset();
    DeleteTempFiles();
    // Fatal exceptions pass on unchanged; others are raised again under a common message.
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, "Failed to load the file");
  }
}

void CPDFSigner::LoadDocument() {
  // The order matters: an encrypted document is decrypted before its pages, attachments and
  // signatures are read, and the signature list has to exist before it can be validated.
  DecryptIfNeeded();
  RefreshPagesAndAttachments();
  BuildSignatureList();
  // This runs before the new signature is added to the document. Afterwards the record list would
  // be one short, and ValidateSignature insists on equal counts.
  if (FAutoValidateSignatures && FSignatures->GetCount() > 0) ValidateAllSignatures();
  NotifyDocumentLoaded();
}

// Closes the document, then the input, then removes certificates and temporary files. A failure of
// the first step is held back until the cleaning up is done, so a failed signing does not leave
// the input open.
void CPDFSigner::CloseDocument(bool SaveChanges) {
  std::exception_ptr failure;
  if (FPDFDocument) {
    try {
      // The asynchronous close applies just when changes are saved; giving up a document takes the
      // ordinary way.
      if (SaveChanges && FAsyncClose) CloseDocumentAsync();
      else FPDFDocument->Close(SaveChanges);
    } catch (...) {
      // After a failed close the input is closed without saving, so that an incomplete result is
      // not written out.
      SaveChanges = false;
      failure = std::current_exception();
    }
  }
  // Released before the input is closed, because the document works on that stream.
  FPDFDocument.reset();
  try {
    CloseInputForUpdate(SaveChanges);
  } catch (...) {
    // If closing the input fails as well, the cleaning up is repeated here and this exception is
    // the one that gets out, even if an earlier failure is pending.
    FDecryptionCertStorage.reset();
    DeleteTempFiles();
    throw;
  }
  FDecryptionCertStorage.reset();
  DeleteTempFiles();
  if (!failure) return;
  try {
    // Thrown again to get at its type: a fatal exception passes as it is, any other standard one
    // is raised under the signing message.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, "Failed to sign the file");
  }
}

// A handler holds a pointer to FNativeCertificates, so the handler is destroyed before this is
// called wherever one was made.
void CPDFSigner::ReleaseValidationStorages() {
  FNativeCertificates->Clear();
  FValidatorSettings->ClearNativeStorages();
}

// --- signing -------------------------------------------------------------------------

void CPDFSigner::CheckSigningCertificate() {
  // External signing has rules of its own and needs no private key test here.
  if (FExternalSigning) return CheckExternalSigning(false);
  // A document time-stamp or an empty field carries no signer's signature, so neither needs a
  // certificate.
  if (FNewSignature->GetLevel() == pslDocumentTimestamp || FNewSignature->GetEmptyField()) return;
  // Signing without a certificate would hand back the input as if it had
  // been signed: refuse it on every road.
  if (!FSigningCertificate) CDavUtils::RaiseException(kSignerFailure, "No signing certificate is provided");
  if (!FSigningCertificate->GetPrivateKeyExists())
    CDavUtils::RaiseException(kSignerNoPrivateKey, "The certificate does not have an associated private key");
}

void CPDFSigner::Do_Sign() {
  // In a session this just adds and configures the signature; the signing itself waits for
  // Do_Close.
  if (FEditMode) return PrepareSignature();
  SignDocument();
}

// Opens, loads, signs and closes in one call. The close runs also after a failure, then without
// saving, and the first failure is the one reported. The result is the encoded state taken from
// TakeEncodedAsyncState.
std::string CPDFSigner::SignDocument(bool External, bool Async) {
  FOutputBytes.clear();
  FTimestamped = false;
  // Checked before the input is touched: a refused signature leaves no output.
  if (External || Async) CheckExternalSigning(Async);
  else CheckSigningCertificate();
  // Resets both flags on each way out, so that a later ordinary call is not taken for an external
  // or asynchronous one. SetupHandlerEvents reads the first flag and CloseDocument the second, so
  // they are set before the document is opened.
  struct Mode {
    CPDFSigner& P;
    ~Mode() { P.FExternalSigning = P.FAsyncClose = false; }
  } mode{*this};
  FExternalSigning = External;
  FAsyncClose = Async;
  // Not inside a try, because OpenDocument takes down its own work when it fails.
  OpenDocument();
  // Held here until after the close: the document's signature keeps a pointer to it.
  auto handler = std::make_unique<TElPDFAdvancedPublicKeySecurityHandler>();
  bool changed = false;
  std::exception_ptr failure;
  try {
    LoadDocument();
    PrepareHandler(*handler);
    // Set once loading and preparing are both complete. A failure in either leaves it false, and
    // the document is closed without saving.
    changed = true;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (changed) {
      FireSupercoreIntercept(0, "PDFSigner.BeforeSign.PdfSignature", nullptr);
      FireSupercoreIntercept(0, "PDFSigner.BeforeSign.SecurityHandler", handler.get());
      FireSupercoreIntercept(0, "PDFSigner.BeforeSign.PDFDocument", nullptr);
    }
    CloseDocument(changed);
    // Read after the close, since the time-stamp is requested while the signature is being made.
    FTimestamped = changed && handler->GetTimestamped();
  } catch (...) {
    // A failure during the close does not hide the earlier one that caused the document to be
    // given up.
    if (!failure) failure = std::current_exception();
  }
  // The handler points into the certificate storage that is cleared next, so it goes first.
  handler.reset();
  ReleaseValidationStorages();
  if (failure) {
    // State left from a failed attempt must not be handed out by a later call.
    FAsyncState.reset();
    std::rethrow_exception(failure);
  }
  return TakeEncodedAsyncState();
}

// Allowed once per session, because FHandler stays alive until Do_Close: the document refers to it
// and signs through it when it is closed. The document is marked as changed after everything
// succeeded.
void CPDFSigner::PrepareSignature() {
  if (FHandler) CDavUtils::RaiseException(kSignerSignedInSession, "The document has already been signed once during this session");
  WrapForeignAs("Operation failed", [&] {
    CheckSigningCertificate();
    FHandler = std::make_unique<TElPDFAdvancedPublicKeySecurityHandler>();
    PrepareHandler(*FHandler);
  });
  FDocumentChanged = true;
}

void CPDFSigner::SetupHandlerEvents(TElPDFAdvancedPublicKeySecurityHandler& H) {
  // Refreshed up front, because the validators prepared in the callback below are configured from
  // these settings.
  FValidatorSettings->UpdateNativeStorages();
  H.OnCertValidatorPrepared = [this](TObject*, TElX509CertificateValidator*& v, TElX509Certificate* c) {
    HandleCertValidatorPrepared(v, c);
  };
  H.OnCertValidatorFinished = [this](TObject*, TElX509CertificateValidator* v, TElX509Certificate* c,
                                     TSBCertificateValidity validity, TSBCertificateValidityReason reason) {
    HandleCertValidatorFinished(v, c, int32_t(validity), uint32_t(reason));
  };
  H.SetReuseCollectedRevocationInfo(true);
  // Depends on FExternalSigning, which therefore has to be set before the handler is prepared, as
  // SignDocument does.
  if (FExternalSigning) SetupRemoteSigning(H);
}

// Adds the signature to the document and carries the signer's settings over to it and to the
// handler. It does not sign. Missing settings for the chosen level raise an error from here, which
// leads the caller to give the document up or report it. H must live until the document is closed.
void CPDFSigner::PrepareHandler(TElPDFAdvancedPublicKeySecurityHandler& H) {
  TElPDFDocument& doc = *FPDFDocument;
  SetupHandlerEvents(H);
  // A field name, if given, is turned into an index: should the second empty field match, the
  // index becomes 1. The comparison is exact, and the first match is taken.
  if (!FEmptyFullFieldName.empty()) {
    for (int32_t i = 0; i < doc.GetEmptySignatureFieldCount(); ++i) {
      if (doc.GetEmptySignatureField(i)->FFullFieldName == FEmptyFullFieldName) {
        FEmptyFieldIndex = i;
        break;
      }
    }
  }
  // A negative index means no empty field was chosen, so a new one is added. Both calls give the
  // position in the document's signature list.
  const int32_t index = FEmptyFieldIndex < 0 ? doc.AddSignature() : doc.AddSignatureInEmptyField(FEmptyFieldIndex);
  TElPDFSignature& s = *doc.GetSignature(index);
  s.SetHandler(&H);
  PrepareSignatureWidget(s);
  ApplyDocumentSettings(doc);
  H.SetPAdESOptions(TZORArIVOptions(FPAdESOptions));
  H.SetExtensionIdentifierMode(TZORArIVExtensionIdentifierMode(FExtensionIdentifierMode));
  s.FOptions = FSignatureOptions;
  s.FHexTexts = FTextObjEncoding == 2;
  // An empty filter name falls back to the usual one of PDF signatures.
  H.SetCustomName(FNewSignature->GetFilterName().empty() ? std::string("Adobe.PPKLite") : FNewSignature->GetFilterName());
  H.SetOfflineMode(FOfflineMode);
  H.SetHashAlgorithm(CPKIUtils::GetHashAlgorithm(FNewSignature->GetHashAlgorithm()));
  H.SetUsePSS(FUsePSS);
  // Built anew for each signature with the signing certificate first, then the chain. The order
  // matters to the PSS step below, which takes the certificate at position 0.
  FNativeCertificates->Clear();
  if (FSigningCertificate) FNativeCertificates->Add(FSigningCertificate->GetNativeCertificate(), true);
  if (FSigningChainRef)
    for (int32_t i = 0; i < FSigningChainRef->GetCount(); ++i)
      FNativeCertificates->Add(FSigningChainRef->GetCertificate(i)->GetNativeCertificate(), true);
  H.SetCertStorage(FNativeCertificates.get());
  if (FUsePSS && FNativeCertificates->GetCount() > 0)
    CPKIUtils::ApplyPSSSchemeParamsToCert(FNativeCertificates->GetCertificate(0).get(), FSchemeParams,
                                          FNewSignature->GetHashAlgorithm());
  ApplySignatureLevel(FNewSignature->GetLevel(), H);
  // Without a server the handler gets no client. Levels that need a time-stamp have already been
  // refused by ApplySignatureLevel at this point.
  if (FTimestampServer.empty()) {
    H.SetTSPClient(nullptr);
  } else {
    CheckTimestampServerScheme(FTimestampServer);
    FTSPClient->Setup(FTimestampServer, FTspHashAlgorithm, FNewSignature->GetHashAlgorithm(), 0);
    // A reply, also one the application hands in, counts only under a
    // trusted time-stamping authority.
    FTSPClient->SetTrustedCertificates(&FValidatorSettings->GetNativeTrustedCertificates());
    H.SetTSPClient(FTSPClient.get());
  }
  if (FIncludeKnownRevocationInfoToSignature) CopyKnownRevocationInfo(H.GetKnownRevocationInfo());
  H.SetIncludeRevocationInfoToAdbeAttribute(FIncludeRevocationInfoToAdbeAttribute);
  H.SetAutoCollectRevocationInfo(FAutoCollectRevocationInfo);
  H.SetIgnoreChainValidationErrors(FValidatorSettings->IgnoreChainValidationErrors);
  H.SetDeepValidation(FDeepValidation);
  // Long-term signatures turn complete chain validation on whatever the setting says.
  H.SetForceCompleteChainValidation(FNewSignature->GetLevel() == pslLTV ||
                                    FValidatorSettings->ForceCompleteChainValidation);
  H.SetSignatureSizeEstimationStrategy(TZORArIVSignatureSizeEstimationStrategy(FSignatureSizeEstimationStrategy));
  H.SetPredefinedSignatureSize(FPredefinedSignatureSize);
  s.FExtraSpace = FExtraSpace;
  H.SetIgnoreTimestampFailure(FIgnoreTimestampFailure);
  H.SetCollectRevInfoForTimestamps(FCollectRevInfoForTimestamps);
  // Comes after the individual settings, so whatever the profile changes takes precedence over
  // them.
  ApplyProfile(H, s);
  // The callback holds H by reference, another reason for the handler to outlive the document's
  // close.
  if (FNewSignature->GetLevel() == pslLTV)
    doc.OnBeforeSign = [this, &H](TObject*, TElPDFSignature*) { HandleDocumentBeforeSign(H); };
}

// Sets the signature type for the level and refuses a level whose requirements are not met. Three
// levels share the enhanced type and the hook that runs before signing; a document time-stamp has
// its own type, and other values become basic signatures.
void CPDFSigner::ApplySignatureLevel(int32_t Level, TElPDFAdvancedPublicKeySecurityHandler& H) {
  auto fail = [](const char* message) { CDavUtils::RaiseException(kSignerFailure, message); };
  if (Level == pslBES || Level == pslEPES || Level == pslLTV)
    H.OnBeforeSign = [this](TObject* Sender, TElSignedCMSMessage* CMS) { HandleBeforeSign(Sender, CMS); };
  switch (Level) {
    case pslEPES:
      // The policy is named by its identifier together with a hash, so all three fields are
      // needed; the first one missing is reported.
      if (FNewSignature->GetPolicyID().empty()) fail("PolicyID is required to create an EPES signature");
      if (FNewSignature->GetPolicyHashAlgorithm().empty())
        fail("PolicyHashAlgorithm is required to create an EPES signature");
      if (FNewSignature->GetPolicyHash().empty()) fail("PolicyHash is required to create an EPES signature");
      H.SetPAdESSignatureType(pastEnhanced);
      break;
    case pslLTV:
      // Two requirements for the long-term level: deep validation switched on and a server to
      // supply the time-stamp.
      if (!FDeepValidation) fail("DeepValidation must be switched on when creating LTV signatures");
      if (FTimestampServer.empty()) fail("No timestamp server specified");
      H.SetPAdESSignatureType(pastEnhanced);
      break;
    case pslBES:
      H.SetPAdESSignatureType(pastEnhanced);
      break;
    case pslDocumentTimestamp:
      if (FTimestampServer.empty()) fail("No timestamp server specified");
      H.SetPAdESSignatureType(pastDocumentTimestamp);
      break;
    default:
      H.SetPAdESSignatureType(pastBasic);
  }
}

// Replaces the handler's known data with the caller's certificates, CRLs and OCSP responses. A
// collection that is null is skipped.
void CPDFSigner::CopyKnownRevocationInfo(TElPDFPublicKeyRevocationInfo& Info) {
  Info.Clear();
  CCertificateCollection* certs = FValidatorSettings->GetKnownCertificates();
  for (int32_t i = 0; certs && i < certs->GetCount(); ++i)
    Info.GetCertificates().Add(certs->GetCertificate(i)->GetNativeCertificate(), false);
  CCRLCollection* crls = FValidatorSettings->GetKnownCRLs();
  for (int32_t i = 0; crls && i < crls->GetCount(); ++i) {
    // The CRL is loaded into an entry already added. If its bytes do not load, the entry is
    // removed again, so no blank CRL stays behind.
    const int32_t at = Info.AddCRL();
    if (Info.GetCRL(at)->LoadFromBuffer(crls->GetCRL(i)->GetBytes()) != 0) Info.RemoveCRL(at);
  }
  // OCSP responses are handed over as bytes without being parsed here, so a malformed one is not
  // filtered out at this point.
  COCSPResponseCollection* ocsps = FValidatorSettings->GetKnownOCSPs();
  for (int32_t i = 0; ocsps && i < ocsps->GetCount(); ++i)
    Info.SetOCSPResponse(Info.AddOCSPResponse(), ocsps->GetOCSPResponse(i)->GetBytes());
}

// Clears fonts and images, copies the template and then sets the rest. The lines after
// AssignToSignature come last so that the copied values do not replace them.
void CPDFSigner::PrepareSignatureWidget(TElPDFSignature& Signature) {
  TElPDFSignatureWidgetProps& props = Signature.GetWidgetProps();
  props.ClearFonts();
  props.ClearImages();
  FNewSignature->AssignToSignature(&Signature, FPDFDocument.get(), FWidget->GetPositionAnchor() == ppaDefault,
                                   FWidget.get());
  props.FUseFieldSize = true;
  props.FUseLegacyVisualStyle = FUseLegacyVisualStyle;
  props.FAutoRotate = FAutoRotateSignature;
  props.FPositionAnchor = TSBPDFWidgetPositionAnchor(FWidget->GetPositionAnchor());
  props.FBackgroundPosition = FWidget->GetBackgroundPositionKind();
  props.FBackgroundOffsetX = FWidget->GetBackgroundOffsetX();
  props.FBackgroundOffsetY = FWidget->GetBackgroundOffsetY();
  ApplyWidgetFont(props);
}

// Gives each validator the handler creates the caller's settings and the tuner;
// HandleCertValidatorFinished detaches the tuner again.
void CPDFSigner::HandleCertValidatorPrepared(TElX509CertificateValidator*& CertValidator, TElX509Certificate* Cert) {
  FValidatorSettings->ApplyCertValidatorSettings(CertValidator);
  FValidatorSettings->GetCertValidatorTuner()->Attach(CertValidator);
  FireSupercoreIntercept(0, "PDFSigner.AfterCertValidatorPrepared.CertValidator", nullptr);
  FireSupercoreIntercept(0, "PDFSigner.AfterCertValidatorPrepared.Certificate", nullptr);
  (void)Cert;
}

void CPDFSigner::HandleCertValidatorFinished(TElX509CertificateValidator* CertValidator, TElX509Certificate* Cert,
                                             int32_t Validity, uint32_t Reason) {
  FireSupercoreIntercept(0, "PDFSigner.BeforCertValidatorFinished.CertValidator", nullptr);
  FireSupercoreIntercept(0, "PDFSigner.BeforCertValidatorFinished.Certificate", nullptr);
  (void)Cert;
  // Logs are joined while results are replaced: when two chains are checked for one signature, the
  // log holds both texts and the result is that of the second.
  if (CertValidator && CertValidator->GetLogger())
    FNewSignature->SetValidationLog(FNewSignature->GetValidationLog() + CertValidator->GetLogger()->GetText());
  FNewSignature->SetNativeChainValidationResult(Validity);
  FNewSignature->SetNativeChainValidationDetails(int32_t(Reason));
  FValidatorSettings->GetCertValidatorTuner()->Detach(CertValidator);
}

// --- time-stamp client hooks --------------------------------------------------------

void CPDFSigner::HandleBeforeTimestamp(TObject* Sender) {
  // A sender of another class is ignored. The notification goes out before the settings are read,
  // so a handler can still change the server, the policy or the attempt count for this request.
  auto* client = dynamic_cast<CTimestampClientInt*>(Sender);
  if (!client) return;
  FireNotification("BeforeTimestamp", std::string());
  client->SetAttemptCount(FTspAttemptCount);
  if (!FTimestampServer.empty()) client->SetURL(FTimestampServer);
  // An empty policy asks for none in particular. A text that is not an object identifier stops the
  // request with an error naming it, rather than being dropped silently.
  ByteArray policy;
  if (!FTspReqPolicy.empty() && (!TryStrToOID(FTspReqPolicy, policy) || policy.empty()))
    throw CoreException(kSignerValue, "Invalid request policy (" + FTspReqPolicy + ")");
  client->SetReqPolicy(policy);
  // Connection data and HTTP settings matter just for a network address; they are renewed for each
  // request.
  if (client->IsNetworkAddress()) {
    FValidatorSettings->GetConnectionInfo().Reset();
    TElHTTPSClient* http = client->GetHTTPClient();
    FValidatorSettings->SetupHTTPClientEvents(http);
    FValidatorSettings->ApplyHTTPClientSettings(http);
  }
}

// Lets the application fetch the time-stamp itself. It can set the TimestampResponse property
// while handling the notification, or else fill in the reply in the request event, which is fired
// just when the first way gave nothing. Succeeded stays false until a decoded reply was written.
void CPDFSigner::HandleTimestampNeeded(TObject*, TElStream* RequestStream, TElStream* ReplyStream, bool& Succeeded) {
  Succeeded = false;
  const std::string request = BinaryToHex(CBaseUtils::GetBytesFromStream(RequestStream));
  // Cleared before asking, so a reply to an earlier request is not taken as the answer to this
  // one.
  FTimestampResponse.clear();
  if (FSink) {
    FSink->FireNotification("TimestampRequest", request);
    if (FTimestampResponse.empty()) {
      std::string response;
      bool suppress = true;
      FSink->FireTimestampRequest(FTimestampServer, request, response, suppress);
      FTimestampResponse = response;
    }
  }
  if (FTimestampResponse.empty() || !ReplyStream) return;
  // A reply that does not decode is no reply; the client reports it so.
  try {
    const ByteArray reply = CAdESUtils::ParseBinaryValue(FTimestampResponse);
    // An empty decoded value is treated like a missing reply.
    if (reply.empty()) return;
    ReplyStream->WriteBuffer(reply.data(), int64_t(reply.size()));
    Succeeded = true;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
}

void CPDFSigner::HandleTSPError(TObject* Sender, int32_t ResultCode, int32_t ServerResult, int32_t FailureInfo,
                                const std::string& StatusString) {
  FireNotification("TimestampError", CTimestampClientInt::GetErrorText(ResultCode, TSBPKIStatus(ServerResult),
                                                                        FailureInfo, StatusString));
  // Set after the notification, so an attempt count changed by its handler takes effect.
  if (auto* client = dynamic_cast<CTimestampClientInt*>(Sender)) client->SetAttemptCount(FTspAttemptCount);
}

// --- edit session --------------------------------------------------------------------

void CPDFSigner::Do_Open() {
  // A session starts with an opened and loaded document. If loading fails, the document is closed
  // without saving and FEditMode stays false, so opening can be tried again.
  if (FEditMode) CDavUtils::RaiseException(kSignerState, "The component is already in edit mode");
  WrapForeignAs("Operation failed", [&] {
    FOutputBytes.clear();
    OpenDocument();
    try {
      LoadDocument();
    } catch (...) {
      ReleaseValidationStorages();
      CloseDocument(false);
      throw;
    }
  });
  FEditMode = true;
}

// Ends the session, and with SaveChanges set produces the signature prepared by Do_Sign.
void CPDFSigner::Do_Close(bool SaveChanges) {
  if (!FPDFDocument) CDavUtils::RaiseException(kSignerState, "The document is not opened");
  if (!FEditMode) CDavUtils::RaiseException(kSignerState, "The component is not in edit mode");
  struct Leave {
    CPDFSigner& P;
    ~Leave() {
      P.FHandler.reset();
      P.FEditMode = false;
      P.ReleaseValidationStorages();
    }
  };
  WrapForeignAs("Operation failed", [&] {
    // Declared first so that it runs last: the handler is still there when the time-stamp flag is
    // read, and the session ends also when closing throws. Inside it the handler goes before the
    // storages it points to.
    Leave leave{*this};
    FOutputBytes.clear();
    FTimestamped = false;
    CloseDocument(SaveChanges);
    // True just when the changes were saved and a signature was prepared and time-stamped in this
    // session.
    FTimestamped = SaveChanges && FHandler && FHandler->GetTimestamped();
  });
}

// --- events --------------------------------------------------------------------------

void CPDFSigner::FireDocumentLoaded(bool& Cancel) {
  // As in the events below, without a sink the reference arguments keep the values the caller put
  // in, which therefore act as defaults.
  if (FSink) FSink->FireDocumentLoaded(Cancel);
}
void CPDFSigner::FireNotification(const std::string& EventID, const std::string& EventParam) {
  if (FSink) FSink->FireNotification(EventID, EventParam);
}
void CPDFSigner::FireEncrypted(bool CertUsed, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                               const ByteArray& SubjectKeyID, bool NeedCredential, bool& SkipThis) {
  if (FSink) FSink->FireEncrypted(CertUsed, IssuerRDN, SerialNumber, SubjectKeyID, NeedCredential, SkipThis);
}
void CPDFSigner::FireTLSCertValidate(const std::string& ServerHost, const std::string& ServerIP, bool& Accept) {
  if (FSink) FSink->FireTLSCertValidate(ServerHost, ServerIP, Accept);
}
void CPDFSigner::FireChainElementNeeded(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN) {
  if (FSink) FSink->FireChainElementNeeded(Kind, CertRDN, CACertRDN);
}
// Action is both input and output: it arrives with the caller's choice, and the sink may replace
// it.
void CPDFSigner::FireChainElementDownload(int32_t Kind, const std::string& CertRDN, const std::string& CACertRDN,
                                          const std::string& Location, int32_t& Action) {
  if (FSink) FSink->FireChainElementDownload(Kind, CertRDN, CACertRDN, Location, Action);
}
void CPDFSigner::FireChainValidationProgress(const std::string& EventKind, const std::string& CertRDN,
                                             const std::string& CACertRDN, int32_t& Action) {
  if (FSink) FSink->FireChainValidationProgress(EventKind, CertRDN, CACertRDN, Action);
}
void CPDFSigner::FireTLSHandshake(const std::string& Host, bool& Abort) {
  if (FSink) FSink->FireTLSHandshake(Host, Abort);
}
void CPDFSigner::FireTLSEstablished(const std::string& Host, const std::string& Version, const std::string& Ciphersuite,
                                    const ByteArray& ConnectionId, bool& Abort) {
  if (FSink) FSink->FireTLSEstablished(Host, Version, Ciphersuite, ConnectionId, Abort);
}
void CPDFSigner::FireTLSShutdown(const std::string& Host) {
  if (FSink) FSink->FireTLSShutdown(Host);
}
void CPDFSigner::FireTLSCertNeeded(const std::string& Host, const std::string& CANames) {
  if (FSink) FSink->FireTLSCertNeeded(Host, CANames);
}
void CPDFSigner::FireError(int32_t ErrorCode, const std::string& Description) {
  if (FSink) FSink->FireError(ErrorCode, Description);
}
// ValidatePAdESSignature and ValidateLegacySignature pass both flags as true, so without a sink
// signatures and chains are checked. Clearing the first skips everything else for that signature,
// its chain included.
void CPDFSigner::FireSignatureFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                    const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateSignature,
                                    bool& ValidateChain) {
  if (FSink)
    FSink->FireSignatureFound(Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, ValidateSignature, ValidateChain);
}
// Fired once the value was checked, before the chain check, so a later chain result is not
// reflected in it.
void CPDFSigner::FireSignatureValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                        const ByteArray& SubjectKeyID, int32_t ValidationResult) {
  if (FSink) FSink->FireSignatureValidated(Index, IssuerRDN, SerialNumber, SubjectKeyID, ValidationResult);
}
// Index is the position in the list of time-stamps of all signatures, not the number of the
// signature the time-stamp belongs to.
void CPDFSigner::FireTimestampFound(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                    const ByteArray& SubjectKeyID, bool CertFound, bool& ValidateTimestamp,
                                    bool& ValidateChain) {
  if (FSink)
    FSink->FireTimestampFound(Index, IssuerRDN, SerialNumber, SubjectKeyID, CertFound, ValidateTimestamp, ValidateChain);
}
// The validation result uses the codes that ValidatePAdESSignature stores in the record, where 0
// means verified. The chain result is separate: a token can verify while its authority's chain
// fails.
void CPDFSigner::FireTimestampValidated(int32_t Index, const std::string& IssuerRDN, const ByteArray& SerialNumber,
                                        const ByteArray& SubjectKeyID, const std::string& Time,
                                        int32_t ValidationResult, int32_t ChainValidationResult,
                                        int32_t ChainValidationDetails) {
  if (FSink)
    FSink->FireTimestampValidated(Index, IssuerRDN, SerialNumber, SubjectKeyID, Time, ValidationResult,
                                  ChainValidationResult, ChainValidationDetails);
}
// Carries the converted codes from the validator settings, not the native ones kept in the
// signature's record. It is not fired when the signature has no signing certificate.
void CPDFSigner::FireChainValidated(int32_t Index, const std::string& SubjectRDN, int32_t ValidationResult,
                                    int32_t ValidationDetails) {
  if (FSink) FSink->FireChainValidated(Index, SubjectRDN, ValidationResult, ValidationDetails);
}

}  // namespace ovik
