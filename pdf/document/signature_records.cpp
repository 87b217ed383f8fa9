/*
 * Keeps the record of one PDF signature: how its widget looks, what its reference dictionaries
 * say, and how its byte ranges tie it to the file. Validation feeds the ranges to the security
 * handler's digest, so a handler has to be set before validating, updating or timestamping.
 * Separately, the gap between the two ranges and the end of the second are checked and reduced to
 * a single offset, the end of the signed revision, or -1. Coverage tests, export of the signed
 * version and the description of later changes all build on that offset. New contents are only
 * held here and flagged on the document. The document's stream is shared, so the methods that move
 * it put its position back.
 */
#include "pdf/document/signature_records.h"

#include <algorithm>
#include <cmath>

#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/object_digest.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/security_handler.h"
#include "pdf/document/signed_revision.h"
#include "pdf/model/pdf_bytes.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/file_view.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {
namespace {

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
// LoadFromDictionary uses a different helper, RoundHalfUp, so the two are not interchangeable.
int32_t RoundHalfEven(double v) { return int32_t(std::nearbyint(v)); }

// Puts the stream back where it was, also when digesting fails.
class SigStreamPosition {
public:
  // The stream is borrowed. It has to be non-null and outlive this object, since both the
  // constructor and the destructor call into it.
  explicit SigStreamPosition(TElStream* s) : FStream(s), FPos(s->GetPosition()) {}
  ~SigStreamPosition() { FStream->SetPosition(FPos); }

private:
  TElStream* FStream;
  int64_t FPos;
};

}  // namespace

// The arguments come as size then position, and the result follows the PDF matrix order a b c d e
// f. A width and height of 66 at x 10, y 20 give "66.00 0 0 66.00 10.00 20.00".
std::string FormatScaleMatrix(double width, double height, double x, double y) {
  return Format("%.2f 0 0 %.2f %.2f %.2f", width, height, x, y);
}

// FBackground and FCustomTexts must exist before the body runs, because Reset dereferences both.
TElPDFSignatureWidgetProps::TElPDFSignatureWidgetProps(TElPDFSignature* signature)
    : FSignature(signature),
      FBackground(std::make_unique<TElPDFImage>()),
      FCustomTexts(std::make_unique<TElPDFSignatureWidgetTextList>()) {
  Reset();
}

TElPDFSignatureWidgetProps::~TElPDFSignatureWidgetProps() = default;

// Serves as the constructor's source of defaults as well as a later reset, so a new field with a
// default belongs here. It drops fonts, images and custom texts together, which keeps no drawing
// text behind for an image that is gone.
void TElPDFSignatureWidgetProps::Reset() {
  FPrint = true;
  FNoZoom = FNoRotate = FNoView = FReadOnly = false;
  FLocked = true;
  FToggleNoView = FLockedContents = false;
  FShowDate = true;
  FHeader = FSignerInfo = FAlgorithmInfo = "#auto";
  FStandardFont = FAutoFontSize = FAutoSize = FAutoPos = FAutoStretchBackground = FAutoRotate = true;
  FWidth = FHeight = 70.0;
  FOffsetX = FOffsetY = 0;
  FPositionAnchor = ppaDefault;
  FTitleFontSize = FDateFontSize = FSectionTitleFontSize = FSectionTextFontSize = 0;
  FBackground->Reset();
  FBackgroundStyle = 0;
  FBackgroundPosition = pbpCenter;
  FBackgroundWidth = FBackgroundHeight = 66.0;
  FBackgroundOffsetX = FBackgroundOffsetY = 0;
  FRotate = 0;
  FSignerCaption = "Signer:";
  FAlgorithmCaption = "Public key:";
  FDateFormat.clear();
  FCustomAppearance.clear();
  FIgnoreExistingAppearance = FUseFieldSize = FHasCIDFont = FHideDefaultText = FCompressWidgetData = false;
  FCustomBackgroundContentStream.clear();
  FShowVisualStatus = false;
  FCustomVisualStatusMatrix.clear();
  FDisplayedTime = 0;
  FUseLegacyVisualStyle = FAutoReverseRTLText = FAutoReshapeArabicSymbols = false;
  FStandardFontIndex = 0;
  FFonts.clear();
  FFontObjects.clear();
  FImages.clear();
  FCustomTexts->Clear();
  // The page flags are sized from the document, or left empty when there is no signature or
  // document. All of them end up false, so after a later Reset no page is selected until a caller
  // picks one; the signature's constructor does that for page 0.
  TElPDFDocument* doc = FSignature ? FSignature->GetDocument() : nullptr;
  FPages.assign(doc ? size_t(doc->GetPageCount()) : 0, false);
}

void TElPDFSignatureWidgetProps::AddFont(TElPDFCustomFont* font) {
  if (!font) return;
  FFonts.emplace_back(font);
  // Only a CID font switches the standard font off here. Any other font is added to the list and
  // leaves FStandardFont as it was.
  if (dynamic_cast<TElPDFCIDFont*>(font)) {
    FHasCIDFont = true;
    FStandardFont = false;
  }
}

void TElPDFSignatureWidgetProps::AddFontObject(TElPDFCustomFontObject* object) {
  if (object) FFontObjects.emplace_back(object);
}

