// Class-DOM commands of "xmldoc cdom": a round trip through the DOM in a
// chosen white-space mode, and the namespaces of every element after the
// namespace cache is filled.
#include "probe.h"
#include "xmldoc/cdom/class_dom.h"
#include "xmldoc_dom_common.h"

namespace ovik::probe {

namespace {
const char* kCdomUsage =
    "xmldoc cdom roundtrip FILE [--whitespace remove|preserve|autotag|tag] | xmldoc cdom ns FILE";
}  // namespace

int RunXmldocCdom(const Args& args) {
  using cdom::TXMLDocument;
  if (!args.empty() && args[0] == "roundtrip")
    return RunDomRoundtrip<TXMLDocument>(Args(args.begin() + 1, args.end()), kCdomUsage);
  if (!args.empty() && args[0] == "ns")
    return RunDomNameSpaces<TXMLDocument>(Args(args.begin() + 1, args.end()), kCdomUsage,
                                          [](TXMLDocument& doc) { doc.PreloadNamespaces(); });
  return Usage(kCdomUsage);
}

}  // namespace ovik::probe
