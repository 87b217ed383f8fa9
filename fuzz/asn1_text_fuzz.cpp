// Text parsers of the ASN.1 layer: time texts, RFC 822 dates, dotted OIDs,
// tag paths and the tokenizer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "asn1/oid_tables.h"
#include "asn1/stream_processor.h"
#include "asn1/string_tokenizer.h"
#include "asn1/time_texts.h"
#include "rtl/exceptions.h"

using namespace ovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    UTCTimeToDateTime(text, false);
    UTCTimeToDateTime(text, true);
    GeneralizedTimeToDateTime(text);
    RFC822ToDateTime(text);
  } catch (const EConvertError&) {
  }
  TDateTime v;
  TryRFC822ToDateTime(text, v);
  ByteArray oid;
  if (TryStrToOID(text, oid) && OIDToStr(oid).empty()) __builtin_trap();
  std::string back = OIDToStr(ByteSpan(data, size));
  if (!back.empty() && StrToOID(back) != ByteArray(data, data + size)) __builtin_trap();
  GetAlgorithmByOID(ByteSpan(data, size));
  TElASN1TagPath path;
  path.Parse(text);
  TElStringTokenizer tok;
  tok.SetDelimiters(";,");
  tok.SetOpeningQuote(u'"');
  tok.SetClosingQuote(u'"');
  tok.EscapeChar = u'\\';
  tok.SetTrimQuotes(true);
  tok.SetTrimSpaces(true);
  tok.SetSourceString(text);
  tok.GetAll();
  return 0;
}