void TElPDFSignatureWidgetProps::AddImage(TElPDFImage* image, double x, double y, double width, double height) {
  if (!image) return;
  FImages.emplace_back(image);
  // A name the image already has is kept. The name must be settled before the drawing text below
  // is built, since that text refers to the image by it.
  if (image->FResourceName.empty()) {
    image->FResourceName = "ImgRes" + std::to_string(RandomInt(1000000000u));
  }
  // The image is drawn by a custom text item holding raw content stream operators. For an image
  // named ImgRes7 of 66 by 66 at 10, 20 it reads "q 66.00 0 0 66.00 10.00 20.00 cm /ImgRes7 Do Q".
  // The q and Q pair keeps the scaling from reaching whatever is drawn next.
  FCustomTexts->GetItem(FCustomTexts->Add())->FCustomData =
      "q " + FormatScaleMatrix(width, height, x, y) + " cm /" + image->FResourceName + " Do Q\r\n";
}

int32_t TElPDFSignatureWidgetProps::GetIntWidth() const { return RoundHalfEven(FWidth); }
int32_t TElPDFSignatureWidgetProps::GetIntHeight() const { return RoundHalfEven(FHeight); }
int32_t TElPDFSignatureWidgetProps::GetIntOffsetX() const { return RoundHalfEven(FOffsetX); }
int32_t TElPDFSignatureWidgetProps::GetIntOffsetY() const { return RoundHalfEven(FOffsetY); }

// Flags of the pages that remain keep their value, added pages start unselected, and a negative
// count is treated as 0.
void TElPDFSignatureWidgetProps::SetPageCount(int32_t count) { FPages.resize(size_t(std::max(count, 0)), false); }

bool TElPDFSignatureWidgetProps::GetPageFlag(int32_t index) const {
  if (index < 0 || index >= GetPageCount()) RaiseIndexOutOfBounds(index);
  return FPages[size_t(index)];
}

void TElPDFSignatureWidgetProps::SetPageFlag(int32_t index, bool value) {
  if (index < 0 || index >= GetPageCount()) RaiseIndexOutOfBounds(index);
  FPages[size_t(index)] = value;
}

// With no pages at all this is true, as no flag contradicts it. Callers that need a real selection
// have to check the page count too.
bool TElPDFSignatureWidgetProps::AllPagesSelected() const {
  for (bool f : FPages)
    if (!f) return false;
  return true;
}

bool TElPDFSignatureWidgetProps::HasMultiplePages() const {
  int n = 0;
  for (bool f : FPages) n += f;
  return n > 1;
}

// Passing false does not clear the selection but narrows it to one page: the first selected page
// stays, and page 0 is taken when none was. Flags 0 1 1 become 0 1 0, and 0 0 0 become 1 0 0. An
// empty list stays empty.
void TElPDFSignatureWidgetProps::SelectAllPages(bool all) {
  if (all) {
    FPages.assign(FPages.size(), true);
    return;
  }
  bool seen = false;
  for (size_t i = 0; i < FPages.size(); ++i) {
    if (FPages[i] && seen) FPages[i] = false;
    seen = seen || FPages[i];
  }
  if (!seen && !FPages.empty()) FPages[0] = true;
}

// Stores a value from 0, 90, 180 and 270. The remainder of a negative number is negative in C++,
// hence the added turn: -90 becomes 270, while 450 becomes 90. For 45 it throws before FRotate is
// touched, so the old rotation survives.
void TElPDFSignatureWidgetProps::SetRotate(int32_t degrees) {
  int32_t r = degrees % 360;
  if (r < 0) r += 360;
  if (r % 90 != 0) throw EElPDFError(PDF_ERROR_BAD_ROTATION, "The number of degrees must be a multiple of 90.");
  FRotate = r;
}

// Builds the value of the annotation's /F entry, one bit for each option. After Reset only FPrint
// and FLocked are set, which gives 4 + 128 = 132.
int32_t TElPDFSignatureWidgetProps::GetAnnotationFlags() const noexcept {
  return (FPrint ? 4 : 0) | (FNoZoom ? 8 : 0) | (FNoRotate ? 16 : 0) | (FNoView ? 32 : 0) | (FReadOnly ? 64 : 0) |
         (FLocked ? 128 : 0) | (FToggleNoView ? 256 : 0) | (FLockedContents ? 512 : 0);
}

// Actions 0 to 2 index the name table. A higher value writes no /Action at all, which matches
// LoadFromDictionary storing 3 for a missing or unknown action.
void SetLockAction(TElPDFDictionary* dict, uint8_t action) {
  static const char* const names[] = {"All", "Include", "Exclude"};
  if (action < 3) SetDictName(dict, "Action", names[action]);
}

// An empty list adds no /Fields entry rather than an empty array. Names are encoded as PDF text
// strings before they are stored, so names outside ASCII have to come in the form
// EncodePDFTextString expects.
void SetLockFields(TElPDFDocument* document, TElPDFDictionary* dict, const TElStringList& fields) {
  if (fields.GetCount() == 0) return;
  auto* list = new TElPDFArray(document->GetPDFFile());
  for (int32_t i = 0; i < fields.GetCount(); ++i) AddArrayString(list, EncodePDFTextString(fields[i]), PDF_STRING_LITERAL);
  list->SetChanged(true);
  dict->AddEntry("Fields", list);
  dict->SetChanged(true);
}

