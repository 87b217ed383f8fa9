/*
 * Shows a document in one page of a widget stack: a restricted text browser, an image label, a PDF
 * view or a notice. ShowFile clears every page, chooses by file extension and loads the content;
 * whatever cannot be opened or decoded as text or image ends at the notice. Resources named by
 * HTML pass through the browser, which serves only files inside the folder set beforehand and
 * records the names it refuses. Saving and printing both work from a picture of the current page.
 * The PDF page exists only when OVIK_HAVE_QTPDF is defined.
 */
#include "ui/doc_view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScrollArea>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cctype>

#ifdef OVIK_HAVE_QTPDF
#include <QPaintEvent>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QResizeEvent>
#include <map>
#endif
#include "ui/qt_text.h"

namespace ovik {

namespace {


// Returns the extension with its dot, or "" if there is none. A dot before the last slash belongs
// to a folder: "a.b/readme" gives "", "a/Report.PDF" gives ".pdf".
std::string LowerViewExt(const std::string& FileName) {
  const size_t slash = FileName.find_last_of('/');
  const size_t dot = FileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = FileName.substr(dot);
  // The parameter is unsigned char because tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

// The document asks its browser only: left alone it would read any local
// file the browser refused.
class TJailedDocument : public QTextDocument {
public:
  explicit TJailedDocument(TJailedTextBrowser* Browser) : QTextDocument(Browser), FBrowser(Browser) {}

protected:
  // The browser's answer is final: an invalid QVariant goes back as it is, with no second try
  // through QTextDocument.
  QVariant loadResource(int Type, const QUrl& Name) override { return FBrowser->loadResource(Type, Name); }

private:
  TJailedTextBrowser* FBrowser;
};

#ifdef OVIK_HAVE_QTPDF
// The pages of a PDF one under another, as wide as the view. Pages are drawn
// with their annotations (the toolkit's own PDF view leaves them out), only
// when they come into sight; a few drawn pages are kept.
class TPDFPages : public QWidget {
public:
  explicit TPDFPages(QPdfDocument* Document) : FDocument(Document) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::gray);
    setPalette(p);
    // The page count and sizes change with the document's status, so the layout is redone at each
    // change.
    connect(Document, &QPdfDocument::statusChanged, this, [this] { Relayout(); });
  }
  // Drawn pages are dropped as well, since they were rendered for the old width or the old
  // document.
  void Relayout() {
    FDrawn.clear();
    FTops.clear();
    int y = kGap;
    const int width = std::max(1, this->width() - 2 * kGap);
    for (int i = 0; i < FDocument->pageCount(); ++i) {
      const QSizeF points = FDocument->pagePointSize(i);
      // Heights follow the page's proportions. In a widget 612 wide the pages are 600 wide, so a
      // page of 595 x 842 points becomes 849 high, and the next one starts at 6 + 849 + 6 = 861.
      const int height = points.width() > 0 ? int(points.height() * width / points.width()) : 0;
      FTops.push_back({y, height});
      y += height + kGap;
    }
    setMinimumHeight(FTops.empty() ? 0 : y);
    update();
  }

protected:
  void resizeEvent(QResizeEvent* Event) override {
    QWidget::resizeEvent(Event);
    // Relayout sets the minimum height and can so cause another resize. Reacting to width alone
    // keeps that from starting a further layout.
    if (Event->oldSize().width() != Event->size().width()) Relayout();
  }
  void paintEvent(QPaintEvent* Event) override {
    QPainter painter(this);
    // Must be the same formula as in Relayout, or the heights kept in FTops would not fit this
    // width.
    const int width = std::max(1, this->width() - 2 * kGap);
    const qreal ratio = devicePixelRatioF();
    for (int i = 0; i < int(FTops.size()); ++i) {
      const QRect page(kGap, FTops[size_t(i)].first, width, FTops[size_t(i)].second);
      if (!page.intersects(Event->rect())) continue;
      auto it = FDrawn.find(i);
      if (it == FDrawn.end()) {
        // Removes the page with the lowest number, not the one drawn longest ago, as the map is
        // ordered by page index.
        if (FDrawn.size() >= kKeptPages) FDrawn.erase(FDrawn.begin());
        QPdfDocumentRenderOptions options;
        options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        // Rendered in device pixels to stay sharp: at a ratio of 2, a page of 600 x 849 is drawn
        // as 1200 x 1698. Setting the ratio on the image brings it back to 600 x 849 when painted.
        QImage image = FDocument->render(i, (QSizeF(page.size()) * ratio).toSize(), options);
        image.setDevicePixelRatio(ratio);
        it = FDrawn.emplace(i, std::move(image)).first;
      }
      // White goes underneath so that transparent parts of the image look like paper and not like
      // the gray background.
      painter.fillRect(page, Qt::white);
      painter.drawImage(page.topLeft(), it->second);
    }
  }

private:
  static constexpr int kGap = 6;
  static constexpr size_t kKeptPages = 8;
  QPdfDocument* FDocument;
  std::vector<std::pair<int, int>> FTops;  // top and height of each page
  std::map<int, QImage> FDrawn;
};
#endif

}  // namespace

