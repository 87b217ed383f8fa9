/*
 * Moves settings and results between the PDF library's objects and the component's records for
 * encryption, pages, widgets and signatures. On loading, SetEncryptionInfo, Import and
 * AssignSignature fill the records from the library; for signing, AssignToSignature writes a
 * signature record into a library signature. That last step also needs the associated widget,
 * because the page list and the position anchor are kept there and not in the signature's own
 * widget properties. The widget and signature Assign methods copy between two records of one type
 * and raise an exception for any other type.
 */
#include "components/pdf/pdf_records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "asn1/oid_tables.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/ades_signature.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/records/record_lists.h"
#include "pdf/document/document_records.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_permissions.h"
#include "pdf/pades/pades_handler.h"
#include "pdf/security/password_handler.h"
#include "pdf/security/public_key_handler.h"
#include "pki/cms/cades/cms_signature_policy.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kInvalidValueCode = 0x100004;
// Marks a document without encryption in ResetEncryptionInfo.
constexpr int32_t kNoAlgorithm = 0x7FFF;
constexpr int32_t kRC4 = 0x7001;
constexpr int32_t kAES256 = 0x7007;

// Half to even, as the page and widget geometry is shown; EConvertError when
// the value does not fit.
int32_t RoundBox(double v) {
  // nearbyint follows the current rounding mode, which is half to even by default: 2.5 gives 2 and
  // 3.5 gives 4.
  double r = std::nearbyint(v);
  // The range test is written as a negation so that NaN fails it too: both comparisons are false
  // for NaN, and casting it to an integer would be undefined.
  if (!(r >= double(std::numeric_limits<int32_t>::min()) && r <= double(std::numeric_limits<int32_t>::max())))
    throw EConvertError("Invalid floating point operation");
  return int32_t(r);
}

std::string RealText(double v) { return CDavUtils::FloatToStr(v); }
double RealValue(const std::string& s) { return CDavUtils::StrToFloat(s); }
// The lenient counterpart of RealValue: text that does not parse counts as 0.
// SetBackgroundPosition uses it for the two offsets.
double RealOrZero(const std::string& s) {
  double v = 0;
  return TryStrToFloat(s, v) ? v : 0;
}

// Copies the picture itself but not its mask. AssignToSignature therefore makes a second call for
// the mask image.
void CopyImage(const TElPDFImage& from, TElPDFImage& to) {
  to.FData = from.FData;
  to.FWidth = from.FWidth;
  to.FHeight = from.FHeight;
  to.SetImageType(from.FImageType);
  to.FColorSpace = from.FColorSpace;
  to.FBitsPerComponent = from.FBitsPerComponent;
  to.FInterpolate = from.FInterpolate;
}

// The settings both assignments carry after the image: style, background
// size, rotation, captions, appearance options, positions and texts.
void CopyAppearanceTail(TElPDFSignatureWidgetProps& from, TElPDFSignatureWidgetProps& to) {
  to.FBackgroundStyle = from.FBackgroundStyle;
  to.FBackgroundWidth = from.FBackgroundWidth;
  to.FBackgroundHeight = from.FBackgroundHeight;
  to.SetRotate(from.GetRotate());
  to.FSignerCaption = from.FSignerCaption;
  to.FAlgorithmCaption = from.FAlgorithmCaption;
  to.FDateFormat = from.FDateFormat;
  to.FCustomAppearance = from.FCustomAppearance;
  to.FHideDefaultText = from.FHideDefaultText;
  to.FCompressWidgetData = from.FCompressWidgetData;
  to.FCustomBackgroundContentStream = from.FCustomBackgroundContentStream;
  to.FShowVisualStatus = from.FShowVisualStatus;
  to.FCustomVisualStatusMatrix = from.FCustomVisualStatusMatrix;
  to.FIgnoreExistingAppearance = from.FIgnoreExistingAppearance;
  to.FBackgroundPosition = from.FBackgroundPosition;
  to.FBackgroundOffsetX = from.FBackgroundOffsetX;
  to.FBackgroundOffsetY = from.FBackgroundOffsetY;
  to.FPositionAnchor = from.FPositionAnchor;
  to.FAutoRotate = from.FAutoRotate;
  to.FUseLegacyVisualStyle = from.FUseLegacyVisualStyle;
  to.FAutoReverseRTLText = from.FAutoReverseRTLText;
  to.FAutoReshapeArabicSymbols = from.FAutoReshapeArabicSymbols;
  // The whole text list is taken over, including the entries that draw images. AssignToSignature
  // relies on this when it removes the extra entry that comes with each AddImage.
  to.GetCustomTexts().Assign(from.GetCustomTexts());
}

// Covers eight flags, two more than the render options of CPDFWidget: FLocked and FLockedContents
// have accessors of their own there.
void CopyAnnotationFlags(const TElPDFSignatureWidgetProps& from, TElPDFSignatureWidgetProps& to) {
  to.FPrint = from.FPrint;
  to.FNoZoom = from.FNoZoom;
  to.FNoRotate = from.FNoRotate;
  to.FNoView = from.FNoView;
  to.FReadOnly = from.FReadOnly;
  to.FLocked = from.FLocked;
  to.FToggleNoView = from.FToggleNoView;
  to.FLockedContents = from.FLockedContents;
}

// The settings both assignments carry first: texts, the automatic flags,
// the size and the annotation flags.
void CopyWidgetHead(const TElPDFSignatureWidgetProps& from, TElPDFSignatureWidgetProps& to) {
  to.FAlgorithmInfo = from.FAlgorithmInfo;
  // The automatic flags are copied as they stand. AssignToSignature switches some of them off
  // afterwards, so this copy has to run before those decisions or it would undo them.
  to.FAutoFontSize = from.FAutoFontSize;
  to.FAutoSize = from.FAutoSize;
  to.FAutoPos = from.FAutoPos;
  to.FAutoStretchBackground = from.FAutoStretchBackground;
  to.FHeader = from.FHeader;
  to.FHeight = from.FHeight;
  to.FWidth = from.FWidth;
  CopyAnnotationFlags(from, to);
  to.FShowDate = from.FShowDate;
  to.FSignerInfo = from.FSignerInfo;
}

