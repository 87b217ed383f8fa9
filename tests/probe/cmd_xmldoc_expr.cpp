// xmldoc expr EXPR: evaluates an expression without a document and prints
// its value as an XPath string, or the error with the span it points at
// ("error at START..END: MESSAGE", offsets in UTF-16 code units).
#include <cstdio>

#include "probe.h"
#include "xmldoc/expr/xpath_operators.h"

namespace ovik::probe {

int RunXmldocExpr(const Args& args) {
  if (args.size() != 1) return Usage("xmldoc expr EXPR");
  TXPathRPNExpression expression(&XPathValueFunctionClasses());
  try {
    expression.LoadFromString(args[0]);
    PrintLine(XPathResultToString(expression.Evaluate()));
    return 0;
  } catch (const EExpressionEvaluationCustomError& e) {
    const TRPNSourcePos p = e.GetSourcePos();
    std::printf("error at %llu..%llu: %s\n", static_cast<unsigned long long>(p.StartPos),
                static_cast<unsigned long long>(p.EndPos), e.what());
    return 1;
  }
}

}  // namespace ovik::probe
