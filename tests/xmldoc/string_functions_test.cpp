// The string, rounding and extension functions of value expressions: XPath 1.0
// cases against xmllint, replace/choose/string-join against Python's re, the
// bounds on pathological regular expressions, and list arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/run_tool.h"
#include "xmldoc/expr/xpath_operators.h"
#include "xmldoc/xpath/pdom_xpath.h"
#include "support/cpu_time.h"

namespace ovik {
namespace {

// Holds either a result or an error text in one field, so a caller has to look at failed before
// reading value as a result.
struct TEval {
  std::string value;  // XPath string of the result, or the error message
  bool failed = false;
};

// Evaluates in this process and thread, unlike Probe. Loading and evaluating share one try block,
// so a syntax error and a runtime error come back the same way. Any exception type other than the
// caught one escapes and fails the calling test.
TEval Eval(const std::string& text) {
  TXPathRPNExpression e(&XPathValueFunctionClasses());
  TEval r;
  try {
    e.LoadFromString(text);
    r.value = XPathResultToString(e.Evaluate());
  } catch (const EExpressionEvaluationCustomError& ex) {
    r.failed = true;
    r.value = ex.what();
  }
  return r;
}

// Wraps the text in single quotes, inside which a POSIX shell expands nothing. A quote in the text
// closes the string, adds an escaped quote and opens it again, so a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the expression through the probe program in a process of its own. The quoting matters
// because nearly every expression holds quotes, parentheses or dollar signs that the shell would
// otherwise act on.
std::string Probe(const std::string& expr, int* status) {
  return ovik::test::Chomp(ovik::test::RunTool(std::string(OVIK_PROBE_PATH) + " xmldoc expr " + ShellQuote(expr), status));
}

TEST(XPathStringFunctions, AgreeWithXmllint) {
  // The shell's "command -v" prints nothing for a program it can't find, so empty output means
  // there is no reference to compare with.
  if (ovik::test::RunTool("command -v xmllint").empty()) GTEST_SKIP() << "xmllint is missing";
  const char* doc = "/tmp/ovik-strfn-doc.xml";
  // xmllint needs some document to evaluate against. The cases use only literals and numbers, so
  // its content has no effect on the results.
  ovik::test::RunTool(std::string("echo '<r/>' > ") + doc);
  // Infinities come from an overflowing product (1 div 0 gives NaN here).
  const std::string inf = "(1" + std::string(308, '0') + " * 10)";
  // 1e300 is finite, while the product above, 1e308 times 10, passes the largest double of about
  // 1.8e308. A double this large has no fraction, so round() must give it back unchanged.
  const std::string big = "1" + std::string(300, '0');
  // substring() rounds its numbers and keeps positions p with start <= p < start + length: 1.5 and
  // 2.6 become 2 and 3, giving "234", and 0 with 3 gives "12". Minus infinity plus infinity is
  // NaN, which no position is below, so that case is empty. Positions count characters, not bytes,
  // so the two-byte \xC3\xA9 is one position. In translate() the first mapping of a repeated
  // character wins: 'aaa' with 'aa' to 'xy' gives "xxx".
  const std::string cases[] = {
      "contains('abc', 'bc')", "contains('abc', 'cb')", "contains('abc', '')", "contains('', '')",
      "starts-with('abc', 'ab')", "starts-with('abc', 'b')", "starts-with('abc', '')", "starts-with('a', 'ab')",
      "substring-before('1999/04/01', '/')", "substring-before('abc', 'x')", "substring-before('abc', '')",
      "substring-after('1999/04/01', '/')", "substring-after('abc', 'x')", "substring-after('abc', '')",
      "substring-after('abc', 'c')",
      "substring('12345', 2, 3)", "substring('12345', 2)", "substring('12345', 1.5, 2.6)", "substring('12345', 0, 3)",
      "substring('12345', 0.5)", "substring('12345', -1, 3)", "substring('12345', 5, 9)", "substring('12345', 6)",
      "substring('12345', 3, -1)", "substring('12345', 3, 0)", "substring('12345', number('x'), 3)",
      "substring('12345', 1, number('x'))", "substring('12345', -42, " + inf + ")",
      "substring('12345', -" + inf + ", " + inf + ")", "substring('12345', 2, " + inf + ")",
      "substring('12345', -" + inf + ")", "substring('12345', 2.5, 1.5)", "substring('', 1, 1)",
      "substring('h\xC3\xA9llo', 2, 2)", "string-length(substring('h\xC3\xA9llo', 2))",
      "normalize-space('  a \t b\n\n c  ')", "normalize-space('')", "normalize-space('   ')", "normalize-space('x')",
      "translate('abcabc', 'ab', 'x')", "translate('bar', 'abc', 'ABC')", "translate('--aaa--', 'abc-', 'ABC')",
      "translate('aaa', 'aa', 'xy')", "translate('abc', '', 'xyz')", "translate('caf\xC3\xA9', '\xC3\xA9', 'e')",
      "round(2.5)", "round(3.5)", "round(-2.5)", "round(-1.5)", "round(2.4)", "round(-0.4)", "round(-0.5)",
      "round(number('x'))", "round(" + inf + ")", "round(-" + inf + ")",
      "round(-0)", "round(" + big + ") = " + big, "round(4503599627370497) = 4503599627370497", "round('7.5')", "round(true())",
      "floor(-0.5)", "ceiling(-0.5)", "floor(number('x'))", "ceiling(" + inf + ")",
      "concat(substring('abc', 2), contains('x', 'x'), round(1.5))",
      "substring-before(substring-after('a=b;c', '='), ';')",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    int status = 0;
    const std::string ours = Probe(c, &status);
    EXPECT_EQ(status, 0) << ours;
    // string() brings numbers, booleans and strings to text under XPath's own rules, so both sides
    // can be compared as plain strings. Messages on the error stream are dropped to keep them out
    // of the comparison.
    const std::string theirs =
        ovik::test::Chomp(ovik::test::RunTool("xmllint --xpath " + ShellQuote("string(" + c + ")") + " " + doc + " 2>/dev/null"));
    EXPECT_EQ(ours, theirs);
  }
}

// An oracle for the extension functions on Python's re. Replacement texts use
// $n, ${n} and $$; Python's sub() wants \g<n>, so the oracle expands them
// itself. Empty matches are never replaced, so the oracle leaves them as they
// are (patterns where excluding the empty match changes which match is found,
// such as lazy "a??", are left out of the table).
const char* kOracle = R"PY(
import re, sys
def expand(m, rep):
    out, i = [], 0
    while i < len(rep):
        if rep[i] != '$':
            out.append(rep[i]); i += 1; continue
        if rep[i + 1] == '$':
            out.append('$'); i += 2; continue
        if rep[i + 1] == '{':
            j = rep.index('}', i); n = int(rep[i + 2:j]); i = j + 1
        else:
            j = i + 1
            while j < len(rep) and rep[j].isdigit(): j += 1
            n = int(rep[i + 1:j]); i = j
        out.append(m.group(n) or '')
    return ''.join(out)
def replace(s, p, r):
    if not p: return s
    return re.sub(p, lambda m: m.group(0) if m.group(0) == '' else expand(m, r), s)
def string_join(s, sep=''):
    return s
def choose(c, a, b):
    return a if c else b
for line in sys.stdin.read().split('\n\x1e\n'):
    if not line: continue
    f, *args = line.split('\x1f')
    if f == 'choose': args[0] = args[0] != ''
    print({'replace': replace, 'string-join': string_join, 'choose': choose}[f](*args), end='\n\x1e\n')
)PY";

// Each case is turned into an expression for Probe and a record for the Python script. The script
// then runs once over all records, and the answers are matched up by position.
TEST(XPathStringFunctions, ExtensionsAgreeWithPythonRe) {
  if (ovik::test::RunTool("command -v python3").empty()) GTEST_SKIP() << "python3 is missing";
  // Each row is a function name followed by its arguments. A group that took no part in the match
  // expands to nothing: "(a)(b)?" with "[${2}${1}]" turns "ab" into "[ba]" and a lone "a" into
  // "[a]". "$$$1" is a literal dollar and then group 1, so 10 becomes $10. "x*" finds only empty
  // matches in "abc" and leaves it alone. The literal "\xA3" "b" is split because b is a hex digit
  // and would otherwise join the escape.
  const std::vector<std::vector<std::string>> cases = {
      {"replace", "abracadabra", "bra", "*"},
      {"replace", "abracadabra", "a.*a", "*"},
      {"replace", "abracadabra", "a.*?a", "*"},
      {"replace", "abracadabra", "a", ""},
      {"replace", "abracadabra", "a(.)", "a$1$1"},
      {"replace", "abracadabra", "(a)(b)?", "[${2}${1}]"},
      {"replace", "darted", "^(.*?)d(.*)$", "$1c$2"},
      {"replace", "price 10 and 20", "(\\d+)", "$$$1"},
      {"replace", "abc", "x*", "-"},
      {"replace", "baaac", "a*", "X"},
      {"replace", "abc", "", "-"},
      {"replace", "AbC abc", "(?i)abc", "x"},
      {"replace", "one two  three", "\\s+", "_"},
      {"replace", "caf\xC3\xA9 na\xC3\xAFve", "\\w+", "<$0>"},
      {"replace", "\xC3\xA9t\xC3\xA9", ".", "."},
      {"replace", "a1\xD9\xA3" "b", "\\d", "#"},
      {"replace", "aaa bbb", "(?P<x>b)\\1", "$1"},
      {"replace", "foobar foobaz", "foo(?=baz)", "X"},
      {"replace", "foobar xbar", "(?<!foo)bar", "Y"},
      {"replace", "back\\slash", "\\\\", "/"},
      {"replace", "line\nnext", "^n", "N"},
      {"replace", "line\nnext", "(?m)^n", "N"},
      {"string-join", "abc", "-"},
      {"string-join", "", ","},
      {"string-join", "abc"},
      {"choose", "x", "yes", "no"},
      {"choose", "", "yes", "no"},
  };
  std::string input;
  std::vector<std::string> ours, exprs;
  for (const auto& c : cases) {
    std::string expr = c[0] + "(";
    for (size_t i = 1; i < c.size(); ++i) {
      // The arguments are put between single quotes, and an XPath 1.0 literal has no escape for
      // its own delimiter, so a quote inside one would end it early.
      ASSERT_EQ(c[i].find('\''), std::string::npos);
      expr += (i > 1 ? ", '" : "'") + c[i] + "'";
      // The first argument also brings the function name in front of it, so choose with x, yes, no
      // becomes choose\x1fx\x1fyes\x1fno. Control characters serve as separators because the
      // arguments themselves contain spaces, commas and newlines.
      input += (i > 1 ? "\x1f" : "") + std::string(i == 1 ? c[0] + "\x1f" : "") + c[i];
    }
    input += "\n\x1e\n";
    int status = 0;
    exprs.push_back(expr + ")");
    ours.push_back(Probe(exprs.back(), &status));
    EXPECT_EQ(status, 0) << expr << ": " << ours.back();
  }
  // The records reach Python through a file, so their backslashes, dollars and newlines need no
  // shell quoting.
  const std::string dir = ovik::test::Chomp(ovik::test::RunTool("mktemp -d"));
  const std::string script = dir + "/oracle.py", data = dir + "/cases";
  FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(kOracle, f);
  std::fclose(f);
  f = std::fopen(data.c_str(), "w");
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  const std::string out = ovik::test::RunTool("python3 " + script + " < " + data);
  // The directory can go only after the script has run, since both the script and its input are in
  // it.
  ovik::test::RunTool("rm -rf " + dir);
  std::vector<std::string> theirs;
  // Every record ends with the three bytes newline, \x1e, newline, hence the step of 3. An empty
  // answer still counts as a record, and text after the last terminator is ignored.
  for (size_t at = 0, next; (next = out.find("\n\x1e\n", at)) != std::string::npos; at = next + 3)
    theirs.push_back(out.substr(at, next - at));
  // If the script stops midway there are fewer records than cases. Stopping here shows its output
  // and keeps the loop below from indexing past the end of theirs.
  ASSERT_EQ(theirs.size(), cases.size()) << out;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << exprs[i];
}

// document() reads nothing itself: the caller's resolver loads the files.
// The oracle is libxslt through lxml, whose document() reads the same files
// relative to the stylesheet; each line of input is one expression, each
// output record string() of it with main.xml as the context.
const char* kDocumentOracle = R"PY(
import sys
from lxml import etree
from xml.sax.saxutils import quoteattr
base = sys.argv[1]
for e in sys.stdin.read().split('\n'):
    if not e: continue
    x = ('<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">'
         '<xsl:output method="text" encoding="UTF-8"/><xsl:template match="/"><xsl:value-of select=%s/>'
         '</xsl:template></xsl:stylesheet>') % quoteattr('string(%s)' % e)
    t = etree.XSLT(etree.fromstring(x, base_url=base + '/style.xsl'))
    sys.stdout.buffer.write(bytes(t(etree.parse(base + '/main.xml'))) + b'\n\x1e\n')
)PY";

