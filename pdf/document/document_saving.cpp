// Saving a document: one incremental revision per new signature, written
// with placeholders and signed in place, then handed to the caller in one
// piece.
#include <unordered_set>

#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/object_digest.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "names/rdn.h"
#include "rtl/text.h"

namespace ovik {
namespace {

// Where a written object starts in the file: the offsets along its chain of
// containers are each relative to the next one up, the indirect object's is
// absolute.
int64_t AbsoluteOffset(TElPDFObject* object) {
  int64_t at = 0;
  for (int depth = 0; object && depth < PDF_MAX_NESTING; ++depth, object = object->GetParent()) {
    at += object->GetWriteOffset();
    if (dynamic_cast<TElPDFIndirect*>(object)) return at;
  }
  throw EElPDFDocumentError(PDF_ERROR_INTERNAL, "Internal error ElPDFDocument.AbsoluteOffset");
}

std::string PadRight(std::string text, int64_t width) {
  if (int64_t(text.size()) < width) text.append(size_t(width - int64_t(text.size())), ' ');
  return text;
}

[[noreturn]] void RaiseInternal(const char* where) {
  throw EElPDFDocumentError(PDF_ERROR_INTERNAL, Format("Internal error %s", where));
}

void FeedStreamRange(TElPDFSecurityHandler* handler, TElStream& stream, int64_t position, int64_t count) {
  ByteArray buffer(8192);
  stream.SetPosition(position);
  while (count > 0) {
    const int64_t n = stream.Read(buffer.data(), std::min<int64_t>(count, int64_t(buffer.size())));
    if (n <= 0) break;
    handler->UpdateSignatureHash(ByteSpan(buffer.data(), size_t(n)));
    count -= n;
  }
}

// The pre-signature data of a two-step signature, beside the offset and
// length entries; named, since a DER object identifier is never empty.
ByteArray PreSignatureDataType() { return BytesOf("pdf-sig-data@ovik.dev"); }

[[noreturn]] void RaiseBadAsyncState() { throw EElPDFError(0xB013B, "Bad asynchronous operation state"); }

// The parameter set of a two-step state through its handler.
void ReadAsyncParameters(TElPDFSecurityHandler* handler, const TElDCAsyncState& state,
                         TElRelativeDistinguishedName& set) {
  if (!handler) throw EElPDFError(PDF_ERROR_HANDLER_NOT_FOUND, "Security handler not found");
  try {
    const ByteArray bytes = handler->GetAsyncSignData(state);
    if (!bytes.empty() && !set.LoadFromBuffer(bytes)) RaiseBadAsyncState();
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
    RaiseBadAsyncState();
  }
}

// A decimal entry of the set; -1 when absent, 0xB013B when not a number.
int64_t DecimalEntry(const TElRelativeDistinguishedName& set, const ByteArray& type, int64_t max) {
  const int32_t i = set.IndexOfOID(type);
  if (i < 0) return -1;
  const ByteArray v = set.GetValue(i);
  if (v.empty() || v.size() > 19) RaiseBadAsyncState();
  int64_t n = 0;
  for (uint8_t c : v) {
    if (c < '0' || c > '9') RaiseBadAsyncState();
    n = n * 10 + (c - '0');
  }
  if (n > max) RaiseBadAsyncState();
  return n;
}

}  // namespace

void TElPDFDocument::WriteAtPosition(TElStream& stream, int64_t position, ByteSpan data) {
  const int64_t keep = stream.GetPosition();
  stream.SetPosition(position);
  stream.WriteBuffer(data.data(), int64_t(data.size()));
  stream.SetPosition(keep);
}

void TElPDFDocument::InsertActualSignatureInformation() {
  TElPDFSignature* sig = nullptr;
  for (auto& s : FSignatures)
    if (!s->FLoaded && !s->FEmptyField) {
      sig = s.get();
      break;
    }
  if (!sig) return;
  TElPDFSecurityHandler* handler = sig->GetHandler();
  if (!handler) throw EElPDFDocumentError(0xB0105, "Security handler is not assigned");
  TElStream& stream = *FDocumentStream;
  if (sig->FSignatureType <= 1 && sig->FSignatureDictionary) {
    TElPDFDictionary* value = GetDictDictionary(sig->FSignatureDictionary, "V", false);
    TElPDFArray* refs = value ? GetDictArray(value, "Reference", false) : nullptr;
    if (refs && (refs->GetCount() == 1 || refs->GetCount() == 2))
      for (int32_t i = 0; i < refs->GetCount(); ++i) {
        auto* rd = dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(refs->GetItem(i)));
        if (!rd) continue;
        TElPDFSigRefEntry entry;
        entry.LoadFromDictionary(rd);
        const ByteArray digest = ComputeReferenceDigest(handler, sig, entry);
        int64_t valueAt = 0;
        const std::string text = "<" + BinaryToHex(digest, true) + ">";
        if (TElPDFObject* dv = rd->GetValue("DigestValue")) {
          valueAt = AbsoluteOffset(dv);
          WriteAtPosition(stream, valueAt, BytesOf(PadRight(text, dv->GetLength())));
        }
        if (TElPDFObject* dl = rd->GetValue("DigestLocation")) {
          const std::string loc = "[" + IntToStr(valueAt) + " " + IntToStr(int64_t(text.size())) + "]";
          WriteAtPosition(stream, AbsoluteOffset(dl), BytesOf(PadRight(loc, dl->GetLength())));
        }
      }
  }
  TElPDFString* contents = sig->FContents;
  TElPDFArray* range = sig->FByteRangeArray;
  if (!contents || !range || range->GetLength() != 46) RaiseInternal("ElPDFDocument.InsertActualSignatureInformation.1");
  const int64_t p = AbsoluteOffset(contents), l = contents->GetLength(), size = stream.GetSize();
  const std::string rangeText =
      "[0 " + IntToStr(p) + " " + IntToStr(p + l) + " " + IntToStr(size - (p + l)) + "]";
  WriteAtPosition(stream, AbsoluteOffset(range), BytesOf(PadRight(rangeText, 46)));
  sig->ClearByteRanges();
  sig->AddByteRange(0, p);
  sig->AddByteRange(p + l, size - (p + l));

