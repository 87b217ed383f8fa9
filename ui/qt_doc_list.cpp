#include "ui/qt_doc_list.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>

namespace ovik {

namespace {

constexpr int kRowHeight = 28;
constexpr int kDetailRole = Qt::UserRole + 1;

class TDocListDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QSize s = QStyledItemDelegate::sizeHint(Option, Index);
    s.setHeight(kRowHeight);
    return s;
  }

  void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QStyleOptionViewItem o = Option;
    initStyleOption(&o, Index);
    const QString detail = Index.data(kDetailRole).toString();
    o.text.clear();
    QStyle* style = o.widget ? o.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, P, o.widget);

    const bool selected = o.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = o.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &o, o.widget);
    P->save();
    // The "more" mark takes the right edge; the detail ends before it.
    const int mark = o.fontMetrics.horizontalAdvance(QChar(0x203A)) + 8;
    QRect markRect(r.right() - mark, r.top(), mark, r.height());
    P->setPen(o.palette.color(group, selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    P->drawText(markRect, Qt::AlignCenter, QString(QChar(0x203A)));
    r.setRight(markRect.left() - 4);
    const QString text = Index.data(Qt::DisplayRole).toString();
    int textWidth = o.fontMetrics.horizontalAdvance(text);
    QRect detailRect = r;
    if (!detail.isEmpty()) {
      // The name keeps at least half of the row.
      detailRect.setLeft(r.left() + std::min(textWidth + 12, r.width() / 2));
      P->drawText(detailRect, Qt::AlignRight | Qt::AlignVCenter,
                  o.fontMetrics.elidedText(detail, Qt::ElideMiddle, detailRect.width()));
      r.setRight(detailRect.left() - 4);
    }
    P->setPen(o.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    P->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, o.fontMetrics.elidedText(text, Qt::ElideMiddle, r.width()));
    P->restore();
  }
};

}  // namespace

QIcon DocListIcon(int ImageIndex) {
  const char* name = nullptr;
  switch (ImageIndex) {
    case 0: name = "zip"; break;
    case 1: name = "asic"; break;
    case 2: name = "pdf_signed"; break;
    case 4: name = "document"; break;
    case 5: name = "xdcf"; break;
    case 6: name = "pdf"; break;
    case 7: name = "html"; break;
    case 26: name = "certificate"; break;
    case 27: name = "bundle"; break;
    default: return QIcon();
  }
  return QIcon(QString(":/icons/%1.svg").arg(name));
}

void FillDocList(QListWidget* List, const std::vector<TListItemView>& Items) {
  if (dynamic_cast<TDocListDelegate*>(List->itemDelegate()) == nullptr) {
    List->setItemDelegate(new TDocListDelegate(List));
    List->setIconSize(QSize(20, 20));
    List->setUniformItemSizes(true);
  }
  List->setUpdatesEnabled(false);
  List->clear();
  for (const TListItemView& v : Items) {
    auto* item = new QListWidgetItem(DocListIcon(v.ImageIndex), QString::fromStdString(v.Text));
    item->setData(kDetailRole, QString::fromStdString(v.Detail));
    if (!v.Detail.empty()) item->setToolTip(QString::fromStdString(v.Detail));
    item->setSizeHint(QSize(0, kRowHeight));
    List->addItem(item);
  }
  List->setUpdatesEnabled(true);
}

}  // namespace ovik
