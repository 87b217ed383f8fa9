#pragma once
// Class-level helpers of the component layer: texts, numbers, dates, byte
// arrays, files, by-reference event arguments, indexed property names, and
// the raise routines. The text forms here cross the component boundary.
//
// Positions in texts are 0-based byte offsets of the UTF-8 text
// (StringStartOffset is 0); "absent" is -1.
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "components/core/core_exception.h"
#include "components/core/dav_types.h"
#include "rtl/streams.h"

namespace ovik {

class CDavUtils {
public:
  CDavUtils() = delete;

  // --- raising ---------------------------------------------------------------
  [[noreturn]] static void RaiseException(const std::string& message);
  [[noreturn]] static void RaiseExceptionFmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  // message + " (" + code + "/0x" + code in at least 8 hex digits + ")"
  [[noreturn]] static void RaiseException(int32_t code, const std::string& message);
  [[noreturn]] static void RaiseExceptionFmt(int32_t code, const char* fmt, ...)
      __attribute__((format(printf, 2, 3)));
  [[noreturn]] static void RaiseMethodNotSupportedException();
  [[noreturn]] static void RaiseMethodNotImplementedException();
  [[noreturn]] static void RaisePropertyMissingException();
  [[noreturn]] static void RaiseInvalidObjectTypeException();
  [[noreturn]] static void RaiseContainerObjectExpectedException();
  [[noreturn]] static void RaiseAbstractErrorException();
  [[noreturn]] static void RaiseIndexOutOfBoundsException(int32_t index, const std::string& message);
  // " (1048578/0x00100002)" for 0x100002: the suffix the coded raises append.
  static std::string CodeSuffix(int32_t code, int minHexDigits = 8);

  // --- texts -----------------------------------------------------------------
  static constexpr int32_t StringStartOffset() noexcept { return 0; }
  static constexpr int32_t StringStartInvOffset() noexcept { return 1; }
  static std::string EmptyString() { return std::string(); }
  static bool IsEmptyString(std::string_view s) noexcept { return s.empty(); }
  static std::string StringTrim(std::string_view s);
  static std::string StringToLower(std::string_view s);
  static bool StringsTextEqual(std::string_view a, std::string_view b) noexcept;
  static int32_t StringIndexOf(std::string_view s, std::string_view part);
  // From start on; -1 when the part is empty, start is negative or it cannot fit.
  static int32_t StringIndexOf(std::string_view s, std::string_view part, int32_t start);
  static std::string StringSubstring(std::string_view s, int32_t start);
  static std::string StringSubstring(std::string_view s, int32_t start, int32_t length);
  static std::string StringFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static StringArray StringSplit(std::string_view s, char separator, bool removeEmpty);
  static StringArray StringSplitS(std::string_view s, std::string_view separator, bool removeEmpty);
  static std::string StringJoin(const StringArray& parts, char separator);
  static std::string StringJoin(const StringArray& parts, char separator, int32_t count);

  // --- numbers and Booleans --------------------------------------------------
  static std::string IntToStr(int64_t v) { return ovik::IntToStr(v); }
  // Negative 32-bit values as their 32-bit two's complement.
  static std::string IntToHex(int64_t v, int32_t digits);
  static int32_t StrToInt(std::string_view s);      // EConvertError
  static int64_t StrToInt64(std::string_view s);    // EConvertError
  static int64_t StrToInt64Def(std::string_view s, int64_t def) noexcept;
  // Numbers always use '.' as decimal separator, whatever the locale.
  static double StrToFloat(std::string_view s);     // EConvertError
  static double StrToFloatFixed(std::string_view s);
  static std::string FloatToStr(double v);          // at most 15 significant digits
  static std::string FloatToStrFixed(double v);
  static std::string BoolToStr(bool v) { return v ? "true" : "false"; }
  // "1-3, 7" gives 1, 2, 3, 7. CoreException "Invalid integer range: " + text.
  static DavIntegerArray ParseIntegerRange(std::string_view s);

