// The OCSP response loader on arbitrary input, then every operation a loaded
// response offers. What loads must save and reload to the same response.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "asn1/oid_tables.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/ocsp/ocsp_storage.h"

using namespace ovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TElOCSPResponse response;
  try {
    response.Load(data, int32_t(size));
  } catch (const EElOCSPError&) {
    return 0;
  }
  // The bytes kept are exactly the bytes read.
  if (!response.EqualsToBuffer(ByteSpan(data, size))) std::abort();

  TElOCSPResponse full;
  full.Load(response.SaveFullResponse());
  if (full.GetBasicData() != response.GetBasicData() || full.GetResponseCount() != response.GetResponseCount())
    std::abort();

  TElOCSPResponseStorage storage;
  storage.Add(&response);
  storage.Add(&full);
  storage.Add(&response);
  storage.RemoveDuplicates();
  if (storage.GetCount() != (response.IsBasicResponseOnly() ? 2 : 1)) std::abort();

  response.CalculateRevocationInfoHash(SB_ALGORITHM_DGST_SHA256, response.IsBasicResponseOnly());
  response.FindSignerCertificate();
  response.Validate(nullptr);
  TElCertificateRef first = response.GetCertificates().GetCertificate(0);
  if (first) {
    response.FindResponse(first.get(), first.get());
    response.FindResponse(first.get(), nullptr);
    response.Validate(first.get());
  }
  return 0;
}
