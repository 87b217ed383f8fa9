#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "crypto/engines/sym_engine.h"
#include "crypto/engines/sym_key.h"
#include "net/tls/client/tls_record_layer.h"
#include "rtl/cpu.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {
namespace {

struct SuiteCase {
  const char* name;
  uint8_t b1, b2;
  TSBVersion version;
};

const SuiteCase kSuites[] = {
    {"TLS10 AES128-SHA", 0x00, 0x2F, sbTLS1},
    {"TLS11 AES256-SHA", 0x00, 0x35, sbTLS11},
    {"TLS12 AES128-SHA256", 0x00, 0x3C, sbTLS12},
    {"TLS12 ECDHE-RSA-AES256-SHA384", 0xC0, 0x28, sbTLS12},
    {"TLS10 3DES-SHA", 0x00, 0x0A, sbTLS1},
    {"TLS12 NULL-SHA", 0x00, 0x02, sbTLS12},
    {"TLS12 RC4-SHA", 0x00, 0x05, sbTLS12},
    {"TLS12 AES128-GCM", 0xC0, 0x2F, sbTLS12},
    {"TLS12 AES256-GCM", 0xC0, 0x30, sbTLS12},
    {"TLS12 CHACHA20", 0xCC, 0xA8, sbTLS12},
    {"TLS13 AES128-GCM", 0x13, 0x01, sbTLS13},
    {"TLS13 AES256-GCM", 0x13, 0x02, sbTLS13},
    {"TLS13 CHACHA20", 0x13, 0x03, sbTLS13},
    {"TLS13 AES128-CCM", 0x13, 0x04, sbTLS13},
    {"TLS13 AES128-CCM8", 0x13, 0x05, sbTLS13},
};

ByteArray Pattern(size_t n, uint8_t seed) {
  ByteArray b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

// A writer and a reader keyed alike.
struct Pair {
  TElTLSRecordCipher w, r;
  TSSLSuiteParams s;
  explicit Pair(const SuiteCase& c) {
    EXPECT_TRUE(FindSuiteParamsByCode(c.b1, c.b2, s)) << c.name;
    const ByteArray mac = Pattern(s.MACKeyLength, 1), key = Pattern(s.CipherKeyLength, 2),
                    iv = Pattern(c.version == sbTLS13 ? 12 : s.IVLength, 3);
    if (c.version == sbTLS13) {
      w.SetTLS13Keys(s, key, iv, true);
      r.SetTLS13Keys(s, key, iv, false);
    } else {
      w.SetTLS1Keys(c.version, s, mac, key, iv, true);
      r.SetTLS1Keys(c.version, s, mac, key, iv, false);
    }
  }
  ByteArray Protect(uint8_t type, ByteSpan plain) {
    ByteArray rec(SB_TLS_RECORD_HEADER + w.GetPrefixSize() + plain.size() + w.GetMaxSuffixSize());
    rec[0] = type;
    rec[1] = 3;
    rec[2] = 3;
    std::copy(plain.begin(), plain.end(), rec.begin() + ptrdiff_t(SB_TLS_RECORD_HEADER + w.GetPrefixSize()));
    rec.resize(w.Protect(rec.data(), plain.size()));
    return rec;
  }
};

TEST(TlsRecord, RoundTripEverySuiteAndSize) {
  for (const auto& c : kSuites) {
    Pair p(c);
    for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(255), size_t(256), size_t(16384)}) {
      const ByteArray plain = Pattern(n, uint8_t(n));
      ByteArray rec = p.Protect(SB_CONTENT_HANDSHAKE, plain);
      EXPECT_EQ(LoadBE16(rec.data() + 3) + SB_TLS_RECORD_HEADER, rec.size());
      if (c.version == sbTLS13) { EXPECT_EQ(rec[0], SB_CONTENT_APPLICATION_DATA) << c.name; }
      if (n >= 16 && p.s.Cipher != eaNULL) {
        EXPECT_EQ(std::search(rec.begin(), rec.end(), plain.begin(), plain.begin() + 16), rec.end()) << c.name;
      }
      uint8_t type = 0;
      size_t off = 0, size = 0;
      ASSERT_EQ(p.r.Unprotect(rec.data(), rec.size(), type, off, size), 0) << c.name << " " << n;
      EXPECT_EQ(type, SB_CONTENT_HANDSHAKE);
      EXPECT_EQ(ByteArray(rec.begin() + ptrdiff_t(off), rec.begin() + ptrdiff_t(off + size)), plain) << c.name;
    }
    EXPECT_EQ(p.w.GetSequence(), 7u);
    EXPECT_EQ(p.r.GetSequence(), 7u);
  }
}

