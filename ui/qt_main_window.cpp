#include "ui/qt_main_window.h"

#include <tuple>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "rtl/exceptions.h"
#include "ui/doc_view.h"
#include "ui/qt_doc_list.h"
#include "ui/qt_text.h"

namespace ovik {

namespace {

std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// The English text a control was made with, kept for translating.
const char* const kSource = "ovikSource";

}  // namespace

template <class W>
W* TQtMainWindow::Add(W* Widget, const char* Name) {
  Widget->setObjectName(Name);
  FControls[Name] = Widget;
  return Widget;
}

QAction* TQtMainWindow::AddAction(const char* Name, const char* Text, const char* Shortcut, const char* Button) {
  auto* a = new QAction(QString::fromUtf8(Text), this);
  a->setObjectName(Name);
  if (Shortcut) a->setShortcut(QKeySequence(QString::fromUtf8(Shortcut)));
  std::string name = Name;
  QWidget* button = Button ? FControls[Button] : nullptr;
  connect(a, &QAction::triggered, this, [this, name, button] {
    if (button && (!button->isEnabled() || button->isHidden())) return;
    if (OnAction) OnAction(name);
  });
  if (auto* b = qobject_cast<QPushButton*>(button)) connect(b, &QPushButton::clicked, a, &QAction::trigger);
  addAction(a);
  FActions[Name] = a;
  return a;
}

TQtMainWindow::TQtMainWindow() {
  setObjectName("Form2");
  setWindowTitle("Ovik");
  resize(900, 640);
  FTabs = Add(new QTabWidget(this), "TabControl1");
  setCentralWidget(FTabs);
  // Notices that need no answer (a web page's request that failed).
  statusBar()->addWidget(Add(new QLabel(""), "LabelNotice"), 1);
  // Runs while documents are signed: the signer reports no steps.
  auto* busy = Add(new QProgressBar, "ProgressBarSign");
  busy->setRange(0, 0);
  busy->setMaximumWidth(160);
  busy->hide();
  statusBar()->addPermanentWidget(busy);
  BuildDocumentsTab();
  BuildSetupTab();
  BuildViewTab();
  BuildEmptyTab();
  AddAction("ActionSaveSetup", "Sa&ve setup", "Ctrl+S");
  AddAction("ActionSetup", "Setup", "Ctrl+U");
  AddAction("ActionInfo", "Info", "Ctrl+I");
  AddAction("ActionReload", "Reload", "Ctrl+R");
  AddAction("ActionBackList", "Back", "Ctrl+K");
  // Each list's own back button steps up one document level.
  for (const char* name : {"ButtonFileListBack", "ButtonFileListBack1"})
    connect(static_cast<QPushButton*>(FControls[name]), &QPushButton::clicked, this, [this] {
      if (OnAction) OnAction("ActionBackList");
    });
  // Cancel task: the shortcut acts as the shown list's button would, so it
  // does nothing while that button is off (a worker signs the job).
  auto* cancel = AddAction("ActionCancelTask", "Cancel task", "Ctrl+T");
  cancel->setToolTip("Cancel task");
  disconnect(cancel, &QAction::triggered, this, nullptr);
  connect(cancel, &QAction::triggered, this, [this] {
    QWidget* button = FControls[FControls["ListBoxDoc1"]->isHidden() ? "SpeedButtonCancel" : "SpeedButtonCancel1"];
    if (button->isEnabled() && OnAction) OnAction("ActionCancelTask");
  });
  auto* open = AddAction("ActionCreateOpen", "Create/&Open package docs && sign (*.QCFG)...", "Ctrl+O",
                         "ButtonOpenQCFG");
  open->setToolTip("Create/Open package docs & sign (*.QCFG)...");
  AddAction("ActionAddSignature", "Add Signature and TS", "Ctrl+D", "ButtonAddSignature");
  AddAction("ActionAddTS", "Add Time-Stamp (TS)", "Ctrl+P", "ButtonAddTs");
  for (const char* name : {"ListBoxDoc", "ListBoxDoc1"}) {
    auto* list = static_cast<QListWidget*>(FControls[name]);
    connect(list, &QListWidget::itemClicked, this, [this, list](QListWidgetItem* item) {
      if (OnDocItemClick && item) OnDocItemClick(int32_t(list->row(item)));
    });
    list->installEventFilter(this);
    WatchDocDrops(list->viewport());
  }
  WatchDocDrops(FControls["ComboBoxCert"]);
  WatchDocDrops(FControls["ButtonOpenQCFG"]);
}

void TQtMainWindow::WatchDocDrops(QWidget* Target) {
  Target->setAcceptDrops(true);
  Target->installEventFilter(this);
}

bool TQtMainWindow::eventFilter(QObject* Watched, QEvent* Event) {
  switch (Event->type()) {
    case QEvent::KeyRelease:
      if (OnDocKeyUp && qobject_cast<QListWidget*>(Watched)) {
        const QString text = static_cast<QKeyEvent*>(Event)->text();
        if (text.size() == 1 && text[0].unicode() < 0x80) OnDocKeyUp(char(text[0].unicode()));
      }
      break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDropEvent*>(Event);
      if (e->mimeData()->hasUrls() && OnDocDragOver && OnDocDragOver()) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
        return true;
      }
      break;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(Event);
      std::vector<std::string> names;
      for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) names.push_back(S(u.toLocalFile()));
      if (OnDocDrop && !names.empty()) {
        e->acceptProposedAction();
        OnDocDrop(names);
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QMainWindow::eventFilter(Watched, Event);
}

TQtMainWindow::~TQtMainWindow() = default;

void TQtMainWindow::BuildDocumentsTab() {
  auto* page = Add(new QWidget, "TabItemDoc");
  auto* v = new QVBoxLayout(page);
  auto* top = Add(new QWidget, "PanelTop");
  auto* h = new QHBoxLayout(top);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(Add(new QPushButton("Open QCFG"), "ButtonOpenQCFG"));
  FControls["ButtonOpenQCFG"]->setToolTip("Open QCFG or create QCFG(PDF,ASiC,...)");
  h->addWidget(Add(new QPushButton("Connect keys"), "ButtonConnectKey"));
  h->addWidget(Add(new QComboBox, "PopupBoxKeySt"), 1);
  v->addWidget(top);
  FControls["PopupBoxKeySt"]->setToolTip("Select Key Store!");
  connect(static_cast<QPushButton*>(FControls["ButtonConnectKey"]), &QPushButton::clicked, this, [this] {
    if (OnAction) OnAction("ActionReload");
  });
  connect(static_cast<QComboBox*>(FControls["PopupBoxKeySt"]), &QComboBox::activated, this, [this] {
    if (OnControl) OnControl("PopupBoxKeySt");
  });
  auto* certRow = new QHBoxLayout;
  certRow->addWidget(Add(new QLabel("Certificates:"), "LabelCert"));
  certRow->addWidget(Add(new QComboBox, "ComboBoxCert"), 1);
  FControls["ComboBoxCert"]->setToolTip("Select certificate");
  connect(static_cast<QComboBox*>(FControls["ComboBoxCert"]), &QComboBox::activated, this, [this] {
    if (OnControl) OnControl("ComboBoxCert");
  });
  v->addLayout(certRow);
  v->addWidget(Add(new QLabel(""), "LabelDocName"));
  // The two document lists take turns in one place: each with its header,
  // waiting-jobs badge and buttons on a panel, one panel shown at a time.
  for (const char* suffix : {"", "1"}) {
    const std::string n = suffix;
    auto* panel = Add(new QWidget, ("PanelDoc" + n).c_str());
    auto* pv = new QVBoxLayout(panel);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->addWidget(Add(new QLabel("File|Web"), ("LabelFile" + n).c_str()));
    auto* list = Add(new QListWidget, ("ListBoxDoc" + n).c_str());
    list->setToolTip("Double-click to display the contents");
    pv->addWidget(list, 1);
    auto* badge = Add(new QLabel(""), ("LabelWebWait" + n).c_str());
    badge->setWordWrap(true);  // a sentence: what waits, and for what
    pv->addWidget(badge);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Add(new QPushButton(n.empty() ? "Back" : "B&ack"), ("ButtonFileListBack" + n).c_str()));
    AddTaskButtons(buttons, suffix);
    pv->addLayout(buttons);
    v->addWidget(panel, 1);
  }
  FControls["PanelDoc1"]->hide();
  FControls["ListBoxDoc1"]->hide();
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Add(new QPushButton("Add Signature and TS"), "ButtonAddSignature"));
  buttons->addWidget(Add(new QPushButton("Add Time-Stamp (TS)"), "ButtonAddTs"));
  buttons->addStretch(1);
  v->addLayout(buttons);
  FTabs->addTab(page, "Documents");
}

