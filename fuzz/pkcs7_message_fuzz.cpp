// The PKCS#7/CMS message loader on outside bytes: buffer, stream and
// read-only stream loads, then saving what was loaded and loading that again.
#include <cstddef>
#include <cstdint>

#include "pki/cms/pkcs7/pkcs7_message.h"
#include "rtl/streams.h"

using namespace ovik;

namespace {

// Loads the input as a message from a buffer, then from a stream in writable and read-only mode. A
// load that returns 0 has its parts read here and is then saved. The results are dropped, and the
// content type is not tested first, so each part getter must return a usable object for any loaded
// message.
void Touch(TElPKCS7Message& msg) {
  TElPKCS7SignedData* sd = msg.GetSignedData();
  for (int32_t i = 0; i < sd->GetSignerCount(); ++i) {
    TElPKCS7Signer* s = sd->GetSigner(i);
    s->GetSortedAuthenticatedAttributes();
    s->GetEncodedAuthenticatedAttributes();
  }
  sd->GetContent();
  sd->RecalculateCachedData(true, true);
  msg.GetEnvelopedData()->GetEncryptedContent()->GetEncryptedContent();
  msg.GetAuthEnvelopedData()->GetEncodedAuthenticatedAttributes();
  msg.GetCompressedData()->GetCompressedContent();
  msg.GetTimestampedData()->GetContent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TElPKCS7Message msg;
    if (msg.LoadFromBuffer(data, int64_t(size)) == 0) {
      Touch(msg);
      msg.GetSignedData()->SetPreserveRawContent(true);
      ByteArray saved = msg.SaveToBytes();
      TElPKCS7Message again;
      // The result is ignored: the reload only has to finish.
      again.LoadFromBuffer(saved);
    }
  }
  // Stream and message are built anew for each mode, so nothing carries over between passes.
  for (bool readOnly : {false, true}) {
    TElMemoryStream stream(ByteArray(data, data + size));
    TElPKCS7Message msg;
    if (msg.LoadFromStreamEx(&stream, readOnly, 0) == 0) {
      Touch(msg);
      TElMemoryStream out;
      msg.SaveToStream(&out);
    }
  }
  return 0;
}
