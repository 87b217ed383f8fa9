#pragma once
// Typed access to dictionary entries and array elements, PDF text strings,
// PDF dates, and new streams.
#include <cstdint>
#include <string>

#include "pdf/model/pdf_containers.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/datetime.h"

namespace ovik {

class TElPDFRef;

// Getters: a missing entry or one of another kind gives the default, or with
// `required` raises EElPDFSilentError 0xB0006. "Resolved" getters follow a
// reference to its object's value; an unresolvable reference is of another kind.
std::string GetDictName(TElPDFDictionary* dict, const std::string& key, const std::string& def, bool required);
int32_t GetDictInteger(TElPDFDictionary* dict, const std::string& key, int32_t def, bool required);
// A 32-bit field written either signed or unsigned (-4 and 4294967292 are
// the same bits): any integer from -2^31 to 2^32 - 1, as its low 32 bits.
int32_t GetDictBits32(TElPDFDictionary* dict, const std::string& key, int32_t def, bool required);
double GetDictReal(TElPDFDictionary* dict, const std::string& key, double def, bool required);  // not resolved
ByteArray GetDictString(TElPDFDictionary* dict, const std::string& key, bool required);
TElPDFArray* GetDictArray(TElPDFDictionary* dict, const std::string& key, bool required);
TElPDFDictionary* GetDictDictionary(TElPDFDictionary* dict, const std::string& key, bool required);
bool GetDictBoolean(TElPDFDictionary* dict, const std::string& key, bool def, bool required);  // not resolved

// Setters add a new entry, which then answers lookups (an earlier entry of the
// key stays in the bytes); the Put
// forms with `replace` rewrite an existing value of the same kind instead.
void SetDictReal(TElPDFDictionary* dict, const std::string& key, double value);
void SetDictInteger(TElPDFDictionary* dict, const std::string& key, int64_t value);
void PutDictInteger(TElPDFDictionary* dict, const std::string& key, int64_t value, bool replace);
void SetDictBoolean(TElPDFDictionary* dict, const std::string& key, bool value);
TElPDFString* SetDictString(TElPDFDictionary* dict, const std::string& key, ByteSpan value, uint8_t form);
void PutDictString(TElPDFDictionary* dict, const std::string& key, ByteSpan value, uint8_t form, bool replace);
void SetDictName(TElPDFDictionary* dict, const std::string& key, const std::string& name);
void PutDictName(TElPDFDictionary* dict, const std::string& key, const std::string& name, bool replace);
TElPDFArray* SetDictIntRect(TElPDFDictionary* dict, const std::string& key, int64_t a, int64_t b, int64_t c,
                            int64_t d);
TElPDFArray* SetDictRealRect(TElPDFDictionary* dict, const std::string& key, double a, double b, double c,
                             double d);
void SetDictRef(TElPDFDictionary* dict, const std::string& key, TElPDFRef* ref);
void PutDictObject(TElPDFDictionary* dict, const std::string& key, TElPDFObject* object, bool replace);
void AddArrayReal(TElPDFArray* array, double value);
void AddArrayInteger(TElPDFArray* array, int64_t value);
void AddArrayName(TElPDFArray* array, const std::string& name);
void AddArrayString(TElPDFArray* array, ByteSpan value, uint8_t form);

// PDF text strings: one byte per character, or FE FF and UTF-16BE when a
// character is above 127.
ByteArray EncodePDFTextString(const std::string& text);
ByteArray TextToUTF16BE(const std::string& text);
std::string DecodePDFTextString(ByteSpan bytes);

// "D:YYYYMMDDHHmmSS" and a zone: "Z", or the local zone when asked.
std::string DateTimeToPDFDate(TDateTime value, bool withLocalZone);
std::string GetTimeZoneSuffix();
// Never raises; malformed dates give 0. A zoned date converts to UTC.
TDateTime PDFDateToDateTime(const std::string& text);

// A new stream with a new empty dictionary; its data ends with the file's line end.
TElPDFStream* CreatePDFStream(TElPDFFile* file);

}  // namespace ovik