void TQtMainWindow::BuildSetupTab() {
  auto* scroll = Add(new QScrollArea, "ListBoxSetup");
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget;
  auto* v = new QVBoxLayout(inner);
  // One row of the page: hiding the row hides its label and field together.
  auto row = [&](const char* Name, std::initializer_list<QWidget*> Widgets) {
    auto* r = Add(new QWidget, Name);
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : Widgets) h->addWidget(w, qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ? 1 : 0);
    v->addWidget(r);
    return r;
  };
  v->addWidget(Add(new QCheckBox("Do not use TLS v1.3 "), "CheckBoxNotTLS13"));
  v->addWidget(Add(new QCheckBox("On-line"), "CheckBoxIsOnline"));
  v->addWidget(Add(new QCheckBox("Time-stamp"), "CheckBoxTimeStampServer"));
  row("ListBoxItemTSSer", {Add(new QLabel("Time-stamp Server"), "LabelTimeStampServer"),
                           Add(new QLineEdit, "EditTimeStampServer")});
  row("ListBoxItemPolOID", {Add(new QLabel("Policy OID (optional)"), "LabelTimeStampServerPolOID"),
                            Add(new QLineEdit, "EditTimeStampServerPolOID")});
  auto* tlsPassword = Add(new QLineEdit, "EditTLSPassword");
  tlsPassword->setEchoMode(QLineEdit::Password);
  row("ListBoxItemTsTls", {Add(new QCheckBox("Time-stamp TLS  Password (*.pfx, *.p12)"), "CheckBoxTLSPassword"),
                           tlsPassword});
  row("ListBoxItemTsTlsFile", {Add(new QLineEdit, "EditTSLFile"),
                               Add(new QPushButton("TLS  File (*.pfx, *.p12)"), "ButtonTLSCert")});
  row("ListBoxItemCopy", {Add(new QPushButton("Copy"), "ButtonCopy")});
  FControls["ButtonCopy"]->setToolTip("Copies TLS File to the ZEV CFG directory");
  v->addWidget(Add(new QCheckBox("Read System Internet Settings"), "CheckBoxReadSystemInternetSettings"));
  row("ListBoxItemProxyServer", {Add(new QCheckBox("Proxy Server"), "CheckBoxProxyServer"),
                                 Add(new QLineEdit, "EditProxyServer"), Add(new QLabel("Port"), "LabelProxyPort"),
                                 Add(new QLineEdit, "EditProxyServerPort")});
  row("ListBoxItemProxyNoUsed", {Add(new QLabel("Not used for URL(*.*.x,z.y)"), "LabelProxyURLNotUsed"),
                                 Add(new QLineEdit, "EditProxyURLNotUsed")});
  auto* type = Add(new QComboBox, "PopupBoxProxyType");
  type->addItems({"None", "Socks4", "Socks5", "WebTunnel", "HTTP"});
  type->setCurrentIndex(4);
  row("ListBoxItemProxyType", {Add(new QLabel("Proxy Type"), "LabelProxyType"), type});
  row("ListBoxItemProxyName", {Add(new QCheckBox("Name"), "CheckBoxProxyServerName"),
                               Add(new QLineEdit, "EditProxyServerName")});
  auto* pw = Add(new QLineEdit, "EditProxyServerPassword");
  pw->setEchoMode(QLineEdit::Password);
  row("ListBoxItemProxyPassword", {Add(new QLabel("Password"), "LabelProxyPassword"), pw});
  auto* save = Add(new QPushButton("Sa&ve setup"), "ButtonSaveSetup");
  connect(save, &QPushButton::clicked, this, [this] {
    if (OnAction) OnAction("ActionSaveSetup");
  });
  v->addWidget(save);
  v->addStretch(1);
  static_cast<QCheckBox*>(FControls["CheckBoxIsOnline"])->setChecked(true);
  // The switches and buttons of the page report by name.
  for (const char* name : {"CheckBoxNotTLS13", "CheckBoxIsOnline", "CheckBoxTimeStampServer", "CheckBoxTLSPassword",
                           "CheckBoxReadSystemInternetSettings", "CheckBoxProxyServer", "CheckBoxProxyServerName"}) {
    std::string n = name;
    connect(static_cast<QCheckBox*>(FControls[name]), &QCheckBox::toggled, this, [this, n] {
      if (OnControl) OnControl(n);
    });
  }
  for (const char* name : {"ButtonTLSCert", "ButtonCopy"}) {
    std::string n = name;
    connect(static_cast<QPushButton*>(FControls[name]), &QPushButton::clicked, this, [this, n] {
      if (OnControl) OnControl(n);
    });
  }
  scroll->setWidget(inner);
  FTabs->addTab(scroll, "Setup");
}