// AES-CBC with HMAC-SHA1 hashes whole 64-octet runs inside the encryption
// (51 octets go with the header first): every length around the first runs
// and a long record, with the IV chained from record to record (TLS 1.0)
// or explicit, read back by the separate decryption and MAC check.
TEST(TlsRecord, CbcSha1RecordsOfEveryLengthAroundTheHashRuns) {
  const SuiteCase kCbc[] = {{"TLS10 AES128-SHA", 0x00, 0x2F, sbTLS1},
                            {"TLS12 AES128-SHA", 0x00, 0x2F, sbTLS12},
                            {"TLS11 AES256-SHA", 0x00, 0x35, sbTLS11},
                            {"TLS12 AES256-SHA", 0x00, 0x35, sbTLS12}};
  std::vector<size_t> sizes;
  for (size_t n = 100; n <= 260; ++n) sizes.push_back(n);
  for (size_t n : {size_t(16319), size_t(16383), size_t(16384)}) sizes.push_back(n);
  for (const auto& c : kCbc) {
    Pair p(c);
    for (size_t n : sizes) {
      const ByteArray plain = Pattern(n, uint8_t(n * 3));
      ByteArray rec = p.Protect(SB_CONTENT_APPLICATION_DATA, plain);
      uint8_t type = 0;
      size_t off = 0, size = 0;
      ASSERT_EQ(p.r.Unprotect(rec.data(), rec.size(), type, off, size), 0) << c.name << " " << n;
      ASSERT_EQ(ByteArray(rec.begin() + ptrdiff_t(off), rec.begin() + ptrdiff_t(off + size)), plain) << c.name << " " << n;
    }
  }
}

// Records made here with every padding length (up to 255) and text
// lengths around the point where the reader deciphers the tail first and
// hashes the rest inside the decryption (in 64-octet units): each one reads
// back, and one changed octet anywhere fails. TLS 1.0 chains the IV from
// record to record. Run with the processor's kernels and without them.
TEST(TlsRecord, CbcSha1RecordsOfEveryPaddingAroundTheDecryptionUnits) {
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : {saved, saved & ~(1u << cfSHANI), saved & ~(1u << cfAESNI)}) {
  SetCpuFeatureMask(mask);
  struct {
    const char* name;
    uint8_t b2;
    TSBVersion version;
  } cases[] = {{"TLS10 AES128-SHA", 0x2F, sbTLS1}, {"TLS12 AES256-SHA", 0x35, sbTLS12}};
  std::vector<size_t> texts;
  for (size_t L = 256; L <= 256 + 64 * 4 + 32; L += 16) texts.push_back(L);
  for (size_t L : {size_t(16400), size_t(16656)}) texts.push_back(L);
  for (const auto& c : cases) {
    TSSLSuiteParams s;
    ASSERT_TRUE(FindSuiteParamsByCode(0x00, c.b2, s));
    const ByteArray macKey = Pattern(20, 1), key = Pattern(s.CipherKeyLength, 2), iv = Pattern(16, 3);
    TElTLSRecordCipher r, fresh;
    r.SetTLS1Keys(c.version, s, macKey, key, iv, false);
    TElBuiltInSymmetricCryptoFactory factory;
    auto aes = factory.CreateInstance(0x7005 + (s.CipherKeyLength == 32 ? 2 : 0), SYM_MODE_CBC);
    TElBuiltInSymmetricCryptoKey k(nullptr);
    k.SetValue(key);
    k.SetIV(ByteArray(16, 0));
    aes->SetKey(&k);
    aes->SetPadding(SYM_PADDING_NONE);
    aes->InitializeEncryption();
    uint8_t chain[16];
    std::copy(iv.begin(), iv.end(), chain);
    const size_t prefix = c.version == sbTLS1 ? 0 : 16;
    uint64_t seq = 0;
    for (size_t L : texts) {
      for (size_t pad = 0; pad <= 255 && 20 + 1 + pad <= L; pad += L > 1024 ? 7 : 1) {
        const size_t n = L - 20 - 1 - pad;
        if (n > SB_TLS_MAX_PLAINTEXT) continue;
        ByteArray rec(SB_TLS_RECORD_HEADER + prefix + L);
        rec[0] = SB_CONTENT_APPLICATION_DATA;
        rec[1] = 3;
        rec[2] = 3;
        StoreBE16(rec.data() + 3, uint16_t(prefix + L));
        uint8_t* text = rec.data() + SB_TLS_RECORD_HEADER + prefix;
        const ByteArray plain = Pattern(n, uint8_t(L + pad));
        std::copy(plain.begin(), plain.end(), text);
        uint8_t hdr[13];
        TLS1MACHeader(seq, rec[0], 3, 3, uint16_t(n), hdr);
        TElTLSHMAC::Compute(daSHA, macKey, {ByteSpan(hdr, 13), ByteSpan(plain)}, text + n);
        std::fill(text + n + 20, text + L, uint8_t(pad));
        uint8_t recIV[16];
        if (prefix) {
          for (int i = 0; i < 16; ++i) rec[SB_TLS_RECORD_HEADER + i] = uint8_t(seq * 31 + i);
          std::copy(rec.begin() + SB_TLS_RECORD_HEADER, rec.begin() + SB_TLS_RECORD_HEADER + 16, recIV);
        } else {
          std::copy(chain, chain + 16, recIV);
        }
        aes->CBCCryptInPlace(true, prefix ? recIV : chain, text, L);
        if (prefix) {
          // One changed octet, read by a reader at the same sequence.
          ByteArray bad = rec;
          bad[SB_TLS_RECORD_HEADER + (L * 7 + pad * 13) % (prefix + L)] ^= 0x20;
          fresh.SetTLS1Keys(c.version, s, macKey, key, iv, false);
          fresh.SetSequence(seq);
          uint8_t type;
          size_t off, size;
          ASSERT_EQ(fresh.Unprotect(bad.data(), bad.size(), type, off, size), SB_ALERT_BAD_RECORD_MAC)
              << c.name << " text " << L << " padding " << pad << " mask " << mask;
        }
        uint8_t type = 0;
        size_t off = 0, size = 0;
        ASSERT_EQ(r.Unprotect(rec.data(), rec.size(), type, off, size), 0)
            << c.name << " text " << L << " padding " << pad << " mask " << mask;
        ASSERT_EQ(ByteArray(rec.begin() + ptrdiff_t(off), rec.begin() + ptrdiff_t(off + size)), plain)
            << c.name << " text " << L << " padding " << pad;
        ++seq;
      }
    }
  }
  }
  SetCpuFeatureMask(saved);
}