void SetLockField(TElPDFDocument* document, TElPDFDictionary* dict, const std::string& field) {
  TElStringList one;
  one.Add(field);
  SetLockFields(document, dict, one);
}

// Makes a new dictionary on each call and leaves it to the caller to attach it. For FieldMDP it
// also adds an object to the document, so a call has an effect even if its result is dropped.
TElPDFDictionary* TElPDFSigRefEntry::BuildDictionary(TElPDFDocument* document) {
  TElPDFFile* file = document->GetPDFFile();
  TElPDFDictionary* catalog = document->GetCatalog();
  // /Data needs an object with a number to refer to. The catalog's indirect object is the default,
  // and FData replaces it only when it is itself held by an indirect object. If neither is found,
  // /Data is left out at the end.
  auto* digested = catalog ? dynamic_cast<TElPDFIndirect*>(catalog->GetParent()) : nullptr;
  if (FData)
    if (auto* ind = dynamic_cast<TElPDFIndirect*>(FData->GetParent())) digested = ind;
  auto* dict = new TElPDFDictionary(file);
  SetDictName(dict, "Type", "SigRef");
  auto params = [&] {
    auto* p = new TElPDFDictionary(file);
    SetDictName(p, "Type", "TransformParams");
    return p;
  };
  switch (FTransformMethod) {
    case prtDocMDP: {
      SetDictName(dict, "TransformMethod", "DocMDP");
      TElPDFDictionary* p = params();
      SetDictInteger(p, "P", FP);
      SetDictName(p, "V", FV.empty() ? "1.2" : FV);
      p->SetChanged(true);
      dict->AddEntry("TransformParams", p);
      break;
    }
    case prtUR:
      SetDictName(dict, "TransformMethod", "UR");
      break;
    case prtUR3:
      SetDictName(dict, "TransformMethod", "UR3");
      break;
    case prtFieldMDP: {
      SetDictName(dict, "TransformMethod", "FieldMDP");
      TElPDFDictionary* p = params();
      SetDictName(p, "V", FV.empty() ? "1.2" : FV);
      SetLockAction(p, FAction);
      SetLockFields(document, p, FFields);
      p->SetChanged(true);
      int32_t number = 0, generation = 0;
      // Unlike the DocMDP parameters, which sit directly in the dictionary, these become an object
      // of their own. AddObject supplies the number and generation that the reference on the next
      // line needs, so the order matters.
      document->AddObject(p, number, generation);
      SetDictRef(dict, "TransformParams", document->CreateReference(number, generation));
      break;
    }
    case prtIdentity:
      SetDictName(dict, "TransformMethod", "Identity");
      break;
    default:
      break;
  }
  // The location starts as two zeros followed by 20 blanks of trailing room, and the digest value
  // below as blanks only. Neither states a real digest at this point.
  auto* location = new TElPDFArray(file);
  AddArrayInteger(location, 0);
  AddArrayInteger(location, 0);
  location->SetTrailingData(BytesOf(std::string(20, ' ')));
  dict->AddEntry("DigestLocation", location);
  // Any method other than MD5 is written as SHA1. The lengths 40 and 32 are the hexadecimal digit
  // counts of a 20-byte SHA1 and a 16-byte MD5 digest.
  const bool sha1 = FDigestMethod != prmMD5;
  SetDictString(dict, "DigestValue", ByteArray(sha1 ? 40 : 32, ' '), PDF_STRING_HEX);
  SetDictName(dict, "DigestMethod", sha1 ? "SHA1" : "MD5");
  if (digested) SetDictRef(dict, "Data", document->CreateReference(digested->GetNumber(), digested->GetGeneration()));
  dict->SetChanged(true);
  return dict;
}

// Maps the DocMDP /P value to a bit mask: 3 gives both low bits, 2 gives the lowest one, and
// anything else, 1 included, gives none.
uint32_t PermissionsToAllowedChanges(int32_t p) noexcept { return p == 3 ? 3u : p == 2 ? 1u : 0u; }

