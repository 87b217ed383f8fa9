// The write side of a new signature: its field in the form, the lock
// dictionary, the widget on its page, and the value dictionary with the
// placeholders that saving overwrites in place.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/text.h"

namespace ovik {
namespace {

TElPDFDictionary* FieldDict(TElPDFObject* o) { return dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(o)); }

void RemoveAll(TElPDFDictionary* d, const std::string& key) {
  while (d->GetValue(key)) d->RemoveKey(key);
}

void ReplaceName(TElPDFDictionary* d, const std::string& key, const std::string& name) {
  RemoveAll(d, key);
  SetDictName(d, key, name);
}

void ReplaceInteger(TElPDFDictionary* d, const std::string& key, int64_t value) {
  RemoveAll(d, key);
  SetDictInteger(d, key, value);
}

void ReplaceObject(TElPDFDictionary* d, const std::string& key, TElPDFObject* value) {
  RemoveAll(d, key);
  d->AddEntry(key, value);
}

void SetText(TElPDFDictionary* d, const std::string& key, const std::string& text, bool hex) {
  RemoveAll(d, key);
  SetDictString(d, key, EncodePDFTextString(text), hex ? PDF_STRING_HEX : PDF_STRING_LITERAL);
}

// New containers serialize what they hold from the start.
TElPDFArray* NewArray(TElPDFFile* file) {
  auto* a = new TElPDFArray(file);
  a->SetSeparator(ByteArray{' '});
  a->SetChanged(true);
  return a;
}

TElPDFDictionary* NewDict(TElPDFFile* file) {
  auto* d = new TElPDFDictionary(file);
  d->SetChanged(true);
  return d;
}

// The anchor a corner anchor becomes on a page turned by 90, 180 or 270
// degrees.
TSBPDFWidgetPositionAnchor TurnAnchor(TSBPDFWidgetPositionAnchor a, int32_t rotation) {
  static const TSBPDFWidgetPositionAnchor kTurned[4][3] = {
      {ppaBottomRight, ppaTopRight, ppaTopLeft},     // bottom left
      {ppaTopRight, ppaTopLeft, ppaBottomLeft},      // bottom right
      {ppaBottomLeft, ppaBottomRight, ppaTopRight},  // top left
      {ppaTopLeft, ppaBottomLeft, ppaBottomRight}};  // top right
  const int step = rotation / 90 - 1;
  if (step < 0 || step > 2 || a < ppaBottomLeft || a > ppaTopRight) return a;
  return kTurned[a - ppaBottomLeft][step];
}

}  // namespace

// Re-serializes the object and every container above it, and queues the
// indirect object that holds them for the next revision.
void TElPDFDocument::MarkObjectChanged(TElPDFObject* object) {
  for (int depth = 0; object && depth < PDF_MAX_NESTING; ++depth, object = object->GetParent()) {
    if (auto* ind = dynamic_cast<TElPDFIndirect*>(object)) {
      ind->UpdateRawData();
      ind->MarkChanged();
      return;
    }
    if (auto* a = dynamic_cast<TElPDFArray*>(object)) a->SetChanged(true);
  }
}

TElPDFRef* TElPDFDocument::AddNewObject(TElPDFObject* object) {
  int32_t number = 0, generation = 0;
  AddObject(object, number, generation);
  return CreateReference(number, generation);
}

int32_t TElPDFDocument::GetDocMDPPermissions(uint32_t changes) noexcept {
  return (changes & 2u) ? 3 : (changes & 1u) ? 2 : 1;
}

std::string TElPDFDocument::NewSignatureFieldName() {
  for (int32_t n = 1;; ++n) {
    std::string name = "Signature" + IntToStr(n);
    if (FFieldNames.IndexOf(name) < 0 && FSignatureFieldNames.IndexOf(name) < 0) {
      FFieldNames.Add(name);
      return name;
    }
  }
}

