/*
 * Keeps snapshots of PDF state that component code can read and edit without holding on to the
 * document. Encryption facts and page boxes are copied into plain fields, while a signature record
 * owns a native signature object and adds component-only settings and results around it. A widget
 * has two possible backing stores: it works on a signature it is bound to, or on a private one
 * when nothing is bound. Binding a widget to the native signature of a signature record makes both
 * edit the same widget settings, so that record has to outlive the binding. Signature data comes
 * in through AssignSignature and goes back out through AssignToSignature.
 */
#pragma once
// The records through which the PDF processors show a document to the
// component layer: encryption facts, page geometry, the widget of a visible
// signature, one signature, and the lists that own pages and signatures.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/core/collections.h"
#include "components/core/sbx_types.h"
#include "pdf/document/signature_records.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik {

// Forward declarations are enough for these types because they appear here only behind pointers
// and references. TElPDFSignature is not among them: inline accessors below reach into its fields,
// so its full definition has to be included.
class TElPDFDocument;
class TElPDFPageInfo;
class TElPDFPermissions;
class TElPDFSecurityHandler;

// An unscoped enum with a fixed 32-bit base, so its values convert implicitly to the int32_t
// fields and getters that carry them.
enum TsbxPDFEncryptionTypes : int32_t { petNone = 0, petPassword = 1, petCertificate = 2 };

class CPDFDocumentInfo : public CDavContainerComponentBase {
public:
  // A new record goes through the same reset as a reused one, so a field added to this class
  // belongs in ResetEncryptionInfo as well as in its initialiser.
  CPDFDocumentInfo() { ResetEncryptionInfo(); }
  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  void ResetEncryptionInfo();
  // Null: the document is not encrypted.
  void SetEncryptionInfo(TElPDFSecurityHandler* Handler);
  // Static, so it cannot store what it computes: the returned mask reaches a record only when the
  // caller puts it there, for example with SetPermissions.
  static int32_t LoadPermissions(const TElPDFPermissions& Source);

  int32_t GetEncryptionType() const noexcept { return FEncryptionType; }
  int32_t GetEncryptionAlgorithmId() const noexcept { return FEncryptionAlgorithm; }
  std::string GetEncryptionAlgorithm() const;
  bool GetMetadataEncrypted() const noexcept { return FMetadataEncrypted; }
  int32_t GetRC4KeyBits() const noexcept { return FRC4KeyBits; }
  const std::string& GetEncryptionHandlerName() const noexcept { return FEncryptionHandlerName; }
  bool GetHardenedKeyGeneration() const noexcept { return FHardenedKeyGeneration; }
  int32_t GetPermissions() const noexcept { return FPermissions; }
  // Stores the mask as given, with no check against the encryption type; changing it leaves the
  // other encryption facts as they were.
  void SetPermissions(int32_t Value) noexcept { FPermissions = Value; }

private:
  int32_t FEncryptionType = petNone;
  int32_t FEncryptionAlgorithm = 0;
  bool FMetadataEncrypted = false;
  int32_t FRC4KeyBits = 0;
  std::string FEncryptionHandlerName;
  bool FHardenedKeyGeneration = false;
  int32_t FPermissions = 0;
};

class CPDFPage : public CDavContainerComponentBase {
public:
  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;
  // Box corners rounded half to even; a corner that does not fit an
  // integer stops the import there.
  void Import(const TElPDFPageInfo& Page);

