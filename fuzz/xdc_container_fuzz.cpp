// XML data containers, dataset manifests and cache archives on arbitrary
// input: the extraction runs off-line over an empty cache, the manifest
// reader and the cache-archive reader over the same bytes. Errors are
// fine; crashes and hangs are not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/doc_mng_module.h"
#include "app/xdc_manifest.h"
#include "app/xdc_view.h"

using namespace ovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path().string() + "/xdc_fuzz_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(d + "XDCF");
    return d;
  }();
  GXDCFDirectory = dir + "XDCF/";
  TElMemoryStream in;
  in.Write(data, int64_t(size));
  try {
    TElFileStream xml(dir + "d.xml", fmCreate), xsl(dir + "d.xsl", fmCreate), xsd(dir + "d.xsd", fmCreate);
    ExtractXDCFParts(&in, xml, xsl, xsd, nullptr, false);
  } catch (const std::exception&) {
  }
  try {
    TXDCFManifest manifest;
    manifest.LoadFromXML(in);
  } catch (const std::exception&) {
  }
  try {
    WriteFileBytes(dir + "a.zip", ByteSpan(data, size));
    TElMemoryStream xsl, xsd;
    ReadXDCFCacheZip(dir + "a.zip", xsl, xsd);
  } catch (const std::exception&) {
  }
  return 0;
}