bool TElPDFDocument::IsFieldInArray(TElPDFArray* fields, TElPDFDictionary* field) {
  // Every element and every /Kids element below it, each visited once.
  std::vector<TElPDFDictionary*> pending;
  std::unordered_set<TElPDFDictionary*> seen;
  for (int32_t i = 0; i < fields->GetCount(); ++i)
    if (TElPDFDictionary* d = FieldDict(fields->GetItem(i))) pending.push_back(d);
  while (!pending.empty()) {
    TElPDFDictionary* d = pending.back();
    pending.pop_back();
    if (d == field) return true;
    if (!seen.insert(d).second) continue;
    if (TElPDFArray* kids = GetDictArray(d, "Kids", false))
      for (int32_t i = 0; i < kids->GetCount(); ++i)
        if (TElPDFDictionary* k = FieldDict(kids->GetItem(i))) pending.push_back(k);
  }
  return false;
}

void TElPDFDocument::AddAcroFormDefaultResources(TElPDFDictionary* form) {
  auto* da = dynamic_cast<TElPDFString*>(ResolvePDFObject(form->GetValue("DA")));
  if (!da || da->GetValue().empty()) {
    RemoveAll(form, "DA");
    SetDictString(form, "DA", BytesOf("/Helv 0 Tf 0 g "), PDF_STRING_LITERAL);
  }
  if (FieldDict(form->GetValue("DR"))) return;
  TElPDFFile* file = FPDFFile.get();
  auto* encoding = NewDict(file);
  SetDictName(encoding, "Type", "Encoding");
  encoding->AddEntry("Differences", NewArray(file));
  TElPDFRef* encodingRef = AddNewObject(encoding);
  auto font = [&](const char* name, const char* base, TElPDFRef* encodingOf) {
    auto* f = NewDict(file);
    SetDictName(f, "Subtype", "Type1");
    SetDictName(f, "Name", name);
    SetDictName(f, "BaseFont", base);
    SetDictName(f, "Type", "Font");
    if (encodingOf) SetDictRef(f, "Encoding", encodingOf);
    return AddNewObject(f);
  };
  TElPDFRef* helvRef = font("Helv", "Helvetica", encodingRef);
  TElPDFRef* zadbRef = font("ZaDb", "ZapfDingbats", nullptr);
  auto* dr = NewDict(file);
  auto* fonts = NewDict(file);
  SetDictRef(fonts, "Helv", helvRef);
  SetDictRef(fonts, "ZaDb", zadbRef);
  dr->AddEntry("Font", fonts);
  auto* encodings = NewDict(file);
  SetDictRef(encodings, "PDFDocEncoding", CreateReference(encodingRef->GetNumber(), encodingRef->GetGeneration()));
  dr->AddEntry("Encoding", encodings);
  ReplaceObject(form, "DR", dr);
}

void TElPDFDocument::UnshareAnnotsArrays(TElPDFDictionary* page) {
  auto* shared = page ? dynamic_cast<TElPDFRef*>(page->GetValue("Annots")) : nullptr;
  auto* array = shared ? dynamic_cast<TElPDFArray*>(ResolvePDFObject(shared)) : nullptr;
  if (!array) return;
  for (const auto& info : FPages) {
    TElPDFDictionary* other = info->FPage;
    if (!other || other == page) continue;
    auto* ref = dynamic_cast<TElPDFRef*>(other->GetValue("Annots"));
    if (!ref || ref->GetNumber() != shared->GetNumber() || ref->GetGeneration() != shared->GetGeneration()) continue;
    TElPDFArray* copy = NewArray(FPDFFile.get());
    for (int32_t i = 0; i < array->GetCount(); ++i)
      if (auto* r = dynamic_cast<TElPDFRef*>(array->GetItem(i)))
        copy->Add(CreateReference(r->GetNumber(), r->GetGeneration()));
    ReplaceObject(other, "Annots", AddNewObject(copy));
    MarkObjectChanged(other);
  }
}

void TElPDFDocument::ClearWidgetAppearance(TElPDFDictionary* widget) {
  ReplaceObject(widget, "AP", NewDict(FPDFFile.get()));
}

// /Annots as a direct array of the page, with the field appended when given.
void TElPDFDocument::AddToPageAnnots(TElPDFDictionary* page, TElPDFRef* field) {
  TElPDFObject* entry = page->GetValue("Annots");
  TElPDFArray* annots = dynamic_cast<TElPDFArray*>(entry);
  if (auto* ref = dynamic_cast<TElPDFRef*>(entry)) {
    auto* target = dynamic_cast<TElPDFArray*>(ResolvePDFObject(ref));
    annots = target ? static_cast<TElPDFArray*>(target->Clone()) : nullptr;
    RemoveAll(page, "Annots");
    if (annots) page->AddEntry("Annots", annots);
  }
  if (!field) return;
  if (!annots) {
    RemoveAll(page, "Annots");
    annots = NewArray(FPDFFile.get());
    page->AddEntry("Annots", annots);
  }
  annots->SetSeparator(ByteArray{' '});
  annots->Add(CreateReference(field->GetNumber(), field->GetGeneration()));
  annots->SetChanged(true);
}

