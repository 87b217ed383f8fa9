#include "components/product/product_base.h"

#include <gtest/gtest.h>

#include "asn1/tag_tree.h"
#include "components/core/base_utils.h"
#include "net/http/client/cookie_manager.h"
#include "net/http/client/https_client.h"
#include "asn1/oid_tables.h"
#include "pki/ocsp/ocsp_client.h"
#include "rtl/ades_settings.h"
#include "rtl/trace.h"

namespace ovik {
namespace product_base_test {
namespace {

using Base = CRozozuRazivuzePrimaryComponentBase;

struct Outcome {
  bool failed = false;
  int32_t code = 0;
  std::string text;
};

Outcome Set(Base& b, const std::string& key, const std::string& value) {
  Outcome o;
  try {
    b.SetConfigProp(key, value);
  } catch (const std::exception& e) {
    o.failed = true;
    b.GetExceptionDetails(e, o.code, o.text);
  }
  return o;
}

TEST(ProductBase, GlobalKeysAreSharedAndReadBack) {
  Base a(nullptr, nullptr), b(nullptr, nullptr);
  const int32_t depth = MaxASN1TreeDepth;
  a.SetConfigProp("MaxASN1TreeDepth", "10");
  EXPECT_EQ(b.GetConfigProp("maxasn1treedepth"), "10");
  MaxASN1TreeDepth = depth;

  struct Case {
    const char* key;
    const char* value;
    const char* readBack;  // nullptr: the set fails
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"CookieCaching", "local", nullptr, 0x100004, "Invalid value"},
      {"CookieCaching", "GLOBAL", "global", 0, ""},
      {"CookieCaching", "Off", "off", 0, ""},
      {"LogDetails", "Time;Level", "time,level", 0, ""},
      {"LogDetails", " ALL ", "time,level,package,module,class,method,threadid,objectid,contenttype,content", 0, ""},
      {"LogDetails", "none", "", 0, ""},
      {"LogDestination", " Console ; file ", "file,console", 0, ""},
      {"LogDestination", "file,printer", nullptr, 0x100004, "[CoreException] Invalid value"},
      {"LogFilters", "TLS; Http,,", "tls,http", 0, ""},
      {"LogLevel", " Debug ", "debug", 0, ""},
      {"LogLevel", "", "none", 0, ""},
      {"LogLevel", "verbose", nullptr, 0x100004, "Invalid value"},
      {"LogFlushMode", "", "none", 0, ""},
      {"LogFlushMode", "MaxCount", "maxcount", 0, ""},
      {"LogRotationMode", "keepolder", "keepolder", 0, ""},
      {"LogMaxEventCount", "250", "250", 0, ""},
      {"HardwareCryptoUsePolicy", "maybe", "auto", 0, ""},
      {"HardwareCryptoUsePolicy", "Disable", "disable", 0, ""},
      {"HardwareCryptoUsePolicy", "auto", "auto", 0, ""},
      {"HttpVersion", "2.0", nullptr, 0x100004, "Invalid value"},
      {"HttpVersion", "1.0", "1.0", 0, ""},
      {"HttpVersion", "1.1", "1.1", 0, ""},
      {"HttpUserAgent", "X", "X", 0, ""},
      {"HttpUserAgent", "", "RozozuRazivuze", 0, ""},
      {"OCSPHashAlgorithm", "SHA256", "SHA256", 0, ""},
      {"OCSPHashAlgorithm", "SHA1", "SHA1", 0, ""},
      {"UseLegacyAdESValidation", "False", "False", 0, ""},
      {"UseLegacyAdESValidation", "True", "True", 0, ""},
      {"UseOwnDNSResolver", "maybe", nullptr, 0, nullptr},
      {"DefDeriveKeyIterations", "0", nullptr, 0x100004, "Invalid value"},
      {"ListDelimiter", ",", ",", 0, ""},
      {"ProductVersion", "1", nullptr, 0, "Unknown config property name: ProductVersion"},
      {"NoSuchKey", "1", nullptr, 0, "Unknown config property name: NoSuchKey"},
  };
  for (const Case& c : cases) {
    Outcome o = Set(a, c.key, c.value);
    EXPECT_EQ(o.failed, c.readBack == nullptr) << c.key << "=" << c.value;
    if (c.readBack) {
      EXPECT_EQ(a.GetConfigProp(c.key), c.readBack) << c.key << "=" << c.value;
    } else if (c.text) {
      EXPECT_EQ(o.code, c.code) << c.key;
      EXPECT_EQ(o.text, c.text) << c.key;
    }
  }
  // A client made after the key uses its digest for the certificate ids.
  struct OCSPRequestClient : TElOCSPClient {
    bool SupportsLocation(const std::string&) override { return false; }
  };
  a.SetConfigProp("OCSPHashAlgorithm", "SHA256");
  EXPECT_EQ(OCSPRequestClient().GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA256);
  a.SetConfigProp("OCSPHashAlgorithm", "SHA1");
  EXPECT_EQ(OCSPRequestClient().GetHashAlgorithm(), SB_ALGORITHM_DGST_SHA1);
  // A bad list item keeps what came before it.
  EXPECT_EQ(a.GetConfigProp("LogDestination"), "file");
  EXPECT_EQ(a.GetConfigProp("ProductVersion"), "22.0.8795.0");
  // Restore the trace and client defaults the table changed.
  a.SetConfigProp("LogDetails", "all");
  a.SetConfigProp("LogLevel", "none");
  a.SetConfigProp("LogFlushMode", "maxcount");
  a.SetConfigProp("LogRotationMode", "none");
  a.SetConfigProp("LogMaxEventCount", "100");
  a.SetConfigProp("LogFilters", "");
}

TEST(ProductBase, CookieCachingGivesClientsTheSharedJar) {
  Base a(nullptr, nullptr), b(nullptr, nullptr);
  a.SetConfigProp("CookieCaching", "global");
  b.SetConfigProp("CookieCaching", "global");
  TElHTTPSClient ca, cb;
  a.ApplyCookieCaching(&ca);
  b.ApplyCookieCaching(&cb);
  ASSERT_TRUE(ca.GetCookieManager());
  EXPECT_EQ(ca.GetCookieManager(), cb.GetCookieManager());
  ca.GetCookieManager()->StoreCookie("http://127.0.0.1/", "k=v; Path=/");
  int32_t format = 0;
  EXPECT_EQ(cb.GetCookieManager()->GetCookies("http://127.0.0.1/x", false, format), "k=v");

  // The jar's contents pass through "GlobalCookies" byte for byte.
  std::string saved = a.GetConfigProp("GlobalCookies");
  EXPECT_NE(saved.find("\tk\tv\n"), std::string::npos);
  b.SetConfigProp("GlobalCookies", "");
  EXPECT_EQ(GetGlobalCookieManager()->GetCount(), 0);
  b.SetConfigProp("GlobalCookies", saved);
  EXPECT_EQ(GetGlobalCookieManager()->GetCount(), 1);
  Outcome bad = Set(b, "GlobalCookies", "garbage");
  EXPECT_TRUE(bad.failed);
  EXPECT_EQ(GetGlobalCookieManager()->GetCount(), 1);

  a.SetConfigProp("CookieCaching", "off");
  a.ApplyCookieCaching(&ca);
  EXPECT_FALSE(ca.GetCookieManager());
  a.ApplyCookieCaching(nullptr);
  GetGlobalCookieManager()->Clear();
}

class ActionBase : public Base {
public:
  using Base::Base;
  std::vector<std::pair<std::string, std::string>> Seen;
  std::string ExecuteAction(const std::string& name, CStringNameValuePairCollection& params) override {
    if (name == "fail") throw EConvertError("bad number");
    if (name != "list") return Base::ExecuteAction(name, params);
    for (int32_t i = 0; i < params.GetCount(); ++i)
      Seen.emplace_back(params.GetPair(i)->GetName(), params.GetPair(i)->GetValue());
    return "done";
  }
};

TEST(ProductBase, ActionsSplitParametersAndMapFailures) {
  ActionBase b(nullptr, nullptr);
  EXPECT_EQ(b.Do_DoAction(" list ", "a=1;;b; c = 2 "), "done");
  std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"", "b"}, {"c", " 2 "}};
  EXPECT_EQ(b.Seen, expected);
  try {
    b.Do_DoAction("other", "");
    FAIL();
  } catch (const CoreException& e) {
    EXPECT_EQ(e.GetCode(), 1048577);
    EXPECT_STREQ(e.what(), "Unsupported action");
  }
  try {
    b.Do_DoAction("fail", "x=1");
    FAIL();
  } catch (const CoreException& e) {
    EXPECT_EQ(std::string(e.what()), "Operation failed\r\n[EConvertError] bad number");
  }
  int32_t code = 0;
  std::string text;
  b.GetExceptionDetails(ERozozuRazivuzeError(0x123, "inner"), code, text);
  EXPECT_EQ(code, 0x123);
  EXPECT_EQ(&CRozozuRazivuzeOptions::Options(), &CRozozuRazivuzeOptions::Options());
  EXPECT_TRUE(CRozozuRazivuzeOptions::Options().GetAutoRegisterRevocationRetrievers());
}

}  // namespace
}  // namespace product_base_test
}  // namespace ovik
