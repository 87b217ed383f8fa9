/*
 * Turns font records held in plain fields into the dictionaries, arrays and streams of a PDF
 * document. Each GetDictionary builds a new dictionary; a derived record calls its base's version
 * first and adds its own keys to the result. AddToDocument hands that dictionary to the sink and
 * keeps the object number and generation it gets, through which other records refer to it. A
 * simple or composite font adds a part whose number is still 0 before referring to it, while a CID
 * font takes its parts' numbers as they stand. Fields left empty or at zero mostly leave their key
 * out.
 */
#include "pdf/fonts/font_records.h"

#include "pdf/model/pdf_containers.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// The caller gets a bare allocation that nothing here frees; AddToDocument passes it on to the
// sink.
TElPDFDictionary* NewFontDictionary(TElPDFObjectSink& document) {
  auto* d = new TElPDFDictionary(document.GetSinkFile());
  d->SetChanged(true);
  return d;
}

// A compressed stream of the data added as an object; its reference.
TElPDFRef* AddDataStream(TElPDFObjectSink& document, ByteSpan data, int64_t length1 = -1) {
  TElPDFStream* s = CreatePDFStream(document.GetSinkFile());
  s->SetData(data);
  s->Compress(false);
  // Length1 tells the size before compression, so it comes from the caller and not from the
  // stream. The default of -1 leaves the key out, while a length of 0 would be written.
  if (length1 >= 0) SetDictInteger(s->GetDictionary(), "Length1", length1);
  int32_t number = 0, generation = 0;
  // Fills in number and generation, so it has to come before the reference is made.
  document.AddObject(s, number, generation);
  return document.CreateReference(number, generation);
}

// Arrays of numbers written "[1 2 3]": no opening bytes, one space apart.
TElPDFArray* NewNumberArray(TElPDFObjectSink& document) {
  auto* a = new TElPDFArray(document.GetSinkFile());
  a->SetOpening({});
  a->SetSeparator(BytesOf(" "));
  a->SetChanged(true);
  return a;
}

// Clears the trailing bytes of the element just appended, so that the array's own one-space
// separator is what parts the numbers.
void AddNumber(TElPDFArray* a, int64_t v) {
  AddArrayInteger(a, v);
  TElPDFObject* n = a->GetItem(a->GetCount() - 1);
  n->SetTrailingData({});
}

}  // namespace

// The dictionary is built before AddObject is entered, so streams and parts it refers to are in
// the document first. There is no check for an earlier call: a second one adds another object and
// overwrites the number kept.
void TElPDFCustomFontObject::AddToDocument(TElPDFObjectSink& document) {
  document.AddObject(GetDictionary(document), FObjectNumber, FGeneration);
}

void TElPDFCustomFont::AddToDocument(TElPDFObjectSink& document) {
  document.AddObject(GetDictionary(document), FObjectNumber, FGeneration);
}

// An empty name clears the slot, since GetDictionary takes empty as not set.
void TElPDFEncoding::SetDifference(int32_t code, const std::string& glyphName) {
  if (code < 0 || code > 255)
    throw EElPDFError(PDF_ERROR_INVALID_STREAM_DICTIONARY, Format("Index out of bounds (%d)", code));
  FDifferences[size_t(code)] = glyphName;
}

TElPDFDictionary* TElPDFEncoding::GetDictionary(TElPDFObjectSink& document) {
  TElPDFDictionary* d = NewFontDictionary(document);
  SetDictName(d, "Type", "Encoding");
  if (!FBaseEncoding.empty()) SetDictName(d, "BaseEncoding", FBaseEncoding);
  TElPDFArray* diffs = nullptr;
  for (size_t code = 0; code < 256; ++code) {
    if (FDifferences[code].empty()) continue;
    if (!diffs) diffs = new TElPDFArray(document.GetSinkFile());
    // A code is written only where a run of names starts; the names after it count up from there.
    // Names at 65, 66 and 70 give [65 /A /B 70 /F]. The test for code 0 comes first because code -
    // 1 would wrap around.
    if (code == 0 || FDifferences[code - 1].empty()) AddArrayInteger(diffs, int64_t(code));
    AddArrayName(diffs, FDifferences[code]);
  }
  if (diffs) {
    diffs->SetChanged(true);
    d->AddEntry("Differences", diffs);
  }
  return d;
}

