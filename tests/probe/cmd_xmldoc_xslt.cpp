// xslt STYLE SRC [--dom record|class] [--files DIR]: transforms SRC with
// STYLE the way the viewer does (source white space kept, the stylesheet's
// by tag, both read as UTF-8 with their file names as URLs, the output in
// the stylesheet's declared encoding) and writes the result bytes to
// stdout. --files DIR answers the engine's file requests from DIR only. An
// error prints "error: MESSAGE" and exits 1.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "probe.h"
#include "xmldoc/cdom/cdom_xslt.h"
#include "xmldoc/text/encoding.h"
#include "xmldoc/xslt/pdom_xslt.h"
#include "xmldoc/xslt/xslt_engine.h"

namespace ovik::probe {

namespace {

std::string RealPath(const std::string& aPath) {
  char buf[PATH_MAX];
  return realpath(aPath.c_str(), buf) ? std::string(buf) : std::string();
}

template <class TDocumentPtr>
TDocumentPtr LoadViewerDocument(TDocumentPtr doc, const std::string& aPath, TXMLWhiteSpaceHandling aWhiteSpace) {
  doc->SetWhiteSpaceHandling(aWhiteSpace);
  doc->GetReaderSettings().SetErrorHandling(ehRaise);
  TElFileStream stream(aPath, fmOpenRead);
  doc->LoadFromStream(stream, UTF8Encoding());
  doc->SetURL(RealPath(aPath));
  return doc;
}

void PreloadNamespaces(const pdom::IXMLDocumentPtr&) {}
void PreloadNamespaces(const cdom::IXMLDocumentPtr& doc) { doc->PreloadNamespaces(); }

// The viewer's road through one model: both documents loaded, the class
// DOM's namespace caches filled, the engine of that model run.
template <class TDocumentPtr, class TEngine>
int Transform(TDocumentPtr newStyle, TDocumentPtr newSource, const Args& args, const std::string& files) {
  try {
    RegisterXSLTEngine();
    const TDocumentPtr style = LoadViewerDocument(newStyle, args[0], wshTag);
    const TDocumentPtr source = LoadViewerDocument(newSource, args[1], wshPreserve);
    PreloadNamespaces(style);
    PreloadNamespaces(source);
    TEngine engine;
    if (!files.empty()) {
      // A name inside the stylesheet's folder is looked up at the same
      // place below DIR; nothing outside DIR is opened.
      const std::string root = RealPath(files);
      const std::string styleDir = style->GetURL().substr(0, style->GetURL().rfind('/') + 1);
      engine.SetOnGetFile([root, styleDir](const std::string& aURI, std::unique_ptr<TElStream>& outStream) {
        std::string name = aURI;
        if (name.compare(0, styleDir.size(), styleDir) == 0) name = name.substr(styleDir.size());
        const std::string path = RealPath(!name.empty() && name[0] == '/' ? name : root + "/" + name);
        if (root.empty() || path.compare(0, root.size() + 1, root + "/") != 0) return;
        try {
          outStream = std::make_unique<TElFileStream>(path, fmOpenRead);
        } catch (const Exception&) {
        }
      });
    }
    engine.GetOutput().SetEncoding(style->GetEncoding());
    TElMemoryStream out;
    engine.Transform(source->GetNode(), style->GetDocumentElement(), out);
    WriteStdout(out.Bytes());
    return 0;
  } catch (const Exception& e) {
    std::fflush(stdout);
    std::printf("error: %s\n", e.what());
    return 1;
  }
}

int RunXslt(const Args& args) {
  const char* usage = "xslt STYLE SRC [--dom record|class] [--files DIR]";
  if (args.size() < 2) return Usage(usage);
  std::string dom = "record", files;
  for (size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage(usage);
    if (args[i] == "--dom") dom = args[i + 1];
    else if (args[i] == "--files") files = args[i + 1];
    else return Usage(usage);
  }
  if (dom == "record")
    return Transform<pdom::IXMLDocumentPtr, pdom::TXSLTEngine>(pdom::NewXMLDocument(), pdom::NewXMLDocument(), args,
                                                               files);
  if (dom == "class")
    return Transform<cdom::IXMLDocumentPtr, cdom::TXSLTEngine>(cdom::NewXMLDocument(), cdom::NewXMLDocument(), args,
                                                               files);
  return Usage(usage);
}

ProbeCommand xsltCmd("xslt", "xslt STYLE SRC [--dom record|class] [--files DIR]", RunXslt);

}  // namespace

}  // namespace ovik::probe