// Explicit CBC IVs come from the generator in batches: over several
// batches (8- and 16-octet blocks) no two records share one.
TEST(TlsRecord, ExplicitIVsNeverRepeat) {
  for (const SuiteCase& c : {SuiteCase{"TLS12 AES128-SHA", 0x00, 0x2F, sbTLS12},
                             SuiteCase{"TLS11 3DES-SHA", 0x00, 0x0A, sbTLS11}}) {
    Pair p(c);
    const size_t B = p.w.GetPrefixSize();
    std::set<ByteArray> seen;
    for (int i = 0; i < 100; ++i) {
      ByteArray rec = p.Protect(SB_CONTENT_APPLICATION_DATA, Pattern(5, 1));
      EXPECT_TRUE(seen.insert(ByteArray(rec.begin() + 5, rec.begin() + ptrdiff_t(5 + B))).second) << c.name << " " << i;
      uint8_t type;
      size_t off, size;
      ASSERT_EQ(p.r.Unprotect(rec.data(), rec.size(), type, off, size), 0) << c.name;
    }
  }
}

// truncated_hmac: 10-byte MACs in the records, checked in full.
TEST(TlsRecord, TruncatedHmac) {
  TSSLSuiteParams s;
  ASSERT_TRUE(FindSuiteParamsByCode(0x00, 0x2F, s));
  s.MACLength = 10;
  TElTLSRecordCipher w, r;
  w.SetTLS1Keys(sbTLS12, s, Pattern(20, 1), Pattern(16, 2), Pattern(16, 3), true);
  r.SetTLS1Keys(sbTLS12, s, Pattern(20, 1), Pattern(16, 2), Pattern(16, 3), false);
  ByteArray rec(5 + 16 + 21 + 10 + 16);
  rec[0] = SB_CONTENT_APPLICATION_DATA;
  rec[1] = 3;
  rec[2] = 3;
  rec.resize(w.Protect(rec.data(), 21));
  EXPECT_EQ(rec.size(), 5u + 16 + 32);  // 21 + 10 + 1 padded to 32
  ByteArray bad = rec;
  bad[5 + 16 + 5] ^= 1;
  uint8_t type;
  size_t off, size;
  EXPECT_EQ(r.Unprotect(bad.data(), bad.size(), type, off, size), SB_ALERT_BAD_RECORD_MAC);
  ASSERT_EQ(r.Unprotect(rec.data(), rec.size(), type, off, size), 0);
  EXPECT_EQ(size, 21u);
}

