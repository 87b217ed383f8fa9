// libFuzzer target of value expressions: the input is compiled and, when it
// compiles, evaluated and converted to its XPath string. Expression errors
// are the expected outcome of bad input; anything else escaping is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xmldoc/expr/xpath_operators.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovik;
  if (size > (1 << 16)) return 0;
  TXPathRPNExpression expression(&XPathValueFunctionClasses());
  try {
    expression.LoadFromString(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)XPathResultToString(expression.Evaluate());
  } catch (const EExpressionEvaluationCustomError&) {
  }
  return 0;
}