  const int64_t keep = stream.GetPosition();
  handler->PrepareSigning(FPDFFile.get());
  handler->InitSignatureHash();
  FeedStreamRange(handler, stream, 0, p);
  FeedStreamRange(handler, stream, p + l, size - (p + l));
  stream.SetPosition(keep);
  ByteArray digest, value;
  handler->FinishSignatureHash(digest);
  if (FAsyncMode) {
    TElRelativeDistinguishedName set;
    set.Add(GetPDFSignatureOffsetAttributeType(), BytesOf(IntToStr(p)));
    set.Add(GetPDFSignatureLengthAttributeType(), BytesOf(IntToStr(l)));
    if (!FPreSignatureData.empty()) set.Add(PreSignatureDataType(), FPreSignatureData);
    handler->SignHashAsync(value, digest, FAsyncSignMode, FDCParameters, set.SaveToBuffer(), FAsyncState);
  } else {
    handler->SignHash(value, digest);
  }
  SetLastInsertedSignatureSize(int32_t(value.size()));
  const size_t window = contents->GetValue().size();
  if (window < value.size())
    throw EElPDFDocumentError(0xB011C,
                              "Signature is too large to fit in the allocated window. Please consider extending the "
                              "window by assigning the number of bytes to add to the TElPDFSignature.ExtraSpace "
                              "property before closing the document.");
  value.resize(window, 0);
  const std::string text = "<" + BinaryToHex(value, true) + ">";
  if (int64_t(text.size()) != l) RaiseInternal("ElPDFDocument.InsertActualSignatureInformation.3");
  WriteAtPosition(stream, p, BytesOf(text));
  handler->ClearSignatureReferences();
}

void TElPDFDocument::RefreshUpdatedSignatures() {
  for (auto& s : FSignatures) {
    if (s->FNewContents.empty()) continue;
    TElPDFString* contents = s->FContents;
    const size_t window = contents ? contents->GetValue().size() : 0;
    if (!contents || window < s->FNewContents.size()) RaiseInternal("ElPDFDocument.RefreshUpdatedSignatures");
    ByteArray value = s->FNewContents;
    value.resize(window, 0);
    const std::string text = "<" + BinaryToHex(value, true) + ">";
    if (int64_t(text.size()) != contents->GetLength()) RaiseInternal("ElPDFDocument.InsertActualSignatureInformation.3");
    WriteAtPosition(*FDocumentStream, contents->GetSourceOffset(), BytesOf(text));
    return;
  }
}

