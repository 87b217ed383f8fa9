#pragma once
// Helpers of the ZIP tests: archives built in memory and a scratch folder.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "containers/zip/zip_writer.h"

namespace ovik::ziptest {

struct Item {
  std::string name;
  ByteArray data;
};

// A new archive of the items, written with the given method.
inline ByteArray BuildZip(const std::vector<Item>& items, uint32_t method = 8, bool utf8 = true) {
  TElZipWriter w;
  w.CreateArchive();
  w.UseUTF8Filenames = utf8;
  w.SetCompressionAlgorithm(method);
  for (auto& i : items) w.AddFromBuffer(i.data, 0, i.data.size(), i.name);
  TElMemoryStream out;
  w.SaveTo(&out);
  return out.Bytes();
}

inline ByteArray Pattern(size_t n, uint32_t mul = 7, uint32_t add = 3) {
  ByteArray b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * mul + add);
  return b;
}

// Offset of the end of central directory record (searching from the end).
inline size_t FindEocd(const ByteArray& z) {
  for (size_t i = z.size() - 22 + 1; i-- > 0;)
    if (LoadLE32(z.data() + i) == ZIP_SIG_END_OF_CD) return i;
  return SIZE_MAX;
}

class ScratchDir {
public:
  ScratchDir() {
    char tmpl[] = "/tmp/ovik_zip_XXXXXX";
    FPath = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { std::filesystem::remove_all(FPath); }
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& rel) const { return FPath + "/" + rel; }

private:
  std::string FPath;
};

}  // namespace ovik::ziptest
