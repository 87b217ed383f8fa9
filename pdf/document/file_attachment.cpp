// Embedded files: the records read from the catalog's EmbeddedFiles name
// tree, and their content.
#include "pdf/document/file_attachment.h"

#include <unordered_set>

#include "crypto/hash/md.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/text.h"

namespace ovik {
namespace {

[[noreturn]] void UnsupportedFilter() {
  throw EElPDFError(PDF_ERROR_UNSUPPORTED_FILTER, "Unsupported encoding filter");
}

TElPDFDictionary* ResolvedDict(TElPDFObject* o) { return dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(o)); }

std::string TextOf(TElPDFDictionary* d, const char* key) {
  auto* s = dynamic_cast<TElPDFString*>(ResolvePDFObject(d->GetValue(key)));
  return s ? DecodePDFTextString(s->GetValue()) : std::string();
}

TDateTime DateOf(TElPDFDictionary* d, const char* key) {
  auto* s = dynamic_cast<TElPDFString*>(ResolvePDFObject(d->GetValue(key)));
  return s ? PDFDateToDateTime(StringOf(s->GetValue())) : 0;
}

}  // namespace

void TElPDFFileAttachment::LoadContent(ByteSpan data) {
  FContent = std::make_unique<TElMemoryStream>(ByteArray(data.begin(), data.end()));
  TMessageDigest128 d = HashMD5Bytes(data);
  FCheckSum.assign(d.begin(), d.end());
  FSize = int64_t(data.size());
  FModified = true;
}

void TElPDFFileAttachment::LoadContentFromStream(TElStream& source) {
  source.SetPosition(0);
  ByteArray all(size_t(source.GetSize()));
  if (!all.empty()) source.ReadBuffer(all.data(), int64_t(all.size()));
  LoadContent(all);
}

void TElPDFFileAttachment::LoadContentFromBytes(ByteSpan buffer, size_t offset, size_t count) {
  if (offset > buffer.size() || count > buffer.size() - offset) RaiseIndexOutOfBounds(int32_t(offset + count));
  LoadContent(buffer.subspan(offset, count));
}

void TElPDFFileAttachment::SaveContent(TElStream& destination) {
  if (!FContent && FEmbeddedFile) {
    TElPDFDictionary* d = FEmbeddedFile->GetDictionary();
    TElPDFObject* f = d ? ResolvePDFObject(d->GetValue("Filter")) : nullptr;
    std::string filter;
    if (auto* n = dynamic_cast<TElPDFName*>(f)) {
      filter = n->GetName();
    } else if (auto* a = dynamic_cast<TElPDFArray*>(f); a && !dynamic_cast<TElPDFDictionary*>(a)) {
      if (a->GetCount() > 1) UnsupportedFilter();
      if (a->GetCount() == 1) {
        auto* one = dynamic_cast<TElPDFName*>(ResolvePDFObject(a->GetItem(0)));
        if (!one) UnsupportedFilter();
        filter = one->GetName();
      }
    } else if (f) {
      UnsupportedFilter();
    }
    ByteArray raw = FEmbeddedFile->GetEncodedData();
    if (filter.empty()) {
      FData = std::move(raw);
    } else if (filter != "FlateDecode") {
      UnsupportedFilter();
    } else {
      // Inflated under the file's per-stream and per-file caps.
      FData = FEmbeddedFile->GetFile()->InflateData(raw);
      TElPDFDictionary* parms = GetDictDictionary(d, "DecodeParms", false);
      int32_t predictor = parms ? GetDictInteger(parms, "Predictor", 1, false) : 1;
      if (predictor > 1) {
        if (predictor < 10)
          throw EElPDFError(PDF_ERROR_UNSUPPORTED_PREDICTOR, Format("Unsupported predictor algorithm: %d", predictor));
        int32_t columns = GetDictInteger(parms, "Columns", 1, false);
        int32_t colors = GetDictInteger(parms, "Colors", 1, false);
        int32_t bpc = GetDictInteger(parms, "BitsPerComponent", 8, false);
        // Every row is whole: a short last row is damage, not data to drop.
        if (columns > 0 && colors > 0 && bpc > 0) {
          uint64_t row = (uint64_t(columns) * uint64_t(colors) * uint64_t(bpc) + 7) / 8 + 1;
          if (FData.size() % row != 0) throw EElPDFError(PDF_ERROR_INVALID_PNG_DATA, "Invalid PNG data");
        }
        FData = PNGPredictorDecode(FData, 0, FData.size(), columns, colors, bpc);
      }
    }
    FContent = std::make_unique<TElMemoryStream>(FData);
  }
  if (!FContent) return;
  destination.WriteBytes(FContent->Bytes());
}

