#pragma once
// The records of a document's signatures: the widget settings of one
// signature, the signature itself (dictionary values, byte ranges,
// references, handler), one signature reference, one empty signature field
// and a removed signature or field kept until the next save.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/document/build_properties.h"
#include "pdf/document/widget_anchor.h"
#include "pdf/fonts/font_records.h"
#include "pdf/fonts/pdf_image.h"
#include "pdf/fonts/widget_texts.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/string_list.h"

namespace ovik {

class TElPDFArray;
class TElPDFDictionary;
class TElPDFDocument;
class TElPDFObject;
class TElOTFFileInfo;
class TElPDFSecurityHandler;
class TElPDFSignature;
class TElPDFString;
class TElStream;

constexpr int32_t PDF_ERROR_BAD_ROTATION = 0xB0004;
constexpr int32_t PDF_ERROR_DOCUMENT_NOT_AVAILABLE = 0xB0046;
constexpr int32_t PDF_ERROR_UNSUPPORTED_FORMAT = 0xB0048;
constexpr int32_t PDF_ERROR_NO_HANDLER = 0xB0104;
constexpr int32_t PDF_ERROR_UNSUPPORTED_DIGEST = 0xB0106;
constexpr int32_t PDF_ERROR_INVALID_DIGEST = 0xB0108;
constexpr int32_t PDF_ERROR_INVALID_SIGNATURE_REFERENCE = 0xB0109;
constexpr int32_t PDF_ERROR_INVALID_SIGNATURE_CONTENTS = 0xB010B;
constexpr int32_t PDF_ERROR_INVALID_BYTE_RANGE = 0xB010C;
constexpr int32_t PDF_ERROR_BYTE_RANGE_NOT_COVERING = 0xB010D;
constexpr int32_t PDF_ERROR_TIMESTAMP_ENCRYPTED = 0xB0112;
constexpr int32_t PDF_ERROR_UPDATE_ENCRYPTED = 0xB0113;
constexpr int32_t PDF_ERROR_MODIFIED_AFTER_UPDATE = 0xB0117;
constexpr int32_t PDF_ERROR_NO_SPACE_UPDATE = 0xB0119;
constexpr int32_t PDF_ERROR_NO_SPACE_TIMESTAMP = 0xB011A;
constexpr int32_t PDF_ERROR_INVALID_SIGNATURE_INFO = 0xB0122;

enum TSBPDFWidgetBackgroundPosition : uint8_t { pbpCenter, pbpCustom };
enum TSBPDFSignatureOption : uint8_t { psoSuppressEmptyAuthorName, psoAddAnnotationForInvisibleSignature };

// "%.2f 0 0 %.2f %.2f %.2f": a scale-and-move matrix of a content stream.
std::string FormatScaleMatrix(double width, double height, double x, double y);

// The bytes a text is shown with; the glyph name of a character code; a
// change to the width of a character code.
using TSBPDFEncodeTextEvent = std::function<ByteArray(TElPDFDocument* document, const std::string& text)>;
using TSBPDFGlyphNameNeededEvent = std::function<std::string(TElPDFDocument* document, uint32_t code)>;
using TSBPDFCharWidthNeededEvent = std::function<void(TElPDFDocument* document, int32_t code, int32_t& width)>;

class TElPDFSignatureWidgetProps {
public:
  explicit TElPDFSignatureWidgetProps(TElPDFSignature* signature);
  ~TElPDFSignatureWidgetProps();
  TElPDFSignatureWidgetProps(const TElPDFSignatureWidgetProps&) = delete;
  TElPDFSignatureWidgetProps& operator=(const TElPDFSignatureWidgetProps&) = delete;