void TElPDFSigRefEntry::LoadFromDictionary(TElPDFDictionary* dict) {
  const std::string transform = GetDictName(dict, "TransformMethod", "", true);
  FTransformMethod = transform == "DocMDP"     ? prtDocMDP
                     : transform == "FieldMDP" ? prtFieldMDP
                     : transform == "UR"       ? prtUR
                     : transform == "UR3"      ? prtUR3
                     : transform == "Identity" ? prtIdentity
                                               : prtOther;
  // A dictionary without /DigestMethod counts as MD5, and Validate then expects a stated digest of
  // 16 bytes.
  const std::string method = GetDictName(dict, "DigestMethod", "MD5", false);
  FDigestMethod = method == "MD5" ? prmMD5 : method == "SHA1" ? prmSHA1 : prmOther;
  FDigestValue = GetDictString(dict, "DigestValue", false);
  auto* data = dynamic_cast<TElPDFRef*>(dict->GetValue("Data"));
  FData = data ? ResolvePDFObject(data) : nullptr;
  // When the resolver hands back the reference itself, nothing was found behind it, so FData
  // becomes null instead of pointing at the reference.
  if (FData == data) FData = nullptr;
  // Only the two MDP transforms use the fields below. For the others the digest location, FP, FV,
  // FAction and FFields keep the values they had before the call.
  if (FTransformMethod != prtDocMDP && FTransformMethod != prtFieldMDP) return;
  // The location is taken only when it is exactly two numbers. Otherwise offset and length stay as
  // they were, and loading goes on.
  if (TElPDFArray* loc = GetDictArray(dict, "DigestLocation", false); loc && loc->GetCount() == 2) {
    auto* a = dynamic_cast<TElPDFReal*>(ResolvePDFObject(loc->GetItem(0)));
    auto* b = dynamic_cast<TElPDFReal*>(ResolvePDFObject(loc->GetItem(1)));
    if (a && b) {
      FDigestOffset = RoundHalfUp(a->GetValue());
      FDigestLength = RoundHalfUp(b->GetValue());
    }
  }
  // A missing /TransformParams reads as an empty one.
  TElPDFDictionary* params = GetDictDictionary(dict, "TransformParams", false);
  if (FTransformMethod == prtDocMDP) {
    // Without parameters the reference reads as /P 2 and version 1.2, the same values used when
    // only these entries are absent.
    FP = params ? GetDictInteger(params, "P", 2, false) : 2;
    FV = params ? GetDictName(params, "V", "1.2", false) : "1.2";
    return;
  }
  if (!params) throw EElPDFSilentError(0xB0006, "");
  const std::string action = GetDictName(params, "Action", "", true);
  FAction = action == "All" ? 0 : action == "Include" ? 1 : action == "Exclude" ? 2 : 3;
  // Cleared first, so loading twice does not pile up names. Array items that do not resolve to a
  // string are skipped without an error.
  FFields.Clear();
  if (TElPDFArray* fields = GetDictArray(params, "Fields", false))
    for (int32_t i = 0; i < fields->GetCount(); ++i)
      if (auto* s = dynamic_cast<TElPDFString*>(ResolvePDFObject(fields->GetItem(i)))) FFields.Add(s->GetText());
}

// The widget properties ask this signature for its document while they are being constructed, to
// size the page flags. FDocument therefore has to be initialised before FWidgetProps, and members
// are initialised in the order the class declares them.
TElPDFSignature::TElPDFSignature(TElPDFDocument* document)
    : FDocument(document),
      FWidgetProps(std::make_unique<TElPDFSignatureWidgetProps>(this)),
      FBuildProperties(std::make_unique<TElPDFBuildProperties>()) {
  // A new signature is placed on the first page, if the document has one.
  if (FWidgetProps->GetPageCount() > 0) FWidgetProps->SetPageFlag(0, true);
}

TElPDFSignature::~TElPDFSignature() = default;

// Validate reaches the document through the handler and not through FDocument, so the handler must
// be told of it here. Null detaches the handler, after which validating or updating throws.
void TElPDFSignature::SetHandler(TElPDFSecurityHandler* handler) {
  FHandler = handler;
  if (handler) handler->SetDocument(FDocument);
}

TElPDFSigRefEntry* TElPDFSignature::AddReference() {
  FReferences.push_back(std::make_unique<TElPDFSigRefEntry>());
  return FReferences.back().get();
}

TElPDFSigRefEntry* TElPDFSignature::GetReference(int32_t index) const {
  if (index < 0 || index >= GetReferenceCount()) RaiseIndexOutOfBounds(index);
  return FReferences[size_t(index)].get();
}

const TElPDFByteRange& TElPDFSignature::GetByteRange(int32_t index) const {
  if (index < 0 || index >= GetByteRangeCount()) RaiseIndexOutOfBounds(index);
  return FByteRanges[size_t(index)];
}

// Returns the first selected page, even when several are selected, or -1 when none is.
int32_t TElPDFSignature::GetPage() const {
  for (int32_t i = 0; i < FWidgetProps->GetPageCount(); ++i)
    if (FWidgetProps->GetPageFlag(i)) return i;
  return -1;
}

// Moves the first selected flag only; other selected pages stay selected. With flags 0 1 1,
// SetPage(0) gives 1 0 1. Passing -1 just clears the first one. The bounds check stands before any
// change, so a page that is too high leaves the selection alone.
void TElPDFSignature::SetPage(int32_t page) {
  const int32_t old = GetPage();
  if (page == old) return;
  if (page >= FWidgetProps->GetPageCount()) RaiseIndexOutOfBounds(page);
  if (old >= 0) FWidgetProps->SetPageFlag(old, false);
  if (page >= 0) FWidgetProps->SetPageFlag(page, true);
}