// Serves both directions, library to record and back. The full signature name and the signature
// type are left out on purpose of the callers: AssignSignature reads both, and AssignToSignature
// writes the type only for a certification.
void CopyDictionaryFacts(const TElPDFSignature& from, TElPDFSignature& to) {
  to.FAuthorName = from.FAuthorName;
  to.FInvisible = from.FInvisible;
  to.FLocation = from.FLocation;
  to.FReason = from.FReason;
  to.FSignatureName = from.FSignatureName;
  to.FContactInfo = from.FContactInfo;
  to.FAllowedChanges = from.FAllowedChanges;
  to.FEmptyField = from.FEmptyField;
  to.FCustomData = from.FCustomData;
  to.FSigningTime = from.FSigningTime;
}

// One item of a page list: a number or a closed range first-last.
struct PageRange {
  // Both ends are page indexes from zero, with First not above Last. They are 64 bits wide so that
  // the clamping in ApplyPagesToPlaceOn needs no narrowing.
  int64_t First, Last;
};

// Turns a comma-separated list into ranges and raises an exception for the whole text when one
// item is bad. "0,3-4" gives {0,0} and {3,4}; "5-2" is refused because it runs backwards. The
// words "first" and "last" must have been replaced by numbers before.
std::vector<PageRange> ReadPageRanges(const std::string& text) {
  auto fail = [&]() { CDavUtils::RaiseException("Invalid integer range: " + text); };
  std::vector<PageRange> r;
  for (const std::string& raw : CDavUtils::StringSplit(text, ',', true)) {
    std::string item = Trim(raw);
    size_t dash = item.find('-');
    int32_t a = 0, b = 0;
    // A dash separates a range only when text stands on both sides of it. "-1" has nothing on the
    // left, so it is read as one negative number; that is what "last" becomes for a signature
    // without pages.
    if (dash != std::string::npos && !Trim(item.substr(0, dash)).empty() && !Trim(item.substr(dash + 1)).empty()) {
      if (!TryStrToInt(Trim(item.substr(0, dash)), a) || !TryStrToInt(Trim(item.substr(dash + 1)), b) || b < a)
        fail();
      r.push_back({a, b});
    } else {
      if (!TryStrToInt(item, a)) fail();
      r.push_back({a, a});
    }
  }
  return r;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match at every position and the loop
// would not end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

}  // namespace

// --- CPDFDocumentInfo --------------------------------------------------------

void CPDFDocumentInfo::Assign(CDavContainerComponentBase* Source) {
  if (!dynamic_cast<CPDFDocumentInfo*>(Source)) CDavUtils::RaiseInvalidObjectTypeException();
}

std::unique_ptr<CDavContainerComponentBase> CPDFDocumentInfo::CreateInstance() {
  return std::make_unique<CPDFDocumentInfo>();
}

// Also the path for an unencrypted document: SetEncryptionInfo comes here when there is no
// handler.
void CPDFDocumentInfo::ResetEncryptionInfo() {
  FEncryptionType = petNone;
  FEncryptionAlgorithm = kNoAlgorithm;
  FMetadataEncrypted = false;
  FRC4KeyBits = 0;
  FEncryptionHandlerName.clear();
  FHardenedKeyGeneration = false;
  FPermissions = 0;
}

void CPDFDocumentInfo::SetEncryptionInfo(TElPDFSecurityHandler* Handler) {
  if (!Handler) {
    ResetEncryptionInfo();
    return;
  }
  auto* password = dynamic_cast<TElPDFPasswordSecurityHandler*>(Handler);
  // Any handler that is not a password handler is reported as certificate encryption.
  FEncryptionType = password ? petPassword : petCertificate;
  FMetadataEncrypted = Handler->GetEncryptMetadata();
  FEncryptionAlgorithm = Handler->GetStreamAlgorithm();
  // The key length is reported for RC4 only; with any other algorithm it reads 0.
  FRC4KeyBits = FEncryptionAlgorithm == kRC4 ? Handler->GetKeyBits() : 0;
  FEncryptionHandlerName = Handler->GetCustomName();
  // Only AES-256 under a password depends on the revision here: revision 6 gives true and another
  // revision false. Every other combination of algorithm and handler gives true.
  FHardenedKeyGeneration = (FEncryptionAlgorithm == kAES256 && password) ? password->GetRevision() == 6 : true;
  if (password) FPermissions = LoadPermissions(password->GetPermissions());
}

// The bits are the component's own numbering, not that of the permissions entry in a PDF file.
// Printing together with form filling, for example, gives 0x40 | 0x10 = 0x50.
int32_t CPDFDocumentInfo::LoadPermissions(const TElPDFPermissions& Source) {
  return (Source.GetAnnotations() ? 0x01 : 0) | (Source.GetAssemble() ? 0x02 : 0) | (Source.GetExtract() ? 0x04 : 0) |
         (Source.GetExtractAccessibility() ? 0x08 : 0) | (Source.GetFillInForms() ? 0x10 : 0) |
         (Source.GetHighQualityPrint() ? 0x20 : 0) | (Source.GetPrint() ? 0x40 : 0) | (Source.GetModify() ? 0x80 : 0);
}

std::string CPDFDocumentInfo::GetEncryptionAlgorithm() const {
  return CPKIUtils::GetSymmetricKeyAlgorithmStr(FEncryptionAlgorithm);
}

// --- CPDFPage ----------------------------------------------------------------

void CPDFPage::Assign(CDavContainerComponentBase* Source) {
  if (!dynamic_cast<CPDFPage*>(Source)) CDavUtils::RaiseInvalidObjectTypeException();
}

