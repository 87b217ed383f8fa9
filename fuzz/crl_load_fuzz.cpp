// CRL loading on arbitrary input: the streaming reader (the default) must
// agree with the tree reader on every input, and the loaded entries must
// survive reading their extensions, lookups and copying.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"

using namespace ovik;

namespace {

bool SameEntries(const TElCertificateRevocationList& a, const TElCertificateRevocationList& b) {
  if (a.GetCount() != b.GetCount() || a.GetCRLBinary() != b.GetCRLBinary() || a.GetVersion() != b.GetVersion() ||
      a.GetThisUpdate() != b.GetThisUpdate() || a.GetNextUpdate() != b.GetNextUpdate() ||
      a.GetSignature() != b.GetSignature() || a.GetTBSOffset() != b.GetTBSOffset() ||
      a.GetTBSSize() != b.GetTBSSize() || !a.GetIssuer().IsEqual(b.GetIssuer()))
    return false;
  for (int32_t i = 0; i < a.GetCount(); ++i) {
    TElRevocationItem* x = a.GetItem(i);
    TElRevocationItem* y = b.GetItem(i);
    if (x->GetSerialNumber() != y->GetSerialNumber() || x->GetRevocationDate() != y->GetRevocationDate() ||
        x->GetExtensions().GetPresent() != y->GetExtensions().GetPresent())
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  TElCertificateRevocationList streamed, tree;
  tree.SetUseTreeParser(true);
  int32_t rc = streamed.LoadFromBuffer(data, int32_t(size));
  if (rc != tree.LoadFromBuffer(data, int32_t(size))) std::abort();
  if (rc != 0) return 0;
  if (!SameEntries(streamed, tree)) std::abort();

  TElRawCRL raw;
  if (raw.LoadFromBuffer(data, int32_t(size)) != 0) std::abort();
  TElX509Certificate probe;
  for (int32_t i = 0; i < streamed.GetCount() && i < 16; ++i) {
    probe.SetSerialNumber(streamed.GetItem(i)->GetSerialNumber());
    streamed.IsCertificateRevoked(probe);
    raw.GetRevocationItem(probe);
  }
  auto copy = streamed.Clone();
  int32_t n = 0;
  streamed.SaveToBuffer(nullptr, n);
  return 0;
}