// Any changed byte of a protected record, header included, and a record
// taken out of order fail with bad_record_mac, and the reader's sequence
// stays where it was.
TEST(TlsRecord, EveryTamperingGivesBadRecordMac) {
  for (const auto& c : kSuites) {
    Pair p(c);
    const ByteArray rec = p.Protect(SB_CONTENT_APPLICATION_DATA, Pattern(40, 9));
    for (size_t i = 0; i < rec.size(); ++i) {
      if (i == 1 || i == 2 || i == 3 || i == 4) continue;  // version (MAC input only) and length below
      if (c.version == sbTLS13 ? false : i == 0) continue;
      ByteArray bad = rec;
      bad[i] ^= 0x01;
      uint8_t type;
      size_t off, size;
      int32_t r = p.r.Unprotect(bad.data(), bad.size(), type, off, size);
      if (c.version == sbTLS13 && i == 0) EXPECT_EQ(r, SB_ALERT_UNEXPECTED_MESSAGE) << c.name;
      else EXPECT_EQ(r, SB_ALERT_BAD_RECORD_MAC) << c.name << " byte " << i;
      EXPECT_EQ(p.r.GetSequence(), 0u);
    }
    // Content type 21 instead of 23 (MAC and AAD input of TLS 1.0-1.2).
    if (c.version != sbTLS13) {
      ByteArray bad = rec;
      bad[0] = SB_CONTENT_ALERT;
      uint8_t type;
      size_t off, size;
      EXPECT_EQ(p.r.Unprotect(bad.data(), bad.size(), type, off, size), SB_ALERT_BAD_RECORD_MAC) << c.name;
    }
    // The next record instead of this one: the sequence number is bound in.
    const ByteArray second = p.Protect(SB_CONTENT_APPLICATION_DATA, Pattern(40, 9));
    ByteArray copy = second;
    uint8_t type;
    size_t off, size;
    if (c.version != sbTLS1 || p.s.AEAD || p.s.Cipher == eaNULL) {
      EXPECT_EQ(p.r.Unprotect(copy.data(), copy.size(), type, off, size), SB_ALERT_BAD_RECORD_MAC) << c.name;
    }
  }
}

// CBC records whose last block decrypts to a wrong padding byte, a padding
// longer than the body or a wrong MAC all fail alike. A genuine record of
// 31 bytes (31 + 32 MAC + 1 = 64, padding byte 0) is altered through the
// block before the last, which sets the last plaintext byte at will.
TEST(TlsRecord, CbcPaddingFailuresAreOneAlert) {
  TSSLSuiteParams s;
  ASSERT_TRUE(FindSuiteParamsByCode(0x00, 0x3C, s));  // AES128-SHA256, explicit IV
  const ByteArray mac = Pattern(32, 1), key = Pattern(16, 2), iv = Pattern(16, 3);
  for (uint8_t last : {uint8_t(200), uint8_t(63), uint8_t(64), uint8_t(15), uint8_t(1)}) {
    TElTLSRecordCipher w, r;
    w.SetTLS1Keys(sbTLS12, s, mac, key, iv, true);
    r.SetTLS1Keys(sbTLS12, s, mac, key, iv, false);
    ByteArray rec(SB_TLS_RECORD_HEADER + 16 + 31 + 32 + 16 + 1);
    rec[0] = SB_CONTENT_APPLICATION_DATA;
    rec[1] = 3;
    rec[2] = 3;
    rec.resize(w.Protect(rec.data(), 31));
    ASSERT_EQ(rec.size(), SB_TLS_RECORD_HEADER + 16 + 64u);
    rec[rec.size() - 17] ^= last;
    uint8_t type;
    size_t off, size;
    EXPECT_EQ(r.Unprotect(rec.data(), rec.size(), type, off, size), SB_ALERT_BAD_RECORD_MAC) << int(last);
  }
}

TEST(TlsRecord, LimitsAndShortBodies) {
  // A GCM record of 7 bytes, a CBC body not in whole blocks, an empty
  // TLS 1.3 body, a too-long plaintext.
  struct {
    SuiteCase suite;
    size_t body;
    int32_t alert;
  } cases[] = {
      {kSuites[7], 7, SB_ALERT_BAD_RECORD_MAC},
      {kSuites[2], 16 + 33, SB_ALERT_BAD_RECORD_MAC},
      {kSuites[2], 16, SB_ALERT_BAD_RECORD_MAC},
      {kSuites[10], 0, SB_ALERT_BAD_RECORD_MAC},
      {kSuites[10], 16384 + 257, SB_ALERT_RECORD_OVERFLOW},
      {kSuites[7], 16384 + 2049, SB_ALERT_RECORD_OVERFLOW},
  };
  for (const auto& c : cases) {
    Pair p(c.suite);
    ByteArray rec(SB_TLS_RECORD_HEADER + c.body, 0x55);
    rec[0] = SB_CONTENT_APPLICATION_DATA;
    rec[1] = 3;
    rec[2] = 3;
    StoreBE16(rec.data() + 3, uint16_t(c.body));
    uint8_t type;
    size_t off, size;
    EXPECT_EQ(p.r.Unprotect(rec.data(), rec.size(), type, off, size), c.alert) << c.suite.name << " " << c.body;
  }
  Pair p(kSuites[10]);
  ByteArray big(SB_TLS_RECORD_HEADER + 16385 + 64);
  EXPECT_THROW(p.w.Protect(big.data(), 16385), EElSSLError);
}