void TQtMainWindow::BuildViewTab() {
  auto* page = Add(new QWidget, "TabItemView");
  auto* v = new QVBoxLayout(page);
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  auto* camera = Add(new QPushButton("Snapshot"), "ButtonGetWebBrowserBitmap");
  connect(camera, &QPushButton::clicked, this, [this] {
    if (OnAction) OnAction("ButtonGetWebBrowserBitmap");
  });
  bar->addWidget(camera);
  v->addLayout(bar);
  FDocView = Add(new TDocView, "DocView");
  Add(static_cast<QWidget*>(FDocView->Browser()), "WebBrowser1");
  v->addWidget(FDocView, 1);
  FTabs->addTab(page, "View");
}

// The empty page, shown while the window is brought on top; it has no tab
// of its own for the user to pick.
void TQtMainWindow::BuildEmptyTab() {
  auto* page = Add(new QWidget, "TabItemEmpty");
  FTabs->addTab(page, "Empty");
  FTabs->setTabVisible(FTabs->indexOf(page), false);
}

// The cancel-task and export buttons of a document list; Suffix tells the
// two lists apart.
void TQtMainWindow::AddTaskButtons(QHBoxLayout* Row, const char* Suffix) {
  for (auto [base, text, action] : {std::tuple{"SpeedButtonCancel", "Cancel task", "ActionCancelTask"},
                                    std::tuple{"SpeedButtonExportFile", "Export", "ActionExport"}}) {
    const std::string name = std::string(base) + Suffix;
    auto* b = Add(new QPushButton(QString::fromUtf8(text)), name.c_str());
    b->setToolTip(QString::fromUtf8(text));
    const std::string a = action;
    connect(b, &QPushButton::clicked, this, [this, a] {
      if (OnAction) OnAction(a);
    });
    Row->addWidget(b);
  }
}