// Returns false for a signature that does not hold, and throws when the check can't be carried out
// or the structure is unusable. The handler calls depend on their order: prepare, start the hash,
// feed it the ranges in sequence, finish, then validate the digest. True says nothing about bytes
// outside the ranges; ValidateSignedRevision adds that.
bool TElPDFSignature::Validate(bool skipReferenceDigests) {
  if (!FHandler) throw EElPDFSignatureError(PDF_ERROR_NO_HANDLER, "No security handler available");
  if (FSignatureType > 2) return false;
  TElPDFDocument* doc = FHandler->GetDocument();
  TElStream* stream = doc ? doc->GetDocumentStream() : nullptr;
  if (!stream) throw EElPDFSignatureError(PDF_ERROR_DOCUMENT_NOT_AVAILABLE, "Document not available");
  // A range that leaves the file cannot have been signed over this file.
  const int64_t size = stream->GetSize();
  // The last test subtracts instead of adding offset and length, as a huge length could overflow
  // the sum. In a file of 1000 bytes, offset 900 with length 200 fails because 200 is more than
  // the 100 bytes left.
  for (const TElPDFByteRange& r : FByteRanges)
    if (r.FOffset < 0 || r.FLength < 0 || r.FOffset > size || r.FLength > size - r.FOffset) return false;
  SigStreamPosition keep(stream);
  FHandler->PrepareValidation(doc->GetPDFFile());
  FHandler->InitSignatureHash();
  // The ranges go to the digest straight from the document: a working copy
  // in memory in place, a file where the page cache holds it, any other
  // stream through one reused buffer; never the whole file at once. The
  // buffer is small enough to stay in the core's own cache between the read
  // that fills it and the digest that reads it, and large enough that the
  // calls do not count. A document that can't be read whole fails the
  // check: a digest over part of it would be a verdict on other bytes than
  // the signed ones.
  auto unreadable = [] {
    throw EElPDFSignatureError(PDF_ERROR_DOCUMENT_NOT_AVAILABLE, "Document not available: it could not be read whole");
  };
  constexpr int64_t kBlock = int64_t(1) << 16;
  auto* memory = dynamic_cast<TElMemoryStream*>(stream);
  auto* file = memory ? nullptr : dynamic_cast<TElFileStream*>(stream);
  ByteArray buffer;
  for (const TElPDFByteRange& r : FByteRanges) {
    if (memory) {
      const uint8_t* at = memory->Memory() + r.FOffset;
      for (int64_t done = 0; done < r.FLength; done += kBlock)
        FHandler->UpdateSignatureHash(ByteSpan(at + done, size_t(std::min(r.FLength - done, kBlock))));
      continue;
    }
    if (file) {
      if (!TElFileView(file->Handle()).Read(r.FOffset, r.FLength,
                                            [&](ByteSpan piece) { FHandler->UpdateSignatureHash(piece); }))
        unreadable();
      continue;
    }
    buffer.resize(size_t(kBlock));
    stream->SetPosition(r.FOffset);
    for (int64_t left = r.FLength; left > 0;) {
      // A read may return less than was asked for, so the loop advances by what actually arrived.
      // Only a read of nothing while bytes are still due counts as failure.
      const int64_t n = stream->Read(buffer.data(), std::min<int64_t>(left, kBlock));
      if (n <= 0) unreadable();
      FHandler->UpdateSignatureHash(ByteSpan(buffer.data(), size_t(n)));
      left -= n;
    }
  }
  ByteArray digest;
  FHandler->FinishSignatureHash(digest);
  bool result = FHandler->ValidateSignature(digest);
  // The reference rules below apply to signature type 1 alone. Its requirements of at least one
  // reference and no templates hold even when the caller skips the reference digests.
  if (!result || FSignatureType != 1) return result;
  if (FReferences.empty()) throw EElPDFSignatureError(PDF_ERROR_INVALID_SIGNATURE_REFERENCE, "Invalid signature reference");
  if (!doc->HasNoTemplates()) throw EElPDFDocumentError(PDF_ERROR_UNSUPPORTED_FORMAT, "Unsupported document format");
  if (skipReferenceDigests) return result;
  // /DigestValue is optional and current writers leave it out: the value
  // over the byte ranges decides, and an object digest is compared only
  // where the reference states one.
  for (auto& ref : FReferences) {
    if (ref->FDigestValue.empty()) continue;
    ByteArray value = ComputeReferenceDigest(FHandler, this, *ref);
    // A stated digest of the wrong length is an error rather than a mismatch. The loop does not
    // stop at the first mismatch, so a malformed later reference still throws.
    const size_t expected = ref->FDigestMethod == prmMD5 ? 16 : 20;
    if (ref->FDigestValue.size() != expected) throw EElPDFSignatureError(PDF_ERROR_INVALID_DIGEST, "Invalid digest");
    result = result && value == ref->FDigestValue;
  }
  return result;
}

void TElPDFSignature::CheckOpened() const {
  if (!FDocument) throw EElPDFSignatureError(PDF_ERROR_DOCUMENT_NOT_AVAILABLE, "Document not found");
  if (!FDocument->GetOpened()) throw EElPDFSignatureError(PDF_ERROR_DOCUMENT_NOT_OPENED, "Document is not opened");
}

