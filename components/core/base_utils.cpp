#include "components/core/base_utils.h"

#include "components/core/dav_utils.h"
#include "rtl/sysrandom.h"
#include "rtl/text.h"

namespace ovik {

// --- raising ---------------------------------------------------------------
int32_t CBaseUtils::GetDerivedCode(const std::exception* e) noexcept {
  if (!e) return 0;
  if (auto* c = dynamic_cast<const CoreException*>(e)) return c->GetCode();
  if (auto* r = dynamic_cast<const ERozozuRazivuzeError*>(e)) return r->ErrorCode();
  return 0;
}

std::string CBaseUtils::ComposeText(const std::string& leading, int32_t code, const std::exception* e) {
  std::string t = leading;
  if (code != 0) t += CDavUtils::CodeSuffix(code, 8);
  if (e) {
    if (!t.empty()) t += "\r\n";
    t += "[" + ExceptionClassName(*e) + "] " + e->what();
    if (auto* r = dynamic_cast<const ERozozuRazivuzeError*>(e)) t += CDavUtils::CodeSuffix(r->ErrorCode(), 5);
  }
  return t;
}

void CBaseUtils::RaiseException(const std::exception* e) {
  if (!e) return;
  int32_t code = GetDerivedCode(e);
  throw CoreException(code, ComposeText("", 0, e));
}

void CBaseUtils::RaiseException(const std::exception* e, const std::string& message) {
  throw CoreException(GetDerivedCode(e), ComposeText(message, 0, e));
}

void CBaseUtils::RaiseExceptionFmt(const std::exception* e, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string m = FormatV(fmt, ap);
  va_end(ap);
  RaiseException(e, m);
}

void CBaseUtils::RaiseException(const std::exception* e, int32_t code, const std::string& message) {
  throw CoreException(code != 0 ? code : GetDerivedCode(e), ComposeText(message, code, e));
}

void CBaseUtils::RaiseExceptionFmt(const std::exception* e, int32_t code, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string m = FormatV(fmt, ap);
  va_end(ap);
  RaiseException(e, code, m);
}

// --- data input and output -------------------------------------------------
std::string CBaseUtils::GenerateTempFilename(const std::string& folder) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  ByteArray rnd = SystemRandomBytes(20);
  std::string name = folder;
  if (name.empty() || name.back() != GetDirectorySeparator()) name += GetDirectorySeparator();
  name += "ZOD";
  for (uint8_t b : rnd) name += kAlphabet[b % 62];
  return name;
}

std::unique_ptr<TElStream> CBaseUtils::OpenFileForReadingIntStream(const std::string& fileName) {
  return std::make_unique<TElFileStream>(fileName, fmOpenRead);
}
std::unique_ptr<TElStream> CBaseUtils::CreateFileForWritingIntStream(const std::string& fileName) {
  return std::make_unique<TElFileStream>(fileName, fmCreate);
}
std::unique_ptr<TElStream> CBaseUtils::CreateFileForModifyingIntStream(const std::string& fileName) {
  return std::make_unique<TElFileStream>(fileName, fmCreate);
}
std::unique_ptr<TElStream> CBaseUtils::OpenFileForModifyingIntStream(const std::string& fileName) {
  return std::make_unique<TElFileStream>(fileName, fmOpenReadWrite);
}

std::unique_ptr<TElMemoryStream> CBaseUtils::GetStreamFromBytes(ByteSpan bytes, int32_t start, int32_t count) {
  return std::make_unique<TElMemoryStream>(CDavUtils::CloneArray(bytes, start, count));
}

std::unique_ptr<TElMemoryStream> CBaseUtils::GetStreamFromBytes(ByteSpan bytes) {
  return std::make_unique<TElMemoryStream>(ToByteArray(bytes));
}

ByteArray CBaseUtils::GetBytesFromStream(TElStream* stream) {
  if (!stream) return ByteArray();
  stream->SetPosition(0);
  int64_t size = stream->GetSize();
  ByteArray r(size_t(size > 0 ? size : 0));
  stream->ReadBuffer(r.data(), int64_t(r.size()));
  return r;
}

ByteArray CBaseUtils::GetFileBytes(const std::string& fileName) { return ReadFileBytes(fileName); }

ByteArray CBaseUtils::LoadBufferFromData(ByteSpan bytes, const std::string& fileName, TElStream* stream,
                                         const std::string&, bool raiseIfEmpty) {
  const bool hasFile = !fileName.empty(), hasStream = stream != nullptr, hasBytes = !bytes.empty();
  if (raiseIfEmpty && !hasFile && !hasStream && !hasBytes)
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "Neither data filename nor a data stream have been provided");
  if ((hasFile && hasStream) || (hasFile && hasBytes) || (hasStream && hasBytes))
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP,
                              "Either data filename or data stream should be specified, but not both");
  if (hasFile && !FileExists(fileName))
    CDavUtils::RaiseException(SB_ERROR_FACILITY_PKI + 2, "Data file does not exist");
  if (hasFile) return GetFileBytes(fileName);
  if (hasStream) return GetBytesFromStream(stream);
  return ToByteArray(bytes);
}

static void CheckOneTarget(const std::string& outFileName, TElStream* outStream) {
  if (!outFileName.empty() && outStream)
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP,
                              "Either output filename or output stream should be specified, but not both");
}

ByteArray CBaseUtils::SaveStreamContentToOutput(TElStream* result, const std::string& outFileName,
                                                TElStream* outStream, const std::string&) {
  CheckOneTarget(outFileName, outStream);
  const bool hasContent = result && result->GetSize() > 0;
  if (!outFileName.empty()) {
    TElFileStream f(outFileName, fmCreate);
    if (hasContent) {
      result->SetPosition(0);
      f.CopyFrom(*result, result->GetSize());
    }
    return ByteArray();
  }
  if (outStream) {
    if (hasContent) {
      int64_t pos = result->GetPosition();
      result->SetPosition(0);
      outStream->CopyFrom(*result, result->GetSize());
      result->SetPosition(pos);
    }
    return ByteArray();
  }
  return hasContent ? GetBytesFromStream(result) : ByteArray();
}

ByteArray CBaseUtils::SaveBufferToOutput(ByteSpan result, const std::string& outFileName, TElStream* outStream,
                                         const std::string&) {
  CheckOneTarget(outFileName, outStream);
  if (!outFileName.empty()) {
    TElFileStream f(outFileName, fmCreate);
    if (!result.empty()) f.WriteBytes(result);
    return ByteArray();
  }
  if (outStream) {
    if (!result.empty()) outStream->WriteBytes(result);
    return ByteArray();
  }
  return ToByteArray(result);
}

}  // namespace ovik
