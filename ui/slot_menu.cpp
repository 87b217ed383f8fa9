#include "ui/slot_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include "rtl/bytes.h"
#include "ui/qt_main_window.h"
#include "ui/qt_text.h"

namespace ovik {

namespace {

// Overwrites the characters a QString holds before it goes.
void WipeQString(QString& s) {
  if (!s.isEmpty()) s.fill(QChar(0));
  s.clear();
}
}  // namespace

TQtKeyStoreView::TQtKeyStoreView(TQtMainWindow& Window) : FWindow(Window) {}

TQtKeyStoreView::~TQtKeyStoreView() = default;

void TQtKeyStoreView::PopupSlotMenu(const std::string& Control, const std::vector<TSlotMenuItem>& Items,
                                    std::function<void(int32_t Tag)> OnClick) {
  ClearSlotMenu();
  FMenu = std::make_unique<QMenu>(&FWindow);
  FMenu->setObjectName("PopupMenu1");
  auto* group = new QActionGroup(FMenu.get());
  group->setExclusive(true);
  for (const TSlotMenuItem& item : Items) {
    QAction* a = FMenu->addAction(QText(item.Text));
    a->setCheckable(true);
    a->setData(item.Tag);
    group->addAction(a);
  }
  QObject::connect(group, &QActionGroup::triggered, FMenu.get(), [OnClick](QAction* a) {
    a->setChecked(true);
    // The menu may be cleared by the handler: take what is needed first.
    int32_t tag = a->data().toInt();
    if (OnClick) OnClick(tag);
  });
  QWidget* at = FWindow.Control(Control);
  FMenu->popup(at->mapToGlobal(QPoint(0, 0)));
}

void TQtKeyStoreView::ClearSlotMenu() {
  if (!FMenu) return;
  FMenu->hide();
  // Deleted later: the click that leads here still runs inside the menu.
  FMenu.release()->deleteLater();
}

bool TQtKeyStoreView::PasswordBox(const std::string& Prompt, const std::string& NeededFor, std::string& Password) {
  QDialog box(&FWindow);
  box.setObjectName("PasswordBox");
  box.setWindowTitle("Ovik");
  auto* v = new QVBoxLayout(&box);
  v->addWidget(new QLabel(QText(Prompt)));
  v->addWidget(new QLabel(QText(NeededFor)));
  auto* edit = new QLineEdit;
  edit->setObjectName("EditPassword");
  edit->setEchoMode(QLineEdit::Password);
  v->addWidget(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  v->addWidget(buttons);
  bool ok = box.exec() == QDialog::Accepted;
  QString text = edit->text();
  if (ok) {
    QByteArray utf8 = text.toUtf8();
    Password.assign(utf8.constData(), size_t(utf8.size()));
    SecureZero(utf8.data(), size_t(utf8.size()));
  }
  WipeQString(text);
  edit->clear();
  return ok;
}

void TQtKeyStoreView::SetHint(const std::string& Control, const std::string& Hint) {
  FWindow.Control(Control)->setToolTip(QText(Hint));
}

}  // namespace ovik
