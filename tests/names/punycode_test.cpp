#include "names/punycode.h"

#include <gtest/gtest.h>

#include "rtl/text.h"

namespace ovik {
namespace {

// RFC 3492 section 7.1 samples (as Python's punycode codec gives them).
TEST(Punycode, RfcSamplesRoundTrip) {
  struct Case { const char* text; const char* encoded; };
  const Case cases[] = {
      {"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
      {"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {"b\u00FCcher", "bcher-kva"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PunycodeEncode(c.text), c.encoded) << c.encoded;
    EXPECT_EQ(PunycodeDecode(c.encoded), c.text) << c.encoded;
  }
}

TEST(Punycode, HostNamesAndAddresses) {
  EXPECT_EQ(HostNameToPunycode("b\u00FCcher"), "xn--bcher-kva");
  EXPECT_EQ(HostNameToPunycode("b\u00FCcher.b\u00FCcher"), "xn--bcher-kva.xn--bcher-kva");
  EXPECT_EQ(PunycodeToHostName("xn--bcher-kva.de"), "b\u00FCcher.de");
  EXPECT_EQ(PunycodeToHostName("XN--bcher-kva"), "XN--bcher-kva");
  for (const char* same : {"my-host_1.example", "192.168.1.10", "::1", "fe80::1%3"})
    EXPECT_EQ(HostNameToPunycode(same), same);
  EXPECT_FALSE(IsIPv4Address("1.2.3"));
  EXPECT_FALSE(IsIPv4Address("1.2.3.4.5"));
  EXPECT_TRUE(IsIPv4Address("300.1.1.1"));
  EXPECT_TRUE(IsIPv6Address("2001:db8::1/64"));
  EXPECT_FALSE(IsIPv6Address("2001:db8::1/x"));
}

TEST(Punycode, Errors) {
  try {
    PunycodeDecode("bcher-kv!");
    FAIL();
  } catch (const EElPunycodeError& e) {
    EXPECT_EQ(e.GetCode(), 1);
  }
  // 300 code points that are all non-basic overflow the 256-place output.
  std::string big;
  for (int i = 0; i < 250; ++i) big += "\u00FC\u00E9";
  EXPECT_EQ(PunycodeEncode(big), "");  // longer than 255 units: not encoded
  std::string wide;
  for (char32_t i = 0; i < 250; ++i) AppendUtf8(wide, 0x4E00 + i * 37);
  try {
    PunycodeEncode(wide);
    FAIL();
  } catch (const EElPunycodeError& e) {
    EXPECT_EQ(e.GetCode(), 2);
  }
}

}  // namespace
}  // namespace ovik