  void Reset();
  void AddFont(TElPDFCustomFont* font);  // the record owns it
  void AddFontObject(TElPDFCustomFontObject* object);
  // Draws the image (owned from now on) at x, y scaled to width, height.
  void AddImage(TElPDFImage* image, double x, double y, double width, double height);
  void ClearFonts() { FFonts.clear(); }
  void ClearFontObjects() { FFontObjects.clear(); }
  void ClearImages() { FImages.clear(); }
  int32_t GetFontCount() const noexcept { return int32_t(FFonts.size()); }
  int32_t GetImageCount() const noexcept { return int32_t(FImages.size()); }
  TElPDFCustomFont* GetFont(int32_t index) const { return FFonts.at(size_t(index)).get(); }
  int32_t GetFontObjectCount() const noexcept { return int32_t(FFontObjects.size()); }
  TElPDFCustomFontObject* GetFontObject(int32_t index) const { return FFontObjects.at(size_t(index)).get(); }
  TElPDFImage* GetImage(int32_t index) const { return FImages.at(size_t(index)).get(); }

  // Whole points, rounded half to even.
  int32_t GetIntWidth() const;
  int32_t GetIntHeight() const;
  int32_t GetIntOffsetX() const;
  int32_t GetIntOffsetY() const;
  void SetIntWidth(int32_t v) noexcept { FWidth = v; }
  void SetIntHeight(int32_t v) noexcept { FHeight = v; }
  void SetIntOffsetX(int32_t v) noexcept { FOffsetX = v; }
  void SetIntOffsetY(int32_t v) noexcept { FOffsetY = v; }

  int32_t GetPageCount() const noexcept { return int32_t(FPages.size()); }
  void SetPageCount(int32_t count);
  bool GetPageFlag(int32_t index) const;  // 0xB0003 outside the flags
  void SetPageFlag(int32_t index, bool value);
  bool AllPagesSelected() const;
  bool HasMultiplePages() const;
  void SelectAllPages(bool all);
  // A multiple of 90 degrees, stored in 0..270; else 0xB0004 and no change.
  void SetRotate(int32_t degrees);
  int32_t GetRotate() const noexcept { return FRotate; }
  // The annotation flags as one /F value.
  int32_t GetAnnotationFlags() const noexcept;

  TElPDFSignature* GetSignature() const noexcept { return FSignature; }
  TElPDFImage& GetBackground() noexcept { return *FBackground; }
  TElPDFSignatureWidgetTextList& GetCustomTexts() noexcept { return *FCustomTexts; }

  bool FPrint, FNoZoom, FNoRotate, FNoView, FReadOnly, FLocked, FToggleNoView, FLockedContents;
  bool FShowDate;
  std::string FHeader, FSignerInfo, FAlgorithmInfo;
  bool FStandardFont, FAutoFontSize, FAutoSize, FAutoPos, FAutoStretchBackground, FAutoRotate;
  double FWidth, FHeight, FOffsetX, FOffsetY;
  TSBPDFWidgetPositionAnchor FPositionAnchor;
  double FTitleFontSize, FDateFontSize, FSectionTitleFontSize, FSectionTextFontSize;
  uint8_t FBackgroundStyle;
  TSBPDFWidgetBackgroundPosition FBackgroundPosition;
  double FBackgroundWidth, FBackgroundHeight, FBackgroundOffsetX, FBackgroundOffsetY;
  std::string FSignerCaption, FAlgorithmCaption, FDateFormat;
  ByteArray FCustomAppearance;
  bool FIgnoreExistingAppearance, FUseFieldSize, FHasCIDFont, FHideDefaultText, FCompressWidgetData;
  std::string FCustomBackgroundContentStream;
  bool FShowVisualStatus;
  std::string FCustomVisualStatusMatrix;
  TDateTime FDisplayedTime;
  bool FUseLegacyVisualStyle, FAutoReverseRTLText, FAutoReshapeArabicSymbols;
  uint8_t FStandardFontIndex;
  TElOTFFileInfo* FFontFile = nullptr;  // the TrueType font of the texts; not owned
  TSBPDFEncodeTextEvent OnEncodeText;
  TSBPDFGlyphNameNeededEvent OnGlyphNameNeeded;
  TSBPDFCharWidthNeededEvent OnCharWidthNeeded;

private:
  TElPDFSignature* FSignature;
  int32_t FRotate = 0;
  std::unique_ptr<TElPDFImage> FBackground;
  std::vector<std::unique_ptr<TElPDFCustomFont>> FFonts;
  std::vector<std::unique_ptr<TElPDFCustomFontObject>> FFontObjects;
  std::vector<std::unique_ptr<TElPDFImage>> FImages;
  std::unique_ptr<TElPDFSignatureWidgetTextList> FCustomTexts;
  std::vector<bool> FPages;
};

// Offsets and lengths are 64-bit: files of 2 GiB and more are measured
// exactly, never wrapped.
struct TElPDFByteRange {
  int64_t FOffset = 0;
  int64_t FLength = 0;
};

enum : uint8_t { prmMD5 = 0, prmSHA1 = 1, prmOther = 2 };
enum : uint8_t { prtDocMDP = 0, prtUR = 1, prtUR3 = 2, prtFieldMDP = 3, prtIdentity = 4, prtOther = 6 };

class TElPDFSigRefEntry {
public:
  // A new /SigRef dictionary with fixed-size placeholders for the digest
  // value and its location, written over in place once the file exists.
  TElPDFDictionary* BuildDictionary(TElPDFDocument* document);
  // /Reference entries as read; /TransformMethod and, for FieldMDP,
  // /TransformParams /Action are required (EElPDFSilentError 0xB0006).
  void LoadFromDictionary(TElPDFDictionary* dict);