// Tells whether the two ranges leave out exactly this signature's /Contents string. With ranges 0
// 100 and 300 50, the 200 bytes from offset 100 must be "<", digits and white space, and ">";
// without white space that is 198 digits for a value of 99 bytes.
bool TElPDFSignature::SignedContentsWindow() const {
  if (!FContents || FByteRanges.size() != 2 || !FDocument) return false;
  // The document's own stream, gone once it is closed: a caller's stream
  // may be freed by then.
  TElStream* stream = FDocument->GetDocumentStream();
  if (!stream) return false;
  const TElPDFByteRange& a = FByteRanges[0];
  const TElPDFByteRange& b = FByteRanges[1];
  const int64_t size = stream->GetSize();
  // The first range must start at byte 0 and the second may not begin before the first ends.
  // Testing b.FOffset against the size first keeps the subtraction in the last test from going
  // negative.
  if (a.FOffset != 0 || a.FLength < 0 || b.FOffset < a.FLength || b.FOffset > size || b.FLength < 0 ||
      b.FLength > size - b.FOffset)
    return false;
  // A later revision may write the dictionary again, elsewhere: the place
  // of that copy says nothing of what was signed. The signed revision holds
  // the value in the gap the ranges leave, as one hexadecimal string and
  // nothing more: "<", the value's digits with white space anywhere
  // between them (writers fold a long string into lines), ">". The gap is
  // read a block at a time, so a wide one costs no memory.
  const ByteArray value = FContents->GetValue();
  if (FContents->GetInvalid()) return false;
  const int64_t gap = b.FOffset - a.FLength;
  // Even an empty string takes two bytes, "<" and ">".
  if (gap < 2) return false;
  SigStreamPosition keep(stream);
  stream->SetPosition(a.FLength);
  size_t digits = 0;
  bool opened = false, closed = false;
  for (int64_t left = gap; left > 0;) {
    const ByteArray block = stream->ReadBytes(std::min<int64_t>(left, int64_t(1) << 16));
    if (block.empty()) return false;
    left -= int64_t(block.size());
    for (uint8_t c : block) {
      // The gap must begin with "<" at once, and any byte after ">" fails, white space included.
      // These flags and the digit count live outside the block loop, so a string may span several
      // blocks.
      if (!opened) {
        if (c != '<') return false;
        opened = true;
      } else if (closed) {
        return false;
      } else if (c == '>') {
        closed = true;
      } else if (!IsPDFWhiteSpace(c)) {
        // The count is checked before value is indexed, so surplus digits fail instead of reading
        // past its end. The high half of a byte comes first: 0x4F is matched by 4 and then F.
        if (!IsPDFHexDigit(c) || digits / 2 >= value.size()) return false;
        const uint8_t byte = value[digits / 2];
        if (HexDigitValue(char(c)) != (digits % 2 == 0 ? byte >> 4 : byte & 15)) return false;
        ++digits;
      }
    }
  }
  // An odd last digit stands for its byte's high half.
  const bool whole = digits == value.size() * 2 || (digits + 1 == value.size() * 2 && (value.back() & 15) == 0);
  return closed && whole;
}

// A range that reaches the end of the file is accepted without looking for a marker. Only a range
// ending earlier must close a revision. FDocument has to be non-null.
bool TElPDFSignature::EOFMarkerInside(const TElPDFByteRange& range) const {
  TElStream* stream = FDocument->GetDocumentStream();
  const int64_t end = range.FOffset + range.FLength;
  if (!stream || end >= stream->GetSize()) return true;
  SigStreamPosition keep(stream);
  return FDocument->GetPDFFile()->RangeClosesRevision(*stream, range.FOffset, end);
}

// The signed revision starts at byte 0, so its end offset is also its length. Missing parts are
// reported by separate errors first, leaving the last one to mean that the ranges themselves do
// not fit.
int64_t TElPDFSignature::GetSignedVersionLength() {
  CheckOpened();
  if (!FHandler) throw EElPDFSignatureError(PDF_ERROR_NO_HANDLER, "No security handler available");
  if (!FContents) throw EElPDFSignatureError(PDF_ERROR_INVALID_SIGNATURE_CONTENTS, "Invalid signature contents");
  if (FByteRanges.size() != 2) throw EElPDFSignatureError(PDF_ERROR_INVALID_BYTE_RANGE, "Invalid signature byte range");
  const int64_t end = GetSignedRevisionEnd();
  if (end < 0)
    throw EElPDFSignatureError(PDF_ERROR_BYTE_RANGE_NOT_COVERING, "Byte range does not cover the entire document");
  return end;
}

// Copies one unbroken stretch from the start of the file, including the gap with /Contents, so the
// output holds the signature as well as the bytes it covers.
void TElPDFSignature::SaveSignedVersion(TElStream& out) {
  const int64_t length = GetSignedVersionLength();
  TElStream* stream = FDocument->GetDocumentStream();
  SigStreamPosition keep(stream);
  stream->SetPosition(FByteRanges[0].FOffset);
  ByteArray buffer(65536);
  for (int64_t left = length; left > 0;) {
    const int64_t n = stream->Read(buffer.data(), std::min<int64_t>(left, int64_t(buffer.size())));
    if (n <= 0) break;
    out.WriteBuffer(buffer.data(), n);
    left -= n;
  }
}

// The remembered answer counts only if everything it was derived from is the same. The raw bytes
// are compared besides the FContents pointer, because the same object could come to hold another
// value.
bool TElPDFSignature::SignedEndMemoHolds(uint64_t opening) const {
  const SignedEndMemo& m = FSignedEnd;
  TElStream* stream = FDocument->GetDocumentStream();
  if (m.Opening != opening || m.Stream != stream || !stream || m.Size != stream->GetSize() || m.Contents != FContents ||
      m.Ranges.size() != FByteRanges.size())
    return false;
  for (size_t i = 0; i < m.Ranges.size(); ++i)
    if (m.Ranges[i].FOffset != FByteRanges[i].FOffset || m.Ranges[i].FLength != FByteRanges[i].FLength) return false;
  const ByteSpan raw = FContents ? FContents->RawData() : ByteSpan();
  return std::equal(raw.begin(), raw.end(), m.Raw.begin(), m.Raw.end());
}

