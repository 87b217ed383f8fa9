#pragma once
// The document lists of the main window: rows 28 pixels high with the
// entry's icon, its name, a detail text at the right and the "more" mark.
#include <QIcon>
#include <vector>

#include "ui/ports/ports.h"

class QListWidget;

namespace ovik {

// The icon of an image-list index; a null icon for an index without one.
QIcon DocListIcon(int ImageIndex);
void FillDocList(QListWidget* List, const std::vector<TListItemView>& Items);

}  // namespace ovik