  uint8_t FDigestMethod = prmMD5;
  uint8_t FTransformMethod = prtDocMDP;
  TElPDFObject* FData = nullptr;
  ByteArray FDigestValue;
  int64_t FDigestOffset = 0;
  int64_t FDigestLength = 0;
  int32_t FP = 2;
  std::string FV;
  uint8_t FAction = 3;
  TElStringList FFields;
};

// One empty signature field as the document found it.
class TElPDFSignatureInfo {
public:
  std::string FFieldName;
  std::string FFullFieldName;
  uint32_t FFieldFlags = 0;
  std::string FMappingName;
  std::string FAlternateName;
  TElPDFDictionary* FFieldDictionary = nullptr;
  uint32_t FRequiredConstraints = 0;
  std::string FRequiredFilter;
  TElStringList FRequiredSubfilters;
  std::vector<int32_t> FRequiredDigestAlgorithms;
  TElStringList FRequiredReasons;
  std::string FTSPURL;
  bool FTimestampRequired = false;
  TElStringList FLegalAttestations;
  bool FAddRevInfo = false;
  int32_t FOffsetX = 0, FOffsetY = 0, FViewWidth = 0, FViewHeight = 0;
  int32_t FPage = 0;
  bool FInvisible = false;
  uint8_t FRequiredLockAction = 3;
  TElStringList FRequiredLockFields;
  uint32_t FRequiredAllowedChanges = 0;
};

// Field-lock entries, shared with the signature field builder: /Action
// /All, /Include or /Exclude (0, 1, 2; nothing otherwise); /Fields as
// literal strings, only for a non-empty list.
void SetLockAction(TElPDFDictionary* dict, uint8_t action);
void SetLockFields(TElPDFDocument* document, TElPDFDictionary* dict, const TElStringList& fields);
void SetLockField(TElPDFDocument* document, TElPDFDictionary* dict, const std::string& field);

// Permission number (DocMDP or /Lock /P) as the two-flag set: bit 0 fill
// in forms, bit 1 comment.
uint32_t PermissionsToAllowedChanges(int32_t p) noexcept;

class TElPDFSignedRevision;
class TElPDFBlockCache;

// How the revision a signature signed holds its dictionary.
enum : uint8_t {
  psdNotJudged = 0,
  // The same entries, though perhaps written again, or in another but equal form.
  psdUnchanged = 1,
  // Entries differ; FChangedEntries names them.
  psdChanged = 2,
  // No dictionary there whose /Contents fills the ranges' gap: added later.
  psdAdded = 3,
  // The signed revision could not be read, or the comparison passed its bound.
  psdUnreadable = 4,
  // The signed revision holds it, but a later one took it out of the
  // document's form; FHiddenBy says how.
  psdHidden = 5,
};

class TElPDFSignature {
public:
  explicit TElPDFSignature(TElPDFDocument* document);
  ~TElPDFSignature();
  TElPDFSignature(const TElPDFSignature&) = delete;
  TElPDFSignature& operator=(const TElPDFSignature&) = delete;