// TLS 1.3: padding zeros after the inner type are dropped; an authentic
// record of only zeros has no content type: unexpected_message.
TEST(TlsRecord, Tls13InnerPlaintext) {
  Pair p(kSuites[10]);
  // Protect "ab" 0x17 0 0 0 by protecting the bytes "ab\x17\0\0" as the
  // plaintext of a record typed 0: the inner type byte becomes 0 again.
  for (auto [inner, wantType, wantAlert] : {std::tuple{ByteArray{'a', 'b', 23, 0, 0}, 23, 0},
                                            std::tuple{ByteArray{0, 0, 0}, 0, int32_t(SB_ALERT_UNEXPECTED_MESSAGE)}}) {
    ByteArray rec(SB_TLS_RECORD_HEADER + inner.size() + 17);
    std::copy(inner.begin(), inner.end(), rec.begin() + SB_TLS_RECORD_HEADER);
    rec[0] = 0;  // the writer appends it as the last inner byte
    rec.resize(p.w.Protect(rec.data(), inner.size()));
    uint8_t type = 0;
    size_t off = 0, size = 0;
    EXPECT_EQ(p.r.Unprotect(rec.data(), rec.size(), type, off, size), wantAlert);
    if (wantAlert == 0) {
      EXPECT_EQ(type, wantType);
      EXPECT_EQ(size, 2u);
    }
  }
}

// Padding does not lift the limit: the whole inner plaintext (content,
// type, zeros) holds at most 2^14 + 1 bytes; one more is record_overflow,
// however little content it carries.
TEST(TlsRecord, Tls13PaddingKeepsToTheLimit) {
  const struct {
    size_t Content, Inner;  // content bytes, then the type, then zeros to Inner
    int32_t Alert;
  } cases[] = {
      {10, 16385, 0}, {16384, 16385, 0}, {10, 16386, int32_t(SB_ALERT_RECORD_OVERFLOW)},
      {36, 16384 + 240, int32_t(SB_ALERT_RECORD_OVERFLOW)}, {0, 16386, int32_t(SB_ALERT_RECORD_OVERFLOW)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Content) + " in " + std::to_string(c.Inner));
    Pair p(kSuites[10]);
    p.w.SetCompressed(true);  // lets the writer pass 2^14
    // The writer appends the record's type as the last inner byte: a zero
    // one after the padding, the type itself when there is none.
    ByteArray rec(SB_TLS_RECORD_HEADER + c.Inner + 17, 0);
    std::fill_n(rec.begin() + SB_TLS_RECORD_HEADER, c.Content, 'a');
    const bool padded = c.Content + 1 < c.Inner;
    if (padded) rec[SB_TLS_RECORD_HEADER + c.Content] = 23;
    rec[0] = padded ? 0 : 23;
    rec.resize(p.w.Protect(rec.data(), c.Inner - 1));
    uint8_t type = 0;
    size_t off = 0, size = 0;
    EXPECT_EQ(p.r.Unprotect(rec.data(), rec.size(), type, off, size), c.Alert);
    if (c.Alert == 0) {
      EXPECT_EQ(type, 23);
      EXPECT_EQ(size, c.Content);
    }
  }
}