  // --- binary values ---------------------------------------------------------
  static ByteArray EmptyArray() { return ByteArray(); }
  static std::string BinaryToString(ByteSpan bytes, int32_t start, int32_t count);
  static ByteArray StringToBinary(std::string_view s);
  static ByteArray CloneArray(ByteSpan bytes) { return ByteArray(bytes.begin(), bytes.end()); }
  // The range must lie inside the array (EArgumentError otherwise).
  static ByteArray CloneArray(ByteSpan bytes, int32_t start, int32_t count);
  static ByteArray CloneArray(const void* p, size_t length);
  static void CopyArray(ByteSpan source, int32_t sourceIndex, ByteArray& target, int32_t targetIndex,
                        int32_t count);
  static void CopyArray(const void* source, ByteArray& target, int32_t targetIndex, int32_t count);
  static ByteArray ResizeArray(const ByteArray& a, int32_t newLength);
  static DavBoolArray ResizeArray(const DavBoolArray& a, int32_t newLength);
  static DavIntegerArray ResizeArray(const DavIntegerArray& a, int32_t newLength);
  static StringArray ResizeArray(const StringArray& a, int32_t newLength);
  static DavByteArrayArray ResizeArray(const DavByteArrayArray& a, int32_t newLength);

  // --- dates and times -------------------------------------------------------
  static TDateTime EmptyDateTime() noexcept { return 0; }
  static bool IsEmptyDateTime(TDateTime d) noexcept { return d == 0; }
  // '2024-03-01 14:05:09', with '.007' when there are milliseconds; '' for 0.
  static std::string DateTimeToString(TDateTime d);
  static TDateTime StringToDateTime(std::string_view s);
  static int64_t DateTimeToFileTime(TDateTime d) noexcept;
  static TDateTime FileTimeToDateTime(int64_t ticks) noexcept;

  // --- files -----------------------------------------------------------------
  static std::unique_ptr<TElStream> OpenFileForReading(const std::string& fileName);
  static std::unique_ptr<TElStream> OpenFileForWriting(const std::string& fileName);
  static bool FileExists(const std::string& fileName);
  static bool DeleteFile(const std::string& fileName);
  static std::string GetFileName(std::string_view fullName);
  static int64_t GetFileSize(const std::string& fileName);  // -1: missing or a directory

  // --- by-reference event arguments ------------------------------------------
  static DavIntegerArray PackByRefInteger(int32_t v) { return {v}; }
  static DavInt64Array PackByRefInt64(int64_t v) { return {v}; }
  static DavBoolArray PackByRefBoolean(bool v) { return {v}; }
  static StringArray PackByRefString(std::string v) { return {std::move(v)}; }
  static DavSmallIntArray PackByRefSmallInt(int16_t v) { return {v}; }
  static DavDateTimeArray PackByRefDateTime(TDateTime v) { return {v}; }
  static int32_t UnpackByRefInteger(const DavIntegerArray& a);
  static int64_t UnpackByRefInt64(const DavInt64Array& a);
  static bool UnpackByRefBoolean(const DavBoolArray& a);
  static std::string UnpackByRefString(const StringArray& a);
  static int16_t UnpackByRefSmallInt(const DavSmallIntArray& a);
  static TDateTime UnpackByRefDateTime(const DavDateTimeArray& a);

  // --- indexed property names: name[index] -----------------------------------
  static bool IsIndexedProperty(std::string_view name);
  static std::pair<std::string, std::string> DecodeIndexedProperty(std::string_view name);
  static std::string GetIndexedPropertyName(std::string_view name);
  static std::string GetIndexedPropertyIndex(std::string_view name, bool removeQuotes);
  static int32_t GetIndexedPropertyIndexInt(std::string_view name);  // EConvertError

  // --- objects ---------------------------------------------------------------
  // Clears the variable first, then frees the object.
  template <class T>
  static void FreeAndNil(T*& p) {
    T* o = p;
    p = nullptr;
    delete o;
  }
  template <class T>
  static void FreeAndNil(std::unique_ptr<T>& p) {
    std::unique_ptr<T> o = std::move(p);
    o.reset();
  }
};

class Converter {
public:
  Converter() = delete;
  static ByteArray GetNormalizedCopy(ByteSpan bytes) { return ByteArray(bytes.begin(), bytes.end()); }
  static ByteArray GetNormalizedCopy(ByteSpan bytes, int32_t start, int32_t count);
  // UTF-8 for the empty name, else the character set of that name (iconv
  // names); failures become CoreException (700, "System error: ...").
  static ByteArray GetBytes(std::string_view text, const std::string& encoding);
  static ByteArray EmptyArray() { return ByteArray(); }
};

class CPlatform {
public:
  CPlatform() = delete;
  static void ArrayCopy(ByteSpan source, int32_t sourceOffset, ByteArray& target, int32_t targetOffset,
                        int32_t count) {
    CDavUtils::CopyArray(source, sourceOffset, target, targetOffset, count);
  }
  static void Wait(const void* lockObject, int32_t timeout) noexcept {
    (void)lockObject;
    (void)timeout;
  }
};

}  // namespace ovik