void TElPDFDocument::ReadEmbeddedFiles() {
  TElPDFDictionary* names = GetNamesDictionary();
  TElPDFDictionary* root = names ? ResolvedDict(names->GetValue("EmbeddedFiles")) : nullptr;
  if (!root) return;
  for (TElPDFDictionary* node : CollectNameTreeNodes(root)) {
    auto* pairs = dynamic_cast<TElPDFArray*>(ResolvePDFObject(node->GetValue("Names")));
    if (!pairs || dynamic_cast<TElPDFDictionary*>(pairs)) continue;
    for (int32_t i = 0; i + 1 < pairs->GetCount(); i += 2) {
      TElPDFDictionary* spec = ResolvedDict(pairs->GetItem(i + 1));
      if (!spec) continue;
      std::string type = GetDictName(spec, "Type", "", false);
      if (type != "Filespec" && type != "F") continue;
      TElPDFDictionary* ef = ResolvedDict(spec->GetValue("EF"));
      if (!ef) continue;
      std::string uf = TextOf(spec, "UF");
      TElPDFObject* entry = !uf.empty() && ef->GetValue("UF") ? ef->GetValue("UF") : ef->GetValue("F");
      auto* stream = dynamic_cast<TElPDFStream*>(ResolvePDFObject(entry));
      if (!stream) continue;
      auto a = std::make_unique<TElPDFFileAttachment>();
      if (auto* key = dynamic_cast<TElPDFString*>(ResolvePDFObject(pairs->GetItem(i))))
        a->FName = DecodePDFTextString(key->GetValue());
      a->FFileName = TextOf(spec, "F");
      a->FUnicodeFileName = uf;
      a->FDescription = TextOf(spec, "Desc");
      a->FFileSpec = spec;
      a->FEmbeddedFile = stream;
      a->FNamesArray = pairs;
      a->FRelationshipName = GetDictName(spec, "AFRelationship", "", false);
      static const char* kRelations[] = {"Source", "Data", "Alternative", "Supplement"};
      a->FRelationship = a->FRelationshipName.empty() ? 0 : 5;
      for (uint8_t k = 0; k < 4; ++k)
        if (a->FRelationshipName == kRelations[k]) a->FRelationship = uint8_t(k + 1);
      TElPDFDictionary* sd = stream->GetDictionary();
      a->FSubtype = sd ? GetDictName(sd, "Subtype", "", false) : std::string();
      TElPDFDictionary* params = sd ? ResolvedDict(sd->GetValue("Params")) : nullptr;
      a->FSize = -1;
      if (params) {
        if (auto* size = dynamic_cast<TElPDFReal*>(ResolvePDFObject(params->GetValue("Size"))))
          a->FSize = RoundHalfUp(size->GetValue());
        a->FCreationDate = DateOf(params, "CreationDate");
        a->FModificationDate = DateOf(params, "ModDate");
        a->FCheckSum = GetDictString(params, "CheckSum", false);
      }
      FAttachments.push_back(std::move(a));
    }
  }
}

int32_t TElPDFDocument::AddAttachment() {
  if (FSignatureUpdated) throw EElPDFSignatureError(0xB0117, "Cannot modify document after signature update");
  FAttachments.push_back(std::make_unique<TElPDFFileAttachment>());
  return int32_t(FAttachments.size()) - 1;
}

TElPDFFileAttachment* TElPDFDocument::GetAttachment(int32_t index) const {
  if (index < 0 || index >= GetAttachmentCount()) RaiseIndexOutOfBounds(index);
  return FAttachments[size_t(index)].get();
}

void TElPDFDocument::RemoveAttachment(int32_t index) {
  if (FSignatureUpdated) throw EElPDFSignatureError(0xB0117, "Cannot modify document after signature update");
  if (index < 0 || index >= GetAttachmentCount()) RaiseIndexOutOfBounds(index);
  FRemovedAttachments.push_back(std::move(FAttachments[size_t(index)]));
  FAttachments.erase(FAttachments.begin() + index);
}

void TElPDFDocument::ClearAttachments() {
  FAttachments.clear();
  FRemovedAttachments.clear();
}

void TElPDFFileAttachment::SetRelationship(uint8_t relationship, const std::string& name) {
  static const char* kRelations[] = {"", "Source", "Data", "Alternative", "Supplement"};
  if (relationship > 5) RaiseIndexOutOfBounds(relationship);
  FRelationship = relationship;
  FRelationshipName = relationship == 5 ? name : kRelations[relationship];
  FModified = true;
}

}  // namespace ovik
