#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "net/tls/tls_record_cipher.h"

namespace ovik {
namespace {

// A CBC record whose last plaintext byte is set at will (through the block
// before the last): 0 is the genuine padding, 255 a padding longer than
// the record. Both must cost the same to reject or accept: the MAC runs
// over the same number of compressions either way.
double MedianUnprotectNs(uint8_t last) {
  TSSLSuiteParams s;
  FindSuiteParamsByCode(0x00, 0x2F, s);  // AES128-SHA
  const ByteArray mac(20, 1), key(16, 2), iv(16, 3);
  TElTLSRecordCipher w;
  w.SetTLS1Keys(sbTLS12, s, mac, key, iv, true);
  // 1024 + 20 + 1 + 11 padding = 1056.
  ByteArray rec(5 + 16 + 1056 + 16);
  rec[0] = 23;
  rec[1] = 3;
  rec[2] = 3;
  rec.resize(w.Protect(rec.data(), 1024));
  rec[rec.size() - 17] ^= uint8_t(11 ^ last);
  std::vector<double> times;
  ByteArray work;
  for (int i = 0; i < 4001; ++i) {
    TElTLSRecordCipher r;
    r.SetTLS1Keys(sbTLS12, s, mac, key, iv, false);
    work = rec;
    uint8_t type;
    size_t off, size;
    auto t0 = std::chrono::steady_clock::now();
    int32_t result = r.Unprotect(work.data(), work.size(), type, off, size);
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(result == 0, last == 11);
    times.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::nth_element(times.begin(), times.begin() + ptrdiff_t(times.size() / 2), times.end());
  return times[times.size() / 2];
}

TEST(TlsRecordTiming, CbcCheckCostIndependentOfPadding) {
  const double genuine = MedianUnprotectNs(11), longPad = MedianUnprotectNs(255), zeroPad = MedianUnprotectNs(0);
  EXPECT_LT(std::max(genuine, longPad) / std::min(genuine, longPad), 1.15) << genuine << " " << longPad;
  EXPECT_LT(std::max(genuine, zeroPad) / std::min(genuine, zeroPad), 1.15) << genuine << " " << zeroPad;
}

}  // namespace
}  // namespace ovik