void TElPDFDocument::ComputeWidgetRect(TElPDFSignature& sig, const TElPDFPageInfo* page, double (&rect)[4],
                                       double& width, double& height, int32_t& rotation) {
  TElPDFSignatureWidgetProps& p = sig.GetWidgetProps();
  if (!p.FAutoSize) {
    width = p.FWidth;
    height = p.FHeight;
  } else if (p.FAutoFontSize) {
    width = height = 70;
  } else if (p.FUseLegacyVisualStyle) {
    width = height = 2 * std::ceil(p.FTitleFontSize) + 2 * std::ceil(p.FSectionTitleFontSize) +
                     6 * std::ceil(p.FSectionTextFontSize) + 8;
  } else {
    width = height = std::ceil(
        (2 * p.FTitleFontSize + 2 * p.FSectionTitleFontSize + 6 * p.FSectionTextFontSize) * 66 / 59 + 4);
  }
  const int32_t pageRotation = page ? page->FRotate : 0;
  rotation = p.GetRotate();
  if (p.FAutoRotate) rotation = (p.GetRotate() - pageRotation + 360) % 360;
  if (rotation % 180 == 90) std::swap(width, height);
  if (sig.FInExistingField && p.FAutoSize && p.FUseFieldSize) {
    for (const auto& f : FEmptySignatureFields)
      if (f->FFieldDictionary == sig.FSignatureDictionary) {
        width = f->FViewWidth;
        height = f->FViewHeight;
      }
  }
  double pageWidth = page ? page->FWidth : 0, pageHeight = page ? page->FHeight : 0;
  const bool cropped = page && !page->HasNoCropBox();
  if (cropped) {
    pageWidth = page->FCropBox[2];
    pageHeight = page->FCropBox[3];
  }
  TSBPDFWidgetPositionAnchor anchor = p.FPositionAnchor;
  double x = p.FOffsetX, y = p.FOffsetY;
  if (p.FAutoPos && p.FAutoRotate) {
    anchor = ppaTopRight;
    x = 55;
    y = 45;
  } else if (p.FAutoPos) {
    anchor = ppaDefault;
    const double w = cropped ? std::round(pageWidth) : pageWidth, h = cropped ? std::round(pageHeight) : pageHeight;
    x = std::max(0.0, w - width - 55);
    y = std::max(0.0, h - height - 45);
  }
  if (pageRotation == 90 || pageRotation == 180 || pageRotation == 270) {
    if (anchor == ppaCenter) {
      if (pageRotation != 270) y = -y;
      if (pageRotation != 90) x = -x;
    } else {
      anchor = TurnAnchor(anchor, pageRotation);
    }
    if (anchor != ppaDefault && pageRotation % 180 == 90) std::swap(x, y);
  }
  double x1 = x, y1 = y;
  if (anchor == ppaBottomRight || anchor == ppaTopRight) x1 = std::max(0.0, pageWidth - width - x);
  if (anchor == ppaTopLeft || anchor == ppaTopRight) y1 = std::max(0.0, pageHeight - height - y);
  if (anchor == ppaCenter) {
    x1 = std::max(0.0, (pageWidth - width) / 2 + x);
    y1 = std::max(0.0, (pageHeight - height) / 2 + y);
  }
  rect[0] = x1;
  rect[1] = y1;
  rect[2] = x1 + width;
  rect[3] = y1 + height;
}

