#pragma once
// A stored (uncompressed) ZIP of name/content pairs written with the
// library's writer into a stream: bundles for the application's tests.
#include <string>
#include <utility>
#include <vector>

#include "containers/zip/zip_writer.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"

namespace ovik::test {

inline void WriteStoredZip(TElStream& Out, const std::vector<std::pair<std::string, std::string>>& Items) {
  TElZipWriter w;
  w.CreateArchive();
  w.SetCompressionAlgorithm(0);
  w.BeginCompression(&Out);
  std::vector<ByteArray> keep;
  for (auto& [name, data] : Items) {
    keep.push_back(BytesOf(data));
    w.AddFromBuffer(keep.back(), 0, keep.back().size(), name);
  }
  w.Compress();
  w.EndCompression();
}

}  // namespace ovik::test
