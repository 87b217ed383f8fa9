/*
 * Moves a certificate storage through a component stream as one PFX behind its length. Writing
 * builds the whole PFX in memory before the first byte goes out, so a writer's code leaves the
 * stream untouched. The two readers differ only in how they decode the length; both then hand over
 * to ReadPFX, which clears the storage or loads the PFX into it.
 */
#include "pki/io/cert_storage_stream.h"

#include "pki/io/cert_storage_io.h"
#include "pki/pfx/pkcs12_message.h"
#include "rtl/streams.h"

namespace ovik {

namespace {

// Value types of the component stream's integers.
constexpr uint8_t kInt8 = 2, kInt16 = 3, kInt32 = 4;

// Bytes must be 1 to 4, as b holds four. A single byte 0xFF gives v = 255, is shifted up by 24
// bits and comes back as -1, which ReadPFX treats like an empty storage.
int32_t ReadLE(TElStream& Stream, int32_t Bytes) {
  uint8_t b[4] = {};
  Stream.ReadBuffer(b, Bytes);
  uint32_t v = 0;
  for (int32_t i = Bytes; i-- > 0;) v = (v << 8) | b[i];
  // Sign-extend the shorter forms.
  const int32_t shift = 32 - 8 * Bytes;
  return int32_t(v << shift) >> shift;
}

}  // namespace

int32_t TElCertStorageProperty::WriteBinaryCertificates(TElCustomCertStorage& Storage, TElStream& Stream) const {
  const bool withKeys = FPassword != DefaultCertStoragePropertyPassword;
  TElMemoryCertStorage copy;
  for (int32_t i = 0, n = Storage.GetCount(); i < n; ++i)
    if (TElCertificateRef c = Storage.GetCertificate(i)) copy.Add(c.get(), withKeys);
  ByteArray pfx;
  if (copy.GetCount() > 0) {
    int32_t size = 0;
    // Without a buffer this call can only report the needed size, so the too-small code is the
    // expected answer and another one ends the write. The second call may set a smaller size,
    // hence the final resize.
    int32_t result = SaveToBufferPFX(copy, nullptr, size, FPassword);
    if (result != SB_PKCS12_ERROR_BUFFER_TOO_SMALL) return result;
    pfx.resize(size_t(std::max(size, 0)));
    result = SaveToBufferPFX(copy, pfx.data(), size, FPassword);
    if (result != 0) return result;
    pfx.resize(size_t(size));
  }
  const uint32_t length = uint32_t(pfx.size());
  const uint8_t header[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  Stream.WriteBuffer(header, 4);
  if (!pfx.empty()) Stream.WriteBytes(pfx);
  return 0;
}

int32_t TElCertStorageProperty::ReadBinaryCertificates(TElCustomCertStorage& Storage, TElStream& Stream) const {
  return ReadPFX(Storage, Stream, ReadLE(Stream, 4));
}

int32_t TElCertStorageProperty::ReadCertificates(TElCustomCertStorage& Storage, TElStream& Stream) const {
  uint8_t type = 0;
  Stream.ReadBuffer(&type, 1);
  switch (type) {
    case kInt8: return ReadPFX(Storage, Stream, ReadLE(Stream, 1));
    case kInt16: return ReadPFX(Storage, Stream, ReadLE(Stream, 2));
    case kInt32: return ReadPFX(Storage, Stream, ReadLE(Stream, 4));
    default: throw EReadError("Invalid property value");
  }
}

int32_t TElCertStorageProperty::ReadPFX(TElCustomCertStorage& Storage, TElStream& Stream, int64_t Length) const {
  if (Length <= 0) {
    Storage.Clear();
    return 0;
  }
  // Checked before the allocation, so a damaged length raises instead of reserving up to 2 GB.
  if (Length > Stream.GetSize() - Stream.GetPosition()) throw EReadError("Stream read error");
  ByteArray pfx(static_cast<size_t>(Length));
  Stream.ReadBuffer(pfx.data(), Length);
  const int32_t size = int32_t(pfx.size());
  int32_t result = LoadFromBufferPFX(Storage, pfx.data(), size, FPassword);
  // Streams written before the password was a setting are under the fixed one.
  const std::string fixed(DefaultCertStoragePropertyPassword);
  if ((result == SB_PKCS12_ERROR_INVALID_PASSWORD || result == SB_PKCS12_ERROR_INVALID_MAC) && FPassword != fixed)
    result = LoadFromBufferPFX(Storage, pfx.data(), size, fixed);
  return result;
}

}  // namespace ovik
