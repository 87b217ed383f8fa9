/*
 * Gives the application typed records for signatures, signature widgets, pages, document facts and
 * mail attachments, and list types for signatures, pages and attachments. A record class adds no
 * field to its base: a getter or setter goes straight through FObj, so what is set here is held by
 * the inner record and not by the facade. The list classes only bind a record class to its inner
 * collection and take their behaviour from TsbxList. Nothing here catches, checks or locks, so an
 * error of the inner record leaves as it was raised, and a value is accepted or refused by the
 * inner setter alone.
 */
#pragma once
// The PDF records as the components hand them to the application, and
// their lists. Every property is one call into the inner record.
#include <cstdint>
#include <string>

#include "components/core/sbx_facade.h"
#include "components/core/sbx_types.h"
#include "components/pdf/mail_attachment.h"
#include "components/pdf/pdf_records.h"

namespace ovik {

// The first template argument is the class itself, so the base can work with the concrete facade
// type; the second is the inner record FObj leads to. Constructors are inherited, which means that
// a field added here would get no value beyond its default initializer. The outcomes of validation
// have getters only, while the fields a signer fills in have setters as well.
class TsbxPDFSignature : public TsbxRecord<TsbxPDFSignature, CPDFSignature> {
public:
  using TsbxRecord::TsbxRecord;
  // The literal is kept by hand: a renamed class, or a new one made by copying, has to change it
  // too, since nothing ties it to the C++ name. It has static storage, so callers may keep the
  // pointer and must not free it.
  const char* ClassName() const noexcept override { return "TsbxPDFSignature"; }

  // The inner value is converted to the public enumeration without a range test, so a number that
  // has no enumerator is not caught here. A switch over the result needs a default branch.
  TsbxPDFSignatureAllowedChanges GetAllowedChanges() const {
    return TsbxPDFSignatureAllowedChanges(FObj->GetAllowedChanges());
  }
  void SetAllowedChanges(TsbxPDFSignatureAllowedChanges Value) { FObj->SetAllowedChanges(Value); }
  std::string GetAuthorName() const { return FObj->GetAuthorName(); }
  void SetAuthorName(const std::string& Value) { FObj->SetAuthorName(Value); }
  int32_t GetCertificateIndex() const { return FObj->GetCertificateIndex(); }
  bool GetCertification() const { return FObj->GetCertification(); }
  void SetCertification(bool Value) { FObj->SetCertification(Value); }
  int32_t GetChainValidationDetails() const { return FObj->GetChainValidationDetails(); }
  TsbxChainValidities GetChainValidationResult() const { return TsbxChainValidities(FObj->GetChainValidationResult()); }
  // Times cross this interface as text, and the facade neither parses nor reformats them. The
  // claimed time can be set, the validated one further down can only be read, so the two must not
  // be taken for one another.
  std::string GetClaimedSigningTime() const { return FObj->GetClaimedSigningTime(); }
  void SetClaimedSigningTime(const std::string& Value) { FObj->SetClaimedSigningTime(Value); }
  std::string GetContactInfo() const { return FObj->GetContactInfo(); }
  void SetContactInfo(const std::string& Value) { FObj->SetContactInfo(Value); }
  // Has 64 bits and must not be narrowed: a value such as 3000000000 is beyond int32_t, whose
  // largest is 2147483647, and would come out as a different number.
  int64_t GetCoverageEndsAt() const { return FObj->GetCoverageEndsAt(); }
  std::string GetChangesAfterSigning() const { return FObj->GetChangesAfterSigning(); }
  // The getter returns an array of its own, which the caller may keep or change without touching
  // the record. To change the record, the edited array has to be passed to the setter.
  ByteArray GetCustomData() const { return FObj->GetCustomData(); }
  // ByteSpan is a view and owns nothing, so the caller's buffer has to stay alive and unchanged
  // until the call returns.
  void SetCustomData(ByteSpan Value) { FObj->SetCustomData(Value); }
  bool GetEmptyField() const { return FObj->GetEmptyField(); }
  void SetEmptyField(bool Value) { FObj->SetEmptyField(Value); }
  std::string GetFilterName() const { return FObj->GetFilterName(); }
  void SetFilterName(const std::string& Value) { FObj->SetFilterName(Value); }
  std::string GetFullSignatureName() const { return FObj->GetFullSignatureName(); }
  std::string GetHashAlgorithm() const { return FObj->GetHashAlgorithm(); }
  void SetHashAlgorithm(const std::string& Value) { FObj->SetHashAlgorithm(Value); }
  int32_t GetHeight() const { return FObj->GetHeight(); }
  void SetHeight(int32_t Value) { FObj->SetHeight(Value); }
  TsbxPDFSignatureLevels GetLevel() const { return TsbxPDFSignatureLevels(FObj->GetLevel()); }
  void SetLevel(TsbxPDFSignatureLevels Value) { FObj->SetLevel(Value); }
  std::string GetLocation() const { return FObj->GetLocation(); }
  void SetLocation(const std::string& Value) { FObj->SetLocation(Value); }
  int32_t GetOffsetX() const { return FObj->GetOffsetX(); }
  void SetOffsetX(int32_t Value) { FObj->SetOffsetX(Value); }
  int32_t GetOffsetY() const { return FObj->GetOffsetY(); }
  void SetOffsetY(int32_t Value) { FObj->SetOffsetY(Value); }
  int32_t GetPage() const { return FObj->GetPage(); }
  // Hash, hash algorithm and policy ID are three separate properties, and no setter here touches
  // the other two. A caller that moves to another policy sets all three.
  std::string GetPolicyHash() const { return FObj->GetPolicyHash(); }
  void SetPolicyHash(const std::string& Value) { FObj->SetPolicyHash(Value); }
  std::string GetPolicyHashAlgorithm() const { return FObj->GetPolicyHashAlgorithm(); }
  void SetPolicyHashAlgorithm(const std::string& Value) { FObj->SetPolicyHashAlgorithm(Value); }
  std::string GetPolicyID() const { return FObj->GetPolicyID(); }
  void SetPolicyID(const std::string& Value) { FObj->SetPolicyID(Value); }
  std::string GetReason() const { return FObj->GetReason(); }
  void SetReason(const std::string& Value) { FObj->SetReason(Value); }
  ByteArray GetSignatureBytes() const { return FObj->GetSignatureBytes(); }
  std::string GetSignatureName() const { return FObj->GetSignatureName(); }
  void SetSignatureName(const std::string& Value) { FObj->SetSignatureName(Value); }
  TsbxSignatureValidities GetSignatureValidationResult() const {
    return TsbxSignatureValidities(FObj->GetSignatureValidationResult());
  }
  std::string GetSubjectRDN() const { return FObj->GetSubjectRDN(); }
  bool GetTimestamped() const { return FObj->GetTimestamped(); }
  std::string GetValidatedSigningTime() const { return FObj->GetValidatedSigningTime(); }
  std::string GetValidationLog() const { return FObj->GetValidationLog(); }
  int32_t GetWidth() const { return FObj->GetWidth(); }
  void SetWidth(int32_t Value) { FObj->SetWidth(Value); }
};

// Binds three types together: the list itself, the facade handed out for an element and the inner
// collection. The last two have to match, so TsbxPDFSignature must wrap what
// CPDFSignatureCollection holds.
class TsbxPDFSignatureList : public TsbxList<TsbxPDFSignatureList, TsbxPDFSignature, CPDFSignatureCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxPDFSignatureList"; }
};