ByteArray RecordOf(uint8_t type, ByteSpan body) {
  ByteArray r{type, 3, 3, uint8_t(body.size() >> 8), uint8_t(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

TEST(TlsRecordLayer, FramingAcrossCalls) {
  TElTLSRecordLayer layer;
  std::vector<std::pair<uint8_t, ByteArray>> got;
  layer.OnRecord = [&](uint8_t t, ByteSpan d) { got.emplace_back(t, ByteArray(d.begin(), d.end())); };
  ByteArray stream = RecordOf(22, ByteArray{1, 2, 3});
  ByteArray empty = RecordOf(22, {});
  ByteArray third = RecordOf(21, ByteArray{2, 40});
  stream.insert(stream.end(), empty.begin(), empty.end());
  stream.insert(stream.end(), third.begin(), third.end());
  // Byte by byte: a header split anywhere completes on a later call.
  for (uint8_t b : stream) ASSERT_EQ(layer.Receive(ByteSpan(&b, 1)), 0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].second, (ByteArray{1, 2, 3}));
  EXPECT_TRUE(got[1].second.empty());
  EXPECT_EQ(got[2].first, 21);
  // An unknown content type stops the reader; nothing after it is read.
  ByteArray bad = RecordOf(25, ByteArray{1});
  ByteArray after = RecordOf(22, ByteArray{9});
  bad.insert(bad.end(), after.begin(), after.end());
  EXPECT_EQ(layer.Receive(bad), SB_ALERT_UNEXPECTED_MESSAGE);
  EXPECT_EQ(layer.Receive(after), SB_ALERT_UNEXPECTED_MESSAGE);
  EXPECT_EQ(got.size(), 3u);
}

// Keys a record layer's reading side as Pair keys its reader.
void KeyReader(TElTLSRecordLayer& Layer, const SuiteCase& c) {
  TSSLSuiteParams s;
  ASSERT_TRUE(FindSuiteParamsByCode(c.b1, c.b2, s)) << c.name;
  const ByteArray mac = Pattern(s.MACKeyLength, 1), key = Pattern(s.CipherKeyLength, 2),
                  iv = Pattern(c.version == sbTLS13 ? 12 : s.IVLength, 3);
  if (c.version == sbTLS13)
    Layer.GetReadCipher().SetTLS13Keys(s, key, iv, false);
  else
    Layer.GetReadCipher().SetTLS1Keys(c.version, s, mac, key, iv, false);
}

// A record whose plaintext passes 2^14 bytes, or whose body passes the
// bound of its protection (2^14, 2^14 + 256 under TLS 1.3, 2^14 + 2048
// before), is refused with record_overflow: at its header, before the body
// is read, and nothing of it goes up. One byte less passes.
TEST(TlsRecordLayer, RecordsOverTheirLimitOverflow) {
  constexpr size_t kMax = SB_TLS_MAX_PLAINTEXT;
  const SuiteCase* const plain = nullptr;
  // Headers announcing a body: refused as soon as the header is in.
  const struct {
    const char* name;
    const SuiteCase* keys;  // nullptr: before any keys
    uint8_t type;
    size_t announced;
    bool refused;
  } headers[] = {
      {"ServerHello record", plain, 22, kMax + 1, true},
      {"ServerHello record at the limit", plain, 22, kMax, false},
      {"ServerHello record of 2^14 + 1000", plain, 22, kMax + 1000, true},
      {"alert record", plain, 21, kMax + 1, true},
      {"application data before the keys", plain, 23, kMax + 1, true},
      {"TLS 1.2 GCM record", &kSuites[7], 23, kMax + 2049, true},
      {"TLS 1.2 GCM record at the limit", &kSuites[7], 23, kMax + 2048, false},
      {"TLS 1.2 CBC handshake record", &kSuites[2], 22, kMax + 2049, true},
      {"TLS 1.3 record", &kSuites[10], 23, kMax + 257, true},
      {"TLS 1.3 record at the limit", &kSuites[10], 23, kMax + 256, false},
      {"TLS 1.3 plaintext ChangeCipherSpec", &kSuites[10], 20, kMax + 1, true},
  };
  for (const auto& c : headers) {
    SCOPED_TRACE(c.name);
    TElTLSRecordLayer layer;
    if (c.keys) KeyReader(layer, *c.keys);
    layer.SetEstablished(c.keys != nullptr);
    int calls = 0;
    layer.OnRecord = [&](uint8_t, ByteSpan) { ++calls; };
    const ByteArray header{c.type, 3, 3, uint8_t(c.announced >> 8), uint8_t(c.announced)};
    EXPECT_EQ(layer.Receive(header), c.refused ? SB_ALERT_RECORD_OVERFLOW : 0);
    if (!c.refused) continue;
    // Nothing more is taken once refused.
    EXPECT_EQ(layer.Receive(ByteArray(c.announced, 0)), SB_ALERT_RECORD_OVERFLOW);
    EXPECT_EQ(calls, 0);
  }
  // Plaintext records and authentic protected records: 2^14 bytes of
  // plaintext go up, one more does not.
  const struct {
    const char* name;
    const SuiteCase* keys;
    uint8_t type;
  } bodies[] = {
      {"plain handshake", plain, 22},        {"TLS 1.2 GCM handshake", &kSuites[7], 22},
      {"TLS 1.2 GCM application data", &kSuites[7], 23}, {"TLS 1.2 CBC application data", &kSuites[2], 23},
      {"TLS 1.3 handshake", &kSuites[10], 22}, {"TLS 1.3 application data", &kSuites[12], 23},
  };
  for (const auto& c : bodies) {
    for (size_t size : {kMax, kMax + 1}) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(size));
      TElTLSRecordLayer layer;
      layer.SetEstablished(true);
      ByteArray record;
      if (c.keys) {
        KeyReader(layer, *c.keys);
        Pair p(*c.keys);
        p.w.SetCompressed(true);  // lets the writer pass 2^14
        record = p.Protect(c.type, Pattern(size, 9));
      } else {
        record = RecordOf(c.type, Pattern(size, 9));
      }
      size_t got = 0;
      layer.OnRecord = [&](uint8_t, ByteSpan d) { got += d.size(); };
      EXPECT_EQ(layer.Receive(record), size > kMax ? SB_ALERT_RECORD_OVERFLOW : 0);
      EXPECT_EQ(got, size > kMax ? 0 : size);
    }
  }
}