  int32_t GetCropLLX() const noexcept { return FCropLLX; }
  int32_t GetCropLLY() const noexcept { return FCropLLY; }
  int32_t GetCropURX() const noexcept { return FCropURX; }
  int32_t GetCropURY() const noexcept { return FCropURY; }
  int32_t GetHeight() const noexcept { return FHeight; }
  int32_t GetWidth() const noexcept { return FWidth; }
  int32_t GetRotate() const noexcept { return FRotate; }
  int32_t GetMediaLLX() const noexcept { return FMediaLLX; }
  int32_t GetMediaLLY() const noexcept { return FMediaLLY; }
  int32_t GetMediaURX() const noexcept { return FMediaURX; }
  int32_t GetMediaURY() const noexcept { return FMediaURY; }

private:
  // Whole units only, so fractions of the page boxes are lost. Under the half-to-even rule 612.5
  // is kept as 612 and 613.5 as 614, which means two boxes half a unit apart can compare equal
  // here.
  int32_t FCropLLX = 0, FCropLLY = 0, FCropURX = 0, FCropURY = 0;
  int32_t FHeight = 0, FWidth = 0, FRotate = 0;
  int32_t FMediaLLX = 0, FMediaLLY = 0, FMediaURX = 0, FMediaURY = 0;
};

class CPDFPageCollection : public CDavCollectionComponentBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  // The return type has to repeat the base class type exactly, because unique_ptr gives no
  // covariant returns; a caller that needs page members must cast the result.
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  void Assign(CDavCollectionComponentBase* Source) override;
  // The pointer is a view into the list, which keeps ownership: do not delete it, and do not keep
  // it past the life of the element.
  CPDFPage* GetPage(int32_t Index);
};

// Declared ahead of its definition because the event type below takes a pointer to it, and the
// class in turn has a member of that event type.
class CPDFWidget;
using TPDFWidgetNotifyEvent = std::function<void(CPDFWidget* Sender)>;

// The appearance settings of a visible signature. Most properties live in
// the widget settings of the signature record the widget is bound to; an
// unbound widget keeps them in a private core signature of its own.
class CPDFWidget : public CDavContainerComponentBase {
public:
  CPDFWidget();
  ~CPDFWidget() override;
  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  // Only the pointer is stored: nothing is copied in either direction and ownership does not move.
  // The signature must outlive the widget or be unbound first with Bind(nullptr), after which the
  // widget's private settings show again as they were before binding.
  void Bind(TElPDFSignature* Signature) noexcept { FSignature = Signature; }
  TElPDFSignature* GetBoundSignature() const noexcept { return FSignature; }
  // Resets the bound signature's widget settings; the record's own fields stay.
  void Reset();

