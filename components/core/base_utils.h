#pragma once
// Class-level helpers of processors: raising a core failure as a
// CoreException that keeps its code and names it in the text, and the data
// input and output rules (one source, one target).
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "components/core/core_exception.h"
#include "rtl/streams.h"

namespace ovik {

class CBaseUtils {
public:
  CBaseUtils() = delete;

  // Each raises a CoreException whose code is the given one, or, when that
  // is 0, the exception's derived code (a CoreException's code, an
  // ERozozuRazivuzeError's ErrorCode, else 0), and whose text is composed of
  // the leading text, the code suffix and "[Class] message" of the exception.
  // A null exception raises nothing (first overload only).
  static void RaiseException(const std::exception* e);
  [[noreturn]] static void RaiseException(const std::exception* e, const std::string& message);
  [[noreturn]] static void RaiseExceptionFmt(const std::exception* e, const char* fmt, ...)
      __attribute__((format(printf, 2, 3)));
  [[noreturn]] static void RaiseException(const std::exception* e, int32_t code, const std::string& message);
  [[noreturn]] static void RaiseExceptionFmt(const std::exception* e, int32_t code, const char* fmt, ...)
      __attribute__((format(printf, 3, 4)));
  static int32_t GetDerivedCode(const std::exception* e) noexcept;
  static std::string ComposeText(const std::string& leading, int32_t code, const std::exception* e);

  // --- data input and output -------------------------------------------------
  // The platform's directory separator ('/').
  static char GetDirectorySeparator() noexcept { return '/'; }
  // folder + separator (unless it ends with one) + "ZOD" + 20 random letters
  // and digits. No file is made.
  static std::string GenerateTempFilename(const std::string& folder);
  // The caller owns the returned streams.
  static std::unique_ptr<TElStream> OpenFileForReadingIntStream(const std::string& fileName);
  static std::unique_ptr<TElStream> CreateFileForWritingIntStream(const std::string& fileName);
  static std::unique_ptr<TElStream> CreateFileForModifyingIntStream(const std::string& fileName);
  static std::unique_ptr<TElStream> OpenFileForModifyingIntStream(const std::string& fileName);
  // count bytes from start (the range must lie inside; EArgumentError), at 0.
  static std::unique_ptr<TElMemoryStream> GetStreamFromBytes(ByteSpan bytes, int32_t start, int32_t count);
  static std::unique_ptr<TElMemoryStream> GetStreamFromBytes(ByteSpan bytes);
  static std::unique_ptr<TElMemoryStream> GetInputStreamFromBytes(ByteSpan bytes) { return GetStreamFromBytes(bytes); }
  // Null: empty; else the whole stream from position 0.
  static ByteArray GetBytesFromStream(TElStream* stream);
  static ByteArray GetBytesFromOutputStream(TElStream* stream) { return GetBytesFromStream(stream); }
  static ByteArray GetFileBytes(const std::string& fileName);
  // One input of bytes, a file name or a stream (null: none).
  static ByteArray LoadBufferFromData(ByteSpan bytes, const std::string& fileName, TElStream* stream,
                                      const std::string& tempFolder, bool raiseIfEmpty);
  // A result held in a stream goes to a file or the caller's stream, or is
  // returned when neither is given.
  static ByteArray SaveStreamContentToOutput(TElStream* result, const std::string& outFileName,
                                             TElStream* outStream, const std::string& tempFolder);
  static ByteArray SaveBufferToOutput(ByteSpan result, const std::string& outFileName, TElStream* outStream,
                                      const std::string& tempFolder);
};

}  // namespace ovik
