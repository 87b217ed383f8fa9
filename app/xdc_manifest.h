#pragma once
// The two paths an e-form dataset's manifest gives: the XML schema and the
// HTML presentation stylesheet.
#include <string>

#include "rtl/streams.h"

namespace ovik {

class TXDCFManifest {
public:
  // Fills the paths from the manifest held in aXmlFileName (an open
  // stream, positioned at 0 before and after, also on error). A document
  // of another shape leaves them as they were; malformed XML raises.
  void LoadFromXML(TElStream& aXmlFileName);

  const std::string& GetFullPathSchema() const noexcept { return FfullPathSchema; }
  void SetFullPathSchema(const std::string& v) { FfullPathSchema = v; }
  const std::string& GetFullPathHtmlXslt() const noexcept { return FfullPathHtmlXslt; }
  void SetFullPathHtmlXslt(const std::string& v) { FfullPathHtmlXslt = v; }

private:
  std::string FfullPathSchema;
  std::string FfullPathHtmlXslt;
};

}  // namespace ovik
