#pragma once
// The key-store bar's toolkit pieces on Qt 6: the slot menu (a QMenu with
// one exclusive group of radio actions), the masked PIN box and hints.
#include <memory>

#include "ui/ports/key_store_view.h"

class QMenu;

namespace ovik {

class TQtMainWindow;

class TQtKeyStoreView : public IKeyStoreView {
public:
  explicit TQtKeyStoreView(TQtMainWindow& Window);
  ~TQtKeyStoreView() override;
  void PopupSlotMenu(const std::string& Control, const std::vector<TSlotMenuItem>& Items,
                     std::function<void(int32_t Tag)> OnClick) override;
  void ClearSlotMenu() override;
  bool PasswordBox(const std::string& Prompt, const std::string& NeededFor, std::string& Password) override;
  void SetHint(const std::string& Control, const std::string& Hint) override;

  // The menu last popped up (null before the first); for tests.
  QMenu* SlotMenu() const noexcept { return FMenu.get(); }

private:
  TQtMainWindow& FWindow;
  std::unique_ptr<QMenu> FMenu;
};

}  // namespace ovik
