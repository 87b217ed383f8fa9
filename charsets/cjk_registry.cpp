// Registration of the East Asian charsets, after the single-byte ones.
#include "charsets/charset_registry_internal.h"
#include "charsets/cjk_chinese.h"
#include "charsets/cjk_japanese.h"
#include "charsets/cjk_korean.h"

namespace ovik::charsets_internal {

// Hands the charset classes to RegisterCharset one by one: the Japanese ones first, then the
// Chinese, then the Korean. Only complete charsets are listed; building blocks such as
// TPlShiftJISCode and the JIS tables are reached through GetPartClass instead. A new East Asian
// charset needs its own line here and its header included above.
void RegisterEastAsianCharsets() {
  RegisterCharset(PlCharsetClassOf<TPlShiftJIS>());
  RegisterCharset(PlCharsetClassOf<TPlEUC_JP>());
  RegisterCharset(PlCharsetClassOf<TPlISO_2022_JP>());
  RegisterCharset(PlCharsetClassOf<TPlISO_2022_JP_1>());
  RegisterCharset(PlCharsetClassOf<TPlISO_2022_JP_2>());
  RegisterCharset(PlCharsetClassOf<TPlGBK>());
  RegisterCharset(PlCharsetClassOf<TPlHZ_GB_2312>());
  RegisterCharset(PlCharsetClassOf<TPlGB_18030>());
  RegisterCharset(PlCharsetClassOf<TPlISO_2022_CN>());
  RegisterCharset(PlCharsetClassOf<TPlISO_2022_CN_EXT>());
  RegisterCharset(PlCharsetClassOf<TPlBigFiveHKSCS>());
  RegisterCharset(PlCharsetClassOf<TPlCP950>());
  RegisterCharset(PlCharsetClassOf<TPlEUC_TW>());
  RegisterCharset(PlCharsetClassOf<TPlCP949>());
  RegisterCharset(PlCharsetClassOf<TPlEUC_KR>());
  RegisterCharset(PlCharsetClassOf<TPlISO_2022_KR>());
}

}  // namespace ovik::charsets_internal