// Application data reaches the consumer only once the connection is
// established (or while renegotiating under the last handshake's keys).
TEST(TlsRecordLayer, ApplicationDataOnlyWhenEstablished) {
  for (int state = 0; state < 3; ++state) {
    TElTLSRecordLayer layer;
    layer.SetEstablished(state == 1);
    layer.SetRenegotiating(state == 2);
    int calls = 0;
    layer.OnRecord = [&](uint8_t, ByteSpan) { ++calls; };
    int32_t r = layer.Receive(RecordOf(23, ByteArray{'H', 'T', 'T', 'P'}));
    EXPECT_EQ(r, state == 0 ? SB_ALERT_UNEXPECTED_MESSAGE : 0) << state;
    EXPECT_EQ(calls, state == 0 ? 0 : 1) << state;
  }
}

// Deflated records: one stream per direction for the connection, so a
// repeated text costs a few bytes the second time and cannot be inflated
// on its own; no record may inflate past 2^14 bytes.
TEST(TlsRecordLayer, DeflatedRecordsShareTheStreamAndAreCapped) {
  TElTLSRecordLayer a, b;
  a.SetWriteCompression(true);
  b.SetReadCompression(true);
  b.SetEstablished(true);
  std::vector<ByteArray> sent;
  a.OnSend = [&](ByteSpan r) { sent.emplace_back(r.begin(), r.end()); };
  ByteArray received;
  b.OnRecord = [&](uint8_t, ByteSpan d) { received.insert(received.end(), d.begin(), d.end()); };
  const ByteArray text = Pattern(3000, 7);
  a.Send(SB_CONTENT_APPLICATION_DATA, text);
  a.Send(SB_CONTENT_APPLICATION_DATA, text);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_LT(sent[1].size(), 40u);
  for (const ByteArray& r : sent) EXPECT_EQ(b.Receive(r), 0);
  ByteArray twice = text;
  twice.insert(twice.end(), text.begin(), text.end());
  EXPECT_EQ(received, twice);
  TElTLSRecordLayer fresh;
  fresh.SetReadCompression(true);
  fresh.SetEstablished(true);
  EXPECT_EQ(fresh.Receive(sent[1]), SB_ALERT_DECOMPRESSION_FAILURE);

  // Zeros deflated by zlib itself: 2^14 pass, one byte more or a bomb of
  // a mebibyte in one small record do not, and nothing of them goes up.
  for (size_t size : {size_t(16384), size_t(16385), size_t(1) << 20}) {
    SCOPED_TRACE(size);
    const ByteArray zeros(size, 0);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    ByteArray packed(deflateBound(&z, uLong(size)) + 16);
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(size);
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    ASSERT_LT(packed.size(), 2048u);
    TElTLSRecordLayer c;
    c.SetReadCompression(true);
    c.SetEstablished(true);
    size_t got = 0;
    c.OnRecord = [&](uint8_t, ByteSpan d) { got += d.size(); };
    EXPECT_EQ(c.Receive(RecordOf(SB_CONTENT_APPLICATION_DATA, packed)),
              size == 16384 ? 0 : SB_ALERT_DECOMPRESSION_FAILURE);
    EXPECT_EQ(got, size == 16384 ? size : 0);
  }
}

