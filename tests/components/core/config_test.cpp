/*
 * Tests how a processor turns configuration text into property values and back, and how it keeps
 * error state. Do_Config takes one string: with '=' it sets the named property and returns an
 * empty string, without it the property's value is returned. TestProcessor adds one integer key
 * and passes other names to its base class, whose static encoders and decoders are then tested
 * directly. The remaining tests cover the last error, event handler errors, pending exceptions,
 * the intercept callback and the About number.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "components/core/component_base.h"
#include "components/core/sbx_core.h"

namespace ovik {
namespace config_test {
namespace {

using P = CDavPrimaryComponentBase;

// A processor with one key of its own on top of the base keys.
class TestProcessor : public CDavPrimaryComponentBase {
public:
  using CDavPrimaryComponentBase::CDavPrimaryComponentBase;
  std::string GetConfigProp(const std::string& name) override {
    if (SameText(name, "Level")) return EncodeConfigProp(FLevel);
    // Names not handled here must go on to the base class, or inherited keys such as CodePage
    // would stop working.
    return CDavPrimaryComponentBase::GetConfigProp(name);
  }
  void SetConfigProp(const std::string& name, const std::string& value) override {
    // Decoding throws before the assignment takes place, so bad text leaves the old level in
    // place.
    if (SameText(name, "Level")) FLevel = DecodeIntConfigProp(value);
    else CDavPrimaryComponentBase::SetConfigProp(name, value);
  }
  int32_t FLevel = 3;
};

// Returns the message of a CoreException and also expects its code to be 0. Other exception types
// pass through to the test framework, and a fixed text reports that nothing was thrown.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CoreException& e) {
    EXPECT_EQ(e.GetCode(), 0);
    return e.what();
  }
  return "(no error)";
}

TEST(ConfigString, GrammarOfOneProperty) {
  TObject lock;
  TestProcessor p(nullptr, &lock);
  EXPECT_EQ(p.GetSyncObj(), &lock);
  struct Case {
    const char* set;
    const char* get;
    const char* want;
  } cases[] = {
      {"Tag= a=b ", "Tag", " a=b "},  // value untrimmed, first '=' splits
      {"  Tag  =x", " Tag\t", "x"},   // names trimmed
      {"tag=y", "TAG", "y"},          // case-insensitive names
      {"A=1;B=2", nullptr, nullptr},  // no separators: sets A (unknown here)
      {"CodePage=abc", "CodePage", "0"},
      {"CodePage=65001", "codepage", "65001"},
      {"Level=-7", "Level", "-7"},
  };
  // The rows share one processor and run in order. The last one leaves Level at -7, which the
  // final check of this test relies on.
  for (auto& c : cases) {
    // A null get marks the row whose set must fail. Its first '=' splits "A=1;B=2" into the name A
    // and the value "1;B=2".
    if (!c.get) {
      EXPECT_EQ(ErrorOf([&] { p.Do_Config(c.set); }), "Unknown config property name: A");
      continue;
    }
    EXPECT_EQ(p.Do_Config(c.set), "") << c.set;
    // Bad text for CodePage is no error and reads back as 0, whereas bad text for Level throws.
    EXPECT_EQ(p.Do_Config(c.get), c.want) << c.set;
  }
  EXPECT_EQ(ErrorOf([&] { p.Do_Config("=x"); }), "Unknown config property name: ");
  EXPECT_EQ(ErrorOf([&] { p.Do_Config(" Nope "); }), "Unknown config property name: Nope");
  // A failed set leaves the property unchanged.
  EXPECT_EQ(ErrorOf([&] { p.Do_Config("Level=1x"); }), "Invalid Int32 value (1x)");
  EXPECT_EQ(p.Do_Config("Level"), "-7");
}

TEST(ConfigString, Encoders) {
  EXPECT_EQ(P::EncodeConfigProp(true), "True");
  EXPECT_EQ(P::EncodeConfigProp(false), "False");
  // A string literal converts to bool more readily than to std::string, so this would give "True"
  // if the bool overload were chosen.
  EXPECT_EQ(P::EncodeConfigProp("text"), "text");
  EXPECT_EQ(P::EncodeConfigProp(int32_t(-12)), "-12");
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
  EXPECT_EQ(P::EncodeConfigProp(int64_t(-9223372036854775807LL - 1)), "-9223372036854775808");
  EXPECT_EQ(P::EncodeConfigProp(1.5), "1.5");
  // The sum is stored as roughly 0.30000000000000004; rounding to 15 digits hides the tail.
  EXPECT_EQ(P::EncodeConfigProp(0.1 + 0.2), "0.3");  // 15 significant digits
  EXPECT_EQ(P::EncodeConfigProp(1e-5), "1E-5");
  // Each byte becomes two upper-case hex digits, with the leading zero kept.
  EXPECT_EQ(P::EncodeConfigProp(ByteArray{0x0A, 0xFF}), "0AFF");
  EXPECT_EQ(P::EncodeConfigProp(ByteArray{}), "");
  EXPECT_EQ(P::EncodeConfigProp(DavIntegerArray{3, -1}), "3,-1");
  EXPECT_EQ(P::EncodeConfigProp(DavIntegerArray{}), "");
}

// Numbers use '.' whatever the process's locale says.
TEST(ConfigString, NumbersIgnoreTheLocale) {
  // Copied into a string because later setlocale calls may overwrite the text behind the returned
  // pointer.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* loc : {"de_DE.UTF-8", "sk_SK.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    // A locale that is not installed is skipped, so how much is checked depends on the machine.
    if (!std::setlocale(LC_ALL, loc)) continue;
    EXPECT_EQ(P::EncodeConfigProp(1.5), "1.5") << loc;
    EXPECT_DOUBLE_EQ(P::DecodeDoubleConfigProp("1.5"), 1.5) << loc;
    // The comma is refused even where the locale uses it as the decimal mark, so the default comes
    // back.
    EXPECT_DOUBLE_EQ(P::DecodeDoubleConfigPropDef("1,5", -1), -1) << loc;
  }
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(ConfigString, BoolAndNumberDecoders) {
  struct B {
    const char* in;
    int want;  // 1 true, 0 false, -1 error
  } bools[] = {{"true", 1}, {"YES", 1}, {"1", 1}, {"False", 0}, {"no", 0}, {"0", 0},
               {" true", -1}, {"maybe", -1}, {"", -1}, {"2", -1}};
  for (auto& b : bools) {
    if (b.want < 0) {
      EXPECT_EQ(ErrorOf([&] { P::DecodeBoolConfigProp(b.in); }), std::string("Invalid Boolean value (") + b.in + ")");
      // Both defaults are tried, so a decoder that returned a fixed value for bad text would fail
      // one of the two checks.
      EXPECT_TRUE(P::DecodeBoolConfigPropDef(b.in, true));
      EXPECT_FALSE(P::DecodeBoolConfigPropDef(b.in, false));
    } else {
      EXPECT_EQ(P::DecodeBoolConfigProp(b.in), b.want == 1) << b.in;
    }
  }
  EXPECT_EQ(P::DecodeIntConfigProp("-2147483648"), INT32_MIN);
  EXPECT_EQ(P::DecodeIntConfigProp("+5"), 5);
  // 2147483648 is one above the largest Int32 and is refused rather than wrapped. Spaces, empty
  // text and a decimal part are refused too.
  for (const char* bad : {"2147483648", "1x", "", " 1", "1.0"}) {
    EXPECT_EQ(ErrorOf([&] { P::DecodeIntConfigProp(bad); }), std::string("Invalid Int32 value (") + bad + ")");
    EXPECT_EQ(P::DecodeIntConfigPropDef(bad, 9), 9);
  }
  EXPECT_EQ(P::DecodeInt64ConfigProp("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ErrorOf([&] { P::DecodeInt64ConfigProp("9223372036854775808"); }),
            "Invalid Int64 value (9223372036854775808)");
  EXPECT_EQ(P::DecodeInt64ConfigPropDef("x", -1), -1);
  EXPECT_DOUBLE_EQ(P::DecodeDoubleConfigProp("1.25"), 1.25);
  EXPECT_DOUBLE_EQ(P::DecodeDoubleConfigProp("-2E3"), -2000.0);
  for (const char* bad : {"1,25", "abc", "", "1.2.3"}) {
    EXPECT_EQ(ErrorOf([&] { P::DecodeDoubleConfigProp(bad); }), std::string("Invalid Double value (") + bad + ")");
    EXPECT_DOUBLE_EQ(P::DecodeDoubleConfigPropDef(bad, 7.5), 7.5);
  }
}

TEST(ConfigString, ByteAndIntegerArrayDecoders) {
  EXPECT_EQ(P::DecodeByteArrayConfigProp("0aff"), (ByteArray{0x0A, 0xFF}));
  EXPECT_EQ(P::DecodeByteArrayConfigProp("0AFF"), (ByteArray{0x0A, 0xFF}));
  EXPECT_EQ(P::DecodeByteArrayConfigProp(""), ByteArray{});
  // These fail for an odd number of digits, a character that is not hex, and a space on either
  // side, as nothing is trimmed.
  for (const char* bad : {"ABC", "0G", " 0A", "0A "}) {
    EXPECT_EQ(ErrorOf([&] { P::DecodeByteArrayConfigProp(bad); }), std::string("Invalid Byte Array value [") + bad + "]");
    EXPECT_EQ(P::DecodeByteArrayConfigPropDef(bad, {1}), ByteArray{1});
  }
  // One trailing comma is allowed, but an empty item elsewhere is an error. Items too large are
  // cut, not refused: 2147483648 becomes INT32_MIN here, while DecodeIntConfigProp rejects it.
  struct I {
    const char* in;
    bool ok;
    DavIntegerArray want;
  } ints[] = {
      {"1,2,", true, {1, 2}},
      {"", true, {}},
      {"4294967297", true, {1}},  // the low 32 bits
      {"-1,2147483648", true, {-1, INT32_MIN}},
      {"1,,2", false, {}},
      {",1", false, {}},
      {"1,x", false, {}},
  };
  for (auto& c : ints) {
    if (c.ok) {
      EXPECT_EQ(P::DecodeIntArrayConfigProp(c.in), c.want) << c.in;
    } else {
      EXPECT_EQ(ErrorOf([&] { P::DecodeIntArrayConfigProp(c.in); }),
                std::string("Invalid Integer Array value [") + c.in + "]");
      EXPECT_EQ(P::DecodeIntArrayConfigPropDef(c.in, {9}), DavIntegerArray{9});
    }
  }
}

TEST(ProcessorBase, ErrorRecordsPendingExceptionAndIntercept) {
  TsbxCore owner;
  std::string seen;
  owner.OnSupercoreIntercept = [&](TObject* sender, int32_t op, const std::string& id, TObject* obj) {
    seen = id + "/" + std::to_string(op) + (sender == &owner ? "/owner" : "");
  };
  TestProcessor p(&owner, nullptr);
  // The callback receives the owner as sender, not the processor that fired it.
  p.FireSupercoreIntercept(0, "CertificateValidator.BeforeValidate.Validator", nullptr);
  EXPECT_EQ(seen, "CertificateValidator.BeforeValidate.Validator/0/owner");
  TestProcessor lone(nullptr, nullptr);
  lone.FireSupercoreIntercept(0, "x", nullptr);  // no sink: nothing

  EXPECT_EQ(p.SetLastError("Error ", 42, "!"), 0);
  EXPECT_EQ(p.GetLastError(), "Error 42!");
  EXPECT_EQ(p.GetLastErrorCode(), 0);
  // The message alone counts as an error, as the code is still 0 here.
  EXPECT_FALSE(p.NoLastError());
  p.SetLastErrorCode(5);
  // The argument comes back unchanged, and its message replaces the earlier text.
  EXPECT_EQ(p.ErrorCheck(200), 200);
  EXPECT_EQ(p.GetLastError(), "Out of memory.");
  // Init clears both the message and the code set above.
  EXPECT_EQ(p.Init(), 1);
  EXPECT_TRUE(p.NoLastError());
  EXPECT_EQ(p.GetLastErrorCode(), 0);
  p.SetEventHandlerError("OnError", EConvertError("boom"));
  // An exception without a code of its own is recorded as -1.
  EXPECT_EQ(p.GetEventErrorCode(), -1);
  EXPECT_EQ(p.GetEventError(), "An unhandled error occurred in the OnError event handler: boom");
  p.ResetEventError();
  EXPECT_TRUE(p.NoEventError());

  p.SetPendingException(std::make_exception_ptr(EConvertError("first")));
  // The first pending exception wins: this second one is dropped. When read back, the first is a
  // CoreException with code 700 and a prefixed message.
  p.SetPendingException(std::make_exception_ptr(CoreException(7, "second")));
  try {
    std::rethrow_exception(p.GetPendingException());
  } catch (const CoreException& e) {
    EXPECT_EQ(e.GetCode(), 700);
    EXPECT_STREQ(e.what(), "System error: first");
  }
  // Setting null clears the slot.
  p.SetPendingException(nullptr);
  EXPECT_FALSE(p.GetPendingException());
  int32_t code;
  std::string msg;
  p.GetExceptionDetails(CoreException(9, "m"), code, msg);
  EXPECT_EQ(code, 9);
  // Unlike the pending exception above, the message is passed on without a prefix.
  p.GetExceptionDetails(EConvertError("c"), code, msg);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(msg, "c");
}

TEST(OuterComponent, AboutIsZeroAtRunTime) {
  TsbxCore c;
  EXPECT_EQ(c.GetAbout(), 0);
  // Setting 5 has no visible effect; the value becomes nonzero only after design mode is turned
  // on.
  c.SetAbout(5);
  EXPECT_EQ(c.GetAbout(), 0);
  c.SetDesigning(true);
  EXPECT_NE(c.GetAbout(), 0);
}

}  // namespace
}  // namespace config_test
}  // namespace ovik
