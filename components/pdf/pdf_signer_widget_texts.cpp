// The widget's custom text lines and raw content the application adds
// before signing; they change the signer's settings only.
#include "components/core/dav_utils.h"
#include "components/pdf/pdf_signer.h"
#include "pdf/document/signature_records.h"
#include "pdf/fonts/widget_texts.h"
#include "rtl/text.h"

namespace ovik {

int32_t CPDFSigner::Do_AddWidgetText(const std::string& Text, int32_t X, int32_t Y, const std::string& FontSize) {
  TElPDFSignatureWidgetTextList& texts = FNewSignature->GetNativeSignature()->GetWidgetProps().GetCustomTexts();
  const size_t blank = FontSize.find(' ');
  if (blank == std::string::npos) return texts.AddText(Text, X, Y, CDavUtils::StrToFloat(FontSize));
  const double x = CDavUtils::StrToFloat(Trim(FontSize.substr(0, blank)));
  const double y = CDavUtils::StrToFloat(Trim(FontSize.substr(blank + 1)));
  return texts.AddTextEx(Text, X, Y, x, y);
}

int32_t CPDFSigner::Do_AddWidgetCustomData(const std::string& CustomData) {
  TElPDFSignatureWidgetTextList& texts = FNewSignature->GetNativeSignature()->GetWidgetProps().GetCustomTexts();
  const int32_t index = texts.Add();
  texts.GetItem(index)->FCustomData = CustomData + "\r\n";
  return index;
}

}  // namespace ovik
