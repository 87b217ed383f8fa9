#include "components/pdf/pdf_base_processor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cerrno>
#include <mutex>

#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/pdf/pdf_temp_files.h"
#include "crypto/random/random.h"
#include "pdf/document/document_records.h"
#include "pdf/document/file_attachment.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_file.h"
#include "pdf/pades/pades_handler.h"
#include "pdf/security/password_handler.h"
#include "pdf/security/public_key_handler.h"
#include "rtl/exceptions.h"
#include "rtl/globals.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kErrorIndexOutOfBounds = 0x100001;
constexpr int32_t kErrorInvalidSetup = 0x100002;
constexpr int32_t kErrorInvalidState = 0x100003;
constexpr int32_t kErrorInvalidValue = 0x100004;
constexpr int32_t kErrorCancelled = 0x100006;
constexpr int32_t kErrorInputNotFound = 0x1900001;
// Name candidates tried before a temporary file is given up on.
constexpr int32_t kMaxTempAttempts = 100000;

bool StartsWithText(const std::string& s, const char* prefix) {
  const std::string_view p(prefix);
  return s.size() >= p.size() && SameText(std::string_view(s).substr(0, p.size()), p);
}

void CheckOneOutput(const std::string& File, TElStream* Stream) {
  if (!File.empty() && Stream)
    CDavUtils::RaiseException(kErrorInvalidSetup,
                              "Either output filename or output stream should be specified, but not both");
}


// The name with the text after its last "." replaced by "tmp"; a name
// without a usable extension is kept.
std::string TempCandidateBase(const std::string& Name) {
  size_t dot = Name.rfind('.');
  if (dot == std::string::npos || dot + 1 == Name.size()) return Name;
  return Name.substr(0, dot + 1) + "tmp";
}

std::string JoinWords(std::initializer_list<std::pair<uint32_t, const char*>> Words, uint32_t Flags) {
  std::string r;
  for (const auto& [bit, word] : Words) {
    if (!(Flags & bit)) continue;
    if (!r.empty()) r += ",";
    r += word;
  }
  return r;
}

std::string ListText(const TElStringList& List) {
  std::string r;
  for (int32_t i = 0; i < List.GetCount(); ++i) r += List.Get(i) + "\r\n";
  return r;
}

std::atomic<bool> GHandlersRegistered{false};

// Half to even, held to the 32-bit range.
int32_t BoxCorner(double v) {
  double r = std::nearbyint(v);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (!(r < 2147483647.0)) return INT32_MAX;
  return int32_t(r);
}

}  // namespace

// --- unit helpers --------------------------------------------------------------

