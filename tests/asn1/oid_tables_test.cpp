/*
 * Checks the conversion between dotted OID text and its encoded octets, then the lookups that turn
 * OIDs into numeric algorithm ids and back. The conversion tests go from text to octets to text
 * again, so each direction checks the other, and they bound both the size of an arc and the
 * processor time spent. The table tests use O() to write their keys as dotted text, which makes
 * them depend on the conversion being right. The last test reads the shared global list from
 * several threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "asn1/oid_tables.h"
#include "support/cpu_time.h"

namespace ovik {
namespace {

ByteArray O(const char* dotted) { return StrToOID(dotted); }

TEST(OidText, DottedTextAndOctets) {
  struct Case {
    const char* Text;
    const char* Hex;
  } cases[] = {
      {"1.2.840.113549.1.1.11", "2a864886f70d01010b"},
      {"2.5.4.3", "550403"},
      {"0.9.2342.19200300.100.1.25", "0992268993f22c640119"},
      {"2.999.3", "883703"},
      {"1.39", "4f"},
      {"2.25.329800735698586629295641978511506172918", "6983f09da7ebcfdee0c7a1a7b2c0948cc8f9d776"},
  };
  // The first two arcs share one number, 40 * first + second: 1.39 gives 79, or 4f. For 2.999.3 it
  // is 1079 = 8 * 128 + 55, which takes two octets, 88 37.
  for (const auto& c : cases) {
    ByteArray o;
    ASSERT_TRUE(TryStrToOID(c.Text, o)) << c.Text;
    EXPECT_EQ(BinaryToHexLower(o), c.Hex) << c.Text;
    EXPECT_EQ(OIDToStr(o), c.Text);
  }
  // Under first arcs 0 and 1 the second stops at 39, since 1.40 would encode like 2.0. A refused
  // text must also leave the output empty.
  for (const char* bad : {"", "1", "3.1", "1.40", "0.40", "1..2", "1.2.", ".1.2", "1.2.a", "1.2.-3", " 1.2"}) {
    ByteArray o;
    EXPECT_FALSE(TryStrToOID(bad, o)) << bad;
    EXPECT_TRUE(o.empty());
  }
  EXPECT_EQ(OIDToStr(HexToBinary("2a86")), "");    // unfinished arc
  EXPECT_EQ(OIDToStr(HexToBinary("2a8001")), "");  // non-minimal arc
}

// 1.2 followed by one arc of n base-128 octets (81 81 ... 01).
ByteArray OidWithArc(size_t n) {
  ByteArray o{0x2A};
  // Needs n of at least 1, because n - 1 is unsigned and would wrap. Each octet adds seven bits,
  // so n = 2 gives 81 01, which is 129.
  o.insert(o.end(), n - 1, 0x81);
  o.push_back(0x01);
  return o;
}

TEST(OidText, LongArcsHaveATextFormUpToTheLimitAndStayLinear) {
  struct Case {
    size_t ArcOctets;
    // The top bit of an n-octet arc is bit 7 * (n - 1). With 586 octets the value is 4096 bits
    // long and still has text; with 587 it is 4103 bits long and the text comes back empty.
    bool HasText;
  } cases[] = {{19, true}, {585, true}, {586, true}, {587, false}, {65536, false}};
  for (const auto& c : cases) {
    ByteArray o = OidWithArc(c.ArcOctets);
    const double start = ovik_test::ThreadCpuSeconds();
    std::string text = OIDToStr(o);
    EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, 1.0) << c.ArcOctets << " arc octets, processor seconds";
    EXPECT_EQ(!text.empty(), c.HasText) << c.ArcOctets;
    if (text.empty()) continue;
    ByteArray back;
    ASSERT_TRUE(TryStrToOID(text, back)) << c.ArcOctets;
    EXPECT_EQ(back, o) << c.ArcOctets;
  }
  // The same limit under arc 2, where the first subidentifier carries 80 more.
  ByteArray under2(585, 0x81);
  // There is no leading 2A here, so all 586 octets form the first subidentifier.
  under2.push_back(0x01);
  ByteArray back;
  ASSERT_TRUE(TryStrToOID(OIDToStr(under2), back));
  EXPECT_EQ(back, under2);

  // Text: the limit is on the value, not on the digits written.
  EXPECT_FALSE(TryStrToOID("1.2." + std::string(1300, '9'), back));
  // 1300 nines need about 4319 bits, more than the 4096 that the longest printable arc above
  // takes.
  EXPECT_FALSE(TryStrToOID("2." + std::string(1300, '9') + ".1", back));
  // This text is longer than the refused ones, but its value is 5, so leading zeros must not count
  // towards the limit.
  ASSERT_TRUE(TryStrToOID("1.2." + std::string(2000, '0') + "5", back));
  EXPECT_EQ(BinaryToHexLower(back), "2a05");

  // A long OID of arcs at the limit prints in time proportional to its length.
  ByteArray big{0x2A};
  while (big.size() < 256 * 1024) {
    ByteArray arc = OidWithArc(586);
    // Skips the 2A that OidWithArc puts in front. The loop ends after 448 arcs, at 262529 octets.
    big.insert(big.end(), arc.begin() + 1, arc.end());
  }
  const double start = ovik_test::ThreadCpuSeconds();
  std::string text = OIDToStr(big);
  // The time measured covers both printing and parsing back.
  ASSERT_TRUE(TryStrToOID(text, back));
#if defined(OVIK_SANITIZED)
  const double limit = 60;  // instrumented code runs many times slower
#else
  const double limit = 3;
#endif
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, limit) << "processor seconds";
  EXPECT_EQ(back, big);
}

TEST(OidTables, LookupsInBothDirections) {
  EXPECT_EQ(GetAlgorithmByOID({}), SB_ALGORITHM_UNKNOWN);
  ByteArray sha256 = O("2.16.840.1.101.3.4.2.1");
  ByteArray longer = sha256;
  longer.push_back(1);
  EXPECT_EQ(GetAlgorithmByOID(sha256), 0x7104);
  // A match needs the whole OID: one octet more or one less finds nothing.
  EXPECT_EQ(GetAlgorithmByOID(longer), SB_ALGORITHM_UNKNOWN);
  EXPECT_EQ(GetAlgorithmByOID(ByteSpan(sha256).first(sha256.size() - 1)), SB_ALGORITHM_UNKNOWN);

  EXPECT_EQ(GetAlgorithmByOID(O("1.2.840.10045.4.3.2")), 18);
  // With the second argument true, the same OID gives 0x7405 instead of 18.
  EXPECT_EQ(GetAlgorithmByOID(O("1.2.840.10045.4.3.2"), true), 0x7405);
  EXPECT_EQ(GetAlgorithmByOID(O("1.2.840.10045.2.1")), 0x7405);

  // The answer depends on which lookup is asked. This OID is 88 as a signature and 92 in the
  // general lookup, and id 88 in turn maps to a different OID in each reverse lookup.
  EXPECT_EQ(GetSigAlgorithmByOID(O("1.3.101.112")), 88);
  EXPECT_EQ(GetAlgorithmByOID(O("1.3.101.112")), 92);
  EXPECT_EQ(GetPKAlgorithmByOID(O("1.3.101.112")), SB_ALGORITHM_UNKNOWN);
  EXPECT_EQ(GetOIDByAlgorithm(88), O("1.3.101.100"));
  EXPECT_EQ(GetOIDBySigAlgorithm(88), O("1.3.101.112"));

  EXPECT_EQ(GetOIDByAlgorithm(52), O("2.16.840.1.101.3.4.3.9"));
  EXPECT_EQ(GetAlgorithmByOID(O("2.16.840.1.101.3.4.3.9")), 52);
  // Two OIDs lead to 52, but the way back gives just the 2.16.840 one.
  EXPECT_EQ(GetAlgorithmByOID(O("1.3.6.1.4.1.34850.2.2.3.7")), 52);
  EXPECT_EQ(GetOIDByAlgorithm(26), O("1.2.643.2.2.3"));
  EXPECT_EQ(GetAlgorithmByOID(O("1.2.643.2.2.3")), 26);
  EXPECT_EQ(GetAlgorithmByOID(O("1.2.643.2.2.19"), true), 0x740A);
  EXPECT_EQ(GetAlgorithmByOID(O("1.2.643.2.2.3"), true), 0x740A);

  EXPECT_EQ(GetOIDByAlgorithm(0x7011), O("1.3.6.1.4.1.34850.2.3.5"));
  // Ids can share an OID too: 0x7011 gives this one, which reads back as 0x7016.
  EXPECT_EQ(GetAlgorithmByOID(O("1.3.6.1.4.1.34850.2.3.5")), 0x7016);
  EXPECT_EQ(GetOIDByAlgorithm(0x7018), O("1.3.6.1.4.1.34850.2.3.6"));
  // An empty result doesn't mean the id is unused: 0x7020 and 0x7021 are found from OIDs below,
  // and 0x7201 has its OID in the PBE lookup.
  for (int32_t id : {0x7020, 0x7021, 0x7201, 0x7FFF}) EXPECT_TRUE(GetOIDByAlgorithm(id).empty()) << id;
  EXPECT_EQ(GetOIDByPBEAlgorithm(0x7201), O("1.2.840.113549.1.12.1.1"));
  EXPECT_EQ(GetAlgorithmByOID(O("1.2.410.200004.1.4.5.0")), 0x7020);
  EXPECT_EQ(GetAlgorithmByOID(ByteArray{0}), 0x7021);
  EXPECT_EQ(GetAlgorithmByOID(PseudoOID("mgf1-sha256")), 516);
  EXPECT_EQ(GetOIDByAlgorithm(0x710B), PseudoOID("ssl-hash"));
  EXPECT_EQ(GetHashAlgorithmByOID(PseudoOID("ssl-hash")), SB_ALGORITHM_UNKNOWN);

  for (const char* absent : {"1.2.840.113549.1.1.2", "1.2.840.113549.1.1.7", "1.2.840.10045.4.3", "2.5.8.1.1",
                             "1.3.14.3.2.12", "1.3.14.3.2.13"})
    EXPECT_EQ(GetAlgorithmByOID(O(absent)), SB_ALGORITHM_UNKNOWN) << absent;
  // Three of the OIDs that the general lookup has just missed are known to the public key or
  // signature lookups.
  EXPECT_EQ(GetPKAlgorithmByOID(O("2.5.8.1.1")), 0);
  EXPECT_EQ(GetPKAlgorithmByOID(O("1.3.14.3.2.12")), 4);
  EXPECT_EQ(GetSigAlgorithmByOID(O("1.3.14.3.2.13")), 5);
  EXPECT_EQ(GetSigAlgorithmByOID(O("1.2.643.2.2.20")), 25);
  EXPECT_EQ(GetSigAlgorithmByOID(O("1.2.840.10045.2.1")), SB_ALGORITHM_UNKNOWN);
  EXPECT_EQ(GetOIDByPKAlgorithm(0x7409), O("1.2.840.10045.2.1"));
  EXPECT_EQ(GetOIDBySigAlgorithm(0x7406), O("1.2.840.10045.4.2"));
}

TEST(OidTables, RelatedIds) {
  EXPECT_EQ(GetSigAlgorithmByHashAlgorithm(21, 0x7109), SB_ALGORITHM_UNKNOWN);
  EXPECT_EQ(GetSigAlgorithmByPKAndHashAlgorithm(0x7405, 0x7109), 32);
  // An unmatched hash has two outcomes for the same key id: 0x7FFF gives 0, while 0x711B gives
  // 0xFFFF.
  EXPECT_EQ(GetSigAlgorithmByPKAndHashAlgorithm(0x7401, 0x7FFF), 0);
  EXPECT_EQ(GetSigAlgorithmByPKAndHashAlgorithm(0x7401, 0x711B), 0xFFFF);
  EXPECT_EQ(GetSigAlgorithmByPKAndHashAlgorithm(0x7401, 0x7118), 67);
  EXPECT_EQ(GetSigAlgorithmByPKAndHashAlgorithm(0x740B, 0x7104), 92);
  EXPECT_EQ(GetSigAlgorithmByHashAlgorithm(0, 0x7104), 8);
  EXPECT_EQ(GetSigAlgorithmByHashAlgorithm(11, 0x7104), 11);
  EXPECT_EQ(GetPKAlgorithmBySigAlgorithm(29), 29);
  EXPECT_EQ(GetPKAlgorithmBySigAlgorithm(0xFFFF), 0x7FFF);
  EXPECT_EQ(GetPKAlgorithmBySigAlgorithm(0x7104), 0x7104);
  EXPECT_EQ(GetHashAlgorithmBySigAlgorithm(55), 0x7111);
  EXPECT_EQ(GetKeyAlgorithmBySigAlgorithm(26), 24);
  EXPECT_EQ(GetHashAlgorithmByMGF1Algorithm(513), 0x7101);
  EXPECT_EQ(GetHashAlgorithmByMGF1Algorithm(520), 0x710D);
  // Falls back to 513, the id that belongs to hash 0x7101, rather than reporting an unknown one.
  EXPECT_EQ(GetMGF1AlgorithmByHashAlgorithm(0x7FFF), 513);
  EXPECT_EQ(GetMGF1AlgorithmByHashAlgorithm(0x7104), 516);
  EXPECT_EQ(GetMACAlgorithmByHashAlgorithm(0x7104), 0x7303);
  EXPECT_EQ(GetHashAlgorithmByMACAlgorithm(0x7308), 0x7FFF);
  EXPECT_EQ(GetDefaultSigAlgorithmByKeyAlgorithm(92), 93);
  EXPECT_TRUE(IsHashAlgorithm(0x7100));
  EXPECT_TRUE(IsHashAlgorithm(0x71FF));
  EXPECT_FALSE(IsHashAlgorithm(0x7200));
  EXPECT_TRUE(IsHashAlgorithm(int32_t(0x80007101u)));  // bit 31 is not compared
}

TEST(OidTables, GlobalListHasNoDuplicatesAndBuildsOnceAcrossThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock; the values are
  // read after the joins.
  std::vector<int32_t> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { results[size_t(i)] = GetAlgorithmByOID(O("1.3.14.3.2.26")); });
  for (auto& t : threads) t.join();
  for (int32_t r : results) EXPECT_EQ(r, 0x7101);
  const TElOIDAlgorithmList* list = GetGlobalOIDAlgorithmList();
  ASSERT_NE(list, nullptr);
  EXPECT_GT(list->GetCount(), 190);
  std::set<ByteArray> seen;
  // insert() reports false for an OID already seen, so a failure prints the index of the repeat.
  for (int32_t i = 0; i < list->GetCount(); ++i) EXPECT_TRUE(seen.insert(list->GetOID(i)).second) << i;
}

}  // namespace
}  // namespace ovik
