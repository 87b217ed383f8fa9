// The document's lifecycle: opening from a working copy, the load order,
// the structure readers (linearization, last object number, pages,
// requirements) and the encryption handler it activates.
#include "pdf/document/pdf_document.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {
namespace {

// New objects take the last number + 1 and the trailer /Size the last + 2.
constexpr int64_t kMaxLastObjectNumber = int64_t(INT32_MAX) - 2;

TElPDFDictionary* AsDictionary(TElPDFObject* o) { return PDFCast<TElPDFDictionary>(ResolvePDFObject(o)); }

// Four numbers, references resolved; false for anything else.
bool ReadBox(TElPDFArray* box, std::array<double, 4>& out) {
  if (!box || PDFCast<TElPDFDictionary>(box) || box->GetCount() != 4) return false;
  std::array<double, 4> v{};
  for (int32_t i = 0; i < 4; ++i) {
    auto* n = PDFCast<TElPDFReal>(ResolvePDFObject(box->GetItem(i)));
    if (!n || n->GetInvalid()) return false;
    v[size_t(i)] = double(n->GetValue());
  }
  out = v;
  return true;
}

// The entries of a page-tree node that its pages inherit or that lead up
// the tree, found in one pass over its keys; the last entry of a key counts,
// as GetValue takes it. Nothing is resolved here.
struct PageNodeEntries {
  explicit PageNodeEntries(const TElPDFDictionary* d) {
    for (int32_t i = 0; i < d->GetCount(); ++i) {
      const std::string_view key = d->GetKeyText(i);
      TElPDFObject** slot = key == "MediaBox" ? &MediaBox
                            : key == "CropBox" ? &CropBox
                            : key == "Rotate"  ? &Rotate
                            : key == "Type"    ? &Type
                            : key == "Parent"  ? &Parent
                            : key == "UserUnit" ? &UserUnit
                                                : nullptr;
      if (slot) *slot = d->GetItem(i);
    }
  }
  TElPDFObject* MediaBox = nullptr;
  TElPDFObject* CropBox = nullptr;
  TElPDFObject* Rotate = nullptr;
  TElPDFObject* Type = nullptr;
  TElPDFObject* Parent = nullptr;
  TElPDFObject* UserUnit = nullptr;
};

// An array entry as GetDictArray reads it: resolved, and no dictionary.
TElPDFArray* ArrayOf(TElPDFObject* entry) {
  auto* a = PDFCast<TElPDFArray>(ResolvePDFObject(entry));
  return PDFCast<TElPDFDictionary>(a) ? nullptr : a;
}

// A node of the page tree rather than a page: /Type /Pages, or no /Type
// name at all (an absent /Type means Pages).
bool IsPagesNode(TElPDFDictionary* node) {
  auto* type = PDFCast<TElPDFName>(ResolvePDFObject(node->GetValue("Type")));
  return !type || type->IsName("Pages");
}

int32_t Extent(double a, double b) {
  int64_t d = RoundHalfUp(a) - RoundHalfUp(b);
  if (d < 0) d = -d;
  return int32_t(std::min<int64_t>(d, INT32_MAX));
}

}  // namespace

void RaiseInvalidDocument(int32_t code, const char* detail) {
  throw EElPDFDocumentError(code, Format("Invalid document (%s)", detail));
}

void RaiseIndexOutOfBounds(int32_t index) {
  throw EElPDFError(PDF_ERROR_INDEX_OUT_OF_BOUNDS, Format("Index out of bounds (%d)", index));
}

bool IsFatal(const std::exception& e) noexcept {
  if (TraceEnabled(llDebug)) {
    try {
      GlobalTrace().WriteException("PKIPDF", "pdf/document", "TElPDFDocument", "", e);
    } catch (...) {
      // Tracing never turns a dropped failure into a new one.
    }
  }
  return IsFatalException(e);
}