std::unique_ptr<CDavContainerComponentBase> CPDFPage::CreateInstance() { return std::make_unique<CPDFPage>(); }

// A PDF rectangle may name any two opposite corners. Sorting each axis puts the lower left corner
// first: {612, 792, 0, 0} becomes {0, 0, 612, 792}.
static std::array<double, 4> NormalizedBox(const std::array<double, 4>& b) noexcept {
  return {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
}

std::array<double, 4> NormalizedMediaBox(const TElPDFPageInfo& Page) noexcept { return NormalizedBox(Page.FMediaBox); }

// A page without a crop box of its own shows its whole media box, which is the default that PDF
// defines.
std::array<double, 4> EffectiveCropBox(const TElPDFPageInfo& Page) noexcept {
  return NormalizedBox(Page.HasNoCropBox() ? Page.FMediaBox : Page.FCropBox);
}

void CPDFPage::Import(const TElPDFPageInfo& Page) {
  FHeight = Page.FHeight;
  FWidth = Page.FWidth;
  FRotate = Page.FRotate;
  // Targets and values are paired by index, so both arrays must keep the same order. The crop
  // corners come first and are therefore stored even when a media corner turns out not to fit.
  int32_t* targets[8] = {&FCropLLX, &FCropLLY, &FCropURX, &FCropURY, &FMediaLLX, &FMediaLLY, &FMediaURX, &FMediaURY};
  const std::array<double, 4> crop = EffectiveCropBox(Page);
  const std::array<double, 4> media = NormalizedMediaBox(Page);
  const double values[8] = {crop[0], crop[1], crop[2], crop[3], media[0], media[1], media[2], media[3]};
  try {
    for (int i = 0; i < 8; ++i) *targets[i] = RoundBox(values[i]);
  } catch (const EConvertError&) {
    // A corner out of range keeps the fields not reached.
  }
}

std::unique_ptr<CDavCollectionComponentBase> CPDFPageCollection::CreateInstance() {
  return std::make_unique<CPDFPageCollection>();
}
std::unique_ptr<CDavContainerComponentBase> CPDFPageCollection::CreateElementInstance() {
  return std::make_unique<CPDFPage>();
}
void CPDFPageCollection::Assign(CDavCollectionComponentBase* Source) { AssignSameList(*this, Source); }
CPDFPage* CPDFPageCollection::GetPage(int32_t Index) { return TypedRecord<CPDFPage>(*this, Index); }

// --- CPDFWidget --------------------------------------------------------------

CPDFWidget::CPDFWidget() : FOwnSignature(std::make_unique<TElPDFSignature>(nullptr)) {}
CPDFWidget::~CPDFWidget() = default;

std::unique_ptr<CDavContainerComponentBase> CPDFWidget::CreateInstance() { return std::make_unique<CPDFWidget>(); }

// Acts only on an attached FSignature; the values in FOwnSignature are not reset.
void CPDFWidget::Reset() {
  if (FSignature) FSignature->GetWidgetProps().Reset();
}

bool CPDFWidget::GetInvisible() const { return Core().FInvisible; }
void CPDFWidget::SetInvisible(bool Value) { Core().FInvisible = Value; }
std::string CPDFWidget::GetAlgorithmInfo() const { return Props().FAlgorithmInfo; }
void CPDFWidget::SetAlgorithmInfo(const std::string& Value) { Props().FAlgorithmInfo = Value; }
std::string CPDFWidget::GetHeader() const { return Props().FHeader; }
void CPDFWidget::SetHeader(const std::string& Value) { Props().FHeader = Value; }
bool CPDFWidget::GetShowDate() const { return Props().FShowDate; }
void CPDFWidget::SetShowDate(bool Value) { Props().FShowDate = Value; }
std::string CPDFWidget::GetSignerInfo() const { return Props().FSignerInfo; }
void CPDFWidget::SetSignerInfo(const std::string& Value) { Props().FSignerInfo = Value; }
// Real sizes pass through this interface as text, so Assign carries them from number to text and
// back to a number.
std::string CPDFWidget::GetTitleFontSize() const { return RealText(Props().FTitleFontSize); }
void CPDFWidget::SetTitleFontSize(const std::string& Value) { Props().FTitleFontSize = RealValue(Value); }
std::string CPDFWidget::GetDateFontSize() const { return RealText(Props().FDateFontSize); }
void CPDFWidget::SetDateFontSize(const std::string& Value) { Props().FDateFontSize = RealValue(Value); }
std::string CPDFWidget::GetSectionTitleFontSize() const { return RealText(Props().FSectionTitleFontSize); }
void CPDFWidget::SetSectionTitleFontSize(const std::string& Value) {
  Props().FSectionTitleFontSize = RealValue(Value);
}
std::string CPDFWidget::GetSectionTextFontSize() const { return RealText(Props().FSectionTextFontSize); }
void CPDFWidget::SetSectionTextFontSize(const std::string& Value) { Props().FSectionTextFontSize = RealValue(Value); }

// Every image type other than the two JPEG kinds reads as pwitCustom, so a raw or stencil image
// cannot be told apart here.
int32_t CPDFWidget::GetBackgroundImageType() const {
  switch (Props().GetBackground().FImageType) {
    case PDF_IMAGE_JPEG2000: return pwitJPEG2000;
    case PDF_IMAGE_JPEG: return pwitJPEG;
    default: return pwitCustom;
  }
}

// The type is settled before the image is touched, so an unsupported value raises an exception and
// leaves the image unchanged.
void CPDFWidget::SetBackgroundImageType(int32_t Value) {
  uint8_t type;
  switch (Value) {
    case pwitJPEG2000: type = PDF_IMAGE_JPEG2000; break;
    case pwitJPEG: type = PDF_IMAGE_JPEG; break;
    case pwitCustom: type = PDF_IMAGE_CUSTOM; break;
    default: CDavUtils::RaiseException(kInvalidValueCode, "Unsupported background image type");
  }
  Props().GetBackground().SetImageType(type);
}

ByteArray CPDFWidget::GetBackgroundMask() { return Props().GetBackground().GetMask()->FData; }

// Data for a mask needs a stencil type, so any other type is switched to the plain stencil. An
// inverted stencil stays inverted, and an empty value leaves the type alone.
void CPDFWidget::SetBackgroundMask(ByteSpan Value) {
  TElPDFImage* mask = Props().GetBackground().GetMask();
  mask->FData.assign(Value.begin(), Value.end());
  if (!Value.empty() && mask->FImageType != PDF_IMAGE_STENCIL && mask->FImageType != PDF_IMAGE_STENCIL_INVERTED)
    mask->SetImageType(PDF_IMAGE_STENCIL);
}

bool CPDFWidget::GetInvertMask() { return Props().GetBackground().GetMask()->FImageType == PDF_IMAGE_STENCIL_INVERTED; }

// Leaves the mask with one of the two stencil types in either case, even when it holds no data
// yet.
void CPDFWidget::SetInvertMask(bool Value) {
  Props().GetBackground().GetMask()->SetImageType(Value ? PDF_IMAGE_STENCIL_INVERTED : PDF_IMAGE_STENCIL);
}

ByteArray CPDFWidget::GetBackgroundData() const { return Props().GetBackground().FData; }

// The style follows the data: setting bytes turns the default style into custom, and removing them
// turns custom back into default. pwbsNoBackground is an explicit choice and stays. The callback
// comes last so that it sees both the new data and the new style.
void CPDFWidget::SetBackgroundData(ByteSpan Value) {
  TElPDFSignatureWidgetProps& p = Props();
  p.GetBackground().FData.assign(Value.begin(), Value.end());
  if (!Value.empty() && p.FBackgroundStyle == pwbsDefault) p.FBackgroundStyle = pwbsCustom;
  else if (Value.empty() && p.FBackgroundStyle == pwbsCustom) p.FBackgroundStyle = pwbsDefault;
  if (OnRefreshBackgroundData) OnRefreshBackgroundData(this);
}

int32_t CPDFWidget::GetBackgroundImageWidth() const { return Props().GetBackground().FWidth; }
// The mask gets the same width, and in the height setter the same height, so that it keeps
// covering the image pixel for pixel.
void CPDFWidget::SetBackgroundImageWidth(int32_t Value) {
  TElPDFImage& image = Props().GetBackground();
  image.FWidth = Value;
  image.GetMask()->FWidth = Value;
}
int32_t CPDFWidget::GetBackgroundImageHeight() const { return Props().GetBackground().FHeight; }
void CPDFWidget::SetBackgroundImageHeight(int32_t Value) {
  TElPDFImage& image = Props().GetBackground();
  image.FHeight = Value;
  image.GetMask()->FHeight = Value;
}

// A stored value outside the known styles reads as the default instead of reaching the caller.
int32_t CPDFWidget::GetBackgroundStyle() const {
  uint8_t s = Props().FBackgroundStyle;
  return s == pwbsNoBackground || s == pwbsCustom ? int32_t(s) : int32_t(pwbsDefault);
}

void CPDFWidget::SetBackgroundStyle(int32_t Value) {
  if (Value < pwbsDefault || Value > pwbsCustom)
    CDavUtils::RaiseException(kInvalidValueCode, "Unsupported widget background style");
  Props().FBackgroundStyle = uint8_t(Value);
}

std::string CPDFWidget::GetBackgroundWidth() const { return RealText(Props().FBackgroundWidth); }
// Stretching stays automatic until both dimensions are set. With a height of 0, a width of 100
// keeps the flag on; a height of 50 set afterwards turns it off. Setting either dimension back to
// 0 turns it on again.
void CPDFWidget::SetBackgroundWidth(const std::string& Value) {
  TElPDFSignatureWidgetProps& p = Props();
  p.FBackgroundWidth = RealValue(Value);
  p.FAutoStretchBackground = p.FBackgroundWidth == 0 || p.FBackgroundHeight == 0;
}
std::string CPDFWidget::GetBackgroundHeight() const { return RealText(Props().FBackgroundHeight); }
void CPDFWidget::SetBackgroundHeight(const std::string& Value) {
  TElPDFSignatureWidgetProps& p = Props();
  p.FBackgroundHeight = RealValue(Value);
  p.FAutoStretchBackground = p.FBackgroundWidth == 0 || p.FBackgroundHeight == 0;
}

int32_t CPDFWidget::GetRotate() const { return Props().GetRotate(); }
void CPDFWidget::SetRotate(int32_t Value) { Props().SetRotate(Value); }
std::string CPDFWidget::GetSignerCaption() const { return Props().FSignerCaption; }
void CPDFWidget::SetSignerCaption(const std::string& Value) { Props().FSignerCaption = Value; }
std::string CPDFWidget::GetAlgorithmCaption() const { return Props().FAlgorithmCaption; }
void CPDFWidget::SetAlgorithmCaption(const std::string& Value) { Props().FAlgorithmCaption = Value; }
std::string CPDFWidget::GetDateFormat() const { return Props().FDateFormat; }
void CPDFWidget::SetDateFormat(const std::string& Value) { Props().FDateFormat = Value; }
ByteArray CPDFWidget::GetCustomAppearance() const { return Props().FCustomAppearance; }
void CPDFWidget::SetCustomAppearance(ByteSpan Value) { Props().FCustomAppearance.assign(Value.begin(), Value.end()); }
bool CPDFWidget::GetHideDefaultText() const { return Props().FHideDefaultText; }
void CPDFWidget::SetHideDefaultText(bool Value) { Props().FHideDefaultText = Value; }
bool CPDFWidget::GetCompressWidgetData() const { return Props().FCompressWidgetData; }
void CPDFWidget::SetCompressWidgetData(bool Value) { Props().FCompressWidgetData = Value; }
std::string CPDFWidget::GetCustomBackgroundContentStream() const { return Props().FCustomBackgroundContentStream; }
void CPDFWidget::SetCustomBackgroundContentStream(const std::string& Value) {
  Props().FCustomBackgroundContentStream = Value;
}
bool CPDFWidget::GetShowVisualStatus() const { return Props().FShowVisualStatus; }
void CPDFWidget::SetShowVisualStatus(bool Value) { Props().FShowVisualStatus = Value; }
std::string CPDFWidget::GetCustomVisualStatusMatrix() const { return Props().FCustomVisualStatusMatrix; }
void CPDFWidget::SetCustomVisualStatusMatrix(const std::string& Value) { Props().FCustomVisualStatusMatrix = Value; }
bool CPDFWidget::GetIgnoreExistingAppearance() const { return Props().FIgnoreExistingAppearance; }
void CPDFWidget::SetIgnoreExistingAppearance(bool Value) { Props().FIgnoreExistingAppearance = Value; }

// Packs six flags into one number, with bits that must match SetRenderOptions. Printing (8)
// together with read-only (16) gives 24. The two lock flags are not part of it.
int32_t CPDFWidget::GetRenderOptions() const {
  const TElPDFSignatureWidgetProps& p = Props();
  return (p.FNoRotate ? 1 : 0) | (p.FNoView ? 2 : 0) | (p.FNoZoom ? 4 : 0) | (p.FPrint ? 8 : 0) |
         (p.FReadOnly ? 16 : 0) | (p.FToggleNoView ? 32 : 0);
}

// Replaces all six flags at once: a bit that is not given clears its flag, so 0 clears them all.
// Higher bits are ignored.
void CPDFWidget::SetRenderOptions(int32_t Value) {
  TElPDFSignatureWidgetProps& p = Props();
  p.FNoRotate = (Value & 1) != 0;
  p.FNoView = (Value & 2) != 0;
  p.FNoZoom = (Value & 4) != 0;
  p.FPrint = (Value & 8) != 0;
  p.FReadOnly = (Value & 16) != 0;
  p.FToggleNoView = (Value & 32) != 0;
}

bool CPDFWidget::GetLocked() const { return Props().FLocked; }
void CPDFWidget::SetLocked(bool Value) { Props().FLocked = Value; }
bool CPDFWidget::GetLockedContents() const { return Props().FLockedContents; }
void CPDFWidget::SetLockedContents(bool Value) { Props().FLockedContents = Value; }

// The centred form hides the offsets, although they are still stored. Assign copies the fields
// directly for this reason.
std::string CPDFWidget::GetBackgroundPosition() const {
  if (FBackgroundPosition == pbpCenter) return "center";
  return RealText(FBackgroundOffsetX) + " " + RealText(FBackgroundOffsetY);
}

// Accepts empty text, either spelling of centre, or two numbers separated by a blank. "10 20" sets
// the offsets 10 and 20, and "10 abc" gives 10 and 0, since a part that does not parse counts as
// 0. Choosing the centre keeps the earlier offsets.
void CPDFWidget::SetBackgroundPosition(const std::string& Value) {
  std::string s = LowerCase(Trim(Value));
  if (s.empty() || s == "center" || s == "centre") {
    FBackgroundPosition = pbpCenter;
    return;
  }
  StringArray parts = CDavUtils::StringSplit(s, ' ', true);
  // Raised before any field is changed, so the earlier position survives a text with one part or
  // with three.
  if (parts.size() != 2) CDavUtils::RaiseException(kInvalidValueCode, "Invalid value");
  FBackgroundOffsetX = RealOrZero(parts[0]);
  FBackgroundOffsetY = RealOrZero(parts[1]);
  FBackgroundPosition = pbpCustom;
}

// Unlike the style and image type setters, this one raises nothing: a value out of range becomes
// ppaDefault.
void CPDFWidget::SetPositionAnchor(int32_t Value) noexcept {
  FPositionAnchor = Value >= ppaDefault && Value <= ppaCenter ? Value : ppaDefault;
}

// Copies mostly through the public accessors, so the order counts where one setter changes what
// another one stores.
void CPDFWidget::Assign(CDavContainerComponentBase* Source) {
  auto* s = dynamic_cast<CPDFWidget*>(Source);
  if (!s) CDavUtils::RaiseInvalidObjectTypeException();
  if (s == this) return;
  SetInvisible(s->GetInvisible());
  SetAlgorithmInfo(s->GetAlgorithmInfo());
  SetHeader(s->GetHeader());
  SetRenderOptions(s->GetRenderOptions());
  SetShowDate(s->GetShowDate());
  SetSignerInfo(s->GetSignerInfo());
  SetTitleFontSize(s->GetTitleFontSize());
  SetDateFontSize(s->GetDateFontSize());
  SetSectionTitleFontSize(s->GetSectionTitleFontSize());
  SetSectionTextFontSize(s->GetSectionTextFontSize());
  SetBackgroundImageType(s->GetBackgroundImageType());
  // Has to come before SetBackgroundStyle, because new data can switch the style. If the source
  // has data but pwbsNoBackground, a default target turns custom here and gets the right style
  // three calls later.
  SetBackgroundData(s->GetBackgroundData());
  SetBackgroundImageWidth(s->GetBackgroundImageWidth());
  SetBackgroundImageHeight(s->GetBackgroundImageHeight());
  SetBackgroundStyle(s->GetBackgroundStyle());
  SetBackgroundMask(s->GetBackgroundMask());
  // Follows the mask data, whose setter may choose the plain stencil; this call then settles the
  // source's choice.
  SetInvertMask(s->GetInvertMask());
  SetBackgroundWidth(s->GetBackgroundWidth());
  SetBackgroundHeight(s->GetBackgroundHeight());
  SetRotate(s->GetRotate());
  SetSignerCaption(s->GetSignerCaption());
  SetAlgorithmCaption(s->GetAlgorithmCaption());
  SetDateFormat(s->GetDateFormat());
  SetCustomAppearance(s->GetCustomAppearance());
  SetHideDefaultText(s->GetHideDefaultText());
  SetCompressWidgetData(s->GetCompressWidgetData());
  SetCustomBackgroundContentStream(s->GetCustomBackgroundContentStream());
  SetShowVisualStatus(s->GetShowVisualStatus());
  SetCustomVisualStatusMatrix(s->GetCustomVisualStatusMatrix());
  SetIgnoreExistingAppearance(s->GetIgnoreExistingAppearance());
  SetPagesToPlaceOn(s->GetPagesToPlaceOn());
  SetFontName(s->GetFontName());
  SetLocked(s->GetLocked());
  SetLockedContents(s->GetLockedContents());
  // Taken field by field, since the text form would lose the offsets of a centred background.
  FBackgroundOffsetX = s->FBackgroundOffsetX;
  FBackgroundOffsetY = s->FBackgroundOffsetY;
  SetPositionAnchor(s->GetPositionAnchor());
  FBackgroundPosition = s->FBackgroundPosition;
}

// --- CPDFSignature -----------------------------------------------------------

CPDFSignature::CPDFSignature() : FSignature(std::make_unique<TElPDFSignature>(nullptr)) {}
CPDFSignature::~CPDFSignature() = default;

std::unique_ptr<CDavContainerComponentBase> CPDFSignature::CreateInstance() {
  return std::make_unique<CPDFSignature>();
}

std::string CPDFSignature::GetPolicyID() const {
  return FPolicyIdentifier.empty() ? std::string() : OIDToStr(FPolicyIdentifier);
}

// Empty text removes the policy. Other text is decoded into a local first, so a bad identifier
// leaves the earlier one in place.
void CPDFSignature::SetPolicyID(const std::string& Value) {
  if (Value.empty()) {
    FPolicyIdentifier.clear();
    return;
  }
  ByteArray oid;
  if (!TryStrToOID(Value, oid)) CDavUtils::RaiseException(kInvalidValueCode, "Invalid PolicyID value");
  FPolicyIdentifier = std::move(oid);
}

std::string CPDFSignature::GetPolicyHash() const { return BinaryToHex(FPolicyHashValue); }

// Text that does not parse is refused; the digest set before stays.
void CPDFSignature::SetPolicyHash(const std::string& Value) {
  ByteArray parsed;
  // Parse errors of any ordinary kind reach the caller as one exception with the invalid value
  // code; fatal ones pass through unchanged.
  try {
    parsed = CAdESUtils::ParseBinaryValue(Value);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CDavUtils::RaiseException(kInvalidValueCode, "Invalid value");
  }
  FPolicyHashValue = std::move(parsed);
}

std::string CPDFSignature::GetClaimedSigningTime() const { return CDavUtils::DateTimeToString(FSignature->FSigningTime); }

// Empty text resets the time to zero rather than being parsed as a date.
void CPDFSignature::SetClaimedSigningTime(const std::string& Value) {
  FSignature->FSigningTime = Value.empty() ? TDateTime(0) : CDavUtils::StringToDateTime(Value);
}

std::string CPDFSignature::GetValidatedSigningTime() const { return CDavUtils::DateTimeToString(FValidatedSigningTime); }

// Gives the index, counted from zero, of the first page that carries the widget. An invisible
// signature and one placed on no page both give -1. With pages 2 and 4 flagged, the result is 2.
int32_t CPDFSignature::GetPage() const {
  if (FSignature->FInvisible) return -1;
  const TElPDFSignatureWidgetProps& p = FSignature->GetWidgetProps();
  for (int32_t i = 0; i < p.GetPageCount(); ++i)
    if (p.GetPageFlag(i)) return i;
  return -1;
}

// Folds the wider internal result into four values: 0 and 1 stay, 2 and 3 both become 2, and 4 or
// more becomes 3.
int32_t CPDFSignature::GetChainValidationResult() const {
  if (FChainValidationResult == 0) return 0;
  if (FChainValidationResult == 1) return 1;
  if (FChainValidationResult >= 4) return 3;
  return 2;
}

// Keeps the low 15 bits and moves bit 19 down to bit 15, dropping the rest. For example, 0x80003
// becomes 0x8003. The unsigned copy keeps the shifts free of sign effects.
int32_t CPDFSignature::GetChainValidationDetails() const {
  uint32_t v = uint32_t(FChainValidationDetails);
  return int32_t((v & 0x7FFFu) | ((v >> 19) & 1u) << 15);
}

void CPDFSignature::Assign(CDavContainerComponentBase* Source) {
  auto* s = dynamic_cast<CPDFSignature*>(Source);
  if (!s) CDavUtils::RaiseInvalidObjectTypeException();
  if (s == this) return;
  SetAuthorName(s->GetAuthorName());
  SetLocation(s->GetLocation());
  SetReason(s->GetReason());
  SetFilterName(s->GetFilterName());
  SetSignatureName(s->GetSignatureName());
  SetLevel(s->GetLevel());
  SetContactInfo(s->GetContactInfo());
  SetAllowedChanges(s->GetAllowedChanges());
  SetEmptyField(s->GetEmptyField());
  SetCustomData(s->GetCustomData());
  SetCertification(s->GetCertification());
  SetPolicyID(s->GetPolicyID());
  SetPolicyHashAlgorithm(s->GetPolicyHashAlgorithm());
  SetPolicyHash(s->GetPolicyHash());
  // Of the widget properties only the size and the offset are carried over; texts, fonts,
  // background and page flags of the target stay as they were.
  TElPDFSignatureWidgetProps& from = s->FSignature->GetWidgetProps();
  TElPDFSignatureWidgetProps& to = FSignature->GetWidgetProps();
  to.FWidth = from.FWidth;
  to.FHeight = from.FHeight;
  to.FOffsetX = from.FOffsetX;
  to.FOffsetY = from.FOffsetY;
  FCoverageEndsAt = s->FCoverageEndsAt;
  FCoversWholeFile = s->FCoversWholeFile;
  FChangesAfterSigning = s->FChangesAfterSigning;
  FSubjectRDN = s->FSubjectRDN;
  FSignature->FSigningTime = s->FSignature->FSigningTime;
  FValidatedSigningTime = s->FValidatedSigningTime;
  FTimestamped = s->FTimestamped;
  FHashAlgorithm = s->FHashAlgorithm;
  FSignatureContents = s->FSignatureContents;
  FSignatureValidationResult = s->FSignatureValidationResult;
  FValidationLog = s->FValidationLog;
  FChainValidationResult = s->FChainValidationResult;
  FChainValidationDetails = s->FChainValidationDetails;
  FPSSUsed = s->FPSSUsed;
}

// Fills this record from a signature of a loaded document; a null source changes nothing. It
// copies the dictionary entries, then works out the coverage, the widget settings and finally the
// level from the handler.
void CPDFSignature::AssignSignature(TElPDFSignature* Source) {
  if (!Source) return;
  TElPDFSignature& core = *FSignature;
  CopyDictionaryFacts(*Source, core);
  core.FFullSignatureName = Source->FFullSignatureName;
  // The revision the byte ranges cover; a range set that does not describe
  // one revision reads as -1 rather than as a length, and says so.
  FChangesAfterSigning.clear();
  try {
    FCoverageEndsAt = Source->CoversRevision() ? Source->GetSignedVersionLength() : -1;
    // The sign test comes first, so a signature that covers no single revision cannot count as
    // covering the whole file.
    FCoversWholeFile = FCoverageEndsAt >= 0 && Source->CoversWholeFile();
    if (!FCoversWholeFile) FChangesAfterSigning = Source->DescribeChangesAfterSigning(FCoverageEndsAt);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    // An error while reading the ranges gives the same answer as ranges that describe no revision,
    // and the rest of the signature is still loaded.
    FCoverageEndsAt = -1;
    FCoversWholeFile = false;
  }
  FCertification = Source->FSignatureType == 1;
  core.GetBuildProperties().Assign(Source->GetBuildProperties());

  TElPDFSignatureWidgetProps& from = Source->GetWidgetProps();
  TElPDFSignatureWidgetProps& to = core.GetWidgetProps();
  CopyWidgetHead(from, to);
  to.FOffsetX = from.FOffsetX;
  to.FOffsetY = from.FOffsetY;
  to.FTitleFontSize = from.FTitleFontSize;
  to.FDateFontSize = from.FDateFontSize;
  to.FSectionTitleFontSize = from.FSectionTitleFontSize;
  to.FSectionTextFontSize = from.FSectionTextFontSize;
  CopyImage(from.GetBackground(), to.GetBackground());
  CopyAppearanceTail(from, to);
  // The page count must be set before the flags, so that each index written in the loop exists.
  to.SetPageCount(from.GetPageCount());
  for (int32_t i = 0; i < from.GetPageCount(); ++i) to.SetPageFlag(i, from.GetPageFlag(i));

  TElPDFSecurityHandler* handler = Source->GetHandler();
  if (auto* pk = dynamic_cast<TElPDFPublicKeySecurityHandler*>(handler)) {
    // The contents stored with the signature are preferred; the handler's value is used only when
    // there are none.
    FSignatureContents = Source->FContents ? Source->FContents->GetValue() : pk->GetSignatureValue();
    if (auto* pades = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(pk)) {
      // The level depends on both the handler and the CMS. A basic PAdES type, like a public key
      // handler that is not PAdES, is legacy; an enhanced one needs a look into the first CMS
      // signature.
      switch (pades->GetPAdESSignatureType()) {
        case pastBasic: FLevel = pslLegacy; break;
        case pastEnhanced: {
          TElSignedCMSMessage* cms = pades->GetCMSMessage();
          bool policy = false;
          if (cms && cms->GetSignatureCount() > 0) {
            TElCMSSignaturePolicy& p = cms->GetSignature(0)->GetSignaturePolicy();
            // An explicit identifier or an implied policy is enough for EPES. Without a CMS or
            // without a signature in it, the level stays BES.
            policy = !p.GetPolicyIdentifier().empty() || p.GetImplied();
          }
          FLevel = policy ? pslEPES : pslBES;
          break;
        }
        case pastDocumentTimestamp: FLevel = pslDocumentTimestamp; break;
        default: break;
      }
    } else {
      FLevel = pslLegacy;
    }
  } else {
    // Reached for any other kind of handler and also for none, since dynamic_cast gives null for a
    // null pointer.
    FSignatureContents.clear();
  }
}

// Page numbers count from zero and are measured against the page count already set in Props. With
// five pages, "first,3-last" becomes "0,3-4" and flags pages 0, 3 and 4. Apart from "all" and "*",
// bad text raises an exception before any flag is changed.
void ApplyPagesToPlaceOn(TElPDFSignatureWidgetProps& Props, const std::string& Pages) {
  const int32_t n = Props.GetPageCount();
  std::string p = Trim(Pages);
  if (SameText(p, "all") || p == "*") {
    for (int32_t i = 0; i < n; ++i) Props.SetPageFlag(i, true);
    return;
  }
  p = LowerCase(Pages);
  p = ReplaceAll(p, "first", "0");
  p = ReplaceAll(p, "last", IntToStr(int64_t(n) - 1));
  std::vector<PageRange> ranges = ReadPageRanges(p);
  // With no pages named, the placement is reduced to a single page: the first one already flagged
  // stays and the others are cleared. If none was flagged, page 0 is taken.
  if (ranges.empty()) {
    bool kept = false;
    for (int32_t i = 0; i < n; ++i) {
      if (Props.GetPageFlag(i) && !kept) kept = true;
      else Props.SetPageFlag(i, false);
    }
    if (!kept && n > 0) Props.SetPageFlag(0, true);
    return;
  }
  for (int32_t i = 0; i < n; ++i) Props.SetPageFlag(i, false);
  bool any = false;
  for (const PageRange& r : ranges) {
    // Clamped first, so a range far beyond the document costs nothing.
    int64_t first = std::max<int64_t>(r.First, 0);
    // With five pages, "3-900" is cut to 3-4. A single -1 gives first 0 and last -1, so the loop
    // below does not run.
    int64_t last = std::min<int64_t>(r.Last, int64_t(n) - 1);
    for (int64_t i = first; i <= last; ++i) {
      Props.SetPageFlag(int32_t(i), true);
      any = true;
    }
  }
  // A list that lies wholly outside the document falls back to page 0, so the widget still has a
  // page unless there are none.
  if (!any && n > 0) Props.SetPageFlag(0, true);
}

// Prepares a library signature for signing from this record and its widget. Dest and the widget
// are required; Document may be null and serves only to place negative offsets. The general copies
// come first, and the automatic flags are decided after them.
void CPDFSignature::AssignToSignature(TElPDFSignature* Dest, TElPDFDocument* Document, bool AdjustOffset,
                                      CPDFWidget* AssociatedWidget) {
  if (!Dest || !AssociatedWidget) CDavUtils::RaiseException(0x100003, "Invalid component state");
  TElPDFSignature& core = *FSignature;
  CopyDictionaryFacts(core, *Dest);
  // The type is only ever raised to certification here; otherwise Dest keeps the type it has.
  if (FCertification) Dest->FSignatureType = 1;
  Dest->GetBuildProperties().Assign(core.GetBuildProperties());

  TElPDFSignatureWidgetProps& from = core.GetWidgetProps();
  TElPDFSignatureWidgetProps& to = Dest->GetWidgetProps();
  CopyWidgetHead(from, to);

  // The size of the first page is the reference for negative offsets, whichever pages the widget
  // is placed on.
  TElPDFPageInfo* first = Document && Document->GetPageCount() > 0 ? Document->GetPageInfo(0) : nullptr;
  // With AdjustOffset set, a negative offset is measured from the far edge: -100 on a page 595
  // wide gives 495. Without a page to measure, the sign is dropped and -100 gives 100. Other
  // offsets pass unchanged.
  auto corner = [&](double v, bool x) {
    if (!AdjustOffset || v >= 0) return v;
    if (!first) return -v;
    return double(x ? first->FWidth : first->FHeight) + v;
  };
  to.FOffsetX = corner(from.FOffsetX, true);
  to.FOffsetY = corner(from.FOffsetY, false);
  // An explicit place switches off automatic positioning, and an explicit size in the line after
  // it does the same for automatic sizing. Both override what CopyWidgetHead copied.
  if (from.FOffsetX > 0 || from.FOffsetY > 0 || AssociatedWidget->GetPositionAnchor() != ppaDefault)
    to.FAutoPos = false;
  if (from.FWidth > 0 || from.FHeight > 0) to.FAutoSize = false;
  to.FTitleFontSize = from.FTitleFontSize;
  to.FDateFontSize = from.FDateFontSize;
  to.FSectionTitleFontSize = from.FSectionTitleFontSize;
  to.FSectionTextFontSize = from.FSectionTextFontSize;
  // One font size given is enough to end automatic sizing for all four. The small threshold treats
  // rounding remains as zero.
  for (double size : {to.FTitleFontSize, to.FDateFontSize, to.FSectionTitleFontSize, to.FSectionTextFontSize})
    if (size > 0.00001) to.FAutoFontSize = false;

  CopyImage(from.GetBackground(), to.GetBackground());
  CopyAppearanceTail(from, to);
  // HasMask is asked first, so GetMask is not called on a source background without one. A mask
  // without data is not copied.
  if (from.GetBackground().HasMask() && !from.GetBackground().GetMask()->FData.empty())
    CopyImage(*from.GetBackground().GetMask(), *to.GetBackground().GetMask());
  // Dest gets its own copies of the images. release() ends the local ownership as the pointer is
  // handed to AddImage, and the removal has to follow each call at once because it takes the last
  // text entry.
  for (int32_t i = 0; i < from.GetImageCount(); ++i) {
    auto image = std::make_unique<TElPDFImage>();
    image->Assign(*from.GetImage(i));
    // The copied texts already draw the image: drop the one AddImage adds.
    to.AddImage(image.release(), 0, 0, 0, 0);
    to.GetCustomTexts().Remove(to.GetCustomTexts().Count() - 1);
  }
  // Comes last and works on the page count of Dest, which this method does not set. The caller has
  // to set it before, or no page is flagged.
  ApplyPagesToPlaceOn(to, AssociatedWidget->GetPagesToPlaceOn());
}

std::unique_ptr<CDavCollectionComponentBase> CPDFSignatureCollection::CreateInstance() {
  return std::make_unique<CPDFSignatureCollection>();
}
// The type created here must match the one that GetSignature requests from TypedRecord.
std::unique_ptr<CDavContainerComponentBase> CPDFSignatureCollection::CreateElementInstance() {
  return std::make_unique<CPDFSignature>();
}
void CPDFSignatureCollection::Assign(CDavCollectionComponentBase* Source) { AssignSameList(*this, Source); }
CPDFSignature* CPDFSignatureCollection::GetSignature(int32_t Index) {
  return TypedRecord<CPDFSignature>(*this, Index);
}

}  // namespace ovik
