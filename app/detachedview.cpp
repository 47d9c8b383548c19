/*
 * Cuts the view's dataChanged connection on construction and restores it on destruction, where one
 * viewport repaint stands in for the changes missed.
 */
#include "detachedview.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAccessible>

namespace ventorix {

namespace {
const char* const changeSignal = SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>));
const char* const changeSlot = SLOT(dataChanged(QModelIndex, QModelIndex, QVector<int>));
} // namespace

DetachedView::DetachedView(QAbstractItemModel* model, QAbstractItemView* view)
    : model(model), view(view)
{
    // disconnect() returns false when it finds no such connection; the destructor then adds none.
    isDetached
        = !QAccessible::isActive() && QObject::disconnect(model, changeSignal, view, changeSlot);
}

DetachedView::~DetachedView()
{
    if (!isDetached)
        return;
    QObject::connect(model, changeSignal, view, changeSlot);
    view->viewport()->update();
}

} // namespace ventorix