TElPDFDictionary* TElPDFFontDescriptor::GetDictionary(TElPDFObjectSink& document) {
  TElPDFDictionary* d = NewFontDictionary(document);
  SetDictName(d, "Type", "FontDescriptor");
  SetDictName(d, "FontName", FFontName);
  if (!FFontFamily.empty()) SetDictString(d, "FontFamily", EncodePDFTextString(FFontFamily), PDF_STRING_LITERAL);
  if (!FFontStretch.empty()) SetDictName(d, "FontStretch", FFontStretch);
  if (FFontWeight > 0) SetDictInteger(d, "FontWeight", FFontWeight);
  SetDictInteger(d, "Flags", FFlags);
  if (!(FBBoxLeft == FBBoxBottom && FBBoxRight == FBBoxTop))
    SetDictIntRect(d, "FontBBox", FBBoxLeft, FBBoxBottom, FBBoxRight, FBBoxTop);
  SetDictReal(d, "ItalicAngle", FItalicAngle);
  // Descent is normally negative, so for these two it is zero, not the sign, that means unset.
  if (FAscent != 0) SetDictInteger(d, "Ascent", FAscent);
  if (FDescent != 0) SetDictInteger(d, "Descent", FDescent);
  // For these keys zero or less means unset, and the key is left out.
  const std::pair<const char*, int32_t> positive[] = {
      {"Leading", FLeading}, {"CapHeight", FCapHeight}, {"XHeight", FXHeight}, {"StemV", FStemV},
      {"StemH", FStemH}, {"AvgWidth", FAvgWidth}, {"MaxWidth", FMaxWidth}, {"MissingWidth", FMissingWidth}};
  for (auto [key, v] : positive)
    if (v > 0) SetDictInteger(d, key, v);
  // Each font program that is not empty gets its own stream and key, so a caller should fill just
  // one of the three.
  if (!FFontFile.empty()) SetDictRef(d, "FontFile", AddDataStream(document, FFontFile));
  if (!FFontFile2.empty())
    SetDictRef(d, "FontFile2", AddDataStream(document, FFontFile2, int64_t(FFontFile2.size())));
  if (!FFontFile3.empty()) SetDictRef(d, "FontFile3", AddDataStream(document, FFontFile3));
  if (!FCharSet.empty()) SetDictString(d, "CharSet", BytesOf(FCharSet), PDF_STRING_LITERAL);
  return d;
}

TElPDFDictionary* TElPDFCIDFontDescriptor::GetDictionary(TElPDFObjectSink& document) {
  TElPDFDictionary* d = TElPDFFontDescriptor::GetDictionary(document);
  if (!FLang.empty()) SetDictName(d, "Lang", FLang);
  if (!FCIDSet.empty()) SetDictRef(d, "CIDSet", AddDataStream(document, FCIDSet));
  return d;
}

// All three keys are written even when empty or zero, as a CID system info needs each of them.
TElPDFDictionary* TElPDFCIDSystemInfo::GetDictionary(TElPDFObjectSink& document) {
  TElPDFDictionary* d = NewFontDictionary(document);
  SetDictString(d, "Registry", BytesOf(FRegistry), PDF_STRING_LITERAL);
  SetDictString(d, "Ordering", BytesOf(FOrdering), PDF_STRING_LITERAL);
  SetDictInteger(d, "Supplement", FSupplement);
  return d;
}

// The three vectors grow together by a quarter plus one, for example from 4 to 6 and from 8 to 11.
// They can be longer than what is in use, so FCount and not their size bounds the entries.
void TElPDFMetricW::Append(int32_t first, int32_t last, int32_t width) {
  if (size_t(FCount) == FFirst.size()) {
    size_t grown = size_t(FCount) + size_t(FCount) / 4 + 1;
    FFirst.resize(grown);
    FLast.resize(grown);
    FWidth.resize(grown);
  }
  FFirst[size_t(FCount)] = first;
  FLast[size_t(FCount)] = last;
  FWidth[size_t(FCount)] = width;
  ++FCount;
}