TEST(XPathStringFunctions, DocumentAgreesWithLxml) {
  const std::string python = "/usr/bin/python3";
  // A failed import prints ModuleNotFoundError or ImportError, both of which contain "Error". The
  // second check covers a missing interpreter, where the shell's own message need not contain that
  // word.
  if (ovik::test::RunTool(python + " -c 'import lxml' 2>&1").find("Error") != std::string::npos ||
      ovik::test::RunTool("command -v " + python).empty())
    GTEST_SKIP() << "lxml is missing";
  const std::string base = std::string(OVIK_TEST_DATA_DIR) + "/xmldoc/document";
  // The expressions are stored bare, because the loop below and the Python script each wrap them
  // in string(). Unions test node identity: a.xml joined with itself counts as one node only if
  // both calls return the same document. Others mix nodes of several documents, or call document()
  // inside a predicate.
  const std::vector<std::string> cases = {
      "document('a.xml')/r/v",
      "count(document('a.xml')//v)",
      "document('a.xml')/r/v[last()]",
      "sum(document('a.xml')/r/v)",
      "sum(document('b.xml')//n)",
      "sum(document('b.xml')//n[position() < 3])",
      "count(document('a.xml') | document('a.xml'))",
      "count(document('a.xml')/r/v | /r/v)",
      "count(document('a.xml')/r/v | document('b.xml')//n)",
      "document('sub/c.xml')/c/@k",
      "name(document('sub/c.xml')/*/*)",
      "name(document('b.xml')/*)",
      "string-length(document('b.xml')/b/n[3])",
      "concat(document('a.xml')/r/w, '-', document('b.xml')/b/@id, '-', /r/v)",
      "document(string(/r/ref))/b/n[2]",
      "document('a.xml', /r)/r/v[2]",
      "boolean(document('a.xml')/r/nothing)",
      "document('a.xml')/r/v[. = document('b.xml')//n[2] - 0.5]",
      "count(document('a.xml')/r/v[position() > 1])",
      "count(/r/v | document('a.xml')/r/v)",
      "count(document('a.xml')//v | document('b.xml')/b/n | /r/v)",
      "count(document('b.xml')/b/n[1] | document('b.xml')/b/n[position() < 3])",
  };
  pdom::IXMLDocumentPtr main = pdom::NewXMLDocument();
  ASSERT_TRUE(main->GetNode()->LoadFromFile(base + "/main.xml"));
  // The caller's resolver: the same URI gives the same document.
  std::map<std::string, pdom::IXMLDocumentPtr> loaded;
  // Records every resolver call, while loaded keeps one document per URI. Comparing their sizes
  // with the cases shows that documents are reused.
  std::vector<std::string> asked;
  pdom::TXPath xpath;
  // Answers a document() call from its first argument only; a second one, as in document('a.xml',
  // /r), is not looked at. The lambda holds references to loaded, asked and base, which are
  // declared before xpath and so outlive it.
  xpath.SetOnGetDocument([&](const IRPNTokenArray& aParams, const IXMLDOMNodeListPtr& aResList, bool& ioHandled) {
    const std::string uri = XPathResultToString(aParams[0]->Evaluate());
    asked.push_back(uri);
    // Indexing inserts a null pointer for a new URI. Because doc is a reference into the map, the
    // assignment below stores the new document there for later calls.
    pdom::IXMLDocumentPtr& doc = loaded[uri];
    if (!doc) {
      doc = pdom::NewXMLDocument();
      // On failure ASSERT_TRUE returns from this lambda only, before ioHandled is set, and the
      // test body carries on.
      ASSERT_TRUE(doc->GetNode()->LoadFromFile(base + "/" + uri)) << uri;
    }
    aResList->Add(doc->GetNode());
    ioHandled = true;
  });
  std::vector<std::string> ours;
  std::string input;
  for (const std::string& c : cases) {
    // An exception becomes the answer of its case. That keeps ours in step with cases, and the
    // failure shows up in the comparison at the end instead of stopping the remaining cases.
    try {
      xpath.LoadFromString("string(" + c + ")");
      ours.push_back(XPathResultToString(xpath.Execute(main->GetNode())->RPNResult()));
    } catch (const Exception& e) {
      ours.push_back(std::string("error: ") + e.what());
    }
    input += c + "\n";
  }
  // The cases name a.xml, b.xml and sub/c.xml, so the URI that one case takes from /r/ref must be
  // one of these three too.
  EXPECT_EQ(loaded.size(), 3u);
  // Every case contains at least one document() call and some contain two, so the number of cases
  // is a lower bound.
  EXPECT_GE(asked.size(), cases.size());
  const std::string dir = ovik::test::Chomp(ovik::test::RunTool("mktemp -d"));
  const std::string script = dir + "/oracle.py", data = dir + "/cases";
  FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(kDocumentOracle, f);
  std::fclose(f);
  f = std::fopen(data.c_str(), "w");
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  // The script gets the same base directory that the resolver uses, so relative names lead both
  // sides to the same files.
  const std::string out = ovik::test::RunTool(python + " " + script + " " + base + " < " + data);
  ovik::test::RunTool("rm -rf " + dir);
  std::vector<std::string> theirs;
  for (size_t at = 0, next; (next = out.find("\n\x1e\n", at)) != std::string::npos; at = next + 3)
    theirs.push_back(out.substr(at, next - at));
  ASSERT_EQ(theirs.size(), cases.size()) << out;
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << cases[i];
}

