#include "charsets/cjk_korean.h"

namespace ovik {

int32_t TPlCP949::ConvertBufferToUCS(const uint8_t* bytes, int32_t length, bool isLastChunk, uint32_t options,
                                     uint32_t& c) {
  // Latin-1 takes a lone lead byte only at the very end of the input; one
  // that merely ends a chunk waits for its trail byte.
  if (length == 1 && !isLastChunk && bytes[0] >= 0x81 && bytes[0] <= 0xFE) {
    c = UCS_REPLACEMENT;
    return 0;
  }
  return TPlMixedCharset::ConvertBufferToUCS(bytes, length, isLastChunk, options, c);
}

TPlCharsetClass TPlCP949::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlKS_X_1001>();
    case 1: return PlCharsetClassOf<TPlUHC>();
    case 2: return PlCharsetClassOf<TPlISO_8859_1>();
    default: return nullptr;
  }
}

TPlCharsetClass TPlEUC_KR::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlASCII>();
    case 1: return PlCharsetClassOf<TPlKS_X_1001>();
    default: return nullptr;
  }
}

TPlCharsetClass TPlISO_2022_KR::GetPartClass(int32_t index) {
  switch (index) {
    case 0: return PlCharsetClassOf<TPlISO_8859_1>();
    case 1: return PlCharsetClassOf<TPlKS_X_1001>();
    default: return nullptr;
  }
}

}  // namespace ovik
