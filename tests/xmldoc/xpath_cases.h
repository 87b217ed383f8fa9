/*
 * Holds XPath expressions together with how their results are to be compared. A test walks kCases
 * in order and uses the kind of an entry to decide whether to look at single nodes or at one
 * value. The expected answers are not stored here; they come from the engine the test compares
 * with, so an entry must mean the same to both sides. The expressions are evaluated with the
 * document node as context, on which relative ones such as "count(descendant::b)" depend.
 */
#pragma once
// The XPath case table over xpath_sample.xml: checked against xmllint with
// the record DOM, and with the class DOM against the record DOM.

namespace ovik::test {

// kNodes results are compared node by node, in document order; kValue results as one string.
enum Kind { kNodes, kValue };
struct Case {
  // The text is pasted into count(...), string(...) and (...)[n] and sent to xmllint as one line
  // of its shell, so it must be a complete expression without a line break.
  const char* expr;
  // kNodes needs an expression that yields a node-set, since count() is applied to it. If the
  // count is 3, the nodes [1] to [3] are then asked for one by one; if it is 0, the result must be
  // empty.
  Kind kind;
};

// Neighbouring entries often differ in one detail on purpose. "//a[1]" takes the first "a" under
// each parent, "(//a)[1]" a single node from the whole document. "preceding::*[1]" counts
// backwards from the context node, while the bracketed form counts in document order. "//zz =
// //zz" is false, as an empty node-set has no node to compare. Being const, the array is local to
// each source file that includes it.
const Case kCases[] = {
    // axes and steps
    {"//a", kNodes}, {"//b", kNodes}, {"/r/a", kNodes}, {"/r/*", kNodes}, {"/r/node()", kNodes},
    {"//b/..", kNodes}, {"//b/parent::*", kNodes}, {"//d/ancestor::*", kNodes},
    {"//d/ancestor-or-self::*", kNodes}, {"/r/descendant::b", kNodes},
    {"/r/c/descendant-or-self::*", kNodes}, {"//c/following-sibling::*", kNodes}, {"//c/following::*", kNodes},
    {"//c/preceding-sibling::*", kNodes}, {"//c/preceding::*", kNodes}, {"//d/self::d", kNodes},
    {"//@n", kNodes}, {"//a/@*", kNodes}, {"//*[@xml:lang]", kNodes}, {"//comment()", kNodes},
    {"//processing-instruction()", kNodes}, {"//processing-instruction('pi')", kNodes}, {"//text()", kNodes},
    {"/r/c/a/b/../../@id", kNodes}, {"child::r/child::a/attribute::k", kNodes}, {"//*[local-name()='d']", kNodes},
    // steps that reach a node more than once: each is in the result once, in document order
    {"//*//b", kNodes}, {"//*//*", kNodes}, {"//a//b/..", kNodes}, {"//@*/..", kNodes}, {"//*/b/..", kNodes},
    {"//*//@k", kNodes}, {"//c//b/ancestor::*", kNodes}, {"/r//a/b", kNodes}, {"//*/*/@n", kNodes}, {"//*/*", kNodes}, {"//*/text()", kNodes},
    {"count(//*//b)", kValue}, {"count(//b/../..//b)", kValue},
    // "//" before a step other than a child step: from every node below, texts and comments too
    {"count(/r//.)", kValue}, {"//self::text()", kNodes}, {"//self::comment()", kNodes}, {"count(//..)", kValue},
    {"count(//following-sibling::node())", kValue}, {"count(//preceding-sibling::*)", kValue},
    // predicates and positions
    {"/r/a[2]", kNodes}, {"//a[1]", kNodes}, {"(//a)[1]", kNodes}, {"(//b)[last()]", kNodes},
    {"//a[last()]", kNodes}, {"//b[position()=2]", kNodes}, {"//a[@k='x']", kNodes}, {"//a[@k='x'][2]", kNodes},
    {"//a[position() < 2]", kNodes}, {"//a/b[1]", kNodes}, {"//b[last()]", kNodes}, {"/r/*[3]", kNodes},
    {"//a[b][@n!=1]", kNodes}, {"//a[count(b)=2]", kNodes}, {"//a[not(b)]", kNodes}, {"//a[b > 2]", kNodes},
    {"//b[. > 1 and . < 4]", kNodes}, {"//a[b = 3]", kNodes}, {"//a[2]/b", kNodes}, {"(//*/*)[2]", kNodes}, {"(//*/*/@n)[2]", kNodes},
    {"//b[. = 4]/preceding::*[1]", kNodes}, {"(//b[. = 4]/preceding::*)[1]", kNodes}, {"//b/ancestor::*[1]", kNodes},
    // unions
    {"/r/a/b | /r/c", kNodes}, {"//b | //a", kNodes}, {"//b/@* | //a/@n", kNodes}, {"//a | //a", kNodes}, {"count(/r/a | /r/c)", kValue},
    // node-set comparisons
    {"//b = 4", kValue}, {"//b = '9'", kValue}, {"//a/@n = 2", kValue}, {"//a/@n != 2", kValue},
    {"//b > 3", kValue}, {"//b < 1", kValue}, {"//zz = //zz", kValue}, {"//zz != 1", kValue},
    {"//a/@k = //c/a/@k", kValue}, {"//a[2] = 'three4'", kValue},
    // functions
    {"count(//b)", kValue}, {"count(//@*)", kValue}, {"count(//zz)", kValue}, {"count(//node())", kValue},
    {"count(descendant::b)", kValue}, {"count(//b/ancestor::a)", kValue}, {"sum(//b)", kValue},
    {"sum(//@n) div count(//a)", kValue}, {"string(//a)", kValue}, {"string(/r/c/a/@k)", kValue},
    {"number(//b[2])", kValue}, {"number(//c/a/b[1]) + 1", kValue}, {"name(/r/*[2])", kValue},
    {"name(//e/@*)", kValue}, {"local-name(//e/@*)", kValue}, {"namespace-uri(/r)", kValue},
    {"boolean(//c)", kValue}, {"not(//zz)", kValue}, {"count(//*[lang('en')])", kValue},
    {"count(//*[lang('de')])", kValue}, {"count(//a[position()=last()])", kValue}, {"string-length(//a)", kValue},
    {"concat(name(//d/..), '-', //d)", kValue}, {"count(//a[string-length() > 3])", kValue},
    {"count(//b[number() > 2])", kValue}, {"count(//a[string() = 'three4'])", kValue},
    {"count(//a[normalize-space() = 'three4'])", kValue}, {"normalize-space(//a)", kValue},
};

}  // namespace ovik::test