// Catastrophic backtracking ends in an error instead of running on.
TEST(XPathStringFunctions, ReplaceStopsRunawayPatterns) {
  // Every match costs millions of steps, so a bound per match alone would let
  // the whole call run for seconds.
  std::string costly;
  // A run of 21 letters can be split into groups in 2^20 ways, about a million. No "!" ever
  // follows, so "(a+)+!" tries them all from the first letter, then again from each later start,
  // before "b" matches. Eight such runs repeat that cost within one call.
  for (int i = 0; i < 8; ++i) costly += std::string(21, 'a') + "b";
  const std::string costlyCase = "replace('" + costly + "', '(a+)+!|b', 'x')";
  // In the first two, "$" can't match because of the closing "!", so the engine would go through
  // every way of dividing up the letters before giving up.
  const std::vector<std::string> all = {
      "replace('aaaaaaaaaaaaaaaaaaaaaaaaaaaa!', '(a+)+$', 'x')",
      "replace('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!', '(a|aa)+$', 'x')",
      costlyCase,
  };
  for (const std::string& c : all) {
    SCOPED_TRACE(c);
    // Processor time of this thread is measured, so a busy machine doesn't fail the test. It works
    // only because Eval runs in the same thread; work done in Probe's child process would not be
    // counted.
    const double start = ovik_test::ThreadCpuSeconds();
    const TEval r = Eval(c);
    const double took = ovik_test::ThreadCpuSeconds() - start;
    EXPECT_TRUE(r.failed) << r.value;
    EXPECT_LT(took, 1.0) << "processor seconds";
  }
  // The same shapes on input that matches quickly still work.
  EXPECT_EQ(Eval("replace('aaaa', '(a+)+$', 'x')").value, "x");
}