void TElPDFDocument::BuildSignatureField() {
  FPDFFile->SetLineEnd("\r\n");
  const size_t count = FSignatures.size();
  size_t firstKind = count;
  for (size_t i = 0; i < count; ++i)
    if (FSignatures[i]->FSignatureType <= 1) {
      firstKind = i;
      break;
    }
  for (size_t i = firstKind + 1; i < count; ++i)
    if (FSignatures[i]->FSignatureType == 1 && !FSignatures[i]->FLoaded)
      throw EElPDFError(0xB011D, "There is only one MDP signature allowed (it should be a first signature over a document)");

  TElPDFDictionary* trailer = FPDFFile->GetTrailer();
  auto* rootRef = trailer ? dynamic_cast<TElPDFRef*>(trailer->GetValue("Root")) : nullptr;
  TElPDFIndirect* rootObject = rootRef ? rootRef->GetIndirect() : nullptr;
  auto* catalog = rootObject ? dynamic_cast<TElPDFDictionary*>(rootObject->GetValue()) : nullptr;
  if (!catalog) throw EElPDFDocumentError(0xB004A, "Invalid ROOT entry");
  rootObject->MarkChanged();

  TElPDFObject* formEntry = catalog->GetValue("AcroForm");
  TElPDFDictionary* form = nullptr;
  if (auto* ref = dynamic_cast<TElPDFRef*>(formEntry)) {
    TElPDFIndirect* ind = ref->GetIndirect();
    if (ind && !(form = dynamic_cast<TElPDFDictionary*>(ind->GetValue())))
      throw EElPDFDocumentError(0xB0049, "Invalid AcroForm entry");
    if (!ind) RemoveAll(catalog, "AcroForm");
  } else if (formEntry && !(form = dynamic_cast<TElPDFDictionary*>(formEntry))) {
    throw EElPDFDocumentError(0xB0049, "Invalid AcroForm entry");
  }
  if (!form) {
    form = NewDict(FPDFFile.get());
    catalog->AddEntry("AcroForm", AddNewObject(form));
  }
  if (!dynamic_cast<TElPDFString*>(ResolvePDFObject(form->GetValue("DA")))) {
    RemoveAll(form, "DA");
    SetDictString(form, "DA", BytesOf("/Helv 0 Tf 0 g "), PDF_STRING_LITERAL);
  }
  TElPDFObject* fieldsEntry = form->GetValue("Fields");
  TElPDFArray* fields = nullptr;
  if (!fieldsEntry) {
    fields = NewArray(FPDFFile.get());
    form->AddEntry("Fields", AddNewObject(fields));
  } else if (auto* ref = dynamic_cast<TElPDFRef*>(fieldsEntry)) {
    TElPDFIndirect* ind = ref->GetIndirect();
    fields = ind ? dynamic_cast<TElPDFArray*>(ind->GetValue()) : nullptr;
    if (!fields || dynamic_cast<TElPDFDictionary*>(fields)) throw EElPDFDocumentError(0xB0049, "Invalid AcroForm entry");
  } else {
    fields = dynamic_cast<TElPDFArray*>(fieldsEntry);
    if (!fields || dynamic_cast<TElPDFDictionary*>(fields)) throw EElPDFDocumentError(0xB0049, "Invalid AcroForm entry");
  }
  fields->SetSeparator(ByteArray{' '});
  TElPDFObject* sigFlags = form->GetValue("SigFlags");
  if (sigFlags && !dynamic_cast<TElPDFReal*>(ResolvePDFObject(sigFlags)))
    throw EElPDFDocumentError(0xB0049, "Invalid AcroForm entry");
  ReplaceInteger(form, "SigFlags", 3);
  if (FAssemblyOptions & (1u << aoAcrobatFriendlyAcroForm)) AddAcroFormDefaultResources(form);
  MarkObjectChanged(fields);
  MarkObjectChanged(form);

  size_t j = 0;
  while (j < count && FSignatures[j]->FLoaded) ++j;
  if (j == count) {
    MarkObjectChanged(catalog);
    return;
  }
  TElPDFSignature& sig = *FSignatures[j];
  if (!sig.FEmptyField) {
    TElPDFSecurityHandler* h = sig.GetHandler();
    if (!h) throw EElPDFDocumentError(0xB0105, "Security handler is not assigned");
    if (!h->ClassType()->SupportsSigning())
      throw EElPDFDocumentError(0xB010A, "Security handler not intended for signing");
    h->BindSigningFile(FPDFFile.get());
  }
  const bool certification = sig.FSignatureType == 1;
  TElPDFSignatureWidgetProps& props = sig.GetWidgetProps();
  std::vector<TElPDFDictionary*> sigFields;
  for (bool first = true, more = true; more; first = false) {
    if (!first) {
      sig.FSignatureDictionary = nullptr;
      sig.FSignatureName.clear();
    }
    bool isLast = true;
    if (OnPrepareSignatureWidget) OnPrepareSignatureWidget(this, &sig, isLast);
    more = !certification && !isLast;

    TElPDFDictionary* field = sig.FSignatureDictionary;
    TElPDFRef* newField = nullptr;
    if (field) {
      auto* owner = dynamic_cast<TElPDFIndirect*>(field->GetParent());
      if (owner && !IsFieldInArray(fields, field))
        fields->Add(CreateReference(owner->GetNumber(), owner->GetGeneration()));
      MarkObjectChanged(field);
    } else {
      field = NewDict(FPDFFile.get());
      newField = AddNewObject(field);
      fields->Add(newField);
      sig.FSignatureDictionary = field;
    }
    std::string name = sig.FSignatureName;
    if (sig.FInExistingField) {
      const std::string t = DecodePDFTextString(GetDictString(field, "T", false));
      if (t != name) {
        if (name.empty()) name = t;
        else SetText(field, "T", name, false);
      }
    } else {
      field->Clear();
      SetDictName(field, "FT", "Sig");
      if (name.empty()) {
        name = NewSignatureFieldName();
        sig.FSignatureName = name;
      }
      SetText(field, "T", name, false);
    }
    for (int32_t i = 0; i < sig.FLockFields.GetCount(); ++i)
      if (sig.FLockFields.Get(i).empty()) {
        sig.FLockFields.Put(i, name);
        break;
      }
    TElPDFDictionary* lock = nullptr;
    if (certification || sig.FLockAction != 3) {
      lock = NewDict(FPDFFile.get());
      SetDictName(lock, "Type", "SigFieldLock");
      if (certification && sig.FFieldLockOnly) {
        SetLockAction(lock, 0);
        SetDictInteger(lock, "P", 1);
      } else if (certification && sig.FLockAction == 3) {
        SetLockAction(lock, 1);
        SetLockField(this, lock, name);
      } else {
        SetLockAction(lock, sig.FLockAction);
        SetLockFields(this, lock, sig.FLockFields);
        if (!certification) SetDictInteger(lock, "P", GetDocMDPPermissions(sig.FLockPermissions));
      }
      ReplaceObject(field, "Lock", AddNewObject(lock));
    }

    if (sig.FInExistingField)
      for (const auto& f : FEmptySignatureFields)
        if (f->FFieldDictionary == field) sig.SetPage(f->FPage);
    int32_t pageIndex = std::clamp(sig.GetPage(), 0, std::max(GetPageCount() - 1, 0));
    TElPDFPageInfo* pageInfo = GetPageCount() > 0 ? FPages[size_t(pageIndex)].get() : nullptr;
    TElPDFDictionary* page = pageInfo ? pageInfo->FPage : nullptr;
    auto* pageObject = page ? dynamic_cast<TElPDFIndirect*>(page->GetParent()) : nullptr;
    if (!props.HasMultiplePages() || certification) UnshareAnnotsArrays(page);
    if (pageObject && (!sig.FInExistingField || props.FIgnoreExistingAppearance)) {
      TElPDFDictionary* widget = field;
      if (sig.FInExistingField && GetDictName(field, "Type", "", false) != "Annot")
        if (TElPDFArray* kids = GetDictArray(field, "Kids", false))
          for (int32_t i = 0; i < kids->GetCount(); ++i)
            if (TElPDFDictionary* k = FieldDict(kids->GetItem(i)); k && GetDictName(k, "Type", "", false) == "Annot") {
              widget = k;
              break;
            }
      ReplaceName(widget, "Type", "Annot");
      ReplaceName(widget, "Subtype", "Widget");
      if (j > 0 && FSignatures[0]->FSignatureType == 1) {
        if (!sig.FInExistingField) {
          if (FAdobe8Compatibility && !sig.FInvisible)
            throw EElPDFSignatureError(
                0xB011E,
                "Current signature settings will make existent MDP signature invalid in Adobe Acrobat 8 and lower. "
                "Please either disable compatibility mode (Adobe8Compatibility property) or make signature invisible.");
          ReplaceInteger(widget, "F", FAdobe8Compatibility ? 128 : props.GetAnnotationFlags());
        }
      } else if (j == 0 || !sig.FInExistingField) {
        ReplaceInteger(widget, "F", props.GetAnnotationFlags());
      }
      ReplaceObject(widget, "P", CreateReference(pageObject->GetNumber(), pageObject->GetGeneration()));
      double rect[4] = {0, 0, 0, 0};
      if (sig.FInvisible) {
        ClearWidgetAppearance(widget);
      } else {
        double width = 0, height = 0;
        int32_t rotation = 0;
        ComputeWidgetRect(sig, pageInfo, rect, width, height, rotation);
        BuildWidgetAppearance(sig, widget, width, height, rotation);
        if (newField) SetDictString(widget, "DA", BytesOf("/Helv 0 Tf 0 g "), PDF_STRING_LITERAL);
        if (!widget->GetValue("MK")) widget->AddEntry("MK", NewDict(FPDFFile.get()));
      }
      if (!sig.FInvisible || (sig.FOptions & (1u << psoAddAnnotationForInvisibleSignature)))
        AddToPageAnnots(page, newField);
      if (!sig.FInExistingField || !props.FAutoPos) {
        RemoveAll(widget, "Rect");
        SetDictRealRect(widget, "Rect", rect[0], rect[1], rect[2], rect[3]);
      }
      MarkObjectChanged(widget);
      MarkObjectChanged(page);
    }
    if (props.HasMultiplePages())
      for (int32_t i = 0; i < GetPageCount(); ++i) {
        TElPDFDictionary* other = FPages[size_t(i)]->FPage;
        if (i == pageIndex || !props.GetPageFlag(i) || !other || !dynamic_cast<TElPDFIndirect*>(other->GetParent()))
          continue;
        if (newField) AddToPageAnnots(other, newField);
        MarkObjectChanged(other);
      }
    MarkObjectChanged(field);
    sigFields.push_back(field);
  }
  if (sig.FEmptyField) {
    MarkObjectChanged(catalog);
    return;
  }
  auto* value = NewDict(FPDFFile.get());
  WriteSignatureDictionary(sig, value);
  TElPDFRef* valueRef = AddNewObject(value);
  for (TElPDFDictionary* f : sigFields) {
    ReplaceObject(f, "V", CreateReference(valueRef->GetNumber(), valueRef->GetGeneration()));
    MarkObjectChanged(f);
  }
  if (!certification) {
    sig.ClearByteRanges();
  } else {
    TElPDFDictionary* perms = FieldDict(catalog->GetValue("Perms"));
    if (!perms) {
      perms = NewDict(FPDFFile.get());
      ReplaceObject(catalog, "Perms", perms);
    }
    ReplaceObject(perms, "DocMDP", CreateReference(valueRef->GetNumber(), valueRef->GetGeneration()));
    MarkObjectChanged(perms);
    for (const auto& info : FPages) {
      TElPDFArray* annots = info->FPage ? GetDictArray(info->FPage, "Annots", false) : nullptr;
      for (int32_t i = 0; annots && i < annots->GetCount(); ++i) {
        TElPDFDictionary* a = FieldDict(annots->GetItem(i));
        if (!a || GetDictName(a, "FT", "", false) == "Sig" || !GetDictString(a, "NM", false).empty()) continue;
        const std::string hex = BinaryToHex(RandomGenerate(16), true);
        const std::string nm = "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                               hex.substr(16, 4) + "-" + hex.substr(20) + "}";
        RemoveAll(a, "NM");
        SetDictString(a, "NM", BytesOf(nm), PDF_STRING_LITERAL);
        MarkObjectChanged(a);
      }
    }
  }
  MarkObjectChanged(catalog);
}

