// libFuzzer target of the TLS record reader: the first byte picks the read
// protection (none, or one suite keyed with fixed keys), the second how the
// bytes are cut into arrivals, the rest is what the peer sent. Any input
// ends in records handed up or in one alert; nothing is read past a record.
#include <cstddef>
#include <cstdint>

#include "net/tls/client/tls_record_layer.h"

namespace {

struct Suite {
  uint8_t b1, b2;
  ovik::TSBVersion version;
};

const Suite kSuites[] = {{0x00, 0x2F, ovik::sbTLS1},  {0x00, 0x3C, ovik::sbTLS12}, {0xC0, 0x2F, ovik::sbTLS12},
                         {0xCC, 0xA8, ovik::sbTLS12}, {0x00, 0x02, ovik::sbTLS12}, {0x13, 0x01, ovik::sbTLS13},
                         {0x13, 0x03, ovik::sbTLS13}, {0x13, 0x05, ovik::sbTLS13}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size < 2) return 0;
  TElTLSRecordLayer layer;
  const uint8_t pick = data[0];
  if (pick < sizeof kSuites / sizeof kSuites[0]) {
    const Suite& s = kSuites[pick];
    TSSLSuiteParams p;
    FindSuiteParamsByCode(s.b1, s.b2, p);
    const ByteArray mac(p.MACKeyLength, 1), key(p.CipherKeyLength, 2);
    if (s.version == sbTLS13) layer.GetReadCipher().SetTLS13Keys(p, key, ByteArray(12, 3), false);
    else layer.GetReadCipher().SetTLS1Keys(s.version, p, mac, key, ByteArray(p.IVLength, 3), false);
  }
  layer.SetEstablished(data[1] & 0x80);
  size_t total = 0;
  layer.OnRecord = [&](uint8_t, ByteSpan d) { total += d.size(); };
  const size_t step = (data[1] & 0x7F) + 1;
  for (size_t at = 2; at < size; at += step)
    if (layer.Receive(ByteSpan(data + at, std::min(step, size - at))) != 0) break;
  return total > size ? 1 : 0;
}
