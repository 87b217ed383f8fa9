// ovik-probe commands of the curve code:
//   x25519 SCALARHEX [UHEX]   x448 SCALARHEX [UHEX]
#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/ed448.h"
#include "probe.h"

namespace {

using ovik::ByteArray;
using ovik::probe::Args;

int RunMontgomery(const Args& args, size_t len, uint8_t base, const char* usage,
                  void (*fn)(const ByteArray&, const ByteArray&, ByteArray&)) {
  if (args.empty() || args.size() > 2) return ovik::probe::Usage(usage);
  ByteArray k, u(len, 0);
  u[0] = base;
  if (!ovik::TryHexToBinary(args[0], k) || (args.size() == 2 && !ovik::TryHexToBinary(args[1], u)))
    return ovik::probe::Usage(usage);
  ByteArray out(len);
  fn(k, u, out);
  ovik::probe::PrintLine(ovik::BinaryToHexLower(out));
  return 0;
}

const char* const kX25519Usage = "x25519 SCALARHEX [UHEX]";
const char* const kX448Usage = "x448 SCALARHEX [UHEX]";

ovik::probe::ProbeCommand cmdX25519("x25519", kX25519Usage, [](const Args& a) {
  return RunMontgomery(a, 32, 9, kX25519Usage, ovik::X25519);
});
ovik::probe::ProbeCommand cmdX448("x448", kX448Usage, [](const Args& a) {
  return RunMontgomery(a, 56, 5, kX448Usage, ovik::X448);
});

}  // namespace