int64_t TElPDFSignature::GetSignedRevisionEnd() const {
  // The answer depends on the file's bytes and this record alone: while
  // the document is open for reading only it is found once.
  const uint64_t opening = FDocument ? FDocument->GetFixedBytesOpening() : 0;
  if (opening != 0 && SignedEndMemoHolds(opening)) return FSignedEnd.End;
  // The order matters: SignedContentsWindow establishes that there is a document and that there
  // are two ranges, which the marker check and the index 1 rely on.
  const int64_t end = !SignedContentsWindow() || !EOFMarkerInside(FByteRanges[1])
                          ? -1
                          : FByteRanges[1].FOffset + FByteRanges[1].FLength;
  // A result of -1 is remembered too, so a signature that does not fit is not read again either.
  // An opening of 0 means nothing may be kept. The raw bytes are copied so that a later change to
  // them shows.
  if (opening != 0) {
    TElStream* stream = FDocument->GetDocumentStream();
    const ByteSpan raw = FContents ? FContents->RawData() : ByteSpan();
    FSignedEnd = {opening, stream, stream ? stream->GetSize() : -1, FContents, ByteArray(raw.begin(), raw.end()),
                  FByteRanges, end};
  }
  return end;
}

bool TElPDFSignature::CoversRevision() {
  CheckOpened();
  return GetSignedRevisionEnd() >= 0;
}

// The three checks run from left to right and stop at the first failure: the digest holds, the
// ranges cover a revision, and the dictionary equals the one that was signed. CoversRevision
// throws when the document is not open.
bool TElPDFSignature::ValidateSignedRevision(bool skipReferenceDigests) {
  // Not found in the revision it signed: nothing to validate it against.
  if (FRevisionsUnread) return false;
  return Validate(skipReferenceDigests) && CoversRevision() && SignedDictionaryUnchanged();
}

// The judgement is made on first need and then kept in FSignedDictionaryState. Without a document
// the state stays unjudged, which counts as not unchanged.
bool TElPDFSignature::SignedDictionaryUnchanged() {
  if (FSignedDictionaryState == psdNotJudged && FDocument) FDocument->JudgeSignedDictionary(*this, nullptr);
  return FSignedDictionaryState == psdUnchanged;
}

void TElPDFSignature::HoldSignedRevision(std::shared_ptr<TElPDFSignedRevision> revision) {
  FSignedRevision = std::move(revision);
}

// Clears the descriptive values only. Contents, byte ranges and references are left as they are.
void TElPDFSignature::ClearDictionaryValues() {
  FAuthorName.clear();
  FContactInfo.clear();
  FLocation.clear();
  FReason.clear();
  FSigningTime = 0;
  FCustomData.clear();
  FBuildProperties->Reset();
}

// Looks at the end of the last range alone, not at the gap, so it can't stand in for
// CoversRevision.
bool TElPDFSignature::CoversWholeFile() const {
  TElStream* stream = FDocument ? FDocument->GetDocumentStream() : nullptr;
  if (FByteRanges.empty() || !stream) return false;
  const TElPDFByteRange& last = FByteRanges.back();
  return last.FOffset + last.FLength == stream->GetSize();
}

std::string TElPDFSignature::DescribeChangesAfterSigning() {
  if (!FDocument || !FDocument->GetOpened()) return {};
  return DescribeChangesAfterSigning(GetSignedRevisionEnd());
}

