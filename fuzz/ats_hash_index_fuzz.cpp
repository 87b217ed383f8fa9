// The archive time-stamp hash index reader on arbitrary input: a value that
// loads encodes back to one that loads with the same entries, a failed load
// leaves the entries of an earlier one, and a window into the input reads
// the same as the bytes cut out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pki/cms/cades/cms_errors.h"
#include "pki/cms/signature/cms_ats_hash_index.h"

using namespace ovik;

namespace {

using Lists = std::vector<std::vector<ByteArray>>;

Lists EntriesOf(const TElATSHashIndexProcessor& P) {
  Lists l(3);
  for (int32_t i = 0; i < P.GetCertificateHashCount(); ++i) l[0].push_back(P.GetCertificateHash(i));
  for (int32_t i = 0; i < P.GetCRLHashCount(); ++i) l[1].push_back(P.GetCRLHash(i));
  for (int32_t i = 0; i < P.GetUnsignedAttributeHashCount(); ++i) l[2].push_back(P.GetUnsignedAttributeHash(i));
  return l;
}

bool Load(TElATSHashIndexProcessor& P, ByteSpan Data, int32_t Offset, int32_t Size) {
  try {
    P.Load(Data, Offset, Size);
    return true;
  } catch (const EElCMSError& e) {
    if (e.ErrorCode() != SB_CMS_ERROR_INVALID_ATS_HASH_INDEX) std::abort();
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const ByteSpan input(data, size);
  TElATSHashIndexProcessor p;
  const bool loaded = Load(p, input, 0, int32_t(size));
  const Lists entries = EntriesOf(p);
  if (!loaded && (!entries[0].empty() || !entries[1].empty() || !entries[2].empty())) std::abort();

  // A failed second load keeps what the first read; a good one appends.
  TElATSHashIndexProcessor twice;
  Load(twice, input, 0, int32_t(size));
  const bool again = Load(twice, input, 0, int32_t(size));
  if (again != loaded) std::abort();
  const Lists both = EntriesOf(twice);
  for (size_t k = 0; k < 3; ++k)
    if (both[k].size() != entries[k].size() * (loaded ? 2 : 1)) std::abort();

  // A window picked by the first two octets reads as the bytes cut out.
  if (size >= 2) {
    const int32_t offset = data[0] % int32_t(size), count = data[1] % int32_t(size - size_t(offset) + 1);
    TElATSHashIndexProcessor windowed, cut;
    const ByteArray piece(data + offset, data + offset + count);
    if (Load(windowed, input, offset, count) != Load(cut, piece, 0, count) || EntriesOf(windowed) != EntriesOf(cut))
      std::abort();
  }
  if (!loaded || p.GetHashAlgorithm() == 0x7FFF) return 0;

  const ByteArray encoded = atsindex::Encode(p.GetHashAlgorithm(), entries[0], entries[1], entries[2]);
  TElATSHashIndexProcessor back;
  if (!Load(back, encoded, 0, int32_t(encoded.size())) || EntriesOf(back) != entries ||
      back.GetHashAlgorithm() != p.GetHashAlgorithm())
    std::abort();
  return 0;
}