  void SetHandler(TElPDFSecurityHandler* handler);
  TElPDFSecurityHandler* GetHandler() const noexcept { return FHandler; }
  TElPDFSigRefEntry* AddReference();
  void ClearReferences() { FReferences.clear(); }
  int32_t GetReferenceCount() const noexcept { return int32_t(FReferences.size()); }
  TElPDFSigRefEntry* GetReference(int32_t index) const;
  void AddByteRange(int64_t offset, int64_t length) { FByteRanges.push_back({offset, length}); }
  void ClearByteRanges() { FByteRanges.clear(); }
  int32_t GetByteRangeCount() const noexcept { return int32_t(FByteRanges.size()); }
  const TElPDFByteRange& GetByteRange(int32_t index) const;
  int32_t GetPage() const;
  void SetPage(int32_t page);

  // Streams the ranges through the handler; false for a value or reference
  // digest that does not match, and for ranges that leave the file.
  bool Validate(bool skipReferenceDigests);
  int64_t GetSignedVersionLength();
  void SaveSignedVersion(TElStream& stream);
  // The ranges are two, start at the file's start, end at an end-of-file
  // marker and leave out exactly the /Contents value of the revision they
  // end with, whatever later revisions wrote.
  bool CoversRevision();
  // Where the revision the ranges cover ends; -1 when they cover none.
  int64_t GetSignedRevisionEnd() const;
  // The verdict every front end gives: Validate, ranges that cover the
  // revision they signed, and a dictionary that revision holds unchanged.
  bool ValidateSignedRevision(bool skipReferenceDigests);
  // The dictionary is the one the signed revision holds (judged on first
  // use when the document's reading has not judged it).
  bool SignedDictionaryUnchanged();
  // The last range ends at the end of the file: no later revision follows.
  bool CoversWholeFile() const;
  // Empty when the signature covers the whole file; otherwise one sentence
  // saying that the document was changed after it was signed: which
  // revisions follow and which bytes they hold, that the ranges cover no
  // revision, or that the dictionary was changed or added after signing.
  std::string DescribeChangesAfterSigning();
  // The same for the end of the signed revision already found (as
  // GetSignedVersionLength gives it; -1 when the ranges cover none).
  std::string DescribeChangesAfterSigning(int64_t signedEnd);
  void Update();
  void Timestamp();

  TElPDFDocument* GetDocument() const noexcept { return FDocument; }
  TElPDFSignatureWidgetProps& GetWidgetProps() noexcept { return *FWidgetProps; }
  TElPDFBuildProperties& GetBuildProperties() noexcept { return *FBuildProperties; }

  std::string FAuthorName, FContactInfo, FLocation, FReason;
  std::string FSignatureName, FFullSignatureName;
  uint8_t FSignatureType = 0;
  TDateTime FSigningTime = 0;
  bool FLoaded = false;
  TElPDFDictionary* FSignatureDictionary = nullptr;
  TElPDFString* FContents = nullptr;
  TElPDFArray* FByteRangeArray = nullptr;
  bool FInvisible = false;
  bool FInExistingField = false;
  uint32_t FAllowedChanges = 0;
  bool FHexTexts = false;
  uint8_t FRefDigestMethod = prmMD5;
  ByteArray FNewContents;
  int32_t FExtraSpace = 0;
  bool FEmptyField = false;
  bool FFieldLockOnly = false;
  TElPDFObject* FLockData = nullptr;
  ByteArray FCustomData;
  uint8_t FCustomDataForm = 1;
  uint32_t FOptions = 0;
  uint8_t FLockAction = 3;
  TElStringList FLockFields;
  uint32_t FLockPermissions = 3;
  uint8_t FSignedDictionaryState = psdNotJudged;
  // The entries that differ from the signed revision's ("/Reason, /M").
  std::string FChangedEntries;
  // How a later revision hid the signature ("its field was taken out of
  // the form").
  std::string FHiddenBy;
  // Reading the earlier revisions passed its work bound before one of
  // them told what this signature signed.
  bool FRevisionsUnread = false;
  // For the record standing for the signed revisions the bound left
  // unread: how many candidate ends, where ranges shaped as a signature's
  // end, were left in them (0 for the record of one field).
  size_t FUnreadSignedEnds = 0;
  // For the record saying that the bound left revisions that may hold
  // signatures unread, when no other record does: the first of them.
  int32_t FUnreadFromRevision = 0;
  // With FRevisionsUnread: the bound was passed while the latest revision
  // the file's own cross-reference sections give was looked for, so
  // whether a later revision hid this signature is not known.
  bool FLatestUnread = false;
  // For a signature found in the revision it signed: where that
  // revision's form holds its field (the holding object's number and
  // generation, then the keys down to it), and whether it names the field
  // through /Fields; a reading again lists it once.
  std::string FSignedField;
  bool FSignedFormListed = false;
  // Why the dictionary's /ByteRange tells no signed bytes (it is missing,
  // or is not pairs of whole numbers), and, for a value a later revision
  // hid, how it was hidden; empty when it reads. Such a signature cannot
  // be checked.
  std::string FByteRangeFault;