  bool GetInvisible() const;
  void SetInvisible(bool Value);
  std::string GetAlgorithmInfo() const;
  void SetAlgorithmInfo(const std::string& Value);
  std::string GetHeader() const;
  void SetHeader(const std::string& Value);
  bool GetShowDate() const;
  void SetShowDate(bool Value);
  std::string GetSignerInfo() const;
  void SetSignerInfo(const std::string& Value);
  std::string GetTitleFontSize() const;
  void SetTitleFontSize(const std::string& Value);
  std::string GetDateFontSize() const;
  void SetDateFontSize(const std::string& Value);
  std::string GetSectionTitleFontSize() const;
  void SetSectionTitleFontSize(const std::string& Value);
  std::string GetSectionTextFontSize() const;
  void SetSectionTextFontSize(const std::string& Value);
  int32_t GetBackgroundImageType() const;
  void SetBackgroundImageType(int32_t Value);
  // Not const, unlike most getters around it, so it cannot be called through a const widget; the
  // same holds for GetInvertMask.
  ByteArray GetBackgroundMask();
  void SetBackgroundMask(ByteSpan Value);
  bool GetInvertMask();
  void SetInvertMask(bool Value);
  ByteArray GetBackgroundData() const;
  void SetBackgroundData(ByteSpan Value);
  int32_t GetBackgroundImageWidth() const;
  void SetBackgroundImageWidth(int32_t Value);
  int32_t GetBackgroundImageHeight() const;
  void SetBackgroundImageHeight(int32_t Value);
  int32_t GetBackgroundStyle() const;
  void SetBackgroundStyle(int32_t Value);
  std::string GetBackgroundWidth() const;
  void SetBackgroundWidth(const std::string& Value);
  std::string GetBackgroundHeight() const;
  void SetBackgroundHeight(const std::string& Value);
  int32_t GetRotate() const;
  void SetRotate(int32_t Value);
  std::string GetSignerCaption() const;
  void SetSignerCaption(const std::string& Value);
  std::string GetAlgorithmCaption() const;
  void SetAlgorithmCaption(const std::string& Value);
  std::string GetDateFormat() const;
  void SetDateFormat(const std::string& Value);
  ByteArray GetCustomAppearance() const;
  void SetCustomAppearance(ByteSpan Value);
  bool GetHideDefaultText() const;
  void SetHideDefaultText(bool Value);
  bool GetCompressWidgetData() const;
  void SetCompressWidgetData(bool Value);
  std::string GetCustomBackgroundContentStream() const;
  void SetCustomBackgroundContentStream(const std::string& Value);
  bool GetShowVisualStatus() const;
  void SetShowVisualStatus(bool Value);
  std::string GetCustomVisualStatusMatrix() const;
  void SetCustomVisualStatusMatrix(const std::string& Value);
  bool GetIgnoreExistingAppearance() const;
  void SetIgnoreExistingAppearance(bool Value);
  // The selection is kept as raw text and is not checked when set. It belongs to the widget rather
  // than to the signature, so it stays the same when another signature is bound.
  const std::string& GetPagesToPlaceOn() const noexcept { return FPagesToPlaceOn; }
  void SetPagesToPlaceOn(const std::string& Value) { FPagesToPlaceOn = Value; }
  const std::string& GetFontName() const noexcept { return FFontName; }
  void SetFontName(const std::string& Value) { FFontName = Value; }
  int32_t GetRenderOptions() const;
  void SetRenderOptions(int32_t Value);
  bool GetLocked() const;
  void SetLocked(bool Value);
  bool GetLockedContents() const;
  void SetLockedContents(bool Value);
  std::string GetBackgroundPosition() const;
  void SetBackgroundPosition(const std::string& Value);
  int32_t GetPositionAnchor() const noexcept { return FPositionAnchor; }
  void SetPositionAnchor(int32_t Value) noexcept;
  // The two offsets and the position kind are read-only from outside; there is no direct setter,
  // so only the widget's own members can change them.
  double GetBackgroundOffsetX() const noexcept { return FBackgroundOffsetX; }
  double GetBackgroundOffsetY() const noexcept { return FBackgroundOffsetY; }
  TSBPDFWidgetBackgroundPosition GetBackgroundPositionKind() const noexcept { return FBackgroundPosition; }

  // Empty until a handler is assigned. Calling an empty std::function throws
  // std::bad_function_call, so test it before raising the event.
  TPDFWidgetNotifyEvent OnRefreshBackgroundData;

private:
  // The bound signature wins over the private one. FOwnSignature is dereferenced without a check,
  // so it must be set whenever FSignature is null. The method is const yet returns a mutable
  // reference: a const widget can still change the signature behind it.
  TElPDFSignature& Core() const noexcept { return FSignature ? *FSignature : *FOwnSignature; }
  // Resolved again on each call, so a Bind takes effect at once. A value written while unbound
  // lands in the private signature; after Bind(S) the same property is read from S and the earlier
  // value is no longer seen. Do not hold the reference across a Bind.
  TElPDFSignatureWidgetProps& Props() const noexcept { return Core().GetWidgetProps(); }

  // Borrowed, never deleted here; null means unbound.
  TElPDFSignature* FSignature = nullptr;
  // Owned for the widget's whole life and left untouched by Bind.
  std::unique_ptr<TElPDFSignature> FOwnSignature;
  // From here down the values live in the widget itself, so writing to the bound signature's
  // settings does not carry them along; code that copies a widget has to take them separately.
  std::string FPagesToPlaceOn;
  std::string FFontName;
  int32_t FPositionAnchor = ppaDefault;
  TSBPDFWidgetBackgroundPosition FBackgroundPosition = pbpCenter;
  double FBackgroundOffsetX = 0;
  double FBackgroundOffsetY = 0;
};

