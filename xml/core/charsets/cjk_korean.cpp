/*
 * Gives each Korean charset its component charset classes by index, from 0 up, with nullptr for an
 * index outside the list. The order differs: TPlCP949 puts TPlISO_8859_1 last, while the other two
 * start with their TPlASCII or TPlISO_8859_1 part.
 */
#include "xml/core/charsets/cjk_korean.h"

namespace ovik {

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
