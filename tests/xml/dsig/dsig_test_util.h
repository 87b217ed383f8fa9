#pragma once
// Shared by the XML signature tests: fixtures and documents.
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "xml/core/xml_dom.h"

namespace ovik::test {

inline std::string DsigDataPath(const std::string& name) {
  return std::string(OVIK_TEST_DATA_DIR) + "/xml/dsig/" + name;
}

inline ByteArray ReadDsigFile(const std::string& name) {
  std::ifstream f(DsigDataPath(name), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return ByteArray(s.begin(), s.end());
}

inline std::unique_ptr<TElXMLDOMDocument> ParseDsigText(const std::string& text) {
  auto doc = std::make_unique<TElXMLDOMDocument>();
  doc->LoadFromBytes(ByteArray(text.begin(), text.end()));
  return doc;
}

// Frees at the end of a test the elements its saves returned and it placed
// nowhere; declared after the document they were made for.
class SavedNodes {
public:
  template <class T>
  T* operator()(T* node) {
    if (node) FNodes.emplace_back(node);
    return node;
  }

private:
  std::vector<std::unique_ptr<TElXMLDOMNode>> FNodes;
};

// The code of the E that f raises; 0 when it raises nothing.
template <class E>
int32_t CodeOfError(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.GetCode();
  }
  return 0;
}

}  // namespace ovik::test