void TElPDFDocument::RebindFieldDictionaries() {
  const std::string names = FFieldNames.GetText();
  AnalyzeStructure();
  FFieldNames.SetText(names);
  auto rebind = [&](TElPDFDictionary*& dict) {
    auto* owner = dict ? dynamic_cast<TElPDFIndirect*>(dict->GetParent()) : nullptr;
    if (!owner) return;
    TElPDFRef* ref = FPDFFile->FindObject(owner->GetNumber(), owner->GetGeneration());
    TElPDFIndirect* now = ref ? ref->GetIndirect() : nullptr;
    auto* d = now ? dynamic_cast<TElPDFDictionary*>(now->GetValue()) : nullptr;
    if (!d) throw EElPDFSignatureError(0xB011B, "Failed to reload a signature");
    dict = d;
  };
  for (auto& f : FEmptySignatureFields) rebind(f->FFieldDictionary);
  for (auto& s : FSignatures) rebind(s->FSignatureDictionary);
}

// The objects of the old parse stay alive (the file keeps what it owns), so
// records that still point at them do not dangle; field records are moved
// to the new objects.
void TElPDFDocument::ReloadFile(bool saveFirst) {
  ReadPendingSignatures();
  if (saveFirst && FReadOnly) throw EElPDFDocumentError(PDF_ERROR_INTERNAL, "The document is opened read-only");
  FDocumentStream->SetPosition(0);
  if (saveFirst) SaveWorkingFile();
  const bool reencrypt = FReencryptOnSave;
  TSBPDFDecryptHook hook = FPDFFile->GetDecryptHook();
  FPDFFile->Clear(false);
  FPDFFile->SetStream(FDocumentStream);
  FPDFFile->Load();
  // Cross-reference streams are read in clear; objects kept in object
  // streams are read later, through the hook.
  if (reencrypt) FPDFFile->SetDecryptHook(hook);
  FPDFFile->SetSaveMode(PDF_SAVE_INCREMENTAL);
  FLoadedObjectCount = FPDFFile->GetObjects()->GetCount();
  if (reencrypt) {
    // The reloaded objects are encrypted as written: the document goes on
    // decrypted in memory, as it was before the save.
    FEncryptionHandler->RebindExemptObjects(FPDFFile.get());
    EnumerateStringsAndStreams(DecryptObjectCallback, true, false, 0, false, nullptr, true);
    RebindFieldDictionaries();
  } else if (!FPDFFile->IsEncrypted()) {
    RebindFieldDictionaries();
  }
}

void TElPDFDocument::SaveWorkingFile() {
  if (!FReencryptOnSave) {
    FPDFFile->Save();
    return;
  }
  // Signature values and reference digests are written in place later and
  // stay unencrypted, as readers expect.
  std::vector<TElPDFObject*> exempt;
  CollectUnencryptedStrings(exempt);
  const std::unordered_set<TElPDFObject*> plain(exempt.begin(), exempt.end());
  std::vector<TElPDFObject*> targets;
  auto take = [&](TElPDFDocument*, TElPDFObject* o) {
    if (!plain.count(o)) targets.push_back(o);
    return true;
  };
  if (FPDFFile->GetSaveMode() == PDF_SAVE_FULL) {
    // Every string, and the streams held in memory; the streams left as
    // stored are copied still encrypted.
    EnumerateStringsAndStreams(take, true, false, 0, false, nullptr, true);
    EnumerateStringsAndStreams(take, false, true, FLoadedObjectCount, true, nullptr, true);
  } else {
    // An update holds the new and the changed objects, each written whole,
    // members of object streams included.
    EnumerateStringsAndStreams(take, true, true, FLoadedObjectCount, true, nullptr, false);
  }
  std::vector<ByteArray> values(targets.size());
  for (size_t i = 0; i < targets.size(); ++i)
    if (auto* str = dynamic_cast<TElPDFString*>(targets[i])) values[i] = str->GetValue();
  const TSBPDFDecryptHook hook = FPDFFile->GetDecryptHook();
  size_t done = 0;
  // Each object is encrypted once for the write and put back once, also
  // when the save fails.
  auto putBack = [&] {
    FPDFFile->SetDecryptHook(hook);
    for (size_t i = 0; i < done; ++i) {
      if (auto* str = dynamic_cast<TElPDFString*>(targets[i])) str->SetValue(values[i]);
      else FEncryptionHandler->DecryptObject(targets[i]);
    }
  };
  try {
    for (; done < targets.size(); ++done) FEncryptionHandler->EncryptObject(targets[done]);
    FPDFFile->SetDecryptHook(nullptr);
    FPDFFile->Save();
  } catch (...) {
    putBack();
    throw;
  }
  putBack();
}

