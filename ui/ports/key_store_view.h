#pragma once
// What the key-store bar asks of the toolkit beyond the window's named
// controls: the slot menu, the masked PIN box and control hints.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ovik {

struct TSlotMenuItem {
  std::string Text;
  int32_t Tag = -1;
};

class IKeyStoreView {
public:
  virtual ~IKeyStoreView() = default;
  // Pops up one radio item per entry, all in one exclusive group, at the
  // screen position of Control's top-left corner. Clicking an item checks
  // it and calls OnClick with its tag on the UI thread; dismissing the menu
  // calls nothing.
  virtual void PopupSlotMenu(const std::string& Control, const std::vector<TSlotMenuItem>& Items,
                             std::function<void(int32_t Tag)> OnClick) = 0;
  // Closes and empties the menu.
  virtual void ClearSlotMenu() = 0;
  // A modal box with Prompt, the text of what is asked for and a masked
  // field; UI thread only. The answer goes into Password, which the caller
  // wipes; false when cancelled.
  virtual bool PasswordBox(const std::string& Prompt, const std::string& NeededFor, std::string& Password) = 0;
  virtual void SetHint(const std::string& Control, const std::string& Hint) = 0;
};

}  // namespace ovik