// Every property has both a getter and a setter, so a whole appearance can be read back, changed
// and set again. The setters are separate calls without a common commit: if one throws midway, the
// properties set before it keep their new values.
class TsbxPDFWidget : public TsbxRecord<TsbxPDFWidget, CPDFWidget> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxPDFWidget"; }

  std::string GetAlgorithmCaption() const { return FObj->GetAlgorithmCaption(); }
  void SetAlgorithmCaption(const std::string& Value) { FObj->SetAlgorithmCaption(Value); }
  std::string GetAlgorithmInfo() const { return FObj->GetAlgorithmInfo(); }
  void SetAlgorithmInfo(const std::string& Value) { FObj->SetAlgorithmInfo(Value); }
  ByteArray GetBackgroundData() const { return FObj->GetBackgroundData(); }
  void SetBackgroundData(ByteSpan Value) { FObj->SetBackgroundData(Value); }
  // Height and width of the background are text, while the image's height and width below are
  // int32_t. They are separate properties, and setting one does not convert or update the other
  // here.
  std::string GetBackgroundHeight() const { return FObj->GetBackgroundHeight(); }
  void SetBackgroundHeight(const std::string& Value) { FObj->SetBackgroundHeight(Value); }
  int32_t GetBackgroundImageHeight() const { return FObj->GetBackgroundImageHeight(); }
  void SetBackgroundImageHeight(int32_t Value) { FObj->SetBackgroundImageHeight(Value); }
  TsbxPDFWidgetImageTypes GetBackgroundImageType() const {
    return TsbxPDFWidgetImageTypes(FObj->GetBackgroundImageType());
  }
  void SetBackgroundImageType(TsbxPDFWidgetImageTypes Value) { FObj->SetBackgroundImageType(Value); }
  int32_t GetBackgroundImageWidth() const { return FObj->GetBackgroundImageWidth(); }
  void SetBackgroundImageWidth(int32_t Value) { FObj->SetBackgroundImageWidth(Value); }
  ByteArray GetBackgroundMask() const { return FObj->GetBackgroundMask(); }
  void SetBackgroundMask(ByteSpan Value) { FObj->SetBackgroundMask(Value); }
  std::string GetBackgroundPosition() const { return FObj->GetBackgroundPosition(); }
  void SetBackgroundPosition(const std::string& Value) { FObj->SetBackgroundPosition(Value); }
  TsbxPDFWidgetBackgroundStyles GetBackgroundStyle() const {
    return TsbxPDFWidgetBackgroundStyles(FObj->GetBackgroundStyle());
  }
  void SetBackgroundStyle(TsbxPDFWidgetBackgroundStyles Value) { FObj->SetBackgroundStyle(Value); }
  std::string GetBackgroundWidth() const { return FObj->GetBackgroundWidth(); }
  void SetBackgroundWidth(const std::string& Value) { FObj->SetBackgroundWidth(Value); }
  bool GetCompressWidgetData() const { return FObj->GetCompressWidgetData(); }
  void SetCompressWidgetData(bool Value) { FObj->SetCompressWidgetData(Value); }
  ByteArray GetCustomAppearance() const { return FObj->GetCustomAppearance(); }
  void SetCustomAppearance(ByteSpan Value) { FObj->SetCustomAppearance(Value); }
  // Text here, but bytes for the custom appearance above. A std::string can hold zero bytes, yet
  // one built from a bare char pointer ends at the first of them, so content that may contain
  // zeros needs an explicit length.
  std::string GetCustomBackgroundContentStream() const { return FObj->GetCustomBackgroundContentStream(); }
  void SetCustomBackgroundContentStream(const std::string& Value) { FObj->SetCustomBackgroundContentStream(Value); }
  std::string GetCustomVisualStatusMatrix() const { return FObj->GetCustomVisualStatusMatrix(); }
  void SetCustomVisualStatusMatrix(const std::string& Value) { FObj->SetCustomVisualStatusMatrix(Value); }
  std::string GetDateFormat() const { return FObj->GetDateFormat(); }
  void SetDateFormat(const std::string& Value) { FObj->SetDateFormat(Value); }
  std::string GetFontName() const { return FObj->GetFontName(); }
  void SetFontName(const std::string& Value) { FObj->SetFontName(Value); }
  std::string GetHeader() const { return FObj->GetHeader(); }
  void SetHeader(const std::string& Value) { FObj->SetHeader(Value); }
  bool GetHideDefaultText() const { return FObj->GetHideDefaultText(); }
  void SetHideDefaultText(bool Value) { FObj->SetHideDefaultText(Value); }
  bool GetIgnoreExistingAppearance() const { return FObj->GetIgnoreExistingAppearance(); }
  void SetIgnoreExistingAppearance(bool Value) { FObj->SetIgnoreExistingAppearance(Value); }
  bool GetInvertMask() const { return FObj->GetInvertMask(); }
  void SetInvertMask(bool Value) { FObj->SetInvertMask(Value); }
  bool GetInvisible() const { return FObj->GetInvisible(); }
  void SetInvisible(bool Value) { FObj->SetInvisible(Value); }
  std::string GetPagesToPlaceOn() const { return FObj->GetPagesToPlaceOn(); }
  void SetPagesToPlaceOn(const std::string& Value) { FObj->SetPagesToPlaceOn(Value); }
  TsbxPDFWidgetPositionAnchors GetPositionAnchor() const {
    return TsbxPDFWidgetPositionAnchors(FObj->GetPositionAnchor());
  }
  void SetPositionAnchor(TsbxPDFWidgetPositionAnchors Value) { FObj->SetPositionAnchor(Value); }
  int32_t GetRenderOptions() const { return FObj->GetRenderOptions(); }
  void SetRenderOptions(int32_t Value) { FObj->SetRenderOptions(Value); }
  // Not normalised here: 360 or -90 is passed on as given.
  int32_t GetRotate() const { return FObj->GetRotate(); }
  void SetRotate(int32_t Value) { FObj->SetRotate(Value); }
  bool GetShowDate() const { return FObj->GetShowDate(); }
  void SetShowDate(bool Value) { FObj->SetShowDate(Value); }
  bool GetShowVisualStatus() const { return FObj->GetShowVisualStatus(); }
  void SetShowVisualStatus(bool Value) { FObj->SetShowVisualStatus(Value); }
  std::string GetSignerCaption() const { return FObj->GetSignerCaption(); }
  void SetSignerCaption(const std::string& Value) { FObj->SetSignerCaption(Value); }
  std::string GetSignerInfo() const { return FObj->GetSignerInfo(); }
  void SetSignerInfo(const std::string& Value) { FObj->SetSignerInfo(Value); }
};

