#pragma once
// The DOM commands that both document models answer alike: a round trip
// and the namespaces of every element. Both models share one node
// contract, so one template serves either.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "probe.h"
#include "rtl/streams.h"
#include "xmldoc/custom_xml_document.h"

namespace ovik::probe {

// Everything the file holds, comments after the document element too, with
// line breaks as LF.
inline bool LoadDomFile(TCustomXMLDocument& doc, const std::string& file) {
  doc.GetReaderSettings().SetBreakReading(brNone);
  doc.GetReaderSettings().SetLineBreak(lbLF);
  doc.GetReaderSettings().SetErrorHandling(ehSilent);
  if (doc.LoadFromFile(file)) return true;
  const IOTextParseError& e = doc.GetParseError();
  std::fprintf(stderr, "error: %s\n", e ? e->GetReason().c_str() : "load failed");
  return false;
}

// White-space mode names: "strip" and "auto" are the older spellings of
// "remove" and "autotag".
inline bool ParseWhiteSpaceMode(const std::string& mode, TXMLWhiteSpaceHandling& out) {
  if (mode == "preserve") out = wshPreserve;
  else if (mode == "strip" || mode == "remove") out = wshRemove;
  else if (mode == "auto" || mode == "autotag") out = wshAutoTag;
  else if (mode == "tag") out = wshTag;
  else return false;
  return true;
}

template <class TDocument>
int RunDomRoundtrip(const Args& args, const char* usage) {
  std::string file, mode = "preserve";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--whitespace" && i + 1 < args.size()) mode = args[++i];
    else if (file.empty()) file = args[i];
    else return Usage(usage);
  }
  TDocument doc;
  TXMLWhiteSpaceHandling wsh;
  if (file.empty() || !ParseWhiteSpaceMode(mode, wsh)) return Usage(usage);
  doc.SetWhiteSpaceHandling(wsh);
  if (!LoadDomFile(doc, file)) return 1;
  TXMLDocumentWriterSettings& ws = doc.GetWriterSettings();
  ws.SetWriteBOM(false);
  ws.SetIndentType(itNone);
  // Literal white space in attribute values stays literal, as it was read.
  ws.SetUseTabCRLFEntitiesInAttributes(false);
  ws.SetLineBreak(lbDoNotProcess);
  TElMemoryStream out;
  doc.SaveToStream(out);
  WriteStdout(out.Bytes());
  return 0;
}

// One line per element in document order: its path, its namespace URI
// ("-" for none) and its in-scope prefixes sorted, "prefix=URI" each, the
// default namespace with an empty prefix. `prepare` runs after loading.
template <class TDocument, class TPrepare>
int RunDomNameSpaces(const Args& args, const char* usage, TPrepare prepare) {
  if (args.size() != 1) return Usage(usage);
  TDocument doc;
  doc.SetWhiteSpaceHandling(wshPreserve);
  if (!LoadDomFile(doc, args[0])) return 1;
  prepare(doc);
  auto n = doc.GetNode()->GetFirstChild();
  while (n != nullptr) {
    if (n->GetNodeType() == ntElement) {
      std::vector<std::pair<std::string, std::string>> scope;
      n->GetDeclaredNameSpaces(scope);
      std::sort(scope.begin(), scope.end());
      std::string line = n->GetNodePath() + "\t";
      const std::string uri = n->GetNameSpaceURI();
      line += uri.empty() ? "-" : uri;
      line += "\t";
      bool first = true;
      for (auto& [prefix, u] : scope) {
        // An undeclared default namespace is no binding.
        if (prefix.empty() && u.empty()) continue;
        line += (first ? "" : " ") + prefix + "=" + u;
        first = false;
      }
      PrintLine(line);
      if (n->GetFirstChild() != nullptr) {
        n = n->GetFirstChild();
        continue;
      }
    }
    while (n != nullptr && n->GetNextSibling() == nullptr) n = n->GetParentNode();
    if (n != nullptr) n = n->GetNextSibling();
  }
  return 0;
}

}  // namespace ovik::probe
