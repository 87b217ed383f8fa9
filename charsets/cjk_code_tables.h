#pragma once
// The East Asian code tables: the national character sets as row-and-cell
// (or byte-pair) table charsets that the Japanese, Chinese and Korean
// charsets combine as parts. Their data is kept packed and unpacked on first
// use; they have no names and are never registered.
#include <atomic>
#include <cstdint>
#include <string>

#include "charsets/table_charset.h"

namespace ovik {

// A table in the packed form that scripts/gen_cjk_tables.py writes.
struct TPlPackedCodeTable {
  int32_t DirectMax;
  int32_t Size;
  const char* Data;
  std::atomic<TPlConversionTable*> Unpacked{nullptr};
};

// The conversion table of a packed table, unpacked once under the table lock.
TPlConversionTable* UnpackCodeTable(TPlPackedCodeTable& packed);

#define OVIK_CJK_CODE_TABLE(Name, Base)                                  \
  class Name : public Base {                                             \
  public:                                                                \
    std::string GetClassNameText() override { return #Name; }            \
    TPlConversionTable* GetConversionTable() override;                   \
  }

OVIK_CJK_CODE_TABLE(TPlJIS_0201, TPlASCII);
OVIK_CJK_CODE_TABLE(TPlJIS_0208, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlJIS_0212, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlShiftJISData, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlGB_2312, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlGBKData, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlGB_18030Data, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlHKSCSData, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlCP950Data, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlKS_X_1001, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlUHC, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlCNS_11643_1, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlCNS_11643_2, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlCNS_11643_3, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlCNS_11643_4, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlCNS_11643_5, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlCNS_11643_6, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlCNS_11643_7, TPlTableCharset);
OVIK_CJK_CODE_TABLE(TPlCNS_11643_F, TPlTableCharset);

#undef OVIK_CJK_CODE_TABLE

// The 194 four-byte BMP ranges of GB 18030 as (first, last) pairs: code
// points, and the linear four-byte indexes of the same characters.
extern const uint16_t kGB18030UCSRanges[388];
extern const uint16_t kGB18030LinearRanges[388];

}  // namespace ovik
