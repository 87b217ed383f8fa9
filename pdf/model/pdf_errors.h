#pragma once
// Exceptions of the PDF layer and the codes the object model raises.
#include <cstdint>

#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElPDFError, ERozozuRazivuzeError);
// A required dictionary entry is missing or of another kind; callers catch
// it and treat the object as malformed without telling the user.
OVIK_DECLARE_EXCEPTION(EElPDFSilentError, EElPDFError);
OVIK_DECLARE_EXCEPTION(EElPDFParseError, EElPDFError);
OVIK_DECLARE_EXCEPTION(EElPDFTypeError, EElPDFError);

constexpr int32_t PDF_ERROR_INTERNAL = 0xB0001;
constexpr int32_t PDF_ERROR_INVALID_STREAM_DATA = 0xB0002;
constexpr int32_t PDF_ERROR_INVALID_STREAM_DICTIONARY = 0xB0003;
constexpr int32_t PDF_ERROR_INVALID_REFERENCE = 0xB0004;
constexpr int32_t PDF_ERROR_INTERRUPTED = 0xB0005;
constexpr int32_t PDF_ERROR_INVALID_REFERENCE_TABLE = 0xB0005;
constexpr int32_t PDF_ERROR_MISSING_ENTRY = 0xB0006;
constexpr int32_t PDF_ERROR_INVALID_INDIRECT = 0xB0006;
constexpr int32_t PDF_ERROR_INVALID_OBJECT_STREAM = 0xB0007;
constexpr int32_t PDF_ERROR_INVALID_OBJECT_NUMBER = 0xB0008;
constexpr int32_t PDF_ERROR_INVALID_ROOT_TYPE = 0xB0009;
constexpr int32_t PDF_ERROR_INVALID_XREF_STREAM = 0xB000A;
constexpr int32_t PDF_ERROR_INVALID_XREF_STREAM_DATA = 0xB000B;
constexpr int32_t PDF_ERROR_ONLY_INDIRECT = 0xB000C;
constexpr int32_t PDF_ERROR_INDIRECT_EXPECTED = 0xB000C;
constexpr int32_t PDF_ERROR_BAD_OBJECT = 0xB000D;
constexpr int32_t PDF_ERROR_BAD_TRAILER = 0xB000E;
constexpr int32_t PDF_ERROR_UNEXPECTED_EOF = 0xB000F;
constexpr int32_t PDF_ERROR_UNEXPECTED_CHARACTER = 0xB0010;
constexpr int32_t PDF_ERROR_ILLEGAL_STRING = 0xB0011;
constexpr int32_t PDF_ERROR_ILLEGAL_STREAM_DICTIONARY = 0xB0012;
constexpr int32_t PDF_ERROR_UNSUPPORTED_VERSION = 0xB0013;
constexpr int32_t PDF_ERROR_BAD_XREF_ENTRY = 0xB0014;
constexpr int32_t PDF_ERROR_XREF_CYCLE = 0xB0015;
constexpr int32_t PDF_ERROR_XREF_MISMATCH = 0xB0016;
constexpr int32_t PDF_ERROR_UNSUPPORTED_FIELD_SIZE = 0xB0017;
constexpr int32_t PDF_ERROR_UNSUPPORTED_FILTER = 0xB0018;
constexpr int32_t PDF_ERROR_INVALID_INDEX = 0xB0019;
constexpr int32_t PDF_ERROR_INVALID_W = 0xB001A;
constexpr int32_t PDF_ERROR_OBJECT_EXISTS = 0xB001B;
constexpr int32_t PDF_ERROR_DECOMPRESSION = 0xB001C;
constexpr int32_t PDF_ERROR_INVALID_PNG_DATA = 0xB001D;
constexpr int32_t PDF_ERROR_UNSUPPORTED_PNG_PREDICTOR = 0xB001E;
constexpr int32_t PDF_ERROR_UNSUPPORTED_PREDICTOR = 0xB001F;

}  // namespace ovik
