#pragma once
// Extra text lines and raw content of a signature box.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovik {

class TElOTFFileInfo;
class TElOTFSubset;

class TElPDFSignatureWidgetText {
public:
  std::string FText;
  std::string FCustomData;  // content-stream text, written unchanged
  std::string FFontResourceName = "T1_0";
  double FFontSizeX = 0, FFontSizeY = 0;
  double FX = 0, FY = 0;
  TElOTFFileInfo* FFont = nullptr;  // not owned
  TElOTFSubset* FSubset = nullptr;  // not owned
  uint8_t FStandardFont = 0;
};

class TElPDFSignatureWidgetTextList {
public:
  int32_t Add();
  // -1 for nullptr; the list owns the item.
  int32_t AddItem(TElPDFSignatureWidgetText* item);
  int32_t AddText(const std::string& text, double x, double y, double fontSize);
  int32_t AddTextEx(const std::string& text, double x, double y, double fontSizeX, double fontSizeY);
  void Remove(int32_t index);
  void Clear() { FItems.clear(); }
  int32_t Count() const noexcept { return int32_t(FItems.size()); }
  TElPDFSignatureWidgetText* GetItem(int32_t index) const;
  // Copies of the source's items; the copies share its fonts, not its subsets.
  void Assign(const TElPDFSignatureWidgetTextList& source);

private:
  void CheckIndex(int32_t index) const;
  std::vector<std::unique_ptr<TElPDFSignatureWidgetText>> FItems;
};

}  // namespace ovik