// False once bytes of the loaded copy changed: rewritten whole, or a
// signature window filled in place.
bool TElPDFDocument::SaveDocument() {
  ReadPendingSignatures();
  // Read in place, the document's bytes are the caller's input.
  if (FReadOnly) throw EElPDFDocumentError(PDF_ERROR_INTERNAL, "The document is opened read-only");
  if (FAssemblyOptions & (1u << aoSplitHybridReferenceSection)) FPDFFile->SetSplitHybridSection(true);
  if (FSignatureUpdated) {
    // The value goes into the window it replaces: the copy changed inside
    // the loaded bytes, nothing was appended.
    RefreshUpdatedSignatures();
    return false;
  }
  bool hasLoaded = false;
  for (auto& sig : FSignatures) hasLoaded = hasLoaded || sig->FLoaded;
  // Decrypted in mode 2 the document keeps its encryption dictionary and
  // everything written goes out encrypted with its key.
  const bool reencrypt = FDecrypted && FDecryptionMode == 2;
  if (FDecrypted && !reencrypt && (hasLoaded || !FRemovedSignatures.empty()))
    // Written back decrypted, the signed bytes would change under every
    // signature the document holds.
    throw EElPDFDocumentError(0xB0115, "Invalid decryption mode");
  FPDFFile->OnProgress = [this](TObject* s, int32_t p, bool& c) { RelayFileProgress(s, p, c); };
  bool hasNew = false, hasWritten = false;
  uint8_t mode = PDF_SAVE_FULL;
  if (!FSignatures.empty() || !FRemovedSignatures.empty()) {
    for (auto& s : FSignatures) {
      hasWritten = hasWritten || s->FLoaded;
      hasNew = hasNew || !s->FLoaded;
    }
    mode = hasWritten ? PDF_SAVE_INCREMENTAL : PDF_SAVE_FULL;
    if (hasNew && FSignatures.front()->FSignatureType == 1) {
      if (!HasNoTemplates()) throw EElPDFDocumentError(PDF_ERROR_UNSUPPORTED_FORMAT, "Unsupported document format");
      PrepareCertification();
    }
    if (!FSignatures.empty()) mode = PDF_SAVE_INCREMENTAL;
  }
  FPDFFile->SetSaveMode(mode);
  const bool attachmentsChanged = UpdateEmbeddedFiles();
  FReencryptOnSave = reencrypt;
  if (mode == PDF_SAVE_FULL) {
    if (TElPDFDictionary* trailer = FPDFFile->GetTrailer()) trailer->RemoveKey("Prev");
    if (FSignatures.empty() && FRemovedSignatures.empty()) {
      SaveWorkingFile();
      return false;
    }
  }
  // Changed attachments go into a revision of their own, ahead of the
  // signatures that then cover them.
  if (mode == PDF_SAVE_INCREMENTAL && attachmentsChanged) ReloadFile(true);
  if (mode == PDF_SAVE_INCREMENTAL && FUpdatePending) ReloadFile(true);
  bool keptPrefix = mode == PDF_SAVE_INCREMENTAL;
  const bool firstLoaded = !FSignatures.empty() && FSignatures.front()->FLoaded;
  if (FPDFFile->GetRequiresRewrite() && !firstLoaded && mode == PDF_SAVE_INCREMENTAL) {
    // A file repaired while loading is written whole once; the signatures
    // then follow as revisions of the repaired bytes.
    FPDFFile->SetSaveMode(PDF_SAVE_FULL);
    if (TElPDFDictionary* trailer = FPDFFile->GetTrailer()) trailer->RemoveKey("Prev");
    ReloadFile(true);
    keptPrefix = false;
  }
  std::vector<TElPDFSignature*> pending;
  for (auto& s : FSignatures)
    if (!s->FLoaded) pending.push_back(s.get());
  if (RemoveSignatureFields()) {
    keptPrefix = keptPrefix && FPDFFile->GetSaveMode() == PDF_SAVE_INCREMENTAL;
    if (pending.empty()) return keptPrefix;
    ReloadFile(false);
  }
  for (size_t i = 0; i < pending.size(); ++i) {
    if (hasNew) {
      BuildSignatureField();
      if (OnBeforeSign) OnBeforeSign(this, pending[i]);
    }
    SaveWorkingFile();
    if (hasNew) InsertActualSignatureInformation();
    pending[i]->FLoaded = true;
    if (i + 1 < pending.size()) ReloadFile(false);
  }
  if (pending.empty() && !(mode == PDF_SAVE_INCREMENTAL && attachmentsChanged)) SaveWorkingFile();
  return keptPrefix && FPDFFile->GetSaveMode() == PDF_SAVE_INCREMENTAL;
}