QWidget* TQtMainWindow::Control(const std::string& Name) const {
  auto it = FControls.find(Name);
  if (it == FControls.end()) throw EArgumentError("No control " + Name);
  return it->second;
}

std::string TQtMainWindow::GetText(const std::string& Name) const {
  QWidget* w = Control(Name);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return S(e->text());
  if (auto* l = qobject_cast<QLabel*>(w)) return S(l->text());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return S(b->text());
  if (auto* c = qobject_cast<QComboBox*>(w)) return S(c->currentText());
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->currentItem() ? S(l->currentItem()->text()) : std::string();
  if (auto* t = qobject_cast<QTextBrowser*>(w)) return S(t->toPlainText());
  return {};
}

void TQtMainWindow::SetText(const std::string& Name, const std::string& Text) {
  QWidget* w = Control(Name);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(QText(Text));
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(QText(Text));
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(QText(Text));
  else if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentIndex(c->findText(QText(Text)));
  else if (auto* t = qobject_cast<QTextBrowser*>(w)) t->setHtml(QText(Text));
}

bool TQtMainWindow::GetEnabled(const std::string& Name) const { return Control(Name)->isEnabled(); }
void TQtMainWindow::SetEnabled(const std::string& Name, bool Value) { Control(Name)->setEnabled(Value); }
bool TQtMainWindow::GetVisible(const std::string& Name) const { return !Control(Name)->isHidden(); }
void TQtMainWindow::SetVisible(const std::string& Name, bool Value) {
  Control(Name)->setVisible(Value);
  // A document list comes and goes with its panel.
  if (Name == "ListBoxDoc" || Name == "ListBoxDoc1") Control("PanelDoc" + Name.substr(10))->setVisible(Value);
}

bool TQtMainWindow::GetChecked(const std::string& Name) const {
  auto* b = qobject_cast<QAbstractButton*>(Control(Name));
  return b && b->isChecked();
}

void TQtMainWindow::SetChecked(const std::string& Name, bool Value) {
  if (auto* b = qobject_cast<QAbstractButton*>(Control(Name))) b->setChecked(Value);
}

void TQtMainWindow::SetImage(const std::string& Name, int32_t ImageIndex) {
  // The buttons are set on every tick of the message timer: the icon theme
  // is asked only when the image changes.
  QWidget* w = Control(Name);
  const QVariant shown = w->property("ovikImage");
  if (shown.isValid() && shown.toInt() == ImageIndex) return;
  w->setProperty("ovikImage", ImageIndex);
  QIcon icon;
  if (ImageIndex >= 0)
    icon = style()->standardIcon(QStyle::StandardPixmap(int(QStyle::SP_DialogOkButton) + ImageIndex % 8));
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setIcon(icon);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setPixmap(icon.pixmap(16, 16));
}