namespace {

// A copy of a large file is written once front to back: huge pages save
// most of the page faults of its first touch.
void AdviseLargeBuffer(void* data, size_t size) {
  constexpr size_t kHuge = size_t(2) << 20;
  if (size < 4 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

TElPDFDocument::TElPDFDocument()
    : FPDFFile(std::make_unique<TElPDFFile>(nullptr)),
      FLegalContentAttestation(std::make_unique<TElPDFLegalContentAttestation>()),
      FDSSRevocationInfo(std::make_unique<TElPDFPublicKeyRevocationInfo>()) {}

TElPDFDocument::~TElPDFDocument() {
  Close();
  FSignatures.clear();
  FEmptySignatureFields.clear();
  FRemovedSignatures.clear();
  ClearActivatedSecurityHandlers();
  FEncryptionHandler = nullptr;
  if (FOwnsTempStream) delete FTempStream;
  FTempStream = nullptr;
  FPages.clear();
  FRequirements.clear();
  FPDFFile.reset();
}

void TElPDFDocument::Open(TElStream& source) { OpenFrom(source, false); }

void TElPDFDocument::OpenReadOnly(TElStream& source) { OpenFrom(source, true); }

void TElPDFDocument::OpenInPlace(TElStream& scratch) { OpenFrom(scratch, false, true); }

void TElPDFDocument::OpenFrom(TElStream& source, bool readOnly, bool inPlace) {
  RandomSeed(nullptr, 0);
  Reset();
  FSourceSize = source.GetPosition() == 0 ? source.GetSize() : -1;
  TElStream* work = &source;
  if (inPlace && FSourceSize >= 0) {
    if (auto* mem = dynamic_cast<TElMemoryStream*>(work)) {
      // Room for the revisions saving appends, as for a working copy.
      mem->Bytes().reserve(size_t(FSourceSize) + size_t(FSourceSize / 64) + (size_t(1) << 20));
      AdviseLargeBuffer(mem->Bytes().data(), mem->Bytes().capacity());
    }
  } else if (!readOnly || FSourceSize < 0) {
    work = GetWorkingStream();
    if (auto* mem = dynamic_cast<TElMemoryStream*>(work)) {
      int64_t left = source.GetSize() - source.GetPosition();
      if (left > 0) {
        // Room for the revisions saving appends: growing a large copy by a
        // few kilobytes would otherwise double its allocation.
        mem->Bytes().reserve(mem->Bytes().size() + size_t(left) + size_t(left / 64) + (size_t(1) << 20));
        AdviseLargeBuffer(mem->Bytes().data(), mem->Bytes().capacity());
      }
    }
    ByteArray chunk(65536);
    for (;;) {
      int64_t n = source.Read(chunk.data(), int64_t(chunk.size()));
      if (n <= 0) break;
      work->WriteBuffer(chunk.data(), n);
    }
  }
  FDocumentStream = work;
  static std::atomic<uint64_t> openings{0};
  if (readOnly) FFixedBytesOpening = ++openings;
  try {
    LoadDocument(*FDocumentStream);
  } catch (...) {
    FDocumentStream = nullptr;
    FFixedBytesOpening = 0;
    throw;
  }
  FSourceStream = &source;
  FOpened = true;
  FReadOnly = readOnly;
}

TElStream* TElPDFDocument::GetWorkingStream() {
  if (FOwnsTempStream) delete FTempStream;
  FOwnsTempStream = false;
  FTempStream = nullptr;
  TElStream* stream = nullptr;
  bool freeOnClose = false;
  if (OnCreateTemporaryStream) OnCreateTemporaryStream(this, stream, freeOnClose);
  if (stream) {
    FTempStream = stream;
    FOwnsTempStream = freeOnClose;
  } else {
    FTempStream = new TElMemoryStream();
    FOwnsTempStream = true;
  }
  return FTempStream;
}

void TElPDFDocument::Close() {
  if (!FOpened) return;
  RandomSeed(nullptr, 0);
  if (FOwnsTempStream) {
    // Objects read from the copy still point into it: they, and the records
    // that point at them, go with it.
    FSignatures.clear();
    FEmptySignatureFields.clear();
    FRemovedSignatures.clear();
    FPages.clear();
    FRequirements.clear();
    FAttachments.clear();
    FRemovedAttachments.clear();
    FPDFFile->Clear(true);
    FPDFFile->SetStream(nullptr);
    delete FTempStream;
  }
  FTempStream = nullptr;
  FOwnsTempStream = false;
  FSourceStream = nullptr;
  // Signatures not asked for while the document was open are not read.
  FSignaturesPending = false;
  FPDFFile->OnProgress = nullptr;
  FDocumentStream = nullptr;
  FOpened = false;
  FReadOnly = false;
  FFixedBytesOpening = 0;
}

void TElPDFDocument::Reset() {
  Close();
  // A working copy left by a failed open goes too.
  if (FOwnsTempStream) delete FTempStream;
  FTempStream = nullptr;
  FOwnsTempStream = false;
  FDocumentStream = nullptr;
  FLastObjectNumber = 0;
  FFieldNames.Clear();
  FSignatureFieldNames.Clear();
  FSignatures.clear();
  FEmptySignatureFields.clear();
  FRemovedSignatures.clear();
  FEncrypted = FDecrypted = FOpened = FSignatureUpdated = FUpdatePending = FReencryptOnSave = false;
  FSignaturesPending = false;
  FLinearized = false;
  FLoadedObjectCount = 0;
  ClearActivatedSecurityHandlers();
  FEncryptionHandler = nullptr;
  FRequirements.clear();
  FPages.clear();
  FAttachments.clear();
  FRemovedAttachments.clear();
  FDSSRevocationInfo->Clear();
  // The records above pointed into the file; its objects go last.
  FPDFFile->Clear(true);
  FPDFFile->SetStream(nullptr);
}

void TElPDFDocument::RelayFileProgress(TObject*, int32_t percent, bool& cancel) {
  if (OnProgress) OnProgress(this, percent, cancel);
}

void TElPDFDocument::LoadDocument(TElStream& stream) {
  FPDFFile->Clear(true);
  FPDFFile->SetStream(&stream);
  FPDFFile->OnProgress = [this](TObject* s, int32_t p, bool& c) { RelayFileProgress(s, p, c); };
  try {
    FPDFFile->Load();
  } catch (...) {
    FPDFFile->OnProgress = nullptr;
    throw;
  }
  FPDFFile->OnProgress = nullptr;
  FLoadedObjectCount = FPDFFile->GetObjects()->GetCount();
  if (FPDFFile->IsEncrypted() && FPDFFile->GetHasCompressedObjects()) {
    // Objects in object streams can only be read once the handler is ready.
    ActivateEncryptionHandler();
    if (OnDecryptionInfoNeeded) OnDecryptionInfoNeeded(this);
    if (!FEncryptionHandler) throw EElPDFDocumentError(PDF_ERROR_HANDLER_NOT_FOUND, "Security handler not found");
    DecryptDocument();
    AnalyzeStructure();
  } else {
    AnalyzeStructure();
    ActivateEncryptionHandler();
  }
  if (!FPDFFile->IsEncrypted() || FDecrypted) FSignaturesPending = true;
}

void TElPDFDocument::AnalyzeStructure() {
  ReadLinearization();
  ReadLastObjectNumber();
  ReadPages();
  ReadRequirements();
  // Names of an encrypted file are read once it is decrypted.
  FAttachments.clear();
  if (!FPDFFile->IsEncrypted() || FDecrypted) ReadEmbeddedFiles();
}

void TElPDFDocument::ReadLinearization() {
  FLinearized = false;
  // The first object of the file is the one at the lowest offset.
  TElPDFXRefs* xrefs = FPDFFile->GetXRefs();
  TElPDFXrefEntry* first = nullptr;
  for (int32_t i = 0; i < xrefs->GetCount(); ++i) {
    TElPDFXrefEntry* e = xrefs->GetEntry(i);
    if (!e->FCompressed && e->FOffset > 0 && (!first || e->FOffset < first->FOffset)) first = e;
  }
  TElPDFRef* ref = first ? FPDFFile->FindObject(first->FNumber, first->FGeneration) : nullptr;
  TElPDFIndirect* ind = ref ? ref->GetIndirect() : nullptr;
  auto* dict = ind ? PDFCast<TElPDFDictionary>(ind->GetValue()) : nullptr;
  auto* mark = dict ? PDFCast<TElPDFReal>(dict->GetValue("Linearized")) : nullptr;
  if (!mark || RoundHalfUp(mark->GetValue()) != 1) return;
  try {
    for (const char* key : {"L", "O", "E", "N", "T"}) GetDictInteger(dict, key, 0, true);
    GetDictInteger(dict, "P", 0, false);
    GetDictArray(dict, "H", true);
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    throw EElPDFDocumentError(PDF_ERROR_INVALID_LINEARIZATION, "Invalid linearization dictionary");
  }
  FLinearized = true;
}

void TElPDFDocument::ReadLastObjectNumber() {
  int64_t last = 0;
  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  if (auto* size = trailer ? PDFCast<TElPDFReal>(trailer->GetValue("Size")) : nullptr) {
    long double v = size->GetValue();
    // Checked before any conversion: a /Size past the range would wrap.
    if (!std::isfinite(double(v)) || v - 1 > (long double)kMaxLastObjectNumber)
      RaiseInvalidDocument(PDF_ERROR_OBJECT_NUMBER_RANGE, "Object number out of range");
    last = std::max<int64_t>(RoundHalfUp(v) - 1, 0);
  }
  int64_t highest = FPDFFile->GetMaxObjectNumber();
  if (highest > kMaxLastObjectNumber) RaiseInvalidDocument(PDF_ERROR_OBJECT_NUMBER_RANGE, "Object number out of range");
  FLastObjectNumber = int32_t(std::max(last, highest));
}

void TElPDFDocument::ReadPages() {
  FPages.clear();
  TElPDFDictionary* catalog = GetCatalog();
  TElPDFDictionary* root = catalog ? AsDictionary(catalog->GetValue("Pages")) : nullptr;
  if (!root) return;
  // Every node is taken once, so a /Kids loop or a page listed twice ends
  // there; a node of another /Type is a page (an absent /Type means Pages).
  std::vector<TElPDFDictionary*> pages;
  WalkKidsTree(root, [&](TElPDFDictionary* node) {
    if (IsPagesNode(node)) return true;
    pages.push_back(node);
    return false;
  });
  FPages.reserve(pages.size());
  TElPDFObjectSet walked;
  for (TElPDFDictionary* page : pages) {
    auto info = std::make_unique<TElPDFPageInfo>();
    info->FPage = page;
    {
      auto* unit = PDFCast<TElPDFReal>(PageNodeEntries(page).UserUnit);
      info->FUserUnit = unit ? double(unit->GetValue()) : 1.0;
    }
    // MediaBox, CropBox and Rotate are inherited each on its own: the
    // nearest node up the /Parent chain that has the entry gives it. The
    // chain ends at a node that is not a page-tree node, at a loop and at
    // the nesting cap.
    TElPDFArray* media = nullptr;
    TElPDFArray* crop = nullptr;
    TElPDFObject* rotateEntry = nullptr;
    TElPDFDictionary* rotateNode = nullptr;
    walked.Clear();
    TElPDFObject* at = page;
    for (int depth = 0; depth < PDF_MAX_NESTING && !(media && crop && rotateEntry); ++depth) {
      TElPDFDictionary* d = AsDictionary(at);
      if (!d || !walked.Insert(d)) break;
      const PageNodeEntries entries(d);
      if (!media) media = ArrayOf(entries.MediaBox);
      if (!crop) crop = ArrayOf(entries.CropBox);
      if (!rotateEntry && (rotateEntry = entries.Rotate)) rotateNode = d;
      auto* typeName = PDFCast<TElPDFName>(ResolvePDFObject(entries.Type));
      if (!typeName || (!typeName->IsName("Page") && !typeName->IsName("Pages"))) break;
      at = entries.Parent;
    }
    int32_t rotate = rotateNode ? GetDictInteger(rotateNode, "Rotate", 0, false) : 0;
    rotate %= 360;
    if (rotate < 0) rotate += 360;
    if (ReadBox(media, info->FMediaBox)) {
      info->FWidth = Extent(info->FMediaBox[2], info->FMediaBox[0]);
      info->FHeight = Extent(info->FMediaBox[3], info->FMediaBox[1]);
      info->FRotate = rotate;
    }
    ReadBox(crop, info->FCropBox);
    FPages.push_back(std::move(info));
  }
}

TElPDFPageInfo* TElPDFDocument::GetPageInfo(int32_t index) const {
  if (index < 0 || index >= GetPageCount()) RaiseIndexOutOfBounds(index);
  return FPages[size_t(index)].get();
}

void TElPDFDocument::ReadRequirements() {
  FRequirements.clear();
  TElPDFDictionary* catalog = GetCatalog();
  if (!catalog || !catalog->GetValue("Requirements")) return;
  auto* list = PDFCast<TElPDFArray>(ResolvePDFObject(catalog->GetValue("Requirements")));
  if (!list || PDFCast<TElPDFDictionary>(list))
    RaiseInvalidDocument(PDF_ERROR_INVALID_REQUIREMENTS, "Invalid requirements dictionary");
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TElPDFDictionary* d = AsDictionary(list->GetItem(i));
    std::string type = d ? GetDictName(d, "S", "", false) : std::string();
    if (type.empty()) continue;
    auto req = std::make_unique<TElPDFRequirement>();
    req->FType = type;
    if (TElPDFArray* rh = GetDictArray(d, "RH", false))
      for (int32_t j = 0; j < rh->GetCount(); ++j)
        if (TElPDFDictionary* h = AsDictionary(rh->GetItem(j))) {
          auto handler = std::make_unique<TElPDFRequirementHandler>();
          handler->FType = GetDictName(h, "S", "", false);
          handler->FScript = DecodePDFTextString(GetDictString(h, "Script", false));
          req->FHandlers.push_back(std::move(handler));
        }
    FRequirements.push_back(std::move(req));
  }
}

TElPDFRequirement* TElPDFDocument::GetRequirement(int32_t index) const {
  if (index < 0 || index >= GetRequirementCount()) RaiseIndexOutOfBounds(index);
  return FRequirements[size_t(index)].get();
}

void TElPDFDocument::SetDecryptionMode(uint8_t mode) {
  if (FOpened)
    throw EElPDFDocumentError(PDF_ERROR_DECRYPTION_MODE_OPEN,
                              "Cannot change DecryptionMode property for opened document");
  FDecryptionMode = mode;
}

TElPDFSecurityHandler* TElPDFDocument::GetActivatedSecurityHandler(int32_t index) const {
  if (index < 0 || index >= GetActivatedSecurityHandlerCount()) RaiseIndexOutOfBounds(index);
  return FActivatedSecurityHandlers[size_t(index)];
}

void TElPDFDocument::FreeEncryptionHandler() {
  auto it = std::find(FActivatedSecurityHandlers.begin(), FActivatedSecurityHandlers.end(), FEncryptionHandler);
  // Only a handler the document made and owns is freed.
  if (it != FActivatedSecurityHandlers.end()) {
    FActivatedSecurityHandlers.erase(it);
    if (FOwnActivatedSecurityHandlers) delete FEncryptionHandler;
  }
  FEncryptionHandler = nullptr;
}

void TElPDFDocument::ClearActivatedSecurityHandlers() {
  if (FOwnActivatedSecurityHandlers) {
    FEncryptionHandler = nullptr;
    for (TElPDFSecurityHandler* h : FActivatedSecurityHandlers) delete h;
  }
  FActivatedSecurityHandlers.clear();
}

void TElPDFDocument::ActivateEncryptionHandler() {
  FreeEncryptionHandler();
  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  TElPDFDictionary* enc = trailer ? AsDictionary(trailer->GetValue("Encrypt")) : nullptr;
  // Form fields and signatures of an unencrypted document are read by the
  // signature reader, which builds on this layer.
  if (!enc) return;
  FEncrypted = true;
  std::string filter, subFilter, stmF, strF;
  TElPDFDictionary* cf = nullptr;
  try {
    filter = GetDictName(enc, "Filter", "", true);
    subFilter = GetDictName(enc, "SubFilter", "", false);
    stmF = GetDictName(enc, "StmF", "Identity", false);
    strF = GetDictName(enc, "StrF", "Identity", false);
    GetDictInteger(enc, "V", 0, false);
    GetDictInteger(enc, "Length", 40, false);
    cf = GetDictDictionary(enc, "CF", false);
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    return;
  }
  if (!FActivateSecurityHandlers) return;
  std::unique_ptr<TElPDFSecurityHandler> made;
  try {
    made = CreateEncryptionHandler(filter, subFilter);
  } catch (const EElPDFError& e) {
    if (e.GetCode() != PDF_ERROR_HANDLER_NOT_FOUND) throw;
    return;
  }
  TElPDFSecurityHandler* handler = made.release();
  FActivatedSecurityHandlers.push_back(handler);
  handler->SetDocument(this);
  handler->LoadEncryptionProps(enc);
  handler->LoadCustomEncryptionProps(enc);
  // No object may come from an object stream before decryption is ready.
  FPDFFile->SetSkipObjectStreams(true);
  try {
    handler->PrepareForDecryption(FPDFFile.get());
    handler->BindDecryptionFile(FPDFFile.get());
  } catch (...) {
    FPDFFile->SetSkipObjectStreams(false);
    throw;
  }
  FPDFFile->SetSkipObjectStreams(false);
  if (cf) {
    handler->LoadCryptFilters(cf, stmF, strF);
    handler->LoadCryptFilterProps(cf, stmF, strF);
  } else {
    handler->SetStreamAlgorithm(SB_ALGORITHM_CNT_RC4);
    handler->SetStringAlgorithm(SB_ALGORITHM_CNT_RC4);
    int32_t bits = handler->GetVersion() == 1 ? 40 : handler->GetKeyBits();
    handler->SetStreamKeyBits(bits);
    handler->SetStringKeyBits(bits);
  }
  FEncryptionHandler = handler;
}

}  // namespace ovik
