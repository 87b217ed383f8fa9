#pragma once
// The View tab's document view: HTML, XML and text in a text browser that
// runs no script, follows no link and loads only files of the job's
// temporary folder; images in a label; PDFs in a PDF view where the
// toolkit has one; a notice for anything else.
#include <QImage>
#include <QStackedWidget>
#include <QStringList>
#include <QTextBrowser>
#include <functional>
#include <string>

#include "ui/ports/doc_view_port.h"

class QLabel;
class QPrinter;

namespace ovik {

class TJailedTextBrowser : public QTextBrowser {
public:
  explicit TJailedTextBrowser(QWidget* Parent = nullptr);
  // Empty: nothing loads.
  void SetFolder(const QString& Folder);
  QVariant loadResource(int Type, const QUrl& Name) override;
  // Addresses refused since the last page, for the log and for tests.
  const QStringList& Refused() const noexcept { return FRefused; }
  void ClearRefused() { FRefused.clear(); }

private:
  QString FFolder;
  QStringList FRefused;
};

class TDocView : public QStackedWidget, public IDocView {
public:
  enum TKind { dvkHTML, dvkText, dvkImage, dvkPDF, dvkOther };
  explicit TDocView(QWidget* Parent = nullptr);
  ~TDocView() override;

  static TKind KindOf(const std::string& FileName);
  // Whether PDFs are shown as pages (the toolkit's PDF module is there).
  static bool CanShowPDF();

  void ShowFile(const std::string& FileName, const std::string& Folder) override;
  void ShowHTML(const std::string& Html) override;
  void ClearView() override;
  bool HasSnapshot() override { return !Snapshot().isNull(); }
  bool SaveSnapshot(const std::string& FileName) override;
  bool PrintSnapshot(const std::string& PrintToFile) override;
  std::string SnapshotFilter() const override;

  QImage Snapshot();
  // The picture stretched over the whole page at 1200 dpi.
  static bool PrintBitmap(const QImage& Bitmap, QPrinter& Printer);

  TJailedTextBrowser* Browser() const noexcept { return FBrowser; }
  QLabel* Image() const noexcept { return FImage; }
  QLabel* Notice() const noexcept { return FNotice; }
  QWidget* PDFView() const noexcept { return FPDF; }

private:
  TJailedTextBrowser* FBrowser;
  QLabel* FImage;
  QLabel* FNotice;
  QWidget* FPDF = nullptr;
  std::function<void(const QString&)> FLoadPDF;
};

}  // namespace ovik
