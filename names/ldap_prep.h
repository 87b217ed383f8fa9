#pragma once
// LDAP string preparation (RFC 4518 with the deviations of this system) and
// the Unicode machinery it needs: simple lowercase mapping and NFKC over the
// Unicode 3.2 tables.
#include <cstdint>
#include <string>
#include <string_view>

namespace ovik {

// What one look-up of the normalization data yields for a code point.
struct TDecompositionProperty {
  int16_t CombiningClass = 0;
  int16_t DecompositionKind = -1;  // -1 none, 0 canonical, positive compatibility
  std::u32string Mapping;          // one level, not applied recursively
  int16_t PairStarter = 0;         // 1 when the code point starts a canonical pair
};

TDecompositionProperty GetDecompositionProperty(char32_t cp);

// The canonical text of an attribute value for text comparisons of names.
// Pure ASCII text is returned unchanged. Raises ERozozuRazivuzeError
// "Invalid code sequence" for an unpaired surrogate.
std::string PrepareLDAPString(std::string_view text);

// RFC 4518 preparation of every text, ASCII included (letter case and
// insignificant space folded), as RFC 5280 matches directory strings in
// name constraints. Same errors as PrepareLDAPString. Prohibited code points
// are removed; when Prohibited is given, it tells whether there were any.
std::string PrepareDirectoryString(std::string_view text, bool* Prohibited = nullptr);

// Normalization form KC; raises "Invalid code sequence" for an unpaired
// surrogate (or text that is not UTF-8).
std::string NormalizeNFKC(std::string_view text);
std::u32string NormalizeNFKC(std::u32string_view text);

// Simple lowercase mapping of every UTF-16 unit (supplementary code points
// and bytes that are not UTF-8 stay as they are).
std::string UnicodeLowerCase(std::string_view text);

}  // namespace ovik
