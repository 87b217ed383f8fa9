/*
 * Gives the OpenType code one exception type and the fixed texts thrown with it.
 */
#pragma once
#include "rtl/exceptions.h"

namespace ovik {

// Refusals of the OpenType reader and subsetter; code 0.
OVIK_DECLARE_EXCEPTION(EElOTFError, ERozozuRazivuzeError);

inline constexpr const char* SOTFUnsupportedVersion = "Unsupported OpenType font file format version";
inline constexpr const char* SOTFNoEmbedding = "Font license does not allow embedding";
inline constexpr const char* SOTFInvalidGlyphId = "Invalid Glyph Id";
inline constexpr const char* SOTFInvalidGlyphData = "Invalid Glyph data";
// Thrown when a subset is used before its font info has loaded successfully.
inline constexpr const char* SOTFNotInitialized = "Font info object is not initialized";
// Marks subset calls made in the wrong order, such as adding text after glyphs were resolved.
inline constexpr const char* SOTFInvalidState = "Invalid font subset object state";
inline constexpr const char* SOTFNonBMP = "non-BMP Unicode character";

}  // namespace ovik
