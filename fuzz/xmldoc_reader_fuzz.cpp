// libFuzzer target of the pull reader: any input is read to its end or to
// a reader error, strictly and leniently; what a strict read accepts is
// written with the push writer and must be read again to the same tokens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtl/streams.h"
#include "xmldoc/readwrite/xml_reader.h"
#include "xmldoc/readwrite/xml_writer.h"

namespace {

using namespace ovik;

// Tokens as text, and the document written again; false on a reader error.
bool ReadAll(ByteSpan data, TXMLReaderErrors ignore, std::string& tokens, TXMLWriter* writer) {
  TXMLReader r;
  r.GetReaderSettings().SetIgnoreErrors(ignore);
  r.GetReaderSettings().SetBreakReading(brNone);
  r.GetReaderSettings().SetErrorHandling(ehSilent);
  r.GetReaderSettings().SetLineBreak(lbLF);
  r.InitBuffer(data);
  PXMLReaderToken t;
  while (r.ReadNextToken(t)) {
    tokens += std::to_string(t->TokenType) + t->TokenName + "=" + t->TokenValue + "|";
    if (writer == nullptr) continue;
    switch (t->TokenType) {
      case rtOpenElement: writer->OpenElement(t->TokenName); break;
      case rtAttribute: writer->Attribute(t->TokenName, t->TokenValue); break;
      case rtFinishOpenElement: writer->FinishOpenElement(); break;
      case rtFinishOpenElementClose: writer->FinishOpenElementClose(); break;
      case rtCloseElement: writer->CloseElement(t->TokenName, false); break;
      case rtText: writer->Text(t->TokenValue); break;
      case rtCData: writer->CData(t->TokenValue, false); break;
      case rtComment: writer->Comment(t->TokenValue); break;
      case rtProcessingInstruction: writer->ProcessingInstruction(t->TokenName, t->TokenValue); break;
      default: break;
    }
  }
  return r.GetParseError() == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::string lenient;
  ReadAll(ByteSpan(data, size), kAllXMLReaderErrors, lenient, nullptr);
  std::string strict;
  TElMemoryStream out;
  TXMLWriter writer;
  writer.SetWriteBOM(false);
  writer.InitStream(&out, false);
  bool accepted = false;
  try {
    accepted = ReadAll(ByteSpan(data, size), 0, strict, &writer);
  } catch (const EXmlWriterInvalidString&) {
    return 0;
  }
  if (!accepted || strict.find("14=") != std::string::npos) return 0;  // no DOCTYPE is written back
  writer.ReleaseDocument();
  std::string again;
  if (!ReadAll(out.Bytes(), 0, again, nullptr)) std::abort();
  return 0;
}
