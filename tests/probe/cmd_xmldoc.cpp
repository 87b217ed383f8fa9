// XML documents commands: a round trip through the pull reader and the push
// writer, and a well-formedness check that reports the first parse error.
#include <cstdio>

#include "probe.h"
#include "rtl/text.h"
#include "xmldoc/readwrite/xml_reader.h"
#include "xmldoc/readwrite/xml_writer.h"

namespace ovik::probe {
// The record-DOM commands (cmd_xmldoc_dom.cpp).
int RunXmldocDom(const Args& args);
int RunXmldocCdom(const Args& args);  // cmd_xmldoc_cdom.cpp
int RunXmldocBind(const Args& args);
// Value expressions (cmd_xmldoc_expr.cpp).
int RunXmldocExpr(const Args& args);
int RunXmldocXpath(const Args& args);  // cmd_xmldoc_xpath.cpp
}  // namespace ovik::probe

namespace {

using namespace ovik;

const char* kRoundtripUsage = "xmldoc roundtrip FILE [--encoding NAME] [--to NAME]";
const char* kCheckUsage = "xmldoc check FILE";
const char* kXmldocUsage =
    "xmldoc roundtrip FILE [--encoding NAME] [--to NAME] | xmldoc check FILE | "
    "xmldoc dom roundtrip FILE [--whitespace preserve|strip|auto] | xmldoc dom ns FILE | xmldoc bind FILE PATH | "
    "xmldoc cdom roundtrip FILE [--whitespace remove|preserve|autotag|tag] | xmldoc cdom ns FILE | "
    "xmldoc expr EXPR | xmldoc xpath FILE EXPR [--dom record|class]";

// Copies every token of the reader to the writer; `declare` adds an XML
// declaration (naming the writer's encoding) where the input has none.
void CopyTokens(TXMLReader& reader, TXMLWriter& writer, bool declare) {
  PXMLReaderToken t;
  std::string version = "1.0", standalone;
  bool first = true;
  while (reader.ReadNextToken(t)) {
    if (first && t->TokenType != rtDocumentStart) {
      first = false;
      if (declare && t->TokenType != rtOpenXMLDeclaration) writer.XMLDeclaration(true);
    }
    switch (t->TokenType) {
      case rtXMLDeclarationAttribute:
        if (t->TokenName == "version") version = t->TokenValue;
        else if (t->TokenName == "standalone") standalone = t->TokenValue;
        break;
      case rtFinishXMLDeclarationClose: writer.XMLDeclaration(true, version, standalone); break;
      case rtOpenElement: writer.OpenElement(t->TokenName, stOpenOnly); break;
      case rtAttribute: writer.Attribute(t->TokenName, t->TokenValue); break;
      case rtFinishOpenElement: writer.FinishOpenElement(t->TokenName); break;
      case rtFinishOpenElementClose: writer.FinishOpenElementClose(t->TokenName); break;
      case rtCloseElement: writer.CloseElement(t->TokenName, false); break;
      case rtText: writer.Text(t->TokenValue); break;
      case rtEntityReference: writer.EntityReference(t->TokenName); break;
      case rtCData: writer.CData(t->TokenValue, false); break;
      case rtComment: writer.Comment(t->TokenValue); break;
      case rtProcessingInstruction: writer.ProcessingInstruction(t->TokenName, t->TokenValue); break;
      case rtDocType: writer.DocType(t->TokenValue); break;
      default: break;
    }
  }
}

// Reads FILE (in the encoding --encoding names when given, else as its mark
// or declaration says) and writes it again, as UTF-8 or in the encoding
// --to names; the output declares its encoding.
int RunRoundtrip(const probe::Args& args) {
  if (args.empty()) return probe::Usage(kRoundtripUsage);
  std::string file, encodingName, outName;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--encoding" && i + 1 < args.size()) encodingName = args[++i];
    else if (args[i] == "--to" && i + 1 < args.size()) outName = args[++i];
    else if (file.empty()) file = args[i];
    else return probe::Usage(kRoundtripUsage);
  }
  if (file.empty()) return probe::Usage(kRoundtripUsage);
  TEncodingPtr forced;
  if (!encodingName.empty() && !EncodingOfName(encodingName, forced)) {
    std::fprintf(stderr, "unknown encoding: %s\n", encodingName.c_str());
    return 1;
  }
  TEncodingPtr out = UTF8Encoding();
  if (!outName.empty() && !EncodingOfName(outName, out)) {
    std::fprintf(stderr, "unknown encoding: %s\n", outName.c_str());
    return 1;
  }
  TXMLReader reader;
  // Everything the file holds, comments after the document element too;
  // line breaks as LF, which the writer keeps.
  reader.GetReaderSettings().SetBreakReading(brNone);
  reader.GetReaderSettings().SetLineBreak(lbLF);
  reader.InitFile(file, forced);
  TElMemoryStream output;
  TXMLWriter writer;
  writer.SetEncoding(out);
  writer.SetWriteBOM(false);
  // Literal white space in attribute values stays literal, as it was read;
  // a carriage return that came from a reference is written as one.
  writer.GetWriterSettings().SetUseTabCRLFEntitiesInAttributes(false);
  writer.GetWriterSettings().SetLineBreak(lbDoNotProcess);
  writer.InitStream(&output, false);
  CopyTokens(reader, writer, out->GetCodePage() != 65001);
  writer.ReleaseDocument();
  probe::WriteStdout(output.Bytes());
  return 0;
}

int RunCheck(const probe::Args& args) {
  if (args.size() != 1) return probe::Usage(kCheckUsage);
  TXMLReader reader;
  reader.GetReaderSettings().SetBreakReading(brNone);
  reader.GetReaderSettings().SetErrorHandling(ehSilent);
  reader.InitFile(args[0]);
  PXMLReaderToken t;
  while (reader.ReadNextToken(t)) {
  }
  if (const IOTextParseError& e = reader.GetParseError()) {
    probe::PrintLine(Format("error at line %lld, column %lld: %s", (long long)e->GetLine(),
                            (long long)e->GetLinePos(), e->GetReason().c_str()));
    return 1;
  }
  probe::PrintLine("ok");
  return 0;
}

int RunXmldoc(const probe::Args& args) {
  if (!args.empty() && args[0] == "roundtrip") return RunRoundtrip(probe::Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "check") return RunCheck(probe::Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "dom") return probe::RunXmldocDom(probe::Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "cdom") return probe::RunXmldocCdom(probe::Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "bind") return probe::RunXmldocBind(probe::Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "expr") return probe::RunXmldocExpr(probe::Args(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "xpath") return probe::RunXmldocXpath(probe::Args(args.begin() + 1, args.end()));
  return probe::Usage(kXmldocUsage);
}

probe::ProbeCommand cmd("xmldoc", kXmldocUsage, RunXmldoc);

}  // namespace
