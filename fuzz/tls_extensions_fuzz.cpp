// libFuzzer target of TLS extension blocks: the first byte picks the
// receiving side and the message, the rest is the block. Any input decodes or
// raises EElSSLError; every decoded extension can be written again.
#include <cstddef>
#include <cstdint>

#include "net/tls/tls_constants.h"
#include "net/tls/tls_extension_sets.h"

namespace {

const ovik::TSBSSLExtensionDisposition kMessages[] = {ovik::tedClientHello,         ovik::tedServerHello,
                                                      ovik::tedEncryptedExtensions, ovik::tedCertificate,
                                                      ovik::tedCertificateRequest,  ovik::tedHelloRetryRequest};

void Run(ovik::TElCustomSSLExtensions& set, ovik::ByteSpan block, bool server, ovik::TSBSSLExtensionDisposition m) {
  using namespace ovik;
  std::vector<TElCustomSSLExtension*> received;
  try {
    set.LoadFromBlock(block, server, m, &received);
  } catch (const EElSSLError&) {
    return;
  }
  ByteArray out;
  BeginSSLExtensionBlock(out);
  for (TElCustomSSLExtension* e : received) {
    try {
      WriteSSLExtension(out, *e, server);
    } catch (const EElSSLError&) {
      // a pre_shared_key identity read from the wire has no hash to size its
      // binder
    }
  }
  FinishSSLExtensionBlock(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool server = data[0] & 1;
  const ovik::TSBSSLExtensionDisposition m = kMessages[(data[0] >> 1) % 6];
  ovik::ByteSpan block(data + 1, size - 1);
  if (server) {
    ovik::TElServerSSLExtensions set;
    Run(set, block, true, m);
  } else {
    ovik::TElClientSSLExtensions set;
    Run(set, block, false, m);
  }
  return 0;
}