// A last of 0 marks a width for a single CID; BuildArray tells the two forms apart by it.
void TElPDFMetricW::AddWidth(int32_t cid, int32_t width) { Append(cid, 0, width); }
void TElPDFMetricW::AddRange(int32_t first, int32_t last, int32_t width) { Append(first, last, width); }

// Ranges become three numbers, and single widths of consecutive CIDs share one inner array. Widths
// 500 for CID 1 and 600 for CID 2, then 700 for 10 to 20, give [1 [500 600] 10 20 700]. Entries
// are joined in the order added, without sorting.
TElPDFArray* TElPDFMetricW::BuildArray(TElPDFObjectSink& document) const {
  TElPDFArray* a = NewNumberArray(document);
  a->SetTrailingData(document.GetSinkFile()->GetLineEnd());
  for (int32_t i = 0; i < FCount;) {
    size_t k = size_t(i);
    if (FLast[k] != 0) {
      AddNumber(a, FFirst[k]);
      AddNumber(a, FLast[k]);
      AddNumber(a, FWidth[k]);
      ++i;
      continue;
    }
    AddNumber(a, FFirst[k]);
    TElPDFArray* widths = NewNumberArray(document);
    AddNumber(widths, FWidth[k]);
    ++i;
    // Compared in 64 bits, as adding 1 to the largest int32_t would overflow.
    while (i < FCount && FLast[size_t(i)] == 0 && int64_t(FFirst[size_t(i)]) == int64_t(FFirst[size_t(i) - 1]) + 1) {
      AddNumber(widths, FWidth[size_t(i)]);
      ++i;
    }
    a->Add(widths);
  }
  return a;
}

void TElPDFMetricW2::AddMetric(int32_t first, int32_t last, int32_t vertical, int32_t x, int32_t y) {
  FFirst.push_back(first);
  FLast.push_back(last);
  FVertical.push_back(vertical);
  FX.push_back(x);
  FY.push_back(y);
}

// A last of 0 again means a single CID, whose three values go in an inner array: 5 [-1000 500
// 880]. A range is written flat: 7 9 -1000 500 880. Unlike in the W array, neighbouring single
// CIDs are not merged.
TElPDFArray* TElPDFMetricW2::BuildArray(TElPDFObjectSink& document) const {
  TElPDFArray* a = NewNumberArray(document);
  a->SetTrailingData(document.GetSinkFile()->GetLineEnd());
  for (size_t i = 0; i < FFirst.size(); ++i) {
    AddNumber(a, FFirst[i]);
    if (FLast[i] != 0) {
      for (int32_t v : {FLast[i], FVertical[i], FX[i], FY[i]}) AddNumber(a, v);
      continue;
    }
    TElPDFArray* sub = NewNumberArray(document);
    for (int32_t v : {FVertical[i], FX[i], FY[i]}) AddNumber(sub, v);
    a->Add(sub);
  }
  return a;
}

TElPDFDictionary* TElPDFCustomFont::GetDictionary(TElPDFObjectSink& document) {
  TElPDFDictionary* d = NewFontDictionary(document);
  SetDictName(d, "Type", "Font");
  SetDictName(d, "Subtype", FSubtype);
  SetDictName(d, "BaseFont", FBaseFont);
  if (!FToUnicode.empty()) SetDictRef(d, "ToUnicode", AddDataStream(document, FToUnicode));
  return d;
}