TEST(TlsRecordLayer, SendFragmentsAndProtects) {
  TElTLSRecordLayer a, b;
  TSSLSuiteParams s;
  ASSERT_TRUE(FindSuiteParamsByCode(0x13, 0x03, s));
  a.GetWriteCipher().SetTLS13Keys(s, Pattern(32, 1), Pattern(12, 2), true);
  b.GetReadCipher().SetTLS13Keys(s, Pattern(32, 1), Pattern(12, 2), false);
  b.SetEstablished(true);
  a.SetMaxFragment(1000);
  std::vector<size_t> sizes;
  ByteArray received;
  a.OnSend = [&](ByteSpan r) {
    sizes.push_back(r.size());
    EXPECT_EQ(b.Receive(r), 0);
  };
  b.OnRecord = [&](uint8_t t, ByteSpan d) {
    EXPECT_EQ(t, SB_CONTENT_APPLICATION_DATA);
    received.insert(received.end(), d.begin(), d.end());
  };
  const ByteArray data = Pattern(2500, 5);
  a.Send(SB_CONTENT_APPLICATION_DATA, data);
  EXPECT_EQ(sizes, (std::vector<size_t>{5 + 1000 + 17, 5 + 1000 + 17, 5 + 500 + 17}));
  EXPECT_EQ(received, data);
}

// The fragment length agreed bounds what is taken as well: a record of
// 513 bytes under 512 is record_overflow, plain or protected; 512 pass.
TEST(TlsRecordLayer, AgreedFragmentLengthBoundsWhatIsTaken) {
  TSSLSuiteParams s;
  ASSERT_TRUE(FindSuiteParamsByCode(0x13, 0x03, s));
  for (bool protect : {false, true}) {
    for (size_t size : {size_t(512), size_t(513)}) {
      SCOPED_TRACE(std::to_string(size) + (protect ? " protected" : " plain"));
      TElTLSRecordLayer a, b;
      if (protect) {
        a.GetWriteCipher().SetTLS13Keys(s, Pattern(32, 1), Pattern(12, 2), true);
        b.GetReadCipher().SetTLS13Keys(s, Pattern(32, 1), Pattern(12, 2), false);
      }
      b.SetMaxFragment(512);
      size_t got = 0;
      int32_t alert = -1;
      a.OnSend = [&](ByteSpan r) { alert = b.Receive(r); };
      b.OnRecord = [&](uint8_t, ByteSpan d) { got += d.size(); };
      a.Send(SB_CONTENT_HANDSHAKE, ByteArray(size, 1));
      EXPECT_EQ(alert, size == 512 ? 0 : SB_ALERT_RECORD_OVERFLOW);
      EXPECT_EQ(got, size == 512 ? size : 0);
    }
  }
}

// The transcript grows past 64 KiB (a long certificate chain) and refuses
// only past its cap.
TEST(TlsRecordLayer, TranscriptGrowsToItsCap) {
  TElTLSTranscript t;
  ByteArray hello(300, 1), chain(70 * 1024, 2);
  ASSERT_TRUE(t.Add(hello));
  ASSERT_TRUE(t.Add(chain));
  EXPECT_EQ(t.GetLength(), 300u + 70 * 1024);
  EXPECT_EQ(t.Get()[300], 2);
  t.SetCap(80 * 1024);
  EXPECT_FALSE(t.Add(ByteArray(10 * 1024, 3)));
  EXPECT_EQ(t.GetLength(), 300u + 70 * 1024);
  t.Clear();
  EXPECT_EQ(t.GetLength(), 0u);
}

// Sent plaintext never reaches the trace unless asked for at the debug
// level, and even then without HTTP credentials.
TEST(TlsRecordLayer, TraceOfSentData) {
  const std::string path = testing::TempDir() + "tls_record_trace_" + std::to_string(getpid()) + ".txt";
  TElTrace& trace = GlobalTrace();
  trace.SetFileName(path);
  trace.SetDestinations(1u << ldFile);
  trace.SetFlushMode(lfmImmediate);
  const std::string request = "GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nCookie: sid=topsecret\r\n\r\n";
  auto run = [&](TLogLevel level, bool dump) {
    std::remove(path.c_str());
    trace.SetLevel(level);
    TElTLSRecordLayer layer;
    layer.SetDumpPlaintext(dump);
    layer.Send(SB_CONTENT_APPLICATION_DATA, ByteSpan(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
    trace.Flush();
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string hexGet = BinaryToHexLower(ByteArray{'G', 'E', 'T', ' '});
  for (TLogLevel level : {llInfo, llDebug, llTrace}) {
    std::string text = run(level, false);
    EXPECT_NE(text.find("bytes of type 23"), std::string::npos) << int(level);
    EXPECT_EQ(text.find("GET /"), std::string::npos) << int(level);
    EXPECT_EQ(LowerCase(text).find(hexGet), std::string::npos) << int(level);
  }
  std::string text = run(llDebug, true);
  EXPECT_NE(text.find("GET / HTTP/1.1"), std::string::npos);
  EXPECT_NE(text.find("Authorization: ***"), std::string::npos);
  EXPECT_NE(text.find("Cookie: ***"), std::string::npos);
  EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(text.find("topsecret"), std::string::npos);
  trace.SetLevel(llNone);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace ovik
