/*
 * Converts the build records of a signature to PDF dictionaries and back. TElPDFBuildProperties
 * drives its four records through the virtual methods of TElPDFBuildData, and the App and SigQ
 * records call the base method first and then handle the one entry they add. Loading and assigning
 * begin with a reset, so nothing of the earlier state survives. Saving leaves out entries that
 * were not set, which for numbers and the date means zero and for flags means that their Set mark
 * is off.
 */
#include "pdf/document/build_properties.h"

#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"

namespace ovik {
namespace {

// A Boolean entry read as it stands: a reference or another kind is absent.
bool ReadBuildFlag(TElPDFDictionary* dict, const std::string& key, bool& value) {
  // The cast gives null for a missing entry as well as for one of another type.
  auto* b = dynamic_cast<TElPDFBoolean*>(dict->GetValue(key));
  if (!b) return false;
  // Written only on success, so a flag that is absent keeps the default Reset gave it; for
  // NonEFontNoWarn that is true.
  value = b->GetValue();
  return true;
}

}  // namespace

TElPDFDictionary* TElPDFBuildData::SaveToDictionary(TElPDFDocument* document) {
  TElPDFFile* file = document->GetPDFFile();
  auto* dict = new TElPDFDictionary(file);
  if (!FName.empty()) SetDictName(dict, "Name", FName);
  if (FDate != 0) {
    // The option's value is a bit position, not a mask, hence the shift: an option numbered 3
    // would be tested as bit 3, the value 8.
    const bool utc = (document->GetAssemblyOptions() >> aoAdjustTimesToUTC) & 1u;
    // FDate holds local time. It is converted first when the document asks for UTC, and the second
    // argument differs between the two forms.
    const std::string text = utc ? DateTimeToPDFDate(LocalToUTC(FDate), false) : DateTimeToPDFDate(FDate, true);
    SetDictString(dict, "Date", ByteArray(text.begin(), text.end()), PDF_STRING_LITERAL);
  }
  if (FR != 0) SetDictInteger(dict, "R", FR);
  // Tests the Set mark rather than the value, so a flag explicitly set to false is still written.
  if (FPreReleaseSet) SetDictBoolean(dict, "PreRelease", FPreRelease);
  if (FOS.GetCount() > 0) {
    auto* os = new TElPDFArray(file);
    for (int32_t i = 0; i < FOS.GetCount(); ++i) AddArrayName(os, FOS[i]);
    os->SetChanged(true);
    dict->AddEntry("OS", os);
  }
  if (FNonEFontNoWarnSet) SetDictBoolean(dict, "NonEFontNoWarn", FNonEFontNoWarn);
  if (FTrustedModeSet) SetDictBoolean(dict, "TrustedMode", FTrustedMode);
  if (FV != 0) SetDictInteger(dict, "V", FV);
  dict->SetChanged(true);
  return dict;
}

void TElPDFBuildData::LoadFromDictionary(TElPDFDictionary* dict) {
  // A virtual call, so the fields of a derived record are cleared too, even when the dictionary is
  // null and the method returns at once.
  Reset();
  if (!dict) return;
  FName = GetDictName(dict, "Name", "", false);
  const ByteArray date = GetDictString(dict, "Date", false);
  FDate = PDFDateToDateTime(std::string(date.begin(), date.end()));
  FR = GetDictInteger(dict, "R", 0, false);
  FV = GetDictInteger(dict, "V", 0, false);
  FPreReleaseSet = ReadBuildFlag(dict, "PreRelease", FPreRelease);
  FNonEFontNoWarnSet = ReadBuildFlag(dict, "NonEFontNoWarn", FNonEFontNoWarn);
  FTrustedModeSet = ReadBuildFlag(dict, "TrustedMode", FTrustedMode);
  // Items are resolved first, so a name given by reference is taken, unlike the flags above. Items
  // of another type are skipped: from [/Win 7 /Mac] the list gets Win and Mac.
  if (TElPDFArray* os = GetDictArray(dict, "OS", false))
    for (int32_t i = 0; i < os->GetCount(); ++i)
      if (auto* n = dynamic_cast<TElPDFName*>(ResolvePDFObject(os->GetItem(i)))) FOS.Add(n->GetName());
}

void TElPDFBuildData::Reset() {
  FName.clear();
  FOS.Clear();
  FDate = 0;
  FR = FV = 0;
  FPreRelease = FPreReleaseSet = false;
  // The default here is true, unlike the other flags, and must match the initializer in the class.
  FNonEFontNoWarn = true;
  FNonEFontNoWarnSet = false;
  FTrustedMode = FTrustedModeSet = false;
}

void TElPDFBuildData::AssignTo(TElPDFBuildData& dest) const {
  dest.Reset();
  // IsEmpty is virtual, so a record holding only a derived entry, such as REx, doesn't count as
  // empty. Returning early is enough for an empty one because the destination has just been reset.
  if (IsEmpty()) return;
  dest.FOS.SetText(FOS.GetText());
  dest.FName = FName;
  dest.FDate = FDate;
  dest.FR = FR;
  dest.FV = FV;
  dest.FPreRelease = FPreRelease;
  dest.FPreReleaseSet = FPreReleaseSet;
  dest.FNonEFontNoWarn = FNonEFontNoWarn;
  dest.FNonEFontNoWarnSet = FNonEFontNoWarnSet;
  dest.FTrustedMode = FTrustedMode;
  dest.FTrustedModeSet = FTrustedModeSet;
}

bool TElPDFBuildData::IsEmpty() const {
  return FName.empty() && FOS.GetCount() == 0 && FDate == 0 && FR == 0 && FV == 0 && !FPreReleaseSet &&
         !FNonEFontNoWarnSet && !FTrustedModeSet;
}

TElPDFDictionary* TElPDFApplicationBuildData::SaveToDictionary(TElPDFDocument* document) {
  TElPDFDictionary* dict = TElPDFBuildData::SaveToDictionary(document);
  if (!FREx.empty()) SetDictString(dict, "REx", EncodePDFTextString(FREx), PDF_STRING_LITERAL);
  // Marked again because the REx entry may have been added after the base method set the mark.
  dict->SetChanged(true);
  return dict;
}

void TElPDFApplicationBuildData::LoadFromDictionary(TElPDFDictionary* dict) {
  TElPDFBuildData::LoadFromDictionary(dict);
  // With a null dictionary there is nothing to read, and FREx is already empty through the base
  // method's reset.
  if (dict) FREx = DecodePDFTextString(GetDictString(dict, "REx", false));
}

void TElPDFApplicationBuildData::Reset() {
  TElPDFBuildData::Reset();
  FREx.clear();
}

void TElPDFApplicationBuildData::AssignTo(TElPDFBuildData& dest) const {
  TElPDFBuildData::AssignTo(dest);
  // The destination arrives as the base type. When it is another kind of record the common fields
  // are still copied and REx is dropped.
  if (auto* app = dynamic_cast<TElPDFApplicationBuildData*>(&dest)) app->FREx = FREx;
}

bool TElPDFApplicationBuildData::IsEmpty() const { return TElPDFBuildData::IsEmpty() && FREx.empty(); }

TElPDFDictionary* TElPDFSigQBuildData::SaveToDictionary(TElPDFDocument* document) {
  TElPDFDictionary* dict = TElPDFBuildData::SaveToDictionary(document);
  if (FPreviewSet) SetDictBoolean(dict, "Preview", FPreview);
  dict->SetChanged(true);
  return dict;
}

void TElPDFSigQBuildData::LoadFromDictionary(TElPDFDictionary* dict) {
  TElPDFBuildData::LoadFromDictionary(dict);
  // Without a Preview entry FPreview keeps the false from the reset and FPreviewSet becomes false.
  if (dict) FPreviewSet = ReadBuildFlag(dict, "Preview", FPreview);
}

void TElPDFSigQBuildData::Reset() {
  TElPDFBuildData::Reset();
  FPreview = FPreviewSet = false;
}

void TElPDFSigQBuildData::AssignTo(TElPDFBuildData& dest) const {
  TElPDFBuildData::AssignTo(dest);
  if (auto* q = dynamic_cast<TElPDFSigQBuildData*>(&dest)) {
    q->FPreview = FPreview;
    q->FPreviewSet = FPreviewSet;
  }
}

bool TElPDFSigQBuildData::IsEmpty() const { return TElPDFBuildData::IsEmpty() && !FPreviewSet; }

TElPDFDictionary* TElPDFBuildProperties::Save(TElPDFDocument* document) {
  auto* dict = new TElPDFDictionary(document->GetPDFFile());
  // The pointers are to the base type, but the calls are virtual, so the App and SigQ records
  // write their extra entries as well. The order of this table is the order in which the entries
  // are added.
  const std::pair<const char*, TElPDFBuildData*> records[] = {
      {"Filter", &FFilter}, {"PubSec", &FPubSec}, {"App", &FApp}, {"SigQ", &FSigQ}};
  // An empty record gets no entry at all rather than an empty dictionary. If all four are empty,
  // the result is still a new dictionary, with no entries.
  for (auto [key, record] : records)
    if (!record->IsEmpty()) dict->AddEntry(key, record->SaveToDictionary(document));
  dict->SetChanged(true);
  return dict;
}

void TElPDFBuildProperties::Load(TElPDFDictionary* dict) {
  Reset();
  if (!dict) return;
  const std::pair<const char*, TElPDFBuildData*> records[] = {
      {"App", &FApp}, {"Filter", &FFilter}, {"PubSec", &FPubSec}, {"SigQ", &FSigQ}};
  // A record whose entry is missing simply stays as the reset above left it.
  for (auto [key, record] : records)
    if (TElPDFDictionary* d = GetDictDictionary(dict, key, false)) record->LoadFromDictionary(d);
}

void TElPDFBuildProperties::Reset() {
  FApp.Reset();
  FFilter.Reset();
  FPubSec.Reset();
  FSigQ.Reset();
}

void TElPDFBuildProperties::Assign(const TElPDFBuildProperties& source) {
  // AssignTo resets its destination first, so a record that is empty in the source ends up empty
  // here too.
  source.FApp.AssignTo(FApp);
  source.FFilter.AssignTo(FFilter);
  source.FPubSec.AssignTo(FPubSec);
  source.FSigQ.AssignTo(FSigQ);
}

bool TElPDFBuildProperties::IsEmpty() const {
  return FApp.IsEmpty() && FFilter.IsEmpty() && FPubSec.IsEmpty() && FSigQ.IsEmpty();
}

}  // namespace ovik