  // The record's objects were read from this revision: it lives as long.
  void HoldSignedRevision(std::shared_ptr<TElPDFSignedRevision> revision);
  // Forgets what the dictionary says of the signing (name, time, place,
  // reason, contact, custom data, build properties): used when the signed
  // revision holds no dictionary to take it from.
  void ClearDictionaryValues();

private:
  void CheckOpened() const;
  void CheckForUpdate(int32_t encryptedCode, const char* encryptedMessage);
  // The signed revision holds /Contents in the gap between the two ranges:
  // the dictionary's value as one hexadecimal string and nothing else.
  bool SignedContentsWindow() const;
  bool EOFMarkerInside(const TElPDFByteRange& range) const;
  // GetSignedRevisionEnd as last found, and what it was found from: the
  // document's opening (while its bytes cannot change), its stream and
  // size, the /Contents object with its bytes, and the ranges. Any change
  // of one of them finds it anew.
  struct SignedEndMemo {
    uint64_t Opening = 0;
    const TElStream* Stream = nullptr;
    int64_t Size = -1;
    const TElPDFString* Contents = nullptr;
    ByteArray Raw;
    std::vector<TElPDFByteRange> Ranges;
    int64_t End = -1;
  };
  bool SignedEndMemoHolds(uint64_t opening) const;
  mutable SignedEndMemo FSignedEnd;
  ByteArray AcceptNewContents(ByteArray value, int32_t code);

  TElPDFDocument* FDocument;
  TElPDFSecurityHandler* FHandler = nullptr;
  std::vector<std::unique_ptr<TElPDFSigRefEntry>> FReferences;
  std::vector<TElPDFByteRange> FByteRanges;
  std::unique_ptr<TElPDFSignatureWidgetProps> FWidgetProps;
  std::unique_ptr<TElPDFBuildProperties> FBuildProperties;
  std::shared_ptr<TElPDFSignedRevision> FSignedRevision;
};

// A removed signature or empty field; one of the two is set and owned.
class TElPDFRemovedSignatureInfo {
public:
  TElPDFRemovedSignatureInfo(std::unique_ptr<TElPDFSignature> signature, uint8_t mode)
      : FSignature(std::move(signature)), FMode(mode) {}
  TElPDFRemovedSignatureInfo(std::unique_ptr<TElPDFSignatureInfo> field, uint8_t mode)
      : FEmptyField(std::move(field)), FMode(mode) {}
  TElPDFSignature* GetSignature() const noexcept { return FSignature.get(); }
  TElPDFSignatureInfo* GetEmptyField() const noexcept { return FEmptyField.get(); }
  uint8_t GetMode() const noexcept { return FMode; }

private:
  std::unique_ptr<TElPDFSignature> FSignature;
  std::unique_ptr<TElPDFSignatureInfo> FEmptyField;
  uint8_t FMode;
};

}  // namespace ovik
