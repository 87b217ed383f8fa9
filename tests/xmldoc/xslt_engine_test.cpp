// The XSLT engine over the record DOM: a case table checked against
// xsltproc, the behaviour the engine keeps where it differs from XSLT 1.0,
// the result writer's HTML rules, and stylesheets as untrusted input (file
// access, endless recursion, the source left as it was).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/batch.h"
#include "xmldoc/xpath/pdom_xpath.h"
#include "xmldoc/xslt/pdom_xslt.h"
#include "xmldoc/xslt/xslt_engine.h"

namespace ovik {
namespace {

// Holds cases.txt, the stylesheets and sources it names, normalize.py and the expected/ folder.
// OVIK_TEST_DATA_DIR has to be defined by the build as a string literal.
const std::string kXSLDir = std::string(OVIK_TEST_DATA_DIR) + "/xmldoc/xslt";
// kHead and kTail wrap the stylesheet bodies in this file, so a body holds only top-level XSLT
// elements. kHead declares just the xsl prefix; a test that needs another namespace on the root
// has to write the whole stylesheet itself.
const char* const kHead = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>";
const char* const kTail = "</xsl:stylesheet>";

// Registers the engine for the test and leaves the registration as it found it.
class XSLTEngine : public testing::Test {
protected:
  void SetUp() override {
    // The registration is process-wide state. It has to be read before RegisterXSLTEngine()
    // replaces it, or TearDown would put back the test's own engine.
    fSaved = RegisteredXSLTEngineClass.load();
    RegisterXSLTEngine();
  }
  void TearDown() override { RegisteredXSLTEngineClass.store(fSaved); }

  // Source documents keep their white space by default, which the tests on white-space-only text
  // depend on; stylesheets are passed through with wshTag. A load failure is recorded with EXPECT
  // because a function that returns a value cannot use ASSERT, so the caller still receives the
  // document.
  static pdom::IXMLDocumentPtr Doc(const std::string& xml, TXMLWhiteSpaceHandling ws = wshPreserve) {
    pdom::IXMLDocumentPtr d = pdom::NewXMLDocument();
    d->SetWhiteSpaceHandling(ws);
    EXPECT_TRUE(d->LoadFromXML(xml)) << xml;
    return d;
  }
  // The body goes inside xsl:stylesheet; the result as a string.
  static std::string Run(const std::string& body, const std::string& src = "<r/>") {
    // Both documents stay in local pointers until Transform has returned its string. The source is
    // passed as its document node, so a template for '/' can match, while the stylesheet is passed
    // as its root element.
    pdom::IXMLDocumentPtr style = Doc(kHead + body + kTail, wshTag);
    pdom::IXMLDocumentPtr source = Doc(src);
    pdom::TXSLTEngine engine;
    return engine.Transform(source->GetNode(), style->GetDocumentElement());
  }
  // Returns the message of the exception a stylesheet raises. When nothing is raised, the "no
  // error: " prefix makes the comparison fail and shows the output that came instead.
  static std::string Error(const std::string& body, const std::string& src = "<r/>") {
    try {
      const std::string out = Run(body, src);
      return "no error: " + out;
    } catch (const Exception& e) {
      return e.what();
    }
  }

private:
  // The engine class registered before SetUp ran; null if there was none.
  TXMLDOMXSLTEngineClass fSaved = nullptr;
};

// --- the case table against xsltproc ----------------------------------------------------------

TEST_F(XSLTEngine, CasesAgreeWithXsltproc) {
  // Nothing here runs xsltproc: the results to compare with are read from files under expected/. A
  // machine without xmllint skips the test instead of failing it.
  if (test::RunTool("command -v xmllint").empty()) GTEST_SKIP() << "xmllint is missing";
  struct TCase {
    std::string style, source, kind;
  };
  std::vector<TCase> cases;
  std::istringstream table(test::ReadText(kXSLDir + "/cases.txt"));
  for (std::string line; std::getline(table, line);) {
    // A comment line needs its '#' in the first column; an indented one would be read as a case.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    TCase c;
    // The fields are split at white space, so file names in the table cannot contain blanks.
    // Anything after the third field is ignored.
    f >> c.style >> c.source >> c.kind;
    cases.push_back(c);
  }
  // With an empty table the loops below would pass without checking anything, so a minimum size is
  // required first.
  ASSERT_GE(cases.size(), 20u);
  // The process id keeps test processes that run at the same time from overwriting each other's
  // output.
  const std::string tmp = testing::TempDir() + "ovik_" + std::to_string(getpid()) + "_xslt_";
  std::vector<test::ProbeCase> runs;
  // One normalizer command serves the whole table. The loop appends three arguments per case: the
  // kind, the raw output and the file for the normalized text, so case 0 adds its kind, then the
  // path ending in 0, then the same path with .n.
  std::string normalize = "/usr/bin/python3 " + test::ShellQuote(kXSLDir + "/normalize.py");
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string out = tmp + std::to_string(i);
    runs.push_back({{"xslt", kXSLDir + "/" + cases[i].style, kXSLDir + "/" + cases[i].source}, out});
    normalize += " " + cases[i].kind + " " + out + " " + out + ".n";
  }
  // The class DOM takes the same road and must write the same bytes.
  for (size_t i = 0; i < cases.size(); ++i)
    runs.push_back({{"xslt", kXSLDir + "/" + cases[i].style, kXSLDir + "/" + cases[i].source, "--dom", "class"},
                    tmp + std::to_string(i) + ".class"});
  // The batch holds the default runs first and the class DOM runs after them, both in table order.
  // With 20 cases, case 3 is at index 3 and again at index 23, and the exit codes are read by the
  // same indexes.
  const std::vector<int> rc = test::ProbeBatch(runs);
  // This must follow the batch, because the normalizer's input files are what the batch writes.
  test::RunTool(normalize);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].style);
    EXPECT_EQ(rc[i], 0) << test::ReadText(runs[i].out);
    // Cuts the last four characters, so stylesheets in the table need a three-letter extension:
    // a.xsl is compared with expected/a.expected.
    const std::string name = cases[i].style.substr(0, cases[i].style.size() - 4);
    EXPECT_EQ(test::ReadText(runs[i].out + ".n"), test::ReadText(kXSLDir + "/expected/" + name + ".expected"));
    // The class DOM output is not normalized. It is compared with the raw default output, so even
    // a difference that the normalizer would remove counts as a failure.
    const test::ProbeCase& byClass = runs[cases.size() + i];
    EXPECT_EQ(rc[cases.size() + i], 0) << test::ReadText(byClass.out);
    EXPECT_EQ(test::ReadText(byClass.out), test::ReadText(runs[i].out)) << "class DOM";
    // The checks above are EXPECTs, so a failing case still gets here and its files are removed.
    // The outputs are therefore gone after a failure, and only the messages show them.
    std::remove(runs[i].out.c_str());
    std::remove((runs[i].out + ".n").c_str());
    std::remove(byClass.out.c_str());
  }
}