// An empty result means there is nothing to report, or no open document. Earlier tests win over
// later ones: unread revisions come first, since no comparison can be relied on then, followed by
// faults in the ranges, changes to the dictionary and finally bytes added behind the signed
// revision.
std::string TElPDFSignature::DescribeChangesAfterSigning(int64_t signedEnd) {
  if (!FDocument || !FDocument->GetOpened()) return {};
  if (FRevisionsUnread && FUnreadSignedEnds > 0)
    return Format("The signature dictionary cannot be compared with the one in the revision it signed: reading the "
                  "earlier revisions passed its work bound, leaving %zu candidate signed revision ends unread",
                  FUnreadSignedEnds);
  if (FRevisionsUnread && FUnreadFromRevision > 0)
    return Format("Reading the earlier revisions passed its work bound at revision %d: it and the revisions after "
                  "it, which may hold signatures, were left unread",
                  FUnreadFromRevision);
  if (FRevisionsUnread && FLatestUnread)
    return "Whether a later revision hid the signature is not known: looking for the latest revision the file's own "
           "cross-reference sections give passed its work bound";
  if (FRevisionsUnread)
    return "The signature dictionary cannot be compared with the one in the revision it signed: reading the earlier "
           "revisions passed its work bound";
  if (!FByteRangeFault.empty()) return "The signature covers no revision: " + FByteRangeFault;
  // A hidden signature whose ranges end where one of the file's revisions
  // ends, on its marker's line (one whose marker the ranges' own check does
  // not read), is told by how it was hidden, in the revision it signed.
  if (signedEnd < 0 && FSignedDictionaryState == psdHidden && !FByteRanges.empty())
    signedEnd = FDocument->GetPDFFile()->RevisionEndOnLine(FByteRanges.back().FOffset + FByteRanges.back().FLength);
  if (signedEnd < 0)
    return "The document was changed after it was signed: the byte ranges do not cover a revision with only this "
           "signature's /Contents left out";
  TElPDFFile* file = FDocument->GetPDFFile();
  // This call may do the judging, so it has to come before the tests of FSignedDictionaryState and
  // FHiddenBy below.
  const bool unchanged = SignedDictionaryUnchanged();
  // Without a handler the signed revision has no length to tell.
  if (unchanged && FHiddenBy.empty() && (CoversWholeFile() || !FHandler)) return {};
  const std::vector<int64_t> ends = file->FindRevisionEnds();
  // Revisions are numbered from 1 by counting the ends up to the signed one. With ends at 1000,
  // 2500 and 4000, a signed end of 2500 is revision 2.
  const int32_t revision = int32_t(std::count_if(ends.begin(), ends.end(), [&](int64_t e) { return e <= signedEnd; }));
  // FChangedEntries lists names separated by commas, so a comma means several and selects "differ"
  // over "differs".
  if (FSignedDictionaryState == psdChanged)
    return Format("The signature dictionary was changed after it was signed: %s differ%s from the dictionary in "
                  "the signed revision %d",
                  FChangedEntries.c_str(), FChangedEntries.find(',') == std::string::npos ? "s" : "", revision);
  if (FSignedDictionaryState == psdAdded)
    return Format("The signature dictionary was added after signing: the signed revision %d does not hold it",
                  revision);
  // Hidden, or, judged by its own revision, its field given to a later signature.
  if (FSignedDictionaryState == psdHidden || !FHiddenBy.empty())
    return Format("The signature was hidden after it was signed: %s by a later revision, while the signed "
                  "revision %d holds it",
                  FHiddenBy.c_str(), revision);
  if (!unchanged)
    return Format("The signature dictionary cannot be compared with the one in the signed revision %d", revision);
  const int64_t size = file->GetStream()->GetSize();
  const int64_t last = int64_t(ends.size());
  std::string which;
  // With three revisions, signing the second gives "revision 3 follows" and signing the first
  // gives "revisions 2 to 3 follow". If no later end exists, the added bytes do not form a
  // revision of their own.
  if (last == revision + 1)
    which = Format("revision %d follows", int32_t(last));
  else if (last > revision + 1)
    which = Format("revisions %d to %d follow", revision + 1, int32_t(last));
  else
    which = "bytes without an end-of-file marker follow";
  return Format("The document was changed after it was signed: %s the signed revision %d (the last %lld bytes, "
                "from offset %lld, are not covered by this signature)",
                which.c_str(), revision, (long long)(size - signedEnd), (long long)signedEnd);
}

// Shared gate for Update and Timestamp, which pass their own code and message for the encrypted
// case. Once one of them has stored new contents, SetSignatureUpdated makes the next call fail
// here.
void TElPDFSignature::CheckForUpdate(int32_t encryptedCode, const char* encryptedMessage) {
  CheckOpened();
  if (!FContents) throw EElPDFSignatureError(PDF_ERROR_INVALID_SIGNATURE_CONTENTS, "Invalid signature contents");
  if (FByteRanges.size() != 2) throw EElPDFSignatureError(PDF_ERROR_INVALID_BYTE_RANGE, "Invalid signature byte range");
  if (!FHandler) throw EElPDFSignatureError(PDF_ERROR_NO_HANDLER, "No security handler available");
  if (FDocument->GetEncrypted() && FDocument->GetSignatureCount() > 0)
    throw EElPDFSignatureError(encryptedCode, encryptedMessage);
  if (FDocument->GetSignatureUpdated())
    throw EElPDFSignatureError(PDF_ERROR_MODIFIED_AFTER_UPDATE, "Cannot modify document after signature update");
}

// The new value may be as long as the present one but not longer: with 8192 bytes in place, 8193
// throws. FContents must be non-null, which CheckForUpdate has made sure of.
ByteArray TElPDFSignature::AcceptNewContents(ByteArray value, int32_t code) {
  if (value.size() > FContents->GetValue().size())
    throw EElPDFSignatureError(code, "No enough space to place the timestamp");
  return value;
}

void TElPDFSignature::Update() {
  CheckForUpdate(PDF_ERROR_UPDATE_ENCRYPTED, "Cannot update signature in encrypted document");
  ByteArray value;
  bool contentsChanged = false, documentChanged = false;
  FHandler->UpdateSignature(value, contentsChanged, documentChanged);
  if (contentsChanged) {
    // A value that does not fit throws here, before the document is flagged, so a failed update
    // does not block another attempt.
    FNewContents = AcceptNewContents(std::move(value), PDF_ERROR_NO_SPACE_UPDATE);
    FDocument->SetSignatureUpdated(true);
  }
  // Set on each successful call, also to false, and independent of whether the contents changed:
  // the handler may alter the document alone.
  FDocument->SetUpdatePending(documentChanged);
}

// Unlike Update, this takes any value the handler leaves as the new contents, without a changed
// flag, and does not touch the pending state.
void TElPDFSignature::Timestamp() {
  CheckForUpdate(PDF_ERROR_TIMESTAMP_ENCRYPTED, "Cannot timestamp encrypted document");
  ByteArray value;
  FHandler->TimestampSignature(value);
  FNewContents = AcceptNewContents(std::move(value), PDF_ERROR_NO_SPACE_TIMESTAMP);
  FDocument->SetSignatureUpdated(true);
}

}  // namespace ovik
