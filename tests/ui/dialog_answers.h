#pragma once
// Answers the window's modal dialogs as a user would, while it lives: an
// open dialog picks the given files of a folder, a save dialog takes the
// given name, a message box is confirmed with its default button (its text
// is kept).
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <string>
#include <vector>

namespace ovik::test {

class TDialogAnswers {
public:
  TDialogAnswers() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Answer(); });
    FTimer.start(20);
  }
  // The next open dialog picks these files of Folder.
  void Pick(const std::string& Folder, const std::vector<std::string>& Names) {
    FFolder = Folder;
    FPick = Names;
  }
  // The next save dialog takes this full name.
  void SaveAs(const std::string& Name) { FSaveAs = Name; }

  std::vector<std::string> Boxes;
  int OpenDialogs = 0, SaveDialogs = 0;

private:
  static void TypeAndAccept(QFileDialog* Dialog, const QString& Text) {
    if (auto* edit = Dialog->findChild<QLineEdit*>("fileNameEdit")) edit->setText(Text);
    QMetaObject::invokeMethod(Dialog, "accept");
  }
  void Answer() {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      Boxes.push_back(box->text().toStdString());
      box->defaultButton() ? box->defaultButton()->click() : box->accept();
    } else if (auto* d = qobject_cast<QFileDialog*>(w)) {
      if (d->acceptMode() == QFileDialog::AcceptSave) {
        ++SaveDialogs;
        TypeAndAccept(d, QString::fromStdString(FSaveAs));
      } else {
        ++OpenDialogs;
        d->setDirectory(QString::fromStdString(FFolder));
        QString names;
        for (const std::string& n : FPick) names += "\"" + QString::fromStdString(n) + "\" ";
        TypeAndAccept(d, names.trimmed());
      }
    }
  }

  QTimer FTimer;
  std::string FFolder, FSaveAs;
  std::vector<std::string> FPick;
};

}  // namespace ovik::test