TElPDFDictionary* TElPDFSimpleFont::GetDictionary(TElPDFObjectSink& document) {
  TElPDFDictionary* d = TElPDFCustomFont::GetDictionary(document);
  if (!FName.empty()) SetDictName(d, "Name", FName);
  if (FEncoding) {
    // Number 0 means not yet added. Fonts that share one encoding thus refer to the same object,
    // added by whichever is built first.
    if (FEncoding->GetObjectNumber() == 0) FEncoding->AddToDocument(document);
    SetDictRef(d, "Encoding", document.CreateReference(FEncoding->GetObjectNumber(), FEncoding->GetGeneration()));
  } else if (!FEncodingName.empty()) {
    SetDictName(d, "Encoding", FEncodingName);
  }
  if (FFontDescriptor) {
    if (FFontDescriptor->GetObjectNumber() == 0) FFontDescriptor->AddToDocument(document);
    SetDictRef(d, "FontDescriptor",
               document.CreateReference(FFontDescriptor->GetObjectNumber(), FFontDescriptor->GetGeneration()));
  }
  // Both are written as soon as one is above 0, so a range from 0 to 255 keeps its FirstChar of 0.
  if (FFirstChar > 0 || FLastChar > 0) {
    SetDictInteger(d, "FirstChar", FFirstChar);
    SetDictInteger(d, "LastChar", FLastChar);
  }
  // The count is not checked against the range: the caller supplies LastChar - FirstChar + 1
  // widths, 95 for codes 32 to 126.
  if (!FWidths.empty()) {
    TElPDFArray* w = NewNumberArray(document);
    w->SetTrailingData(BytesOf("\r\n"));
    for (int32_t v : FWidths) AddNumber(w, v);
    d->AddEntry("Widths", w);
  }
  return d;
}

TElPDFDictionary* TElPDFCompositeFont::GetDictionary(TElPDFObjectSink& document) {
  TElPDFDictionary* d = TElPDFCustomFont::GetDictionary(document);
  // An embedded CMap wins over an encoding name when both are set.
  if (!FEncodingCMap.empty()) SetDictRef(d, "Encoding", AddDataStream(document, FEncodingCMap));
  else if (!FEncodingName.empty()) SetDictName(d, "Encoding", FEncodingName);
  if (FDescendantFont) {
    // Adding the descendant runs its own GetDictionary, so the parts it refers to must have their
    // numbers by now.
    if (FDescendantFont->GetObjectNumber() == 0) FDescendantFont->AddToDocument(document);
    auto* a = new TElPDFArray(document.GetSinkFile());
    a->Add(document.CreateReference(FDescendantFont->GetObjectNumber(), FDescendantFont->GetGeneration()));
    a->SetChanged(true);
    d->AddEntry("DescendantFonts", a);
  }
  return d;
}

// The system info and the descriptor must be in the document before this runs: their numbers are
// used as they are, with no test for 0.
TElPDFDictionary* TElPDFCIDFont::GetDictionary(TElPDFObjectSink& document) {
  TElPDFDictionary* d = TElPDFCustomFont::GetDictionary(document);
  if (FCIDSystemInfo)
    SetDictRef(d, "CIDSystemInfo",
               document.CreateReference(FCIDSystemInfo->GetObjectNumber(), FCIDSystemInfo->GetGeneration()));
  if (FFontDescriptor)
    SetDictRef(d, "FontDescriptor",
               document.CreateReference(FFontDescriptor->GetObjectNumber(), FFontDescriptor->GetGeneration()));
  if (FDW > 0) SetDictInteger(d, "DW", FDW);
  if (FW.GetCount() > 0) d->AddEntry("W", FW.BuildArray(document));
  // Any count other than two leaves DW2 out, and a reader then falls back on the format's default.
  if (FDW2.size() == 2) {
    TElPDFArray* a = NewNumberArray(document);
    for (int32_t v : FDW2) AddNumber(a, v);
    d->AddEntry("DW2", a);
  }
  if (FW2.GetCount() > 0) d->AddEntry("W2", FW2.BuildArray(document));
  // An embedded map wins over a named one.
  if (!FCIDToGIDMap.empty()) SetDictRef(d, "CIDToGIDMap", AddDataStream(document, FCIDToGIDMap));
  else if (!FCIDToGIDMapName.empty()) SetDictName(d, "CIDToGIDMap", FCIDToGIDMapName);
  return d;
}

}  // namespace ovik
