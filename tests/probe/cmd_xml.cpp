// ovik-probe xml check FILE | xml roundtrip FILE
#include "probe.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "xml/core/xml_dom.h"

namespace {
using namespace ovik;

int RunXml(const probe::Args& a) {
  static const char* kUsage = "xml check FILE | xml roundtrip FILE";
  if (a.size() != 2 || (a[0] != "check" && a[0] != "roundtrip")) return probe::Usage(kUsage);
  ByteArray data = probe::ReadFileArg(a[1]);
  probe::UntilExit<TElXMLDOMDocument> doc;
  if (a[0] == "check") {
    try {
      doc->LoadFromBytes(data);
    } catch (const Exception& e) {
      probe::PrintLine(IntToStr(e.GetCode()) + " " + e.what());
      return 1;
    }
    probe::PrintLine("ok");
    return 0;
  }
  // Read from the file and written as it goes: a large document costs its
  // tree only, not copies of its input and output text.
  ByteArray().swap(data);
  TElFileStream in(a[1], fmOpenRead);
  doc->LoadFromStream(in);
  probe::TStdoutStream out;
  doc->SaveToStream(out);
  probe::FlushStdout();
  return 0;
}

probe::ProbeCommand cmd("xml", "xml check FILE | xml roundtrip FILE", RunXml);
}  // namespace