TJailedTextBrowser::TJailedTextBrowser(QWidget* Parent) : QTextBrowser(Parent) {
  // Comes first because the undo setting below applies to the document in place at that moment.
  setDocument(new TJailedDocument(this));
  // Links are shown, never followed.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
}

void TJailedTextBrowser::SetFolder(const QString& Folder) {
  // An empty name must stay empty, since QDir would take it for the current directory. A folder
  // that does not exist also gives an empty path, and then every resource is refused.
  FFolder = Folder.isEmpty() ? QString() : QDir(Folder).canonicalPath();
  // The final slash matters when names are resolved: "x.png" against "/a/b/" is "/a/b/x.png", but
  // against "/a/b" it would be "/a/x.png".
  document()->setBaseUrl(FFolder.isEmpty() ? QUrl() : QUrl::fromLocalFile(FFolder + "/"));
}

QVariant TJailedTextBrowser::loadResource(int Type, const QUrl& Name) {
  const QUrl url = document()->baseUrl().resolved(Name);
  if (!FFolder.isEmpty() && url.isLocalFile()) {
    // The canonical path: no "..", no link that leads out of the folder.
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    // The slash after the folder keeps "/tmp/ab/x" from passing for a file in "/tmp/a". A missing
    // file has an empty canonical path and is refused too.
    if (!path.isEmpty() && path.startsWith(FFolder + "/")) return QTextBrowser::loadResource(Type, QUrl::fromLocalFile(path));
  }
  FRefused << Name.toString();
  return QVariant();
}

TDocView::TDocView(QWidget* Parent) : QStackedWidget(Parent) {
  FBrowser = new TJailedTextBrowser;
  FBrowser->setObjectName("WebBrowser1");
  addWidget(FBrowser);
  auto* scroll = new QScrollArea;
  FImage = new QLabel;
  FImage->setObjectName("ViewImage");
  FImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll->setWidget(FImage);
  scroll->setWidgetResizable(true);
  addWidget(scroll);
  FNotice = new QLabel;
  FNotice->setObjectName("ViewNotice");
  FNotice->setAlignment(Qt::AlignCenter);
  FNotice->setWordWrap(true);
  addWidget(FNotice);
#ifdef OVIK_HAVE_QTPDF
  auto* doc = new QPdfDocument(this);
  auto* pages = new TPDFPages(doc);
  auto* view = new QScrollArea;
  view->setObjectName("ViewPDF");
  view->setWidget(pages);
  view->setWidgetResizable(true);
  FPDF = view;
  addWidget(view);
  // Captures plain pointers to objects that belong to this view. An empty name closes the
  // document.
  FLoadPDF = [doc, pages](const QString& File) {
    if (File.isEmpty()) doc->close();
    else doc->load(File);
    pages->Relayout();
  };
#endif
}

TDocView::~TDocView() = default;

bool TDocView::CanShowPDF() {
#ifdef OVIK_HAVE_QTPDF
  return true;
#else
  return false;
#endif
}

TDocView::TKind TDocView::KindOf(const std::string& FileName) {
  const std::string ext = LowerViewExt(FileName);
  if (ext == ".html" || ext == ".htm") return dvkHTML;
  if (ext == ".xml" || ext == ".txt" || ext == ".xsl" || ext == ".xslt" || ext == ".xsd" || ext == ".csv" ||
      ext == ".json" || ext == ".cfg")
    return dvkText;
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".bmp") return dvkImage;
  if (ext == ".pdf") return CanShowPDF() ? dvkPDF : dvkOther;
  return dvkOther;
}