void TElPDFDocument::Close(bool saveChanges) {
  if (!saveChanges || !FOpened) {
    Close();
    return;
  }
  RandomSeed(nullptr, 0);
  try {
    const bool appended = SaveDocument();
    TElStream& target = *FSourceStream;
    const int64_t size = FDocumentStream->GetSize();
    if (&target == FDocumentStream) {
      // Opened in place: the saved bytes are already there.
    } else if (appended && FSourceSize <= size && target.GetSize() == FSourceSize) {
      // The loaded bytes lead the new file unchanged: only the revisions
      // are appended, so a failure while writing leaves the document there.
      target.SetPosition(FSourceSize);
      FDocumentStream->SetPosition(FSourceSize);
      // A count of 0 would copy the whole stream.
      if (size > FSourceSize) target.CopyFrom(*FDocumentStream, size - FSourceSize);
    } else {
      target.SetPosition(0);
      FDocumentStream->SetPosition(0);
      target.CopyFrom(*FDocumentStream, size);
      target.SetSize(size);
    }
  } catch (...) {
    FPDFFile->OnProgress = nullptr;
    Close();
    throw;
  }
  Close();
}

std::unique_ptr<TElDCAsyncState> TElPDFDocument::CloseForAsyncSign(uint8_t mode, const TElDCParameters* parameters,
                                                                   ByteSpan preSignatureData) {
  FAsyncMode = true;
  FAsyncSignMode = mode;
  FDCParameters = parameters;
  FPreSignatureData = ToByteArray(preSignatureData);
  FAsyncState.reset();
  struct Restore {
    TElPDFDocument* d;
    ~Restore() {
      d->FAsyncMode = false;
      d->FDCParameters = nullptr;
      d->FPreSignatureData.clear();
    }
  } restore{this};
  Close(true);
  return std::move(FAsyncState);
}

void TElPDFDocument::CompleteAsyncSign(TElStream& stream, const TElDCAsyncState& state,
                                       TElPDFSecurityHandler* handler) {
  TElRelativeDistinguishedName set;
  ReadAsyncParameters(handler, state, set);
  const int64_t offset = DecimalEntry(set, GetPDFSignatureOffsetAttributeType(), INT64_MAX);
  const int64_t length = DecimalEntry(set, GetPDFSignatureLengthAttributeType(), INT32_MAX);
  // The window is "<", hexadecimal digits in pairs, ">".
  if (offset < 0 || length < 2 || length % 2 != 0 || stream.GetSize() < offset || stream.GetSize() - offset < length)
    RaiseBadAsyncState();
  stream.SetPosition(offset);
  const ByteArray window = stream.ReadBytes(length);
  if (int64_t(window.size()) != length || window.front() != '<' || window.back() != '>') RaiseBadAsyncState();
  ByteArray preSignature;
  preSignature.reserve(size_t(length - 2) / 2);
  auto digit = [](uint8_t c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = uint8_t(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (int64_t i = 1; i + 1 < length; i += 2) {
    const int hi = digit(window[size_t(i)]), lo = digit(window[size_t(i + 1)]);
    if (hi < 0 || lo < 0) RaiseBadAsyncState();
    preSignature.push_back(uint8_t(hi << 4 | lo));
  }
  ByteArray value;
  handler->CompleteAsyncSign(value, preSignature, state);
  std::string text = BinaryToHex(value, true);
  if (int64_t(text.size()) > length - 2) throw EElPDFError(0xB0118, "No enough space for signature");
  // The tail is cleared as a one-step signature's is, so no byte of the
  // first step's output survives after the value.
  text.append(size_t(length - 2) - text.size(), '0');
  WriteAtPosition(stream, offset + 1, BytesOf(text));
}

ByteArray TElPDFDocument::ExtractAsyncData(TElPDFSecurityHandler* handler, const TElDCAsyncState& state) {
  TElRelativeDistinguishedName set;
  ReadAsyncParameters(handler, state, set);
  const int32_t i = set.IndexOfOID(PreSignatureDataType());
  return i < 0 ? ByteArray() : set.GetValue(i);
}

void TElPDFDocument::CloseToFile(const std::string& path) {
  if (!FOpened) throw EElPDFDocumentError(PDF_ERROR_DOCUMENT_NOT_OPENED, "Document is not opened");
  RandomSeed(nullptr, 0);
  try {
    SaveDocument();
    CopyStreamToFile(*FDocumentStream, path);
  } catch (...) {
    FPDFFile->OnProgress = nullptr;
    Close();
    throw;
  }
  Close();
}

}  // namespace ovik