// --- where the engine keeps its own rules ----------------------------------------------------

TEST_F(XSLTEngine, OwnRulesWhereXSLTDiffers) {
  // Every pattern has priority 0: the later template wins even over a more
  // specific pattern.
  EXPECT_EQ(Run("<xsl:output method='text'/><xsl:template match='r/a'>specific</xsl:template>"
                "<xsl:template match='a'>later</xsl:template>",
                "<r><a/></r>"),
            "later");
  // xsl:include has no effect; copy, element and message are not instructions.
  EXPECT_EQ(Run("<xsl:include href='nowhere.xsl'/><xsl:output method='text'/>"
                "<xsl:template match='/'>ok</xsl:template>"),
            "ok");
  // Each instruction stands in a template that does run, and the message has to name it without
  // the xsl prefix.
  for (const char* name : {"copy", "element", "message", "apply-imports"})
    EXPECT_EQ(Error(std::string("<xsl:template match='/'><xsl:") + name + "/></xsl:template>"),
              std::string("XSL element \"") + name + "\" is not supported.");
  // Built-in rules drop white-space-only text; value-of writes it.
  EXPECT_EQ(Run("<xsl:output method='text'/><xsl:template match='/'>[<xsl:apply-templates/>]"
                "[<xsl:value-of select='r/b'/>]</xsl:template>",
                "<r><a> </a>x<b> </b></r>"),
            "[x][ ]");
  // Variables are found on the preceding axis; any xsl:param of the name
  // wins over a nearer xsl:variable.
  EXPECT_EQ(Run("<xsl:output method='text'/><xsl:param name='v' select='1'/>"
                "<xsl:template match='/'><xsl:variable name='v' select='2'/><xsl:value-of select='$v'/>"
                "</xsl:template>"),
            "1");
  // The declaration is a sibling that comes after the use, so it is not on the preceding axis of
  // the value-of and the lookup fails.
  EXPECT_EQ(Error("<xsl:template match='/'><xsl:value-of select='$late'/><xsl:variable name='late' "
                  "select='1'/></xsl:template>"),
            "Variable \"late\" not found.");
  // A fragment's string value holds the markup its content writes; an
  // xsl:attribute name is taken as written.
  EXPECT_EQ(Run("<xsl:output method='text'/><xsl:template match='/'><xsl:variable name='f'><b>x</b></xsl:variable>"
                "<xsl:value-of select='$f'/></xsl:template>"),
            "<b>x</b>");
  // If the braces were evaluated as an attribute value template, the name would become n1, which
  // is valid, and no error would come. The message shows that the raw text reaches the name check.
  EXPECT_EQ(Error("<xsl:template match='/'><a><xsl:attribute name='n{1}'>v</xsl:attribute></a></xsl:template>"),
            "\"n{1}\" is not a valid attribute name.");
  // A literal result element carries the stylesheet's namespaces; comments
  // and PIs in XML output stay on the line.
  {
    // Written out in full instead of using Run, because the urn:t declaration has to sit on the
    // stylesheet's root element. It then appears on the result's a element although nothing uses
    // the prefix.
    pdom::IXMLDocumentPtr style = Doc("<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                                      "xmlns:t='urn:t'><xsl:template match='/'><a><xsl:comment>c</xsl:comment>"
                                      "<xsl:processing-instruction name='p'>d</xsl:processing-instruction></a>"
                                      "</xsl:template></xsl:stylesheet>",
                                      wshTag);
    pdom::IXMLDocumentPtr source = Doc("<r/>");
    EXPECT_EQ(pdom::TXSLTEngine().Transform(source->GetNode(), style->GetDocumentElement()),
              "<?xml version=\"1.0\"?><a xmlns:t=\"urn:t\"><!--c--><?p d?></a>");
  }
  // A parameter is evaluated where it is used: inside a for-each, "." is the
  // for-each's node.
  EXPECT_EQ(Run("<xsl:output method='text'/><xsl:template match='/'><xsl:call-template name='t'>"
                "<xsl:with-param name='p' select='.'/></xsl:call-template></xsl:template>"
                "<xsl:template name='t'><xsl:param name='p'/><xsl:for-each select='r/i'>"
                "<xsl:value-of select='$p'/></xsl:for-each></xsl:template>",
                "<r><i>a</i><i>b</i></r>"),
            "ab");
}

