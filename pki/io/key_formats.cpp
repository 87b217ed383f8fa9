/*
 * Finds out which form a private-key file has and passes it to the matching loader. The file and
 * stream entry points only gather the bytes and end in LoadKeyFromBufferAuto, which switches on
 * the detected form.
 */
#include "pki/io/key_formats.h"

#include <string_view>

#include "crypto/keyfile/keyfile_errors.h"
#include "pki/io/cert_formats.h"
#include "pki/pfx/pkcs12_message.h"
#include "rtl/streams.h"

namespace ovik {

// The tests run in a fixed order and the first match wins. An answer of wrong password counts as a
// match, since the container had to be recognized to get that far.
TSBX509KeyFileFormat DetectKeyFileFormat(const void* Buffer, int32_t Size, const std::string& Password) {
  if (!Buffer || Size <= 0) return kffUnknown;
  const ByteSpan data(static_cast<const uint8_t*>(Buffer), size_t(Size));
  try {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // Both markers are required, but they may stand anywhere, so text before the block does no
    // harm.
    if (text.find("-----BEGIN ") != std::string_view::npos && text.find("-----END ") != std::string_view::npos)
      return kffPEM;
    TElPKCS12Message message;
    message.SetStructureCheckOnly(true);
    int32_t result = LoadPFXInput(message, data);
    if (result == 0 || result == SB_PKCS12_ERROR_INVALID_PASSWORD || result == SB_PKCS12_ERROR_STRUCTURE_RECOGNIZED)
      return kffPFX;
    // A separate object takes the trial loads, so detection does not touch the caller's
    // certificate.
    TElX509Certificate probe;
    probe.SetProbeOnly(true);
    result = probe.LoadKeyFromBufferPVK(Buffer, Size, Password);
    if (result == 0 || result == SB_X509_ERROR_INVALID_PASSWORD) return kffPVK;
    result = probe.LoadKeyFromBufferPKCS8(Buffer, Size, Password);
    if (result == 0 || result == SB_PKCS8_ERROR_INVALID_PASSWORD) return kffPKCS8;
    result = probe.LoadKeyFromBufferNET(Buffer, Size, Password);
    // kffDER is what remains when no container matched, not a confirmed form; arbitrary bytes end
    // up here too.
    return result == 0 || result == SB_PKCS8_ERROR_INVALID_PASSWORD ? kffNET : kffDER;
  } catch (...) {
    DefaultExceptionHandler();
    return kffUnknown;
  }
}

int32_t LoadKeyFromBufferAuto(TElX509Certificate& Certificate, const void* Buffer, int32_t Size,
                              const std::string& Password) {
  switch (DetectKeyFileFormat(Buffer, Size, Password)) {
    case kffDER:
      // The plain loader reports failure by raising, which is turned into a code here. This is
      // where unrecognizable input finally fails.
      try {
        Certificate.LoadKeyFromBuffer(Buffer, Size);
        return 0;
      } catch (...) {
        DefaultExceptionHandler();
        return SB_X509_ERROR_UNRECOGNIZED_FORMAT;
      }
    case kffPEM: return Certificate.LoadKeyFromBufferPEM(Buffer, Size, Password);
    case kffPFX: return LoadFromBufferPFX(Certificate, Buffer, Size, Password);
    case kffPVK: return Certificate.LoadKeyFromBufferPVK(Buffer, Size, Password);
    case kffNET: return Certificate.LoadKeyFromBufferNET(Buffer, Size, Password);
    case kffPKCS8: return Certificate.LoadKeyFromBufferPKCS8(Buffer, Size, Password);
    default: return SB_X509_ERROR_UNRECOGNIZED_FORMAT;
  }
}

int32_t LoadKeyFromStreamAuto(TElX509Certificate& Certificate, TElStream& Stream, const std::string& Password,
                              int32_t Count) {
  // A Count of 0 or less becomes -1, which reads the rest. No data at all is detected as
  // kffUnknown and gives the unrecognized-format code.
  ByteArray data = Stream.ReadBytes(Count > 0 ? Count : -1);
  return LoadKeyFromBufferAuto(Certificate, data.data(), int32_t(data.size()), Password);
}

int32_t LoadKeyFromFileAuto(TElX509Certificate& Certificate, const std::string& FileName,
                            const std::string& Password) {
  // Nothing is caught here, so an exception from opening the file reaches the caller instead of a
  // code.
  TElFileStream file(FileName, fmOpenRead);
  return LoadKeyFromStreamAuto(Certificate, file, Password, 0);
}

}  // namespace ovik
