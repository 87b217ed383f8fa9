#pragma once
// Registration of the charset families that come with the library, in the
// order their names are indexed.
namespace ovik::charsets_internal {

void RegisterUnicodeCharsets();
void RegisterBuiltinTableCharsets();
void RegisterSingleByteCharsets();
void RegisterEastAsianCharsets();

}  // namespace ovik::charsets_internal