void TDocView::ShowFile(const std::string& FileName, const std::string& Folder) {
  // Clearing first means that a failed load shows only the notice, with nothing left of the
  // previous document.
  ClearView();
  const QString file = QText(FileName);
  switch (KindOf(FileName)) {
    case dvkHTML:
    case dvkText: {
      QFile f(file);
      if (!f.open(QIODevice::ReadOnly)) break;
      const QString text = QString::fromUtf8(f.readAll());
      // The folder has to be set before the text, because images named in the HTML are looked up
      // against it.
      FBrowser->SetFolder(QText(Folder));
      if (KindOf(FileName) == dvkHTML) FBrowser->setHtml(text);
      else FBrowser->setPlainText(text);
      setCurrentWidget(FBrowser);
      return;
    }
    case dvkImage: {
      QImageReader reader(file);
      const QImage image = reader.read();
      if (image.isNull()) break;
      FImage->setPixmap(QPixmap::fromImage(image));
      // The stack holds the scroll area, not the label: the label's parent is the viewport, and
      // the viewport's parent is the scroll area.
      setCurrentWidget(FImage->parentWidget()->parentWidget());
      return;
    }
    case dvkPDF:
      if (FLoadPDF) {
        FLoadPDF(file);
        setCurrentWidget(FPDF);
        return;
      }
      break;
    case dvkOther:
      break;
  }
  FNotice->setText(QStringLiteral("This document cannot be shown here; Export saves it."));
  setCurrentWidget(FNotice);
}

void TDocView::ShowHTML(const std::string& Html) {
  ClearView();
  // Text passed in directly has no folder, so every resource it asks the browser for is refused.
  FBrowser->SetFolder(QString());
  FBrowser->setHtml(QText(Html));
  setCurrentWidget(FBrowser);
}

void TDocView::ClearView() {
  FBrowser->ClearRefused();
  FBrowser->SetFolder(QString());
  FBrowser->clear();
  FImage->clear();
  FNotice->clear();
  // The function is empty in a build without the PDF page, hence the test.
  if (FLoadPDF) FLoadPDF(QString());
  setCurrentWidget(FBrowser);
}

QImage TDocView::Snapshot() {
  QWidget* w = currentWidget();
  if (!w) return QImage();
  // Grabs the page as it is laid out now; content scrolled out of sight is not in the picture.
  return w->grab().toImage();
}

bool TDocView::SaveSnapshot(const std::string& FileName) {
  const QImage image = Snapshot();
  if (image.isNull()) return false;
  // The image format follows from the extension of the file name.
  QImageWriter writer(QText(FileName));
  return writer.write(image);
}

std::string TDocView::SnapshotFilter() const {
  std::string filter;
  for (const QByteArray& f : QImageWriter::supportedImageFormats()) {
    if (!filter.empty()) filter += "|";
    // Each format adds a label and a pattern, for example "PNG (*.png)|*.png", with "|" between
    // formats.
    filter += f.toUpper().toStdString() + " (*." + f.toStdString() + ")|*." + f.toStdString();
  }
  return filter;
}

bool TDocView::PrintBitmap(const QImage& Bitmap, QPrinter& Printer) {
  Printer.setDocName(QStringLiteral("Ovik Info"));
  // Set before painting begins, and used again below to get the page size in the same pixels. The
  // bitmap is stretched over that whole area, so its proportions become those of the page.
  Printer.setResolution(1200);
  QPainter painter;
  if (!painter.begin(&Printer)) return false;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.setBrush(Qt::black);
  painter.setOpacity(1.0);
  const QRect page = Printer.pageLayout().paintRectPixels(Printer.resolution());
  painter.drawImage(QRect(0, 0, page.width(), page.height()), Bitmap);
  painter.end();
  return true;
}

bool TDocView::PrintSnapshot(const std::string& PrintToFile) {
  const QImage image = Snapshot();
  if (image.isNull()) return false;
  QPrinter printer(QPrinter::HighResolution);
  // Writing to a file produces a PDF and needs no printer; only without a file name must a printer
  // be available.
  if (!PrintToFile.empty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QText(PrintToFile));
  } else if (QPrinterInfo::availablePrinters().isEmpty()) {
    return false;
  }
  return PrintBitmap(image, printer);
}

}  // namespace ovik
