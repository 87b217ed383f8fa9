// app xdc extract FILE DIR [--online] [--ini FILE]: splits the container
// FILE the way the viewer does into DIR/xdc.xml (data), DIR/xdc.xsl
// (presentation) and DIR/xdc.xsd (schema) and prints each size.
// app xdc view FILE OUT [--online] [--ini FILE]: the same split into a
// fresh folder beside OUT, then the transformation into OUT; without a
// presentation OUT gets the data (or FILE itself when there is none).
// The dataset cache is the XDCF folder beside the --ini file, else in DIR
// (extract) or in OUT's folder (view); the settings file gives
// XDCNamespace and XDCFDatasetBase. --online downloads through the
// application's document retriever.
// app manifest FILE: the schema and presentation paths of a manifest.
// An error prints "error: MESSAGE" and exits 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/doc_mng_module.h"
#include "app/doc_retriever.h"
#include "app/xdc_binding.h"
#include "app/xdc_manifest.h"
#include "app/xdc_view.h"
#include "probe.h"

namespace ovik::probe {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t p = path.rfind('/');
  return p == std::string::npos ? std::string("./") : path.substr(0, p + 1);
}

void Extract(const std::string& file, const std::string& dir, bool online, int64_t sizes[3]) {
  const std::string base = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + "xdc";
  TElFileStream source(file, fmOpenRead);
  TElFileStream data(base + ".xml", fmCreate), style(base + ".xsl", fmCreate), schema(base + ".xsd", fmCreate);
  ExtractXDCFParts(&source, data, style, schema, nullptr, online);
  sizes[0] = data.GetSize();
  sizes[1] = style.GetSize();
  sizes[2] = schema.GetSize();
}

int RunXdc(const Args& a) {
  const char* usage = "app xdc extract|view FILE DIR|OUT [--online] [--ini FILE] | app manifest FILE";
  if (a.size() < 3 || (a[0] != "extract" && a[0] != "view")) return Usage(usage);
  bool online = false;
  std::string ini;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] == "--online") online = true;
    else if (a[i] == "--ini" && i + 1 < a.size()) ini = a[++i];
    else return Usage(usage);
  }
  try {
    DocMngSetDefaults();
    GXDCNamespace.clear();
    GXDCFDatasetBase.clear();
    if (!ini.empty()) ReadXDCSettings(TMemIniFile(ini));
    const bool view = a[0] == "view";
    OffLineTSLDirectory = !ini.empty() ? FolderOf(ini) : view ? FolderOf(a[2]) : a[2];
    CreateWorkDirs(true);
    UseDocRetrieverForXDCF();
    int64_t sizes[3];
    if (!view) {
      Extract(a[1], a[2], online, sizes);
      PrintLine("data " + std::to_string(sizes[0]));
      PrintLine("stylesheet " + std::to_string(sizes[1]));
      PrintLine("schema " + std::to_string(sizes[2]));
      return 0;
    }
    std::string tmp = FolderOf(a[2]) + "xdcXXXXXX";
    if (::mkdtemp(tmp.data()) == nullptr) throw Exception("cannot make a folder beside " + a[2]);
    const std::string base = tmp + "/xdc";
    struct Cleanup {
      const std::string& base;
      const std::string& tmp;
      ~Cleanup() {
        for (const char* ext : {".xml", ".xsl", ".xsd"}) std::remove((base + ext).c_str());
        ::rmdir(tmp.c_str());
      }
    } cleanup{base, tmp};
    Extract(a[1], tmp, online, sizes);
    if (sizes[0] > 0 && sizes[1] > 0) {
      TransformXSLT(base + ".xml", base + ".xsl", a[2]);
      PrintLine("shown: html");
    } else {
      WriteFileBytes(a[2], ReadFileBytes(sizes[0] > 0 ? base + ".xml" : a[1]));
      PrintLine(sizes[0] > 0 ? "shown: data" : "shown: file");
    }
    return 0;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::printf("error: %s\n", e.what());
    return 1;
  }
}

int RunManifest(const Args& a) {
  if (a.size() != 2) return Usage("app manifest FILE");
  try {
    TElFileStream s(a[1], fmOpenRead);
    TXDCFManifest m;
    m.LoadFromXML(s);
    PrintLine("schema " + m.GetFullPathSchema());
    PrintLine("presentation " + m.GetFullPathHtmlXslt());
    return 0;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::printf("error: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int RunAppXdcCommand(const Args& a) {
  if (a.empty()) return -1;
  if (a[0] == "xdc") return RunXdc(Args(a.begin() + 1, a.end()));
  if (a[0] == "manifest") return RunManifest(a);
  return -1;
}

}  // namespace ovik::probe
