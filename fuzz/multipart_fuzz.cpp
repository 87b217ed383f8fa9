// libFuzzer target of the multipart readers: the input is a body with the
// boundary "b"; the buffer and the stream reader either both raise the
// content error or list the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/http/multipart.h"

namespace {

using namespace ovik;

bool Same(const TElHTTPMultipartReaderList& a, const TElHTTPMultipartReaderList& b) {
  if (a.Count() != b.Count()) return false;
  for (int32_t i = 0; i < a.Count(); ++i) {
    auto* pa = a.GetPart(i);
    auto* pb = b.GetPart(i);
    if (pa->GetData() != pb->GetData() || pa->Name != pb->Name || pa->FileName != pb->FileName) return false;
    auto* na = dynamic_cast<const TElHTTPMultipartReaderList*>(pa);
    auto* nb = dynamic_cast<const TElHTTPMultipartReaderList*>(pb);
    if (!na != !nb || (na && !Same(*na, *nb))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string ct = "multipart/form-data; boundary=b";
  TElHTTPMultipartReaderList fromBuffer, fromStream;
  bool okBuffer = true, okStream = true;
  try {
    fromBuffer.ParseBuffer(ct, ByteSpan(data, size), 0, int32_t(size));
  } catch (const EElHTTPSContentError&) {
    okBuffer = false;
  }
  TElMemoryStream s(ByteArray(data, data + size));
  try {
    fromStream.ParseStream(ct, s);
  } catch (const EElHTTPSContentError&) {
    okStream = false;
  }
  if (okBuffer != okStream) std::abort();
  if (okBuffer && !Same(fromBuffer, fromStream)) std::abort();
  return 0;
}
