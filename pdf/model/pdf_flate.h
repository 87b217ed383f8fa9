#pragma once
// zlib inflate and deflate for FlateDecode streams.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

// Inflates a zlib stream. Output past `limit` bytes, or any zlib failure,
// raises EElPDFError 0xB001C "Decompression error: %s". `inflated`, when
// given, is set to the bytes inflated, also when it raises (then at most
// one block of output past `limit`).
ByteArray PDFInflate(ByteSpan data, int64_t limit, int64_t* inflated = nullptr);
// zlib stream of the data at the given compression level.
ByteArray PDFDeflate(ByteSpan data, int level);

}  // namespace ovik