// State is split between two places. Names, reason, location, allowed changes, custom data and
// geometry live in the owned native signature; the filter name, level, policy data, hash algorithm
// and results live in this record. Any copy has to cover both halves.
class CPDFSignature : public CDavContainerComponentBase {
public:
  // Has to create FSignature, which has no initialiser: the inline accessors dereference it
  // without a null check.
  CPDFSignature();
  ~CPDFSignature() override;
  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  // Document signature -> record; keeps no reference to the document.
  void AssignSignature(TElPDFSignature* Source);
  // Record -> the document's new signature. AdjustOffset measures a
  // negative corner from the far edge of the first page.
  void AssignToSignature(TElPDFSignature* Dest, TElPDFDocument* Document, bool AdjustOffset,
                         CPDFWidget* AssociatedWidget);

  // Still owned by this record. Changes made through the pointer show up in accessors such as
  // GetAuthorName and GetWidth, but not in those backed by the record's own fields, such as
  // GetFilterName or GetLevel.
  TElPDFSignature* GetNativeSignature() const noexcept { return FSignature.get(); }
  const std::string& GetAuthorName() const noexcept { return FSignature->FAuthorName; }
  void SetAuthorName(const std::string& Value) { FSignature->FAuthorName = Value; }
  const std::string& GetLocation() const noexcept { return FSignature->FLocation; }
  void SetLocation(const std::string& Value) { FSignature->FLocation = Value; }
  const std::string& GetReason() const noexcept { return FSignature->FReason; }
  void SetReason(const std::string& Value) { FSignature->FReason = Value; }
  const std::string& GetContactInfo() const noexcept { return FSignature->FContactInfo; }
  void SetContactInfo(const std::string& Value) { FSignature->FContactInfo = Value; }
  const std::string& GetFilterName() const noexcept { return FFilterName; }
  void SetFilterName(const std::string& Value) { FFilterName = Value; }
  const std::string& GetSignatureName() const noexcept { return FSignature->FSignatureName; }
  void SetSignatureName(const std::string& Value) { FSignature->FSignatureName = Value; }
  const std::string& GetFullSignatureName() const noexcept { return FSignature->FFullSignatureName; }
  int32_t GetLevel() const noexcept { return FLevel; }
  void SetLevel(int32_t Value) noexcept { FLevel = Value; }
  int32_t GetAllowedChanges() const noexcept { return int32_t(FSignature->FAllowedChanges); }
  // Keeps the two lowest bits, so the stored value is within 0 to 3 and larger input wraps instead
  // of being rejected: 5 becomes 1, 4 becomes 0 and -1 becomes 3.
  void SetAllowedChanges(int32_t Value) noexcept { FSignature->FAllowedChanges = uint32_t(Value) & 3u; }
  bool GetEmptyField() const noexcept { return FSignature->FEmptyField; }
  void SetEmptyField(bool Value) noexcept { FSignature->FEmptyField = Value; }
  const ByteArray& GetCustomData() const noexcept { return FSignature->FCustomData; }
  // Replaces the old content with a copy of the bytes, so the caller's buffer may go away
  // afterwards; an empty span clears the data.
  void SetCustomData(ByteSpan Value) { FSignature->FCustomData.assign(Value.begin(), Value.end()); }
  bool GetCertification() const noexcept { return FCertification; }
  void SetCertification(bool Value) noexcept { FCertification = Value; }
  std::string GetPolicyID() const;
  void SetPolicyID(const std::string& Value);
  const std::string& GetPolicyHashAlgorithm() const noexcept { return FPolicyHashAlgorithm; }
  void SetPolicyHashAlgorithm(const std::string& Value) { FPolicyHashAlgorithm = Value; }
  std::string GetPolicyHash() const;
  void SetPolicyHash(const std::string& Value);
  const ByteArray& GetPolicyIdentifier() const noexcept { return FPolicyIdentifier; }
  const ByteArray& GetPolicyHashValue() const noexcept { return FPolicyHashValue; }
  std::string GetClaimedSigningTime() const;
  void SetClaimedSigningTime(const std::string& Value);
  const std::string& GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  // An empty name selects SHA256, so this setter never leaves the field empty. Other names are
  // stored unchecked and with their case unchanged. The policy hash algorithm has no such fallback
  // and stays empty when set to empty.
  void SetHashAlgorithm(const std::string& Value) { FHashAlgorithm = Value.empty() ? "SHA256" : Value; }
  // Size and offsets are the integer view of the native signature's widget settings, so a widget
  // bound to that signature shares them and no second copy needs syncing.
  int32_t GetHeight() const { return FSignature->GetWidgetProps().GetIntHeight(); }
  void SetHeight(int32_t Value) noexcept { FSignature->GetWidgetProps().SetIntHeight(Value); }
  int32_t GetWidth() const { return FSignature->GetWidgetProps().GetIntWidth(); }
  void SetWidth(int32_t Value) noexcept { FSignature->GetWidgetProps().SetIntWidth(Value); }
  int32_t GetOffsetX() const { return FSignature->GetWidgetProps().GetIntOffsetX(); }
  void SetOffsetX(int32_t Value) noexcept { FSignature->GetWidgetProps().SetIntOffsetX(Value); }
  int32_t GetOffsetY() const { return FSignature->GetWidgetProps().GetIntOffsetY(); }
  void SetOffsetY(int32_t Value) noexcept { FSignature->GetWidgetProps().SetIntOffsetY(Value); }
  int32_t GetPage() const;

