// Certificate saving in the DER and PEM forms, and in the PFX and SPC forms
// through the writer installed from above.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "crypto/keyfile/pem.h"
#include "pki/x509/certificate.h"
#include "pki/x509/certificate_format_writer.h"
#include "rtl/streams.h"

namespace ovik {

namespace {
std::atomic<TSBCertificateFormatWriter> gFormatWriter{nullptr};
}  // namespace

void SetCertificateFormatWriter(TSBCertificateFormatWriter Writer) noexcept { gFormatWriter.store(Writer); }

bool TElX509Certificate::SaveToBuffer(void* Buffer, int32_t& Size) const {
  const int32_t needed = GetCertificateSize();
  if (!Buffer || Size < needed) {
    Size = needed;
    return false;
  }
  if (needed) std::memcpy(Buffer, FCertificateBuffer.data(), size_t(needed));
  Size = needed;
  return true;
}

void TElX509Certificate::SaveToStream(TElStream& Stream) const {
  if (!FCertificateBuffer.empty()) Stream.WriteBytes(FCertificateBuffer);
}

bool TElX509Certificate::SaveToBufferPEM(void* Buffer, int32_t& Size, const std::string& Password) const {
  return PEMEncode(FCertificateBuffer.data(), GetCertificateSize(), Buffer, Size, "CERTIFICATE", !Password.empty(),
                   Password);
}

void TElX509Certificate::SaveToStreamPEM(TElStream& Stream, const std::string& Password) const {
  int32_t size = 0;
  SaveToBufferPEM(nullptr, size, Password);
  ByteArray out(size_t(std::max(size, 0)));
  if (!SaveToBufferPEM(out.data(), size, Password)) throw EElX509Error("Unsupported certificate format");
  Stream.WriteBuffer(out.data(), size);
}

ByteArray TElX509Certificate::SaveToBytes(TSBCertFileFormat Format, const std::string& Password) const {
  int32_t size = 0;
  ByteArray out;
  switch (Format) {
    case cfDER: return FCertificateBuffer;
    case cfPEM:
      SaveToBufferPEM(nullptr, size, Password);
      out.resize(size_t(std::max(size, 0)));
      if (!SaveToBufferPEM(out.data(), size, Password)) return {};
      out.resize(size_t(size));
      return out;
    case cfPFX:
    case cfSPC:
      if (TSBCertificateFormatWriter writer = gFormatWriter.load()) return writer(*this, Format, Password);
      throw EElX509Error("Unsupported certificate format");
    default: throw EElX509Error("Unsupported certificate format");
  }
}

int32_t TElX509Certificate::SaveToFile(const std::string& FileName, const std::string& Password,
                                       TSBCertFileFormat Format) const {
  // Everything is encoded before the file is touched, and the new file
  // takes the old one's place only once it is complete, so a failure leaves
  // the old file as it was.
  ByteArray data;
  try {
    data = SaveToBytes(Format, Password);
  } catch (const ERozozuRazivuzeError& e) {
    DefaultExceptionHandler();
    return (Format == cfPFX || Format == cfSPC) && e.ErrorCode() != 0 ? e.ErrorCode() : -1;
  } catch (...) {
    DefaultExceptionHandler();
    return -1;
  }
  if (data.empty() && Format == cfPEM) return -1;
  static std::atomic<uint32_t> counter{0};
  std::string temp = FileName + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  try {
    {
      TElFileStream file(temp, fmCreate);
      if (!data.empty()) file.WriteBytes(data);
      file.Flush();
    }
    if (std::rename(temp.c_str(), FileName.c_str()) != 0) {
      std::remove(temp.c_str());
      return -1;
    }
  } catch (...) {
    std::remove(temp.c_str());
    DefaultExceptionHandler();
    return -1;
  }
  return 0;
}

}  // namespace ovik