TEST(XPathStringFunctions, ErrorsAndLaziness) {
  struct TCase {
    const char* expr;
    bool failed;
    const char* value;  // the result, or a part of the message
  };
  // The unmatched "(" makes replace() fail whenever it is evaluated, so a clean result proves the
  // branch was skipped, and the third case shows that the error does surface once the branch is
  // chosen. '$9' fails because the pattern has no groups. 'CONCAT' shows that function names are
  // looked up without regard to case.
  const TCase cases[] = {
      // The branch not chosen is never evaluated.
      {"choose(true(), 'a', replace('x', '(', 'y'))", false, "a"},
      {"choose(0, replace('x', '(', 'y'), 2)", false, "2"},
      {"choose(1, replace('x', '(', 'y'), 2)", true, "missing closing parenthesis"},
      {"replace('x', '[', 'y')", true, "Invalid regular expression at offset 1"},
      {"replace('abc', 'b', '$9')", true, "unknown substring"},
      {"replace('abc', 'b', '$')", true, "invalid replacement string"},
      // The nearest integer, though x + 0.5 rounds up to 1 in doubles.
      {"round(0.49999999999999994)", false, "0"},
      {"round(-0.49999999999999994)", false, "0"},
      {"function-available('CONCAT')", false, "true"},
      {"function-available('replace')", false, "true"},
      {"function-available('string-join')", false, "true"},
      {"function-available('no-such')", false, "false"},
      {"round()", true, "Invalid parameter count 0 for function \"round\"."},
      {"substring('a')", true, "Invalid parameter count 1"},
      {"substring('a', 1, 2, 3)", true, "Invalid parameter count 4"},
      {"translate('a', 'b')", true, "Invalid parameter count 2"},
      {"choose(1, 2)", true, "Invalid parameter count 2"},
      {"string-join()", true, "Invalid parameter count 0"},
      {"replace('a', 'a')", true, "Invalid parameter count 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    const TEval r = Eval(c.expr);
    EXPECT_EQ(r.failed, c.failed) << r.value;
    // The expected text is searched for within the value, for results as well as messages, so
    // longer messages need only their telling part in the table.
    EXPECT_NE(r.value.find(c.value), std::string::npos) << r.value;
  }
}

// string-join over a list value: the separator goes in only once some text
// has been written.
TEST(XPathStringFunctions, StringJoinOverLists) {
  struct TCase {
    std::vector<std::string> values;
    std::string expected;
  };
  // In the first list nothing has been written when "a" arrives, so no separator precedes it. In
  // the second, text already exists, so the empty item still gets its comma and "b" gets another,
  // giving "a,,b". Two empty items never write any text and stay empty.
  const TCase cases[] = {
      {{"", "a", "b"}, "a,b"}, {{"a", "", "b"}, "a,,b"}, {{}, ""}, {{"x"}, "x"}, {{"", ""}, ""},
  };
  TXPathRPNExpression e(&XPathValueFunctionClasses());
  TRPNFunctionClassDictionary::TFunctionClass cls;
  // Looks up the factory for the function by name, so the test can call it directly with a list
  // token as its argument.
  ASSERT_TRUE(XPathValueFunctionClasses().TryGet("string-join", cls));
  for (const auto& c : cases) {
    TRPNSingleResultArray values;
    for (const auto& v : c.values) values.push_back(std::make_shared<TRPNTokenString>(v));
    // A new instance for each case starts without parameters from the case before.
    auto fn = cls();
    fn->SetExpression(&e);
    TRPNTokenList stack;
    // The tokens go on the stack in the order the arguments would be written, the list first and
    // the separator second.
    stack.Add(std::make_shared<TRPNTokenResultArray>(values));
    stack.Add(std::make_shared<TRPNTokenString>(","));
    // The count is raised once for each of the two tokens on the stack, and this comes before
    // ApplyParameters is given that stack.
    fn->IncParameterCount();
    fn->IncParameterCount();
    fn->ApplyParameters(stack);
    EXPECT_EQ(XPathResultToString(fn->Evaluate()), c.expected);
  }
}

}  // namespace
}  // namespace ovik