TEST_F(XSLTEngine, TemplateRulesAndImports) {
  const std::string dir = testing::TempDir() + "ovik_" + std::to_string(getpid()) + "_imp";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  // Each stream is a temporary that is flushed and closed at the end of its statement, so the
  // files are complete before they are loaded. A named stream would have to be closed first.
  std::ofstream(dir + "/base.xsl") << kHead
                                    << "<xsl:output method='xml' omit-xml-declaration='yes'/>"
                                       "<xsl:template match='a' priority='1'>imported</xsl:template>"
                                    << kTail;
  std::ofstream(dir + "/main.xsl") << kHead
                                    << "<xsl:import href='base.xsl'/><xsl:output method='text'/>"
                                       "<xsl:template match='a'>main</xsl:template>"
                                       "<xsl:template match='a' mode='m'>moded</xsl:template>"
                                    << kTail;
  pdom::IXMLDocumentPtr style = pdom::NewXMLDocument();
  ASSERT_TRUE(style->LoadFromFile(dir + "/main.xsl"));
  // The URL is the base for relative references: the messages expected below name nosuch.xsl and
  // plain.xml with this folder in front.
  style->SetURL(dir + "/main.xsl");
  pdom::IXMLDocumentPtr source = Doc("<r><a/></r>");
  pdom::TXSLTEngine engine;
  // A priority beats import precedence; a moded template is not used
  // without its mode; the importing xsl:output comes last.
  EXPECT_EQ(engine.Transform(source->GetNode(), style->GetDocumentElement()), "imported");
  // The two xsl:output elements are merged attribute by attribute. The text method of main.xsl
  // replaces the xml method of base.xsl, while omit-xml-declaration, which only base.xsl sets,
  // stays in force.
  EXPECT_EQ(engine.GetOutput().GetMethod(), xmText);
  EXPECT_TRUE(engine.GetOutput().GetOmitXmlDeclaration());

  // Two kinds of failed import: nosuch.xsl does not exist, while plain.xml is well-formed XML
  // whose root is not a stylesheet. Each has its own message.
  std::ofstream(dir + "/bad.xsl") << kHead << "<xsl:import href='nosuch.xsl'/>" << kTail;
  std::ofstream(dir + "/notxsl.xsl") << kHead << "<xsl:import href='plain.xml'/>" << kTail;
  std::ofstream(dir + "/plain.xml") << "<plain/>";
  // The element type of the list is deduced, so at least one entry has to spell out std::pair; the
  // other can then use plain braces.
  for (const auto& [file, message] :
       {std::pair<std::string, std::string>{"bad.xsl", "The file \"" + dir + "/nosuch.xsl\" could not be loaded."},
        {"notxsl.xsl", "The stylesheet could not be loaded from \"" + dir + "/plain.xml\"."}}) {
    pdom::IXMLDocumentPtr s = pdom::NewXMLDocument();
    ASSERT_TRUE(s->LoadFromFile(dir + "/" + file));
    s->SetURL(dir + "/" + file);
    try {
      // The engine object is reused on purpose of the loop: the first pass follows a successful
      // transform and the second follows one that raised, so leftover state from either would show
      // here.
      engine.Transform(source->GetNode(), s->GetDocumentElement());
      ADD_FAILURE() << file;
    } catch (const EXSLTException& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

TEST_F(XSLTEngine, InstructionsAndValues) {
  struct TCase {
    const char* body;
    const char* src;
    const char* want;
  };
  // Empty braces and an unclosed brace stay literal in attribute values. A true xsl:when wins even
  // after xsl:otherwise. In a numeric sort, text that is not a number comes before 9 and 10.
  // Number 4 in '(i)' gives (iv); 28 in 'A.' is 26 + 2, hence AB. with the dot; 0 has no Roman
  // form and is written as 0; 3 in 'a1' uses only the first token and gives c. Of two attribute
  // sets the later one wins, and an unknown set name is ignored.
  const TCase cases[] = {
      {"<xsl:template match='/'><a x='{}' y='p{r/@n}q' z='{r/@n'/></xsl:template>", "<r n='5'/>",
       "<?xml version=\"1.0\"?><a x=\"{}\" y=\"p5q\" z=\"{r/@n\"/>"},
      {"<xsl:output method='text'/><xsl:template match='/'><xsl:choose><xsl:otherwise>o</xsl:otherwise>"
       "<xsl:when test='true()'>w</xsl:when></xsl:choose></xsl:template>",
       "<r/>", "o"},
      {"<xsl:output method='text'/><xsl:template match='/'><xsl:for-each select='r/i'>"
       "<xsl:sort select='.' data-type='number'/><xsl:value-of select='.'/>,</xsl:for-each></xsl:template>",
       "<r><i>10</i><i>9</i><i>x</i></r>", "x,9,10,"},
      {"<xsl:output method='text'/><xsl:template match='/'><xsl:number value='4' format='(i)'/>"
       "<xsl:number value='28' format='A.'/><xsl:number value='0' format='I'/>|"
       "<xsl:number value='3' format='a1'/></xsl:template>",
       "<r/>", "(iv)AB.0|c"},
      {"<xsl:template match='/'><a><xsl:attribute name='v'>a &amp; <xsl:value-of select='r'/></xsl:attribute>"
       "</a></xsl:template>",
       "<r>&lt;b&gt;</r>", "<?xml version=\"1.0\"?><a v=\"a &amp; &lt;b&gt;\"/>"},
      {"<xsl:attribute-set name='s1'><xsl:attribute name='c'>1</xsl:attribute></xsl:attribute-set>"
       "<xsl:attribute-set name='s2'><xsl:attribute name='c'>2</xsl:attribute></xsl:attribute-set>"
       "<xsl:template match='/'><a xsl:use-attribute-sets='s1 s2 none'/></xsl:template>",
       "<r/>", "<?xml version=\"1.0\"?><a c=\"2\"/>"},
      {"<xsl:output method='text'/><xsl:template match='/'><xsl:value-of select='current()/r/@a'/>"
       "<xsl:value-of select='exists(r/x)'/><xsl:value-of select='exists(r)'/></xsl:template>",
       "<r a='A'/>", "Afalsetrue"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Run(c.body, c.src), c.want);
  }

  // The texts are compared in full, so a reworded engine message has to be changed here too. The
  // late attribute fails because the text before it has already finished the start tag of a. The
  // method name is case-sensitive: HTML is refused.
  const struct {
    const char* body;
    const char* message;
  } errors[] = {
      {"<xsl:template match='/'><xsl:number value='3.5'/></xsl:template>", "The number \"3.5\" is not an integer."},
      {"<xsl:template match='/'><xsl:number value='-2'/></xsl:template>",
       "xsl:number does not support negative values (-2)"},
      {"<xsl:template match='/'><xsl:number level='all'/></xsl:template>", "Invalid xsl:number level \"all\"."},
      {"<xsl:template match='/'><xsl:number count='['/></xsl:template>", "Invalid match XPath \"[\"."},
      {"<xsl:template match='/'><xsl:call-template name='t'><xsl:with-param name='p'/><xsl:with-param name='p'/>"
       "</xsl:call-template></xsl:template><xsl:template name='t'/>",
       "The param \"p\" is redefined."},
      {"<xsl:template match='/'><xsl:call-template name='t'/></xsl:template>"
       "<xsl:template name='t'><xsl:param name='p' required='yes'/><xsl:value-of select='$p'/></xsl:template>",
       "The required param \"p\" was not set."},
      {"<xsl:template match='/'><xsl:call-template name='nope'/></xsl:template>",
       "call-template template name \"nope\" not found."},
      {"<xsl:template match='/'><a>text<xsl:attribute name='late'>v</xsl:attribute></a></xsl:template>",
       "You can't add an attribute late=\"v\" when the element header (\"a\") has been finished."},
      {"<xsl:template match='/'><xsl:value-of select=\"format-number(1, '0', 'nope')\"/></xsl:template>",
       "The decimal format \"nope\" wasn't found."},
      {"<xsl:template match='/'><xsl:for-each select='r'><xsl:sort select='.' case-order='lower-first'/>"
       "</xsl:for-each><xsl:for-each select='//*'><xsl:sort select='.' case-order='lower-first'/></xsl:for-each>"
       "</xsl:template>",
       "This feature is not supported.: lower-first"},
      {"<xsl:template match='/'><xsl:sort/></xsl:template>", "Invalid sort position."},
      {"<xsl:template match='/['/>", "Invalid match XPath \"/[\"."},
      {"<xsl:output method='HTML'/>", "Invalid XSLT method string \"HTML\""},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.body);
    EXPECT_EQ(Error(e.body, "<r><a/></r>"), e.message);
  }
}

TEST_F(XSLTEngine, FormatNumber) {
  // Under 'eu' the separators change roles in the pattern as well as in the result. The percent
  // pattern multiplies by 100, and the one for 0.0125 by 1000. A second subpattern replaces the
  // minus sign, so -3 becomes (3); without it the sign is kept. 2.5 goes up to 3, not to the even
  // 2. In the exponent pattern 1234 is 1.234 times ten to the third, cut to two decimals.
  const struct {
    const char* expr;
    const char* want;
  } cases[] = {
      {"format-number(1234.5, '#,##0.00')", "1,234.50"},
      {"format-number(1234.5, '#.##0,00', 'eu')", "1.234,50"},
      {"format-number(0.25, '0%')", "25%"},
      {"format-number(-3, '0;(0)')", "(3)"},
      {"format-number(-3, '0')", "-3"},
      {"format-number(0.0125, '0.0\xE2\x80\xB0')", "12.5\xE2\x80\xB0"},
      {"format-number(2.5, '0')", "3"},
      {"format-number(1234, '0.00E+00')", "1.23E+03"},
      {"format-number('x', '0')", "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    // The expression lands inside a double-quoted select attribute, so the table may use only
    // single quotes. The 'eu' format is declared for each case, which also shows that a named
    // format leaves the default separators alone.
    EXPECT_EQ(Run(std::string("<xsl:decimal-format name='eu' decimal-separator=',' grouping-separator='.'/>"
                              "<xsl:output method='text'/><xsl:template match='/'><xsl:value-of select=\"") +
                      c.expr + "\"/></xsl:template>"),
              c.want);
  }
}

// The first two stylesheets have no xsl:output, so the writer decides from the root element.
// Upper-case HTML is recognised too and is written back in its own case. The second head in that
// case is empty and gets no meta element.
TEST_F(XSLTEngine, HTMLWriterRules) {
  // html chosen from the first element: no declaration, void br, p with its
  // end tag, the Content-Type meta once in a head with content.
  EXPECT_EQ(Run("<xsl:template match='/'><HTML><head><title>t</title></head><body><br/><p/><head/></body>"
                "</HTML></xsl:template>"),
            "<HTML><head><meta http-equiv=\"Content-Type\" content=\"text/html\"><title>t</title></head>"
            "<body><br><p></p><head></head></body></HTML>");
  // The XHTML namespace on html switches to xhtml.
  EXPECT_EQ(Run("<xsl:template match='/'><html xmlns='http://www.w3.org/1999/xhtml'><br/><p/></html>"
                "</xsl:template>"),
            "<html xmlns=\"http://www.w3.org/1999/xhtml\"><br/><p></p></html>");
  // An explicit xml method keeps html as XML.
  EXPECT_EQ(Run("<xsl:output method='xml' omit-xml-declaration='yes'/><xsl:template match='/'><html><br/>"
                "<p/></html></xsl:template>"),
            "<html><br/><p/></html>");
  // Indented HTML starts block elements on new lines, never inline ones.
  EXPECT_EQ(Run("<xsl:output method='html' indent='yes'/><xsl:template match='/'><html><body><p>a<b>b</b></p>"
                "<div/></body></html></xsl:template>"),
            "<html>\n<body>\n<p>a<b>b</b></p>\n<div></div>\n</body>\n</html>\n");
}

// --- stylesheets are untrusted --------------------------------------------------------------

class XSLTFiles : public XSLTEngine {
protected:
  // The base SetUp registers the engine. The canary files lie in fDir, one level above the style
  // folder that holds the stylesheet, so the word CANARY in a result means that a reference got
  // out of that folder.
  void SetUp() override {
    XSLTEngine::SetUp();
    fDir = testing::TempDir() + "ovik_" + std::to_string(getpid()) + "_xslt_files";
    // Removing the folder first clears what an earlier process with the same id may have left.
    ASSERT_EQ(system(("rm -rf " + fDir + " && mkdir -p " + fDir + "/style/sub").c_str()), 0);
    std::ofstream(fDir + "/canary.xml") << "<c>CANARY</c>";
    std::ofstream(fDir + "/canary.xsl") << kHead << "<xsl:template match='/'>CANARY</xsl:template>" << kTail;
    std::ofstream(fDir + "/style/sub/near.xml") << "<c>near</c>";
  }
  void TearDown() override {
    ASSERT_EQ(system(("rm -rf " + fDir).c_str()), 0);
    XSLTEngine::TearDown();
  }
  // Runs a stylesheet stored as style/main.xsl; the output or the error.
  std::string RunFile(const std::string& body, const TGetFile& onGetFile = nullptr) {
    const std::string path = fDir + "/style/main.xsl";
    // Each call overwrites main.xsl, so a test can call this repeatedly. The text method leaves
    // only character data in the result, which lets tests compare with bare strings.
    std::ofstream(path) << kHead << "<xsl:output method='text'/>" << body << kTail;
    pdom::IXMLDocumentPtr style = pdom::NewXMLDocument();
    EXPECT_TRUE(style->LoadFromFile(path));
    // References are resolved from this URL, which makes fDir/style the folder they have to stay
    // in.
    style->SetURL(path);
    pdom::IXMLDocumentPtr source = Doc("<r/>");
    pdom::TXSLTEngine engine;
    if (onGetFile) engine.SetOnGetFile(onGetFile);
    try {
      return engine.Transform(source->GetNode(), style->GetDocumentElement());
    } catch (const Exception& e) {
      // The class name in front lets a test check the exception type along with the message.
      return std::string(e.ClassName()) + ": " + e.what();
    }
  }
  std::string fDir;
};

TEST_F(XSLTFiles, ReferencesStayInsideTheStylesheetFolder) {
  EXPECT_EQ(RunFile("<xsl:template match='/'><xsl:value-of select=\"document('sub/near.xml')/c\"/></xsl:template>"),
            "near");
  // A symbolic link in the folder that leads out of it is not followed; one
  // that stays inside is.
  ASSERT_EQ(symlink((fDir + "/canary.xml").c_str(), (fDir + "/style/sub/out.xml").c_str()), 0);
  // The link's target is relative and is resolved from the link's own folder, so it leads to
  // style/sub/near.xml.
  ASSERT_EQ(symlink("near.xml", (fDir + "/style/sub/in.xml").c_str()), 0);
  EXPECT_EQ(RunFile("<xsl:template match='/'><xsl:value-of select=\"document('sub/in.xml')/c\"/></xsl:template>"),
            "near");
  // Ways to reach a canary: through the symbolic link, by absolute path, by a parent step and by a
  // file URL for document(), then a parent step and an absolute path for xsl:import.
  const std::string refused[] = {
      "<xsl:template match='/'><xsl:value-of select=\"document('sub/out.xml')\"/></xsl:template>",
      "<xsl:template match='/'><xsl:value-of select=\"document('" + fDir + "/canary.xml')\"/></xsl:template>",
      "<xsl:template match='/'><xsl:value-of select=\"document('../canary.xml')\"/></xsl:template>",
      "<xsl:template match='/'><xsl:value-of select=\"document('file://" + fDir + "/canary.xml')\"/></xsl:template>",
      "<xsl:import href='../canary.xsl'/>",
      "<xsl:import href='" + fDir + "/canary.xsl'/>",
  };
  for (const std::string& body : refused) {
    SCOPED_TRACE(body);
    const std::string out = RunFile(body);
    // Both checks are needed: an empty result would pass the first one, so the second asks for an
    // error about the file. Its leading colon comes from the class name that RunFile puts in
    // front.
    EXPECT_EQ(out.find("CANARY"), std::string::npos) << out;
    EXPECT_NE(out.find(": The file "), std::string::npos) << out;
  }
  // The caller's resolver is asked first and may supply what the engine
  // would not open itself.
  std::vector<std::string> asked;
  const std::string out = RunFile(
      "<xsl:template match='/'><xsl:value-of select=\"document('sub/near.xml')/c\"/>"
      "<xsl:value-of select=\"document('urn:x')/c\"/></xsl:template>",
      [&](const std::string& aURI, std::unique_ptr<TElStream>& outStream) {
        asked.push_back(aURI);
        auto s = std::make_unique<TElMemoryStream>();
        const std::string xml = "<c>given</c>";
        s->Write(xml.data(), int64_t(xml.size()));
        // Writing leaves the position behind the last byte; a reader that starts at the current
        // position would find nothing without this step.
        s->Seek(0, soBeginning);
        // Ownership of the stream passes to the engine through the unique_ptr.
        outStream = std::move(s);
      });
  // The near.xml on disk contains "near", so the first "given" proves that the resolver was asked
  // before the file was opened.
  EXPECT_EQ(out, "givengiven");
  // The relative reference arrives already resolved against the stylesheet's URL, while urn:x,
  // which has a scheme of its own, arrives unchanged. Each is asked for once, in the order of use.
  EXPECT_EQ(asked, (std::vector<std::string>{fDir + "/style/sub/near.xml", "urn:x"}));
}

TEST_F(XSLTFiles, ProbeAnswersFilesFromItsFolder) {
  std::ofstream(fDir + "/style/main.xsl") << kHead
                                          << "<xsl:output method='text'/><xsl:template match='/'>"
                                             "<xsl:value-of select=\"document('sub/near.xml')/c\"/></xsl:template>"
                                          << kTail;
  std::ofstream(fDir + "/src.xml") << "<r/>";
  ASSERT_EQ(system(("mkdir -p " + fDir + "/given/sub").c_str()), 0);
  // The file has the same relative path as the one next to the stylesheet but other content, so
  // the output tells which of the two was read.
  std::ofstream(fDir + "/given/sub/near.xml") << "<c>given</c>";
  // The same transform three times: without --files the stylesheet's own folder answers, with it
  // the given folder does, and the last run repeats that on the class DOM.
  const std::vector<test::ProbeCase> runs = {
      {{"xslt", fDir + "/style/main.xsl", fDir + "/src.xml"}, fDir + "/out0"},
      {{"xslt", fDir + "/style/main.xsl", fDir + "/src.xml", "--files", fDir + "/given"}, fDir + "/out1"},
      {{"xslt", fDir + "/style/main.xsl", fDir + "/src.xml", "--dom", "class", "--files", fDir + "/given"},
       fDir + "/out2"},
  };
  const std::vector<int> rc = test::ProbeBatch(runs);
  EXPECT_EQ(rc, (std::vector<int>{0, 0, 0}));
  // UTF-8 output starts without a byte-order mark, as xsltproc's does.
  EXPECT_EQ(test::ReadText(fDir + "/out0"), "near");
  EXPECT_EQ(test::ReadText(fDir + "/out1"), "given");
  EXPECT_EQ(test::ReadText(fDir + "/out2"), "given");
}

TEST_F(XSLTFiles, EndlessRecursionRaises) {
  // RunFile puts the class name in front, so this also fixes the exception type. The last case of
  // the test marks the other side of the limit: counting n from 200 down to 0 nests 201 calls of
  // t, and that has to succeed.
  const char* const message = "EXSLTException: The stylesheet nests templates, imports or attribute sets too deeply.";
  // RunFile stores the stylesheet as main.xsl, so this import names the file itself.
  EXPECT_EQ(RunFile("<xsl:import href='main.xsl'/>"), message);
  // Selecting '.' on the document node matches the same template again, without ever moving down
  // the tree.
  EXPECT_EQ(RunFile("<xsl:template match='/'><xsl:apply-templates select='.'/></xsl:template>"), message);
  EXPECT_EQ(RunFile("<xsl:template match='/'><xsl:call-template name='t'/></xsl:template>"
                    "<xsl:template name='t'><xsl:call-template name='t'/></xsl:template>"),
            message);
  // Neither set refers to itself; the cycle only closes through the other one, a to b and back to
  // a.
  EXPECT_EQ(RunFile("<xsl:attribute-set name='a' use-attribute-sets='b'/>"
                    "<xsl:attribute-set name='b' use-attribute-sets='a'/>"
                    "<xsl:template match='/'><x xsl:use-attribute-sets='a'/></xsl:template>"),
            message);
  // A variable that reads itself ends with a different error. The use is inside the declaration,
  // and an ancestor is not on the preceding axis, so the lookup finds nothing and no recursion
  // starts.
  EXPECT_EQ(RunFile("<xsl:variable name='v'><xsl:value-of select='$v'/></xsl:variable>"
                    "<xsl:template match='/'><xsl:value-of select='$v'/></xsl:template>"),
            "EXSLTException: Variable \"v\" not found.");
  // A deep but finite recursion still runs.
  EXPECT_EQ(RunFile("<xsl:template match='/'><xsl:call-template name='t'><xsl:with-param name='n' select='200'/>"
                    "</xsl:call-template></xsl:template><xsl:template name='t'><xsl:param name='n'/>"
                    "<xsl:if test='$n &gt; 0'><xsl:call-template name='t'><xsl:with-param name='n' "
                    "select='$n - 1'/></xsl:call-template></xsl:if><xsl:if test='$n = 0'>done</xsl:if>"
                    "</xsl:template>"),
            "done");
}

TEST_F(XSLTEngine, SortLeavesTheSourceAsItWas) {
  const std::string xml = "<r><i>c</i><i>a</i><i>b</i><j><i>2</i><i>1</i></j></r>";
  pdom::IXMLDocumentPtr source = Doc(xml);
  // The reference text is taken from the document and not from the input string, so differences
  // that come from serializing alone cannot fail the test.
  const std::string before = source->XML();
  // The conversion to std::string is required, since a char pointer and a string literal cannot be
  // added.
  pdom::IXMLDocumentPtr style = Doc(std::string(kHead) +
                                        "<xsl:output method='text'/><xsl:template match='/'>"
                                        "<xsl:for-each select='//i'><xsl:sort select='.'/><xsl:value-of select='.'/>"
                                        "</xsl:for-each></xsl:template>" +
                                        kTail,
                                    wshTag);
  pdom::TXSLTEngine engine;
  // '//i' selects nodes under two parents, r and j, and sorts them as one list, so 2 and 1 from j
  // come first. If the sort moved the nodes themselves, the comparison below would see the changed
  // order.
  EXPECT_EQ(engine.Transform(source->GetNode(), style->GetDocumentElement()), "12abc");
  EXPECT_EQ(source->XML(), before);
}

}  // namespace
}  // namespace ovik
