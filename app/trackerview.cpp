#include "trackerview.h"

#include <QAccessible>

namespace ventorix {

TrackerView::Quiet::Quiet(TrackerView* view) : view(view), quiet(!QAccessible::isActive())
{
    if (quiet)
        ++view->quietLevel;
}

TrackerView::Quiet::~Quiet()
{
    if (!quiet)
        return;
    if (--view->quietLevel == 0)
        view->viewport()->update();
}

void TrackerView::dataChanged(
    const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles)
{
    if (quietLevel == 0)
        QTreeView::dataChanged(topLeft, bottomRight, roles);
}

} // namespace ventorix