// Page geometry of a document; read only.
class TsbxPDFPage : public TsbxRecord<TsbxPDFPage, CPDFPage> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxPDFPage"; }
  // The crop box and the media box are each forwarded as four separate numbers. A box need not
  // begin at zero, so an extent comes from a difference: corners at 20 and 615 are 595 apart.
  int32_t GetCropLLX() const { return FObj->GetCropLLX(); }
  int32_t GetCropLLY() const { return FObj->GetCropLLY(); }
  int32_t GetCropURX() const { return FObj->GetCropURX(); }
  int32_t GetCropURY() const { return FObj->GetCropURY(); }
  // Height and width are asked of the inner record and not worked out from either box, so code
  // here must not assume that they equal a corner difference.
  int32_t GetHeight() const { return FObj->GetHeight(); }
  int32_t GetMediaLLX() const { return FObj->GetMediaLLX(); }
  int32_t GetMediaLLY() const { return FObj->GetMediaLLY(); }
  int32_t GetMediaURX() const { return FObj->GetMediaURX(); }
  int32_t GetMediaURY() const { return FObj->GetMediaURY(); }
  int32_t GetRotate() const { return FObj->GetRotate(); }
  int32_t GetWidth() const { return FObj->GetWidth(); }
};

class TsbxPDFPageList : public TsbxList<TsbxPDFPageList, TsbxPDFPage, CPDFPageCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxPDFPageList"; }
};

