// Saving embedded files: removed files leave the name tree with their
// objects, new and changed files are written as streams and /Filespec
// dictionaries under unique keys kept in sorted order.
#include <algorithm>
#include <unordered_set>

#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/document_records.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/removal_walk.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/text.h"

namespace ovik {
namespace {

TElPDFDictionary* TreeDict(TElPDFObject* o) { return dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(o)); }

TElPDFArray* PlainArray(TElPDFObject* o) {
  auto* a = dynamic_cast<TElPDFArray*>(ResolvePDFObject(o));
  return a && !dynamic_cast<TElPDFDictionary*>(a) ? a : nullptr;
}

void DropKey(TElPDFDictionary* d, const std::string& key) {
  while (d->GetValue(key)) d->RemoveKey(key);
}

// The dictionary under the key, a new direct one when there is none.
TElPDFDictionary* DirectChild(TElPDFDictionary* parent, const char* key) {
  if (TElPDFDictionary* d = TreeDict(parent->GetValue(key))) return d;
  DropKey(parent, key);
  auto* d = new TElPDFDictionary(parent->GetFile());
  d->SetChanged(true);
  parent->AddEntry(key, d);
  return d;
}

void PutText(TElPDFDictionary* d, const std::string& key, const std::string& text) {
  DropKey(d, key);
  SetDictString(d, key, EncodePDFTextString(text), PDF_STRING_LITERAL);
}

ByteArray KeyBytes(TElPDFObject* o) {
  auto* s = dynamic_cast<TElPDFString*>(ResolvePDFObject(o));
  return s ? s->GetValue() : ByteArray();
}

bool KeyLess(const ByteArray& a, const ByteArray& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

void Delete(TElPDFObject* o, std::unordered_set<uint64_t>& removed) {
  if (auto* ind = IndirectOwnerOf(o); ind && ind->GetValue() == o) {
    ind->MarkDeleted();
    removed.insert(PDFObjectKey(ind->GetNumber(), ind->GetGeneration()));
  }
}

}  // namespace

bool TElPDFDocument::RemoveEmbeddedFiles() {
  TRemovalWalk walk;
  for (auto& a : FRemovedAttachments) {
    TElPDFArray* names = a->FNamesArray;
    if (!names || !a->FFileSpec) continue;
    for (int32_t i = 0; i + 1 < names->GetCount(); i += 2) {
      TElPDFObject* value = names->GetItem(i + 1);
      if (TreeDict(value) != a->FFileSpec) continue;
      try {
        if (auto* ef = dynamic_cast<TElPDFRef*>(a->FFileSpec->GetValue("EF"))) Delete(ResolvePDFObject(ef), walk.RemovedRefs);
        if (a->FEmbeddedFile) Delete(a->FEmbeddedFile, walk.RemovedRefs);
        Delete(a->FFileSpec, walk.RemovedRefs);
      } catch (const std::exception& e) {
        if (IsFatal(e)) throw;
      }
      TElPDFObject* key = names->GetItem(i);
      names->Remove(value);
      names->Remove(key);
      MarkObjectChanged(names);
      walk.RemovedAny = true;
      break;
    }
  }
  FRemovedAttachments.clear();
  // /AF arrays and annotations may still name the deleted objects.
  if (!walk.RemovedRefs.empty())
    while (RemoveObjectReferences(walk)) {
    }
  return walk.RemovedAny;
}

// The leaf of the EmbeddedFiles tree new keys go to; /Names and the tree
// are made as objects of their own when missing.
TElPDFDictionary* TElPDFDocument::EmbeddedFilesLeaf(TElPDFDictionary* catalog) {
  auto child = [&](TElPDFDictionary* parent, const char* key) {
    if (TElPDFDictionary* d = TreeDict(parent->GetValue(key))) return d;
    DropKey(parent, key);
    auto* d = new TElPDFDictionary(FPDFFile.get());
    d->SetChanged(true);
    parent->AddEntry(key, AddNewObject(d));
    MarkObjectChanged(parent);
    return d;
  };
  TElPDFDictionary* root = child(child(catalog, "Names"), "EmbeddedFiles");
  TElPDFDictionary* leaf = nullptr;
  TElPDFDictionary* bare = nullptr;
  for (TElPDFDictionary* node : CollectNameTreeNodes(root)) {
    if (PlainArray(node->GetValue("Kids"))) continue;
    bare = node;
    if (PlainArray(node->GetValue("Names"))) leaf = node;
  }
  if (!leaf) leaf = bare ? bare : root;
  if (!PlainArray(leaf->GetValue("Names"))) {
    DropKey(leaf, "Names");
    auto* pairs = new TElPDFArray(FPDFFile.get());
    pairs->SetSeparator(ByteArray{' '});
    pairs->SetChanged(true);
    leaf->AddEntry("Names", pairs);
  }
  return leaf;
}

bool TElPDFDocument::UpdateEmbeddedFiles() {
  bool changed = RemoveEmbeddedFiles();
  TElPDFDictionary* catalog = GetCatalog();
  const bool utcLocal = (FAssemblyOptions & (1u << aoAdjustTimesToUTC)) != 0;
  // Every key of the tree, also those whose values are not files.
  std::unordered_set<std::string> keys;
  bool keysRead = false;
  for (size_t n = 0; n < FAttachments.size(); ++n) {
    TElPDFFileAttachment& a = *FAttachments[n];
    if (!a.FModified && a.FNamesArray) continue;
    if (!catalog) break;

    ByteArray data;
    {
      TElMemoryStream content;
      a.SaveContent(content);
      data = content.Bytes();
    }
    TElPDFStream* stream = a.FEmbeddedFile;
    TElPDFRef* streamRef = nullptr;
    if (stream) {
      TElPDFDictionary* sd = stream->GetDictionary();
      for (const char* key : {"Filter", "DL", "DecodeParms"}) DropKey(sd, key);
    } else {
      stream = CreatePDFStream(FPDFFile.get());
    }
    stream->SetClosing(FPDFFile->GetLineEnd());
    stream->SetData(data);
    TElPDFDictionary* sd = stream->GetDictionary();
    DropKey(sd, "Type");
    SetDictName(sd, "Type", "EmbeddedFile");
    DropKey(sd, "Subtype");
    if (!a.FSubtype.empty()) SetDictName(sd, "Subtype", a.FSubtype);
    TElPDFDictionary* params = DirectChild(sd, "Params");
    DropKey(params, "Size");
    SetDictInteger(params, "Size", int64_t(data.size()));
    for (const auto& [key, when] : {std::pair<const char*, TDateTime>{"CreationDate", a.FCreationDate},
                                    std::pair<const char*, TDateTime>{"ModDate", a.FModificationDate}}) {
      DropKey(params, key);
      if (when != 0) SetDictString(params, key, BytesOf(DateTimeToPDFDate(when, utcLocal)), PDF_STRING_LITERAL);
    }
    DropKey(params, "CheckSum");
    if (!a.FCheckSum.empty()) SetDictString(params, "CheckSum", a.FCheckSum, PDF_STRING_HEX);
    MarkObjectChanged(params);
    stream->Compress(false);
    if (a.FEmbeddedFile) {
      MarkObjectChanged(stream);
    } else {
      streamRef = AddNewObject(stream);
      a.FEmbeddedFile = stream;
    }

    TElPDFDictionary* spec = a.FFileSpec;
    TElPDFRef* specRef = nullptr;
    if (!spec) {
      spec = new TElPDFDictionary(FPDFFile.get());
      spec->SetChanged(true);
    }
    PutText(spec, "F", a.FFileName.empty() ? a.FUnicodeFileName : a.FFileName);
    DropKey(spec, "UF");
    if (!a.FUnicodeFileName.empty()) PutText(spec, "UF", a.FUnicodeFileName);
    DropKey(spec, "AFRelationship");
    if (a.FRelationship != 0 && !a.FRelationshipName.empty()) SetDictName(spec, "AFRelationship", a.FRelationshipName);
    PutText(spec, "Desc", a.FDescription);
    DropKey(spec, "Type");
    SetDictName(spec, "Type", "Filespec");
    TElPDFDictionary* ef = DirectChild(spec, "EF");
    auto refToStream = [&] {
      TElPDFIndirect* owner = IndirectOwnerOf(stream);
      return CreateReference(owner->GetNumber(), owner->GetGeneration());
    };
    if (!ef->GetValue("F")) ef->AddEntry("F", streamRef ? streamRef : refToStream());
    if (!a.FUnicodeFileName.empty() && !ef->GetValue("UF")) ef->AddEntry("UF", refToStream());
    MarkObjectChanged(ef);
    if (a.FFileSpec) {
      MarkObjectChanged(spec);
    } else {
      specRef = AddNewObject(spec);
      a.FFileSpec = spec;
    }
    TElPDFIndirect* specOwner = IndirectOwnerOf(spec);

    if (TElPDFDictionary* holder = a.FAFHolder) {
      TElPDFArray* af = PlainArray(holder->GetValue("AF"));
      if (!af) {
        DropKey(holder, "AF");
        af = new TElPDFArray(FPDFFile.get());
        af->SetSeparator(ByteArray{' '});
        holder->AddEntry("AF", af);
      }
      af->Add(CreateReference(specOwner->GetNumber(), specOwner->GetGeneration()));
      af->SetChanged(true);
      MarkObjectChanged(af);
      a.FAFHolder = nullptr;
    }

    if (!a.FNamesArray) {
      TElPDFDictionary* leaf = EmbeddedFilesLeaf(catalog);
      TElPDFArray* pairs = PlainArray(leaf->GetValue("Names"));
      if (!keysRead) {
        TElPDFDictionary* names = TreeDict(catalog->GetValue("Names"));
        if (TElPDFDictionary* root = names ? TreeDict(names->GetValue("EmbeddedFiles")) : nullptr)
          for (TElPDFDictionary* node : CollectNameTreeNodes(root))
            if (TElPDFArray* p = PlainArray(node->GetValue("Names")))
              for (int32_t i = 0; i + 1 < p->GetCount(); i += 2) keys.insert(DecodePDFTextString(KeyBytes(p->GetItem(i))));
        keysRead = true;
      }
      // An empty name becomes the greatest earlier name and one random
      // digit; a taken one gets digits too. Digits are drawn again, and the
      // name lengthened after ten misses, until the key is new.
      std::string base = a.FName;
      if (base.empty())
        for (size_t k = 0; k < n; ++k) base = std::max(base, FAttachments[k]->FName);
      std::string name = a.FName;
      for (int tries = 0; name.empty() || keys.count(name); ++tries) {
        if (tries > 0 && tries % 10 == 0) base = name;
        name = base + char('0' + RandomInt(10));
      }
      a.FName = name;
      keys.insert(name);
      const ByteArray key = TextToUTF16BE(name);
      int32_t at = 0;
      while (at + 1 < pairs->GetCount() && !KeyLess(key, KeyBytes(pairs->GetItem(at)))) at += 2;
      auto* keyString = new TElPDFString(FPDFFile.get());
      keyString->SetStringForm(PDF_STRING_LITERAL);
      keyString->SetValue(key);
      pairs->Insert(keyString, at);
      pairs->Insert(specRef ? specRef : CreateReference(specOwner->GetNumber(), specOwner->GetGeneration()), at + 1);
      pairs->SetChanged(true);
      if (TElPDFArray* limits = PlainArray(leaf->GetValue("Limits")); limits && limits->GetCount() == 2) {
        auto* low = dynamic_cast<TElPDFString*>(ResolvePDFObject(limits->GetItem(0)));
        auto* high = dynamic_cast<TElPDFString*>(ResolvePDFObject(limits->GetItem(1)));
        if (low && high) {
          if (KeyLess(key, low->GetValue())) low->SetValue(key);
          if (KeyLess(high->GetValue(), key)) high->SetValue(key);
          low->UpdateRawData();
          high->UpdateRawData();
          limits->SetChanged(true);
        }
      }
      MarkObjectChanged(pairs);
      a.FNamesArray = pairs;
    }
    a.FModified = false;
    changed = true;
  }
  return changed;
}

}  // namespace ovik