void TElPDFDocument::WriteSignatureDictionary(TElPDFSignature& sig, TElPDFDictionary* dict) {
  if (sig.FSigningTime == 0) sig.FSigningTime = NowUTC();
  TElPDFSecurityHandler* h = sig.GetHandler();
  h->SaveCustomSignatureProps(dict);
  h->SaveFilter(dict);
  if (!dict->GetValue("Type")) SetDictName(dict, "Type", "Sig");
  const int64_t n = int64_t(h->EstimateSignatureSize(FAsyncMode)) + sig.FExtraSpace;
  if (n < 0 || n > INT32_MAX / 2) throw EElPDFDocumentError(PDF_ERROR_INTERNAL, "Invalid signature size");
  sig.FContents = SetDictString(dict, "Contents", ByteArray(size_t(n), 0), PDF_STRING_HEX);
  auto* range = new TElPDFArray(FPDFFile.get());
  range->SetOpening({});
  range->SetChanged(true);
  for (int i = 0; i < 4; ++i) {
    auto* zero = new TElPDFReal(FPDFFile.get());
    zero->SetIntValue(0);
    zero->SetTrailingData(BytesOf(std::string(10, ' ')));
    range->Add(zero);
  }
  range->SetTrailingData(BytesOf("\r\n"));
  dict->AddEntry("ByteRange", range);
  sig.FByteRangeArray = range;
  std::string signer = sig.FAuthorName;
  if (signer.empty() && !(sig.FOptions & (1u << psoSuppressEmptyAuthorName))) signer = "Not specified";
  if (!signer.empty()) SetText(dict, "Name", signer, sig.FHexTexts);
  SetDictString(dict, "M",
                BytesOf(DateTimeToPDFDate(sig.FSigningTime, (FAssemblyOptions & (1u << aoAdjustTimesToUTC)) != 0)),
                PDF_STRING_LITERAL);
  if (!sig.FLocation.empty()) SetText(dict, "Location", sig.FLocation, sig.FHexTexts);
  if (!sig.FReason.empty()) SetText(dict, "Reason", sig.FReason, sig.FHexTexts);
  if (!sig.FContactInfo.empty()) SetText(dict, "ContactInfo", sig.FContactInfo, sig.FHexTexts);
  if (sig.FSignatureType <= 1) WriteSignatureReferences(sig, dict);
  if (!sig.GetBuildProperties().IsEmpty()) dict->AddEntry("Prop_Build", sig.GetBuildProperties().Save(this));
  if (!sig.FCustomData.empty())
    SetDictString(dict, FCustomDataKey, sig.FCustomData, sig.FCustomDataForm ? PDF_STRING_HEX : PDF_STRING_LITERAL);
  dict->SetChanged(true);
}

