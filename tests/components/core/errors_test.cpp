/*
 * Pins the exact texts and numeric codes of the exceptions that CDavUtils and CBaseUtils raise,
 * and what a CoreException takes over from an exception it is built on. Raising calls run inside
 * Caught, which hands back a copy, so that what() and GetCode() can be compared after the handler
 * has ended. Expected strings are spelled out in full, so a change of wording, of the line break
 * between two parts or of a hex field's width fails here.
 */
#include <gtest/gtest.h>

#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"

namespace ovik {
namespace {

// The class name matters: it has to reappear in brackets in the composed texts that
// BaseUtilsComposedText expects.
OVIK_DECLARE_EXCEPTION(EElPDFError, ERozozuRazivuzeError);

// Returns by value, since the caught object may not outlive the handler. Exceptions of other types
// pass through and fail the test. If f returns normally, the failure is recorded and a placeholder
// is returned so that the caller's comparisons still run.
template <class F>
CoreException Caught(F f) {
  try {
    f();
  } catch (const CoreException& e) {
    return e;
  }
  ADD_FAILURE() << "no CoreException";
  return CoreException("");
}

TEST(ErrorModel, CodeSuffixAndDavRaises) {
  // The suffix holds the code in decimal and in at least eight hex digits. The -1 row shows that
  // the decimal part keeps its sign while the hex part is the 32-bit pattern, 0xFFFFFFFF.
  struct Case {
    int32_t code;
    const char* msg;
    const char* want;
  } cases[] = {
      {0x100002, "No certificate provided", "No certificate provided (1048578/0x00100002)"},
      {0x100001, "Unsupported action", "Unsupported action (1048577/0x00100001)"},
      {-1, "m", "m (-1/0xFFFFFFFF)"},
      {0x1B00002, "Data file does not exist", "Data file does not exist (28311554/0x01B00002)"},
  };
  for (auto& c : cases) {
    CoreException e = Caught([&] { CDavUtils::RaiseException(c.code, c.msg); });
    EXPECT_STREQ(e.what(), c.want);
    EXPECT_EQ(e.GetCode(), c.code);
  }
  CoreException f = Caught([] { CDavUtils::RaiseExceptionFmt(0x100004, "Invalid value %s=%d", "a", 5); });
  EXPECT_STREQ(f.what(), "Invalid value a=5 (1048580/0x00100004)");
  // This overload has no code and so adds no suffix, but it does format: %s becomes 50 and %%
  // becomes a single percent sign.
  EXPECT_STREQ(Caught([] { CDavUtils::RaiseExceptionFmt("%s%%", "50"); }).what(), "50%");
  // A plain message is never taken as a format.
  EXPECT_STREQ(Caught([] { CDavUtils::RaiseException(std::string("100% done")); }).what(), "100% done");
  EXPECT_EQ(Caught([] { CDavUtils::RaiseException(std::string("t")); }).GetCode(), 0);

  struct Fixed {
    void (*raise)();
    const char* want;
  } fixed[] = {
      {CDavUtils::RaiseMethodNotSupportedException, "The method is not supported on current platform"},
      {CDavUtils::RaiseMethodNotImplementedException, "The method is not yet implemented"},
      {CDavUtils::RaisePropertyMissingException, "Property missing on current platform"},
      {CDavUtils::RaiseInvalidObjectTypeException, "Invalid object type"},
      {CDavUtils::RaiseContainerObjectExpectedException, "Container object expected"},
      {CDavUtils::RaiseAbstractErrorException, "Abstract error"},
  };
  for (auto& x : fixed) EXPECT_STREQ(Caught(x.raise).what(), x.want);
  EXPECT_STREQ(Caught([] { CDavUtils::RaiseIndexOutOfBoundsException(5, ""); }).what(), "Index out of bounds(5)");
  EXPECT_STREQ(Caught([] { CDavUtils::RaiseIndexOutOfBoundsException(5, "x"); }).what(), "Index out of bounds(5) (x)");
}

TEST(ErrorModel, CoreExceptionConstructors) {
  // An exception that is not a CoreException gets code 700 and the "System error: " prefix; one
  // that is keeps its text and code.
  EConvertError plain("Boom");
  CoreException a(plain);
  EXPECT_STREQ(a.what(), "System error: Boom");
  EXPECT_EQ(a.GetCode(), 700);
  CoreException b(CoreException(7, "m"));
  EXPECT_STREQ(b.what(), "m");
  EXPECT_EQ(b.GetCode(), 7);
  // A message given by the caller leaves the derived 700 in place; a code given as well replaces
  // it.
  EXPECT_EQ(CoreException(plain, "msg").GetCode(), 700);
  EXPECT_EQ(CoreException(plain, 3, "msg").GetCode(), 3);
  EXPECT_EQ(CoreException::GetExceptionErrorCode(CoreException("text only")), 0);
  EXPECT_EQ(CoreException::GetExceptionMessage(plain, true), "Boom");
  EXPECT_STREQ(CoreException("x").ClassName(), "CoreException");

  ERozozuRazivuze r(5, "bad");
  EXPECT_STREQ(r.what(), "5: bad");
  EXPECT_EQ(r.Code(), 5);
}

TEST(ErrorModel, BaseUtilsComposedText) {
  EElPDFError pdf(42, "Invalid file");
  // Without a code of its own the new exception takes over 42. The bracketed part shows it with
  // five hex digits, 0x0002A, not the eight used in the suffix.
  CoreException a = Caught([&] { CBaseUtils::RaiseException(&pdf, "Operation failed"); });
  EXPECT_EQ(a.GetCode(), 42);
  EXPECT_STREQ(a.what(), "Operation failed\r\n[EElPDFError] Invalid file (42/0x0002A)");

  CoreException b = Caught([&] { CBaseUtils::RaiseException(&pdf); });
  EXPECT_STREQ(b.what(), "[EElPDFError] Invalid file (42/0x0002A)");

  // The caller's code wins and is printed after the caller's text; the 42 of the cause stays
  // visible in the second part only.
  CoreException c = Caught([&] { CBaseUtils::RaiseException(&pdf, 0x100004, "Invalid value"); });
  EXPECT_EQ(c.GetCode(), 0x100004);
  EXPECT_STREQ(c.what(), "Invalid value (1048580/0x00100004)\r\n[EElPDFError] Invalid file (42/0x0002A)");

  // For a CoreException as the cause, the code is taken over but not added to the text.
  CoreException inner(0x100004, "Invalid value");
  CoreException d = Caught([&] { CBaseUtils::RaiseException(&inner); });
  EXPECT_EQ(d.GetCode(), 0x100004);
  EXPECT_STREQ(d.what(), "[CoreException] Invalid value");

  EConvertError foreign("x");
  CoreException e = Caught([&] { CBaseUtils::RaiseExceptionFmt(&foreign, "step %d", 2); });
  EXPECT_EQ(e.GetCode(), 0);  // neither core class: no derived code
  EXPECT_STREQ(e.what(), "step 2\r\n[EConvertError] x");

  CoreException f = Caught([&] { CBaseUtils::RaiseException(nullptr, 7, "only text"); });
  EXPECT_STREQ(f.what(), "only text (7/0x00000007)");

  CBaseUtils::RaiseException(nullptr);  // null: nothing raised
}

}  // namespace
}  // namespace ovik
