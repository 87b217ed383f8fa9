// Certificate files of unknown form: detection, the detecting loader, the
// storage's PEM and PKCS#7 imports and the Java key store reader must answer
// every input without crashing. The key store's digest is made to match so
// that the entries behind it are read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "pki/io/cert_formats.h"
#include "pki/io/cert_storage_io.h"
#include "pki/io/jks.h"
#include "rtl/text.h"

using namespace ovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  ByteSpan input(data, size);
  TSBCertFileFormat format = DetectCertificateFormat(input);
  TElX509Certificate cert;
  try {
    int32_t rc = LoadFromBufferAuto(cert, data, int32_t(size), "");
    if (format == cfUnknown && rc != SB_X509_ERROR_UNRECOGNIZED_FORMAT) std::abort();
  } catch (const EElCertificateError&) {
  }

  TElMemoryCertStorage storage;
  storage.SetOptions(0);
  LoadFromBufferPEM(storage, data, int32_t(size), "");
  try {
    LoadFromBufferPKCS7(storage, data, int32_t(size));
  } catch (const EElCertStorageError&) {
  }

  ByteArray store(data, data + size);
  TElHashFunction sha1(SB_ALGORITHM_DGST_SHA1);
  ByteArray password = Utf8ToUtf16BE("pw");
  sha1.UpdateBytes(password);
  sha1.UpdateBytes(ByteSpan(reinterpret_cast<const uint8_t*>("Mighty Aphrodite"), 16));
  sha1.UpdateBytes(store);
  ByteArray digest = sha1.Finish();
  store.insert(store.end(), digest.begin(), digest.end());
  TElJKS jks;
  if (jks.LoadFromBuffer(store, "pw")) {
    SecureBytes key;
    for (int32_t i = 0; i < jks.GetEntriesCount(); ++i) jks.GetKeyBytes(i, "pw", key);
    ByteArray again;
    if (!jks.SaveToBytes("pw", again)) std::abort();
  }
  return 0;
}
