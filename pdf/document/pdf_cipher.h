#pragma once
// The ciphers of PDF object encryption on whole buffers: AES-CBC and
// AES-ECB without padding for 16 and 32-byte keys, and RC4.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

// Data must be whole 16-byte blocks; the key 16 or 32 bytes.
ByteArray PDFAESCBC(bool encrypt, ByteSpan key, const uint8_t* iv, ByteSpan data);
ByteArray PDFAESECB(bool encrypt, ByteSpan key, ByteSpan data);
ByteArray PDFRC4(ByteSpan key, ByteSpan data);

}  // namespace ovik
