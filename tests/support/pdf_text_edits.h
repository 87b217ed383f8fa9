#pragma once
// Edits of PDF files held as text, for tests: an incremental update
// appended, entries blanked out in place, and a signature window signed
// anew by openssl over its byte ranges.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "support/run_tool.h"

namespace ovik::test {

// The text of the last match of `pattern`'s first group; empty when none.
inline std::string LastGroup(const std::string& text, const std::string& pattern) {
  std::string found;
  const std::regex re(pattern);
  for (std::sregex_iterator i(text.begin(), text.end(), re), e; i != e; ++i) found = (*i)[1];
  return found;
}

// The given objects (number and body, a stream body written whole) in a
// classic cross-reference section whose trailer takes /Root and /Size from
// the newest trailer and /Prev from the last startxref.
inline std::string AppendPdfUpdate(std::string pdf, const std::vector<std::pair<int, std::string>>& objects,
                                   const std::string& trailerExtra = "") {
  const std::string root = LastGroup(pdf, R"(/Root\s+(\d+\s+\d+\s+R))");
  const std::string prev = LastGroup(pdf, R"(startxref\s+(\d+))");
  int size = std::stoi(LastGroup(pdf, R"(/Size\s+(\d+))"));
  if (!pdf.empty() && pdf.back() != '\n') pdf += '\n';
  std::string table;
  for (const auto& [number, body] : objects) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", pdf.size());
    table += std::to_string(number) + " 1\n" + entry;
    pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    size = std::max(size, number + 1);
  }
  const size_t xref = pdf.size();
  pdf += "xref\n" + table + "trailer\n<< /Size " + std::to_string(size) + " /Root " + root + " /Prev " + prev + " " +
         trailerExtra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Blanks out every match of `pattern`, keeping every offset.
inline void BlankOut(std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  std::smatch m;
  for (size_t from = 0; std::regex_search(text.cbegin() + std::ptrdiff_t(from), text.cend(), m, re);) {
    const size_t at = from + size_t(m.position(0));
    text.replace(at, size_t(m.length(0)), size_t(m.length(0)), ' ');
    from = at + size_t(m.length(0));
  }
}

// Fills the three numbers whose digits stand at `at` (each `widths` wide
// enough) with the ranges of the first /Contents window from offset `from`
// on (its start, its end, the rest of the file), then puts into the window
// a detached CMS that openssl makes over the ranges with the given signer.
// Returns what went wrong, empty on success; `work` is a scratch path.
inline std::string SignRangesWithOpenssl(std::string& text, const size_t (&at)[3], const size_t (&widths)[3],
                                         const std::string& cert, const std::string& key, const std::string& work,
                                         size_t from = 0) {
  const size_t open = text.find("/Contents <", from) + 10, close = text.find('>', open) + 1;
  const size_t values[3] = {open, close, text.size() - close};
  for (int i = 0; i < 3; ++i) {
    std::string n = std::to_string(values[i]);
    if (n.size() > widths[i]) return "byte range field too narrow";
    text.replace(at[i], widths[i], std::string(widths[i] - n.size(), '0') + n);
  }
  WriteFileBytes(work + ".data", BytesOf(text.substr(0, open) + text.substr(close)));
  int status = -1;
  const std::string out = RunTool("openssl cms -sign -binary -md sha256 -nosmimecap -outform DER -in " + work +
                                      ".data -signer " + cert + " -inkey " + key + " -out " + work + ".p7s 2>&1",
                                  &status);
  std::remove((work + ".data").c_str());
  if (status != 0) return out;
  const std::string hex = BinaryToHex(ReadFileBytes(work + ".p7s"));
  std::remove((work + ".p7s").c_str());
  const size_t window = close - open - 2;
  if (hex.size() > window) return "window too small";
  text.replace(open + 1, window, hex + std::string(window - hex.size(), '0'));
  return {};
}

// SignRangesWithOpenssl over the numbers of the first "/ByteRange [0 N N N]"
// from offset `from` on (each N wide enough; the name plain or with its B
// or R written #42 or #52; comments may stand between the tokens).
inline std::string SignWindowWithOpenssl(std::string& text, const std::string& cert, const std::string& key,
                                         const std::string& work, size_t from = 0) {
  const std::string blanks = R"((?:\s|%.*))";  // a comment runs to its line's end
  std::smatch m;
  if (!std::regex_search(text.cbegin() + std::ptrdiff_t(from), text.cend(), m,
                         std::regex("/(?:B|#42)yte(?:R|#52)ange" + blanks + "*\\[" + blanks + "*0" + blanks +
                                    "+(\\d+)" + blanks + "+(\\d+)" + blanks + "+(\\d+)" + blanks + "*\\]")))
    return "no byte range";
  const size_t at[3] = {from + size_t(m.position(1)), from + size_t(m.position(2)), from + size_t(m.position(3))};
  const size_t widths[3] = {size_t(m.length(1)), size_t(m.length(2)), size_t(m.length(3))};
  return SignRangesWithOpenssl(text, at, widths, cert, key, work, from);
}

}  // namespace ovik::test