void RegisterPDFSecurityHandlers() {
  if (GHandlersRegistered.load(std::memory_order_acquire)) return;
  std::lock_guard<TCriticalSection> guard(LibraryLock());
  if (GHandlersRegistered.load(std::memory_order_relaxed)) return;
  const TElPDFSecurityHandlerClass* password = TElPDFSecurityHandlerClassOf<TElPDFPasswordSecurityHandler>::Get();
  const TElPDFSecurityHandlerClass* publicKey = TElPDFSecurityHandlerClassOf<TElPDFPublicKeySecurityHandler>::Get();
  const TElPDFSecurityHandlerClass* pades =
      TElPDFSecurityHandlerClassOf<TElPDFAdvancedPublicKeySecurityHandler>::Get();
  for (const TElPDFSecurityHandlerClass* c : {password, publicKey, pades}) {
    try {
      UnregisterSecurityHandler(c);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
  // The PAdES class first: lookups by sub-filter ask the classes in order.
  RegisterSecurityHandler(pades);
  RegisterSecurityHandler(password);
  RegisterSecurityHandler(publicKey);
  GHandlersRegistered.store(true, std::memory_order_release);
}

// The whole content to a file (put in place by a rename, so a failure
// leaves what was there), else to the caller's stream at its position,
// else returned.
ByteArray WritePDFOutput(TElStream& Content, const std::string& File, TElStream* Stream) {
  CheckOneOutput(File, Stream);
  const int64_t keep = Content.GetPosition();
  ByteArray result;
  if (!File.empty()) {
    CopyStreamToFile(Content, File);
  } else if (Stream) {
    if (Content.GetSize() > 0) {
      Content.SetPosition(0);
      Stream->CopyFrom(Content, Content.GetSize());
    }
  } else {
    Content.SetPosition(0);
    result = Content.ReadBytes(-1);
  }
  Content.SetPosition(keep);
  return result;
}

void ParsePropertyIndex(const std::string& Text, int32_t Count, int32_t& Index, std::string& Name) {
  size_t p = Text.find('[');
  size_t q = Text.find(']');
  if (p == std::string::npos || q == std::string::npos || q <= p)
    CDavUtils::RaiseException(kErrorInvalidValue, "Invalid property name");
  Name = Text.substr(0, p);
  int32_t index = 0;
  if (!TryStrToInt(Text.substr(p + 1, q - p - 1), index))
    CDavUtils::RaiseException(kErrorInvalidValue, "Invalid property name");
  if (index >= Count) CDavUtils::RaiseException(kErrorInvalidValue, "Property index out of bound");
  Index = index;
}

// --- construction --------------------------------------------------------------

CPDFBaseProcessor::CPDFBaseProcessor(TObject* Owner, TObject* SyncObj)
    : CRozozuRazivuzePrimaryComponentBase(Owner, SyncObj),
      FDocumentInfo(std::make_unique<CPDFDocumentInfo>()),
      FAttachedFiles(std::make_unique<CMailAttachmentCollection>()),
      FPages(std::make_unique<CPDFPageCollection>()) {}

CPDFBaseProcessor::~CPDFBaseProcessor() {
  // The document may hold scratch streams and point into the working stream.
  FPDFDocument.reset();
  ReleasePDFStream();
  DeleteWorkingCopy();
  FDocumentInfo.reset();
  FAttachedFiles.reset();
  FPages.reset();
  try {
    DeleteTempFiles();
  } catch (...) {
  }
}

// --- input and output ----------------------------------------------------------

void CPDFBaseProcessor::CheckInput() {
  if (FInputFile.empty() && !FInputStream && FInputBytes.empty())
    CDavUtils::RaiseException(kErrorInvalidSetup, "Neither input filename nor an input stream have been provided");
  if (!FInputFile.empty() && FInputStream)
    CDavUtils::RaiseException(kErrorInvalidSetup,
                              "Either input filename or input stream should be specified, but not both");
  // A pipe or a device is there, but is no file to be read at any position.
  struct stat st;
  if (!FInputFile.empty() && !FileExists(FInputFile))
    CDavUtils::RaiseException(kErrorInputNotFound,
                              ::stat(FInputFile.c_str(), &st) == 0
                                  ? "The input file is not a regular file (a pipe, a FIFO, a socket or a device): it "
                                    "cannot be read at any position"
                                  : "The input file does not exist");
}

void CPDFBaseProcessor::ReleasePDFStream() noexcept {
  FOwnedPDFStream.reset();
  FPDFStream = nullptr;
}

void CPDFBaseProcessor::DeleteWorkingCopy() noexcept {
  // Once deleted, the name may be taken by someone else: it is never
  // deleted twice.
  if (FTempFileOwned && !FTempFile.empty()) ::unlink(FTempFile.c_str());
  FTempFileOwned = false;
}

void CPDFBaseProcessor::OpenInputReadOnly() {
  CheckInput();
  ReleasePDFStream();
  if (!FInputFile.empty()) {
    FOwnedPDFStream = std::make_unique<TElFileStream>(FInputFile, fmOpenRead);
  } else if (FInputStream) {
    FPDFStream = FInputStream;
    return;
  } else {
    FOwnedPDFStream = std::make_unique<TElMemoryStream>(FInputBytes);
  }
  FPDFStream = FOwnedPDFStream.get();
}

void CPDFBaseProcessor::OpenInputForUpdate() {
  CheckInput();
  CheckOneOutput(FOutputFile, FOutputStream);
  ReleasePDFStream();
  FTempFile.clear();
  std::unique_ptr<TElStream> work;
  if (!FInputFile.empty() || FInputStream) {
    if (FTempPath.empty()) {
      work = std::make_unique<TElMemoryStream>();
    } else {
      try {
        work = MakeTempFileName();
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
        CBaseUtils::RaiseException(&e, "Failed to create a temporary file");
      }
    }
    // A memory copy gets room for what saving appends at once: growing a
    // large copy later would move it whole.
    auto reserve = [&](int64_t size) {
      if (auto* mem = dynamic_cast<TElMemoryStream*>(work.get()); mem && size > 0)
        mem->Bytes().reserve(size_t(size) + size_t(size / 64) + (size_t(1) << 20));
    };
    try {
      if (!FInputFile.empty()) {
        TElFileStream in(FInputFile, fmOpenRead);
        reserve(in.GetSize());
        if (in.GetSize() > 0) work->CopyFrom(in, in.GetSize());
      } else {
        reserve(FInputStream->GetSize());
        const int64_t keep = FInputStream->GetPosition();
        FInputStream->SetPosition(0);
        try {
          if (FInputStream->GetSize() > 0) work->CopyFrom(*FInputStream, FInputStream->GetSize());
        } catch (...) {
          FInputStream->SetPosition(keep);
          throw;
        }
        FInputStream->SetPosition(keep);
      }
      work->SetPosition(0);
    } catch (...) {
      work.reset();
      DeleteWorkingCopy();
      throw;
    }
  } else {
    work = std::make_unique<TElMemoryStream>(FInputBytes);
  }
  FOwnedPDFStream = std::move(work);
  FPDFStream = FOwnedPDFStream.get();
}

void CPDFBaseProcessor::CloseInputReadOnly() { ReleasePDFStream(); }

void CPDFBaseProcessor::CloseInputForUpdate(bool SaveChanges) {
  struct Release {
    CPDFBaseProcessor* P;
    ~Release() {
      P->ReleasePDFStream();
      P->DeleteWorkingCopy();
    }
  } release{this};
  if (SaveChanges && FPDFStream) FOutputBytes = WritePDFOutput(*FPDFStream, FOutputFile, FOutputStream);
}

// --- temporary files -----------------------------------------------------------

std::unique_ptr<TElStream> CPDFBaseProcessor::MakeTempFileName() {
  std::string base = "temp.tmp";
  if (!FInputFile.empty()) {
    size_t slash = FInputFile.find_last_of('/');
    base = slash == std::string::npos ? FInputFile : FInputFile.substr(slash + 1);
  }
  const std::string candidate = TempCandidateBase(base);
  for (int32_t n = 0; n < kMaxTempAttempts; ++n) {
    std::string path = JoinTempPath(FTempPath, n == 0 ? candidate : candidate + IntToStr(n));
    if (auto stream = TPDFTempFileStream::CreateExclusive(path)) {
      FTempFile = path;
      FTempFileOwned = true;
      return stream;
    }
  }
  throw EFOpenError("No free temporary file name for \"" + candidate + "\" in \"" + FTempPath + "\"");
}

std::unique_ptr<TElStream> CPDFBaseProcessor::MakeTempStreamFileName(std::string& Path) {
  const std::string prefix = JoinTempPath(FTempPath, "sbxt");
  uint32_t n = RandomInt(0x7FFFFFFFu);
  for (int32_t attempt = 0; attempt < kMaxTempAttempts; ++attempt, n = (n + 1) % 0x7FFFFFFFu) {
    std::string path = prefix + IntToHex(n, 8) + ".tmp";
    if (auto stream = TPDFTempFileStream::CreateExclusive(path)) {
      Path = path;
      return stream;
    }
  }
  throw EFOpenError("No free temporary file name in \"" + FTempPath + "\"");
}

void CPDFBaseProcessor::HandleCreateTemporaryStream(TObject*, TElStream*& Stream, bool& FreeStream) {
  if (FTempPath.empty()) {
    Stream = new TElMemoryStream();
  } else {
    std::string path;
    std::unique_ptr<TElStream> file = MakeTempStreamFileName(path);
    FTempFiles.Add(path);
    Stream = file.release();
  }
  FreeStream = true;
}

void CPDFBaseProcessor::DeleteTempFiles() {
  struct Empty {
    TElStringList& L;
    ~Empty() { L.Clear(); }
  } empty{FTempFiles};
  for (int32_t i = 0; i < FTempFiles.GetCount(); ++i) {
    try {
      // unlink never follows a link: a name replaced by one loses only the link.
      if (::unlink(FTempFiles.Get(i).c_str()) != 0 && errno != ENOENT)
        throw EFOpenError("Cannot delete file \"" + FTempFiles.Get(i) + "\"");
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
    }
  }
}

// --- pages and attachments -----------------------------------------------------

void CPDFBaseProcessor::RefreshPagesAndAttachments() {
  if (!FPDFDocument) return;
  FPages->Clear();
  for (int32_t i = 0; i < FPDFDocument->GetPageCount(); ++i) {
    auto page = std::make_unique<CPDFPage>();
    page->Import(*FPDFDocument->GetPageInfo(i));
    FPages->AddOwnedElement(std::move(page));
  }
  FAttachedFiles->Clear();
  for (int32_t i = 0; i < FPDFDocument->GetAttachmentCount(); ++i) RegisterAttachment(*FPDFDocument->GetAttachment(i));
}

void CPDFBaseProcessor::RegisterAttachment(TElPDFFileAttachment& Attachment) {
  auto record = std::make_unique<CMailAttachment>();
  record->SetFilename(Attachment.GetUnicodeFileName().empty() ? Attachment.GetFileName()
                                                              : Attachment.GetUnicodeFileName());
  record->SetDescription(Attachment.GetDescription());
  record->SetContentType(Attachment.GetSubtype());
  record->SetSize(Attachment.GetSize());
  record->SetCreationDateTime(Attachment.GetCreationDate());
  record->SetModificationDateTime(Attachment.GetModificationDate());
  record->SetContentSubtype(Attachment.GetRelationshipName());
  FAttachedFiles->AddOwnedElement(std::move(record));
}

ByteArray CPDFBaseProcessor::SaveAttachment(int32_t Index, const std::string& Path, TElStream* Stream) {
  if (!FPDFDocument) CDavUtils::RaiseException(kErrorInvalidState, "Invalid component state");
  if (Index < 0 || Index >= FPDFDocument->GetAttachmentCount())
    CDavUtils::RaiseException(kErrorIndexOutOfBounds, "Index out of bounds");
  CheckOneOutput(Path, Stream);
  TElMemoryStream data;
  FPDFDocument->GetAttachment(Index)->SaveContent(data);
  data.SetPosition(0);
  return WritePDFOutput(data, Path, Stream);
}

void CPDFBaseProcessor::NotifyDocumentLoaded() {
  FireNotification("DocumentLoaded", std::string());
  bool cancel = false;
  FireDocumentLoaded(cancel);
  if (cancel) CDavUtils::RaiseException(kErrorCancelled, "Cancelled by the user");
}

// --- configuration -------------------------------------------------------------

std::string CPDFBaseProcessor::PageProperty(const std::string& Name) {
  int32_t index = 0;
  std::string prop;
  ParsePropertyIndex(Name, FPDFDocument->GetPageCount(), index, prop);
  const TElPDFPageInfo* page = FPDFDocument->GetPageInfo(index);
  auto is = [&](const char* key) { return SameText(prop, key); };
  const std::array<double, 4> crop = EffectiveCropBox(*page);
  const std::array<double, 4> media = NormalizedMediaBox(*page);
  auto round = [](double v) { return EncodeConfigProp(BoxCorner(v)); };
  if (is("Width")) return EncodeConfigProp(page->FWidth);
  if (is("Height")) return EncodeConfigProp(page->FHeight);
  if (is("Rotate")) return EncodeConfigProp(page->FRotate);
  if (is("CropBoxEmpty")) return EncodeConfigProp(page->HasNoCropBox());
  if (is("CropLLX")) return round(crop[0]);
  if (is("CropLLY")) return round(crop[1]);
  if (is("CropURX")) return round(crop[2]);
  if (is("CropURY")) return round(crop[3]);
  if (is("MediaLLX")) return round(media[0]);
  if (is("MediaLLY")) return round(media[1]);
  if (is("MediaURX")) return round(media[2]);
  if (is("MediaURY")) return round(media[3]);
  if (is("UserUnit")) return EncodeConfigProp(page->FUserUnit);
  CDavUtils::RaiseException(kErrorInvalidValue, "Invalid property name");
}

std::string CPDFBaseProcessor::EmptyFieldProperty(const std::string& Name) {
  int32_t index = 0;
  std::string prop;
  ParsePropertyIndex(Name, FPDFDocument->GetEmptySignatureFieldCount(), index, prop);
  const TElPDFSignatureInfo* f = FPDFDocument->GetEmptySignatureField(index);
  auto is = [&](const char* key) { return SameText(prop, key); };
  auto turned = [&]() {
    if (f->FPage < 0 || f->FPage >= FPDFDocument->GetPageCount()) return false;
    int32_t r = FPDFDocument->GetPageInfo(f->FPage)->FRotate;
    return r == 90 || r == 270;
  };
  if (is("Width")) return EncodeConfigProp(f->FViewWidth);
  if (is("Height")) return EncodeConfigProp(f->FViewHeight);
  if (is("OffsetX")) return EncodeConfigProp(f->FOffsetX);
  if (is("OffsetY")) return EncodeConfigProp(f->FOffsetY);
  if (is("ViewWidth")) return EncodeConfigProp(turned() ? f->FViewHeight : f->FViewWidth);
  if (is("ViewHeight")) return EncodeConfigProp(turned() ? f->FViewWidth : f->FViewHeight);
  if (is("Page")) return EncodeConfigProp(f->FPage);
  if (is("Invisible")) return EncodeConfigProp(f->FInvisible);
  if (is("AddRevInfo")) return EncodeConfigProp(f->FAddRevInfo);
  if (is("LegalAttestations")) return ListText(f->FLegalAttestations);
  if (is("TimestampRequired")) return EncodeConfigProp(f->FTimestampRequired);
  if (is("TSPURL")) return f->FTSPURL;
  if (is("FieldName") || is("Name")) return f->FFieldName;
  if (is("FieldFlags") || is("Flags"))
    return JoinWords({{1, "readonly"}, {2, "required"}, {4, "noexport"}}, f->FFieldFlags);
  if (is("MappingName")) return f->FMappingName;
  if (is("AlternateName")) return f->FAlternateName;
  if (is("RequiredConstraints"))
    return JoinWords({{1, "filter"},
                      {2, "subfilter"},
                      {4, "v"},
                      {8, "reasons"},
                      {16, "legalattestation"},
                      {32, "addrevinfo"},
                      {64, "digestmethod"},
                      {128, "lockdocument"},
                      {256, "appearancefilter"}},
                     f->FRequiredConstraints);
  if (is("RequiredFilter")) return f->FRequiredFilter;
  if (is("RequiredSubfilters")) return ListText(f->FRequiredSubfilters);
  if (is("RequiredDigestAlgorithms")) {
    std::string r;
    for (int32_t alg : f->FRequiredDigestAlgorithms) {
      std::string name = CPKIUtils::GetHashAlgorithmStr(alg);
      if (name.empty() || SameText(name, "Unknown")) continue;
      if (!r.empty()) r += ",";
      r += name;
    }
    return r;
  }
  if (is("RequiredReasons")) return ListText(f->FRequiredReasons);
  if (is("RequiredLockAction")) {
    switch (f->FRequiredLockAction) {
      case 0: return "all";
      case 1: return "include";
      case 2: return "exclude";
      default: return std::string();
    }
  }
  if (is("RequiredLockFields")) return ListText(f->FRequiredLockFields);
  if (is("RequiredAllowedChanges"))
    return JoinWords({{1, "fillinforms"}, {2, "comment"}}, f->FRequiredAllowedChanges);
  CDavUtils::RaiseException(kErrorInvalidValue, "Invalid property name");
}

std::string CPDFBaseProcessor::SignatureProperty(const std::string& Name) {
  int32_t index = 0;
  std::string prop;
  ParsePropertyIndex(Name, FPDFDocument->GetSignatureCount(), index, prop);
  TElPDFSignature* sig = FPDFDocument->GetSignature(index);
  TElPDFSignatureWidgetProps& w = sig->GetWidgetProps();
  auto is = [&](const char* key) { return SameText(prop, key); };
  if (is("Width")) return EncodeConfigProp(w.GetIntWidth());
  if (is("Height")) return EncodeConfigProp(w.GetIntHeight());
  if (is("OffsetX")) return EncodeConfigProp(w.GetIntOffsetX());
  if (is("OffsetY")) return EncodeConfigProp(w.GetIntOffsetY());
  if (is("Page")) {
    for (int32_t i = 0; i < w.GetPageCount(); ++i)
      if (w.GetPageFlag(i)) return EncodeConfigProp(i);
    return EncodeConfigProp(int32_t(-1));
  }
  if (is("Invisible")) return EncodeConfigProp(sig->FInvisible);
  if (is("SignatureName") || is("Name")) return sig->FSignatureName;
  CDavUtils::RaiseException(kErrorInvalidValue, "Invalid property name");
}

std::string CPDFBaseProcessor::GetConfigProp(const std::string& Name) {
  auto is = [&](const char* key) { return SameText(Name, key); };
  TElPDFDocument* doc = FPDFDocument.get();
  if (is("PageInfoCount")) return EncodeConfigProp(doc ? doc->GetPageCount() : 0);
  if (StartsWithText(Name, "PageInfo")) return doc ? PageProperty(Name.substr(8)) : std::string();
  if (is("EmptySignatureFieldCount")) return EncodeConfigProp(doc ? doc->GetEmptySignatureFieldCount() : 0);
  if (StartsWithText(Name, "EmptySignatureField")) return doc ? EmptyFieldProperty(Name.substr(19)) : std::string();
  if (is("SignatureCount")) return EncodeConfigProp(doc ? doc->GetSignatureCount() : 0);
  if (StartsWithText(Name, "Signature")) return doc ? SignatureProperty(Name.substr(9)) : std::string();
  if (is("XMPMetadataContent")) return doc ? BinaryToHex(doc->GetMetadata()) : std::string();
  if (is("EnableOldSignatures")) return EncodeConfigProp(FEnableOldSignatures);
  if (is("TempPath")) return FTempPath;
  return CRozozuRazivuzePrimaryComponentBase::GetConfigProp(Name);
}

void CPDFBaseProcessor::SetConfigProp(const std::string& Name, const std::string& Value) {
  auto is = [&](const char* key) { return SameText(Name, key); };
  if (is("XMPMetadataContent")) {
    if (!FPDFDocument) throw CoreException(kErrorInvalidState, "The document is not opened");
    FPDFDocument->SetMetadata(DecodeByteArrayConfigProp(Value));
    return;
  }
  if (is("EnableOldSignatures")) {
    FEnableOldSignatures = DecodeBoolConfigProp(Value);
    return;
  }
  if (is("TempPath")) {
    FTempPath = Value;
    return;
  }
  CRozozuRazivuzePrimaryComponentBase::SetConfigProp(Name, Value);
}

std::string CPDFBaseProcessor::ExecuteAction(const std::string& ActionID, CStringNameValuePairCollection& Params) {
  if (!SameText(ActionID, "RemoveEmptySignatureField"))
    return CRozozuRazivuzePrimaryComponentBase::ExecuteAction(ActionID, Params);
  if (!FPDFDocument) CDavUtils::RaiseException(kErrorInvalidState, "The document is not opened");
  // The document's removal modes: 0 everything, 1 keep the field, 2 keep
  // the appearance.
  int32_t index = -1;
  uint8_t mode = 0;
  for (int32_t i = 0; i < Params.GetCount(); ++i) {
    CStringNameValuePair* pair = Params.GetPair(i);
    if (!pair) continue;
    const std::string& v = pair->GetValue();
    if (SameText(pair->GetName(), "Index")) {
      index = int32_t(CDavUtils::StrToInt64Def(v, -1));
    } else if (SameText(pair->GetName(), "UnsignKind")) {
      if (SameText(v, "uskFull") || SameText(v, "uskDefault") || v == "0" || v == "1") mode = 0;
      else if (SameText(v, "uskKeepField") || v == "2") mode = 1;
      else if (SameText(v, "uskKeepAppearance") || v == "3") mode = 2;
    }
  }
  if (index == -1) {
    while (FPDFDocument->GetEmptySignatureFieldCount() > 0) FPDFDocument->RemoveEmptySignatureField(0, mode);
  } else {
    FPDFDocument->RemoveEmptySignatureField(index, mode);
  }
  return std::string();
}

}  // namespace ovik
