// The string, rounding and extension functions that work on values alone:
// contains, starts-with, substring, substring-before, substring-after,
// normalize-space, translate, round, function-available, choose, replace and
// string-join. Positions, lengths and translate work on UTF-16 code units.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cmath>
#include <limits>
#include <memory>

#include "rtl/text.h"
#include "xmldoc/expr/xpath_operators.h"

namespace ovik {

namespace {

// Bounds for one replace() call: backtracking steps, nesting of
// backtracking frames, matcher heap (KiB) and the size of the result.
constexpr uint32_t kRegexMatchLimit = 1000000;
constexpr uint32_t kRegexDepthLimit = 10000;
constexpr uint32_t kRegexHeapLimitKiB = 16 * 1024;
constexpr size_t kMaxReplaceResult = size_t(64) << 20;

class TXPathStringFunction : public TRPNFunction {
protected:
  IRPNResultPtr Number(double v) { return Expression().CreateNumberToken(v); }
  IRPNResultPtr Boolean(bool v) { return Expression().CreateBooleanToken(v); }
  IRPNResultPtr String(std::string v) { return Expression().CreateStringToken(std::move(v)); }
  static std::string Str(const IRPNToken& t) { return XPathResultToString(t->Evaluate()); }
  static double Num(const IRPNToken& t) { return XPathResultToNumber(t->Evaluate()); }
};

template <int N>
class TArity : public TXPathStringFunction {
public:
  bool ValidParameterCount() const override { return fParameterCount == N; }
};

// XPath rounding: halves go up, NaN and infinities stay, and values in
// [-0.5, 0) give negative zero.
double XPathRound(double x) {
  if (!std::isfinite(x)) return x;
  double r = std::floor(x);
  if (x - r >= 0.5) r += 1;
  if (r == 0 && std::signbit(x)) return -0.0;
  return r;
}

class TRPNFunctionContains : public TArity<2> {
public:
  std::string FunctionName() const override { return "contains"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    return Boolean(Str(p[0]).find(Str(p[1])) != std::string::npos);
  }
};

class TRPNFunctionStartsWith : public TArity<2> {
public:
  std::string FunctionName() const override { return "starts-with"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    return Boolean(Str(p[0]).starts_with(Str(p[1])));
  }
};

class TRPNFunctionSubstringBefore : public TArity<2> {
public:
  std::string FunctionName() const override { return "substring-before"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    std::string s = Str(p[0]);
    const size_t at = s.find(Str(p[1]));
    return String(at == std::string::npos ? std::string() : s.substr(0, at));
  }
};

class TRPNFunctionSubstringAfter : public TArity<2> {
public:
  std::string FunctionName() const override { return "substring-after"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    std::string s = Str(p[0]);
    const std::string t = Str(p[1]);
    const size_t at = s.find(t);
    return String(at == std::string::npos ? std::string() : s.substr(at + t.size()));
  }
};

class TRPNFunctionSubstring : public TXPathStringFunction {
public:
  std::string FunctionName() const override { return "substring"; }
  bool ValidParameterCount() const override { return fParameterCount == 2 || fParameterCount == 3; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    const std::u16string s = Utf8ToUtf16(Str(p[0]));
    // Code unit at 1-based position k is taken when first <= k < end.
    const double first = XPathRound(Num(p[1]));
    const double end = p.size() == 3 ? first + XPathRound(Num(p[2])) : std::numeric_limits<double>::infinity();
    const double from = std::max(first, 1.0);
    const double to = std::min(end, double(s.size()) + 1);
    if (!(from < to)) return String({});  // also NaN
    const size_t i = size_t(from) - 1;
    return String(Utf16ToUtf8(std::u16string_view(s).substr(i, size_t(to) - 1 - i)));
  }
};

class TRPNFunctionNormalizeSpace : public TArity<1> {
public:
  std::string FunctionName() const override { return "normalize-space"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override { return String(XPathNormalizeSpace(Str(p[0]))); }
};

class TRPNFunctionTranslate : public TArity<3> {
public:
  std::string FunctionName() const override { return "translate"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    const std::u16string s = Utf8ToUtf16(Str(p[0]));
    const std::u16string from = Utf8ToUtf16(Str(p[1]));
    const std::u16string to = Utf8ToUtf16(Str(p[2]));
    std::u16string out;
    out.reserve(s.size());
    for (const char16_t c : s) {
      const size_t at = from.find(c);  // the first occurrence decides
      if (at == std::u16string::npos)
        out += c;
      else if (at < to.size())
        out += to[at];
    }
    return String(Utf16ToUtf8(out));
  }
};

class TRPNFunctionRound : public TArity<1> {
public:
  std::string FunctionName() const override { return "round"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override { return Number(XPathRound(Num(p[0]))); }
};

class TRPNFunctionFunctionAvailable : public TArity<1> {
public:
  std::string FunctionName() const override { return "function-available"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    return Boolean(Expression().FunctionAvailable(Str(p[0])));
  }
};

class TRPNFunctionChoose : public TArity<3> {
public:
  std::string FunctionName() const override { return "choose"; }
  // Only the chosen branch is evaluated.
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    return p[XPathResultToBoolean(p[0]->Evaluate()) ? 1 : 2]->Evaluate();
  }
};

class TRPNFunctionStringJoin : public TXPathStringFunction {
public:
  std::string FunctionName() const override { return "string-join"; }
  bool ValidParameterCount() const override { return fParameterCount == 1 || fParameterCount == 2; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    const IRPNResultPtr values = p[0]->Evaluate();
    const std::string separator = p.size() == 2 ? Str(p[1]) : std::string();
    std::string out;
    const int32_t n = values ? values->GetCount() : 0;
    for (int32_t i = 0; i < n; ++i) {
      // Empty leading values add no separator.
      if (!out.empty()) out += separator;
      out += XPathResultToString(values->GetValue(i));
    }
    return String(std::move(out));
  }
};

std::string RegexError(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "regular expression error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}

// str(a1) with every non-empty match of the pattern str(a2) replaced by str(a3)
// ($n, ${n} and $$ in the replacement; an unset group gives nothing).
class TRPNFunctionReplace : public TArity<3> {
public:
  std::string FunctionName() const override { return "replace"; }
  IRPNResultPtr EvaluateFunction(const IRPNTokenArray& p) override {
    std::string subject = Str(p[0]);
    const std::string pattern = Str(p[1]);
    const std::string replacement = Str(p[2]);
    if (pattern.empty()) return String(std::move(subject));

    int code = 0;
    PCRE2_SIZE offset = 0;
    const std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> re(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &code,
                      &offset, nullptr),
        &pcre2_code_free);
    if (!re)
      throw EExpressionEvaluationTokenError(
          shared_from_this(), "Invalid regular expression at offset " + std::to_string(offset) + ": " + RegexError(code));
    const std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> ctx(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    const std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(re.get(), nullptr), &pcre2_match_data_free);
    if (!ctx || !md) throw std::bad_alloc();
    // A pathological pattern must end in an error, not run away.
    pcre2_set_match_limit(ctx.get(), kRegexMatchLimit);
    pcre2_set_depth_limit(ctx.get(), kRegexDepthLimit);
    pcre2_set_heap_limit(ctx.get(), kRegexHeapLimitKiB);

    const uint32_t options = PCRE2_NOTEMPTY | PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY |
                             PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    std::string out(subject.size() + replacement.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      PCRE2_SIZE outLength = out.size();
      const int rc = pcre2_substitute(re.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                      options, md.get(), ctx.get(), reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                      replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLength);
      if (rc >= 0) {
        out.resize(outLength);
        return String(std::move(out));
      }
      if (rc != PCRE2_ERROR_NOMEMORY || attempt == 1) throw EExpressionEvaluationTokenError(shared_from_this(), RegexError(rc));
      // outLength now holds the size needed, terminator included.
      if (outLength > kMaxReplaceResult)
        throw EExpressionEvaluationTokenError(shared_from_this(), "The result of replace() is too long.");
      out.assign(outLength, '\0');
    }
    RaiseInternalError(20261214211500ull);
  }
};

}  // namespace

std::string XPathNormalizeSpace(const std::string& s) {
  std::string out;
  bool gap = false;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) <= 32) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

void RegisterXPathStringFunctions(TRPNFunctionClassDictionary& d) {
  d.RegisterFunction<TRPNFunctionChoose>();
  d.RegisterFunction<TRPNFunctionContains>();
  d.RegisterFunction<TRPNFunctionFunctionAvailable>();
  d.RegisterFunction<TRPNFunctionNormalizeSpace>();
  d.RegisterFunction<TRPNFunctionReplace>();
  d.RegisterFunction<TRPNFunctionRound>();
  d.RegisterFunction<TRPNFunctionStartsWith>();
  d.RegisterFunction<TRPNFunctionStringJoin>();
  d.RegisterFunction<TRPNFunctionSubstring>();
  d.RegisterFunction<TRPNFunctionSubstringAfter>();
  d.RegisterFunction<TRPNFunctionSubstringBefore>();
  d.RegisterFunction<TRPNFunctionTranslate>();
}

}  // namespace ovik