// Certification: a DocMDP entry and a FieldMDP entry (or one FieldMDP entry
// for a lock-only certification); approval: a FieldMDP entry unless only the
// signature's own field is locked.
void TElPDFDocument::WriteSignatureReferences(TElPDFSignature& sig, TElPDFDictionary* dict) {
  sig.ClearReferences();
  const bool certification = sig.FSignatureType == 1;
  if (!certification && sig.FLockAction == 3) return;
  auto fieldMDP = [&](TElPDFSigRefEntry* e) {
    e->FTransformMethod = prtFieldMDP;
    e->FDigestMethod = sig.FRefDigestMethod;
    e->FData = sig.FLockData;
  };
  if (certification && sig.FFieldLockOnly) {
    TElPDFSigRefEntry* e = sig.AddReference();
    fieldMDP(e);
    e->FAction = 0;
  } else if (certification) {
    TElPDFSigRefEntry* doc = sig.AddReference();
    doc->FTransformMethod = prtDocMDP;
    doc->FDigestMethod = sig.FRefDigestMethod;
    doc->FP = GetDocMDPPermissions(sig.FAllowedChanges);
    TElPDFSigRefEntry* e = sig.AddReference();
    e->FTransformMethod = prtFieldMDP;
    e->FDigestMethod = sig.FRefDigestMethod;
    if (sig.FLockAction == 3) {
      e->FAction = 1;
      e->FFields.Add(sig.FSignatureName);
    } else {
      e->FAction = sig.FLockAction;
      e->FFields.SetText(sig.FLockFields.GetText());
    }
  } else {
    TElPDFSigRefEntry* e = sig.AddReference();
    fieldMDP(e);
    e->FAction = sig.FLockAction;
    e->FFields.SetText(sig.FLockFields.GetText());
    e->FP = GetDocMDPPermissions(sig.FLockPermissions);
  }
  TElPDFArray* list = NewArray(FPDFFile.get());
  for (int32_t i = 0; i < sig.GetReferenceCount(); ++i) list->Add(sig.GetReference(i)->BuildDictionary(this));
  dict->AddEntry("Reference", list);
}

}  // namespace ovik