// Encryption facts of the open document; read only but for the permissions.
class TsbxPDFDocumentInfo : public TsbxRecord<TsbxPDFDocumentInfo, CPDFDocumentInfo> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxPDFDocumentInfo"; }
  std::string GetEncryptionAlgorithm() const { return FObj->GetEncryptionAlgorithm(); }
  // Left as a bare int32_t beside the algorithm, which is text; the facade does not check that the
  // two agree.
  int32_t GetEncryptionType() const { return FObj->GetEncryptionType(); }
  bool GetMetadataEncrypted() const { return FObj->GetMetadataEncrypted(); }
  int32_t GetPermissions() const { return FObj->GetPermissions(); }
};

class TsbxMailAttachment : public TsbxRecord<TsbxMailAttachment, CMailAttachment> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxMailAttachment"; }
  std::string GetContentSubtype() const { return FObj->GetContentSubtype(); }
  void SetContentSubtype(const std::string& Value) { FObj->SetContentSubtype(Value); }
  // Type and subtype are two strings with their own setters; a joined form such as "text/plain" is
  // not split here.
  std::string GetContentType() const { return FObj->GetContentType(); }
  void SetContentType(const std::string& Value) { FObj->SetContentType(Value); }
  std::string GetCreationDate() const { return FObj->GetCreationDate(); }
  void SetCreationDate(const std::string& Value) { FObj->SetCreationDate(Value); }
  // Returns the whole content by value, so a large attachment costs a new array on each call;
  // fetch it once and keep it rather than calling this in a loop.
  ByteArray GetData() const { return FObj->GetData(); }
  void SetData(ByteSpan Value) { FObj->SetData(Value); }
  std::string GetDescription() const { return FObj->GetDescription(); }
  void SetDescription(const std::string& Value) { FObj->SetDescription(Value); }
  std::string GetFilename() const { return FObj->GetFilename(); }
  void SetFilename(const std::string& Value) { FObj->SetFilename(Value); }
  std::string GetID() const { return FObj->GetID(); }
  void SetID(const std::string& Value) { FObj->SetID(Value); }
  std::string GetModificationDate() const { return FObj->GetModificationDate(); }
  void SetModificationDate(const std::string& Value) { FObj->SetModificationDate(Value); }
  std::string GetReadDate() const { return FObj->GetReadDate(); }
  void SetReadDate(const std::string& Value) { FObj->SetReadDate(Value); }
  // Separate from the bytes: SetData does not call SetSize here, and SetSize does not cut or
  // extend the data.
  int64_t GetSize() const { return FObj->GetSize(); }
  void SetSize(int64_t Value) { FObj->SetSize(Value); }
};

class TsbxMailAttachmentList : public TsbxList<TsbxMailAttachmentList, TsbxMailAttachment, CMailAttachmentCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxMailAttachmentList"; }
};

}  // namespace ovik