  // Results, filled by AssignSignature, the signer and the validation.
  // Coverage is the length of the revision the signature covers (-1 when
  // the byte ranges could not be checked), 64-bit so large files are
  // measured exactly; CoversWholeFile tells whether a later revision follows.
  int64_t GetCoverageEndsAt() const noexcept { return FCoverageEndsAt; }
  // Stores the length alone. The whole-file flag and the text about later changes are not
  // recomputed and have no setters, so they can describe an earlier state after this call.
  void SetCoverageEndsAt(int64_t Value) noexcept { FCoverageEndsAt = Value; }
  // Read this flag before drawing conclusions from an empty change text: a fresh record has an
  // empty text too, while the flag is still false.
  bool GetCoversWholeFile() const noexcept { return FCoversWholeFile; }
  // Empty when the signature covers the whole file; otherwise the sentence
  // saying that the document was changed after signing and how, or that
  // the byte ranges cover no revision.
  const std::string& GetChangesAfterSigning() const noexcept { return FChangesAfterSigning; }
  const std::string& GetSubjectRDN() const noexcept { return FSubjectRDN; }
  void SetSubjectRDN(const std::string& Value) { FSubjectRDN = Value; }
  std::string GetValidatedSigningTime() const;
  TDateTime GetValidatedSigningDateTime() const noexcept { return FValidatedSigningTime; }
  void SetValidatedSigningDateTime(TDateTime Value) noexcept { FValidatedSigningTime = Value; }
  bool GetTimestamped() const noexcept { return FTimestamped; }
  void SetTimestamped(bool Value) noexcept { FTimestamped = Value; }
  int32_t GetSignatureValidationResult() const noexcept { return FSignatureValidationResult; }
  void SetSignatureValidationResult(int32_t Value) noexcept { FSignatureValidationResult = Value; }
  const std::string& GetValidationLog() const noexcept { return FValidationLog; }
  void SetValidationLog(const std::string& Value) { FValidationLog = Value; }
  int32_t GetChainValidationResult() const;
  // The Native getter and setter pass the stored number through unchanged, and the only setters
  // for the chain result and details are the Native ones. Use this pair where a value has to come
  // back exactly as it was put in.
  int32_t GetNativeChainValidationResult() const noexcept { return FChainValidationResult; }
  void SetNativeChainValidationResult(int32_t Value) noexcept { FChainValidationResult = Value; }
  int32_t GetChainValidationDetails() const;
  int32_t GetNativeChainValidationDetails() const noexcept { return FChainValidationDetails; }
  void SetNativeChainValidationDetails(int32_t Value) noexcept { FChainValidationDetails = Value; }
  const ByteArray& GetSignatureBytes() const noexcept { return FSignatureContents; }
  // Starts at -1, which is no valid list position, so test it before using it as an index.
  int32_t GetCertificateIndex() const noexcept { return FCertificateIndex; }
  void SetCertificateIndex(int32_t Value) noexcept { FCertificateIndex = Value; }
  bool GetPSSUsed() const noexcept { return FPSSUsed; }
  void SetPSSUsed(bool Value) noexcept { FPSSUsed = Value; }
  int64_t GetDTSAccuracy() const noexcept { return FDTSAccuracy; }
  void SetDTSAccuracy(int64_t Value) noexcept { FDTSAccuracy = Value; }
  const std::string& GetDTSSerial() const noexcept { return FDTSSerial; }
  void SetDTSSerial(const std::string& Value) { FDTSSerial = Value; }
  const std::string& GetDTSTSAName() const noexcept { return FDTSTSAName; }
  void SetDTSTSAName(const std::string& Value) { FDTSTSAName = Value; }
  // Kept as text exactly as supplied, without parsing, unlike the validated signing time, which is
  // held as a TDateTime.
  const std::string& GetDTSTime() const noexcept { return FDTSTime; }
  void SetDTSTime(const std::string& Value) { FDTSTime = Value; }

private:
  std::unique_ptr<TElPDFSignature> FSignature;
  std::string FFilterName;
  int32_t FLevel = pslLegacy;
  bool FCertification = false;
  ByteArray FPolicyIdentifier;
  std::string FPolicyHashAlgorithm;
  ByteArray FPolicyHashValue;
  // Starts at 0, not at the -1 that reports a failed range check, so a record nobody has filled
  // can be told apart from one whose check failed.
  int64_t FCoverageEndsAt = 0;
  bool FCoversWholeFile = false;
  std::string FChangesAfterSigning;
  std::string FSubjectRDN;
  TDateTime FValidatedSigningTime = 0;
  std::string FHashAlgorithm = "SHA256";
  ByteArray FSignatureContents;
  int32_t FCertificateIndex = -1;
  bool FTimestamped = false;
  int32_t FSignatureValidationResult = svtUnknown;
  // The starting value is not zero, so code that looks for an untouched record must not compare
  // this field with 0; the details field next to it does start at 0.
  int32_t FChainValidationResult = 4;
  int32_t FChainValidationDetails = 0;
  std::string FValidationLog;
  bool FPSSUsed = false;
  int64_t FDTSAccuracy = 0;
  std::string FDTSSerial, FDTSTSAName, FDTSTime;
};

class CPDFSignatureCollection : public CDavCollectionComponentBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  void Assign(CDavCollectionComponentBase* Source) override;
  // Hands out a pointer to an element the list owns. Binding a widget to that element's native
  // signature ties the widget to the element's lifetime, so unbind it before the element is
  // removed.
  CPDFSignature* GetSignature(int32_t Index);
};

// A page's boxes as lower-left and upper-right corners, whichever corners
// the file names; a page without a crop box is cropped to its media box.
std::array<double, 4> NormalizedMediaBox(const TElPDFPageInfo& Page) noexcept;
// Four values in corner order: lower-left x and y, then upper-right x and y. A box the file writes
// as 612, 792, 0, 0 therefore comes out as 0, 0, 612, 792, and width and height can be taken as
// third minus first and fourth minus second without going negative.
std::array<double, 4> EffectiveCropBox(const TElPDFPageInfo& Page) noexcept;

// The widget's page selection applied to the signature's page flags
// (one per page): "all" or "*", else a range list where "first" and "last"
// stand for the first and last page. Ranges are clamped to the page count
// before they are walked.
void ApplyPagesToPlaceOn(TElPDFSignatureWidgetProps& Props, const std::string& Pages);

}  // namespace ovik
