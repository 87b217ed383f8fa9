/*
 * Writes an sRGB output intent into a document's catalog, creating the intents array when it is
 * missing. The intents already there are read before a new one is built, both to stop early when
 * one of the wanted kind exists and to pick up a profile that can be referred to again. Changed
 * objects are marked as such in the document.
 */
#include "components/pdf/pdf_output_intents.h"

#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_containers.h"
#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/model/pdf_stream.h"

namespace ovik {
namespace {

TElPDFRef* NewIntentObject(TElPDFDocument& Document, TElPDFObject* Object) {
  int32_t number = 0, generation = 0;
  Document.AddObject(Object, number, generation);
  return Document.CreateReference(number, generation);
}

void PutIntentText(TElPDFDictionary* Dict, const std::string& Key, const std::string& Text) {
  SetDictString(Dict, Key, ByteSpan(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()), PDF_STRING_LITERAL);
}

}  // namespace

void AddPDFOutputIntent(TElPDFDocument& Document, const std::string& Kind) {
  TElPDFDictionary* catalog = Document.GetCatalog();
  if (!catalog) throw EElPDFDocumentError(PDF_ERROR_BAD_CATALOG, "Bad document catalog");
  TElPDFFile* file = Document.GetPDFFile();
  TElPDFArray* intents = GetDictArray(catalog, "OutputIntents", false);
  if (!intents) {
    intents = new TElPDFArray(file);
    intents->SetChanged(true);
    PutDictObject(catalog, "OutputIntents", NewIntentObject(Document, intents), true);
    Document.MarkObjectChanged(catalog);
  }
  // Ends up as the last profile seen, so a GTS_PDFA1 intent added after a GTS_PDFX one can refer
  // to the same stream instead of embedding it twice.
  TElPDFObject* profile = nullptr;
  for (int32_t i = 0; i < intents->GetCount(); ++i) {
    auto* intent = dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(intents->GetItem(i)));
    if (!intent || GetDictName(intent, "Type", "", false) != "OutputIntent") continue;
    if (TElPDFObject* p = intent->GetValue("DestOutputProfile")) profile = p;
    // Returning here adds no intent, so a second call with the same Kind does not produce a
    // duplicate.
    if (GetDictName(intent, "S", "", false) == Kind) return;
  }
  auto* intent = new TElPDFDictionary(file);
  intent->SetChanged(true);
  intents->Add(NewIntentObject(Document, intent));
  Document.MarkObjectChanged(intents);
  TElPDFRef* shared = dynamic_cast<TElPDFRef*>(profile);
  TElPDFRef* reference = nullptr;
  // A direct profile has no object number to refer to, so only an indirect one is reused, through
  // a reference made anew for this dictionary.
  if (shared && shared->GetIndirect()) {
    reference = Document.CreateReference(shared->GetNumber(), shared->GetGeneration());
  } else {
    TElPDFStream* stream = CreatePDFStream(file);
    stream->SetData(SRGBProfileData());
    stream->Compress(false);
    SetDictInteger(stream->GetDictionary(), "N", 3);
    reference = NewIntentObject(Document, stream);
  }
  SetDictRef(intent, "DestOutputProfile", reference);
  SetDictName(intent, "Type", "OutputIntent");
  SetDictName(intent, "S", Kind);
  PutIntentText(intent, "OutputCondition", "sRGB");
  PutIntentText(intent, "RegistryName", "http://www.color.org");
  PutIntentText(intent, "Info", "sRGB IEC61966-2.1");
  PutIntentText(intent, "OutputConditionIdentifier", "Custom");
  Document.MarkObjectChanged(intent);
}

}  // namespace ovik