std::vector<std::string> TQtMainWindow::GetItems(const std::string& Name) const {
  std::vector<std::string> out;
  QWidget* w = Control(Name);
  if (auto* c = qobject_cast<QComboBox*>(w))
    for (int i = 0; i < c->count(); ++i) out.push_back(S(c->itemText(i)));
  if (auto* l = qobject_cast<QListWidget*>(w))
    for (int i = 0; i < l->count(); ++i) out.push_back(S(l->item(i)->text()));
  return out;
}

void TQtMainWindow::SetItems(const std::string& Name, const std::vector<std::string>& Items) {
  QStringList list;
  for (const std::string& s : Items) list << QText(s);
  QWidget* w = Control(Name);
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->clear();
    c->addItems(list);
    c->setCurrentIndex(-1);
  } else if (auto* l = qobject_cast<QListWidget*>(w)) {
    l->clear();
    l->addItems(list);
  }
}

void TQtMainWindow::SetListItems(const std::string& Name, const std::vector<TListItemView>& Items) {
  if (auto* l = qobject_cast<QListWidget*>(Control(Name))) FillDocList(l, Items);
}

int32_t TQtMainWindow::GetItemIndex(const std::string& Name) const {
  QWidget* w = Control(Name);
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->currentRow();
  return -1;
}

void TQtMainWindow::SetItemIndex(const std::string& Name, int32_t Index) {
  QWidget* w = Control(Name);
  if (auto* c = qobject_cast<QComboBox*>(w)) c->setCurrentIndex(Index < c->count() ? Index : -1);
  else if (auto* l = qobject_cast<QListWidget*>(w)) l->setCurrentRow(Index);
}

void TQtMainWindow::SetScrollBarsAlwaysVisible(const std::string& Name) {
  if (auto* a = qobject_cast<QAbstractScrollArea*>(Control(Name))) a->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

int32_t TQtMainWindow::GetTabIndex() const { return FTabs->currentIndex(); }
void TQtMainWindow::SetTabIndex(int32_t Index) { FTabs->setCurrentIndex(Index); }
void TQtMainWindow::Show() { QMainWindow::show(); }
void TQtMainWindow::Hide() { QMainWindow::hide(); }
bool TQtMainWindow::IsShown() const { return isVisible(); }

void TQtMainWindow::SetStayOnTop(bool Value) {
  bool shown = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, Value);
  if (shown) QMainWindow::show();
}

bool TQtMainWindow::IsStayOnTop() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void TQtMainWindow::BringToFront() {
  QMainWindow::show();
  raise();
  activateWindow();
}

void TQtMainWindow::Close() { QMainWindow::close(); }

void TQtMainWindow::TranslateTexts(const std::function<std::string(const std::string&)>& Translator) {
  auto tr = [&](QObject* o, const QString& current) {
    QVariant src = o->property(kSource);
    if (!src.isValid()) {
      o->setProperty(kSource, current);
      src = current;
    }
    return QText(Translator(S(src.toString())));
  };
  for (auto& [name, w] : FControls) {
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (!l->text().isEmpty() || l->property(kSource).isValid()) l->setText(tr(l, l->text()));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->setText(tr(b, b->text()));
    }
    if (!w->toolTip().isEmpty()) {
      QVariant src = w->property("ovikSourceHint");
      if (!src.isValid()) w->setProperty("ovikSourceHint", w->toolTip());
      w->setToolTip(QText(Translator(S(w->property("ovikSourceHint").toString()))));
    }
  }
  for (int i = 0; i < FTabs->count(); ++i) {
    QWidget* page = FTabs->widget(i);
    QVariant src = page->property("ovikSourceTab");
    if (!src.isValid()) page->setProperty("ovikSourceTab", FTabs->tabText(i));
    FTabs->setTabText(i, QText(Translator(S(page->property("ovikSourceTab").toString()))));
  }
  for (auto& [name, a] : FActions) a->setText(tr(a, a->text()));
}

void TQtMainWindow::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (OnShow) OnShow();
}

void TQtMainWindow::closeEvent(QCloseEvent* Event) {
  bool can = true;
  if (OnCloseQuery) OnCloseQuery(can);
  if (!can) {
    Event->ignore();
    return;
  }
  if (OnClose) OnClose();
  Event->accept();
}

}  // namespace ovik
