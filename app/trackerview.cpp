/*
 * Puts keyboard handling and a mute for cell changes in front of QTreeView's own handlers. Two
 * pieces of state link the methods: quietLevel, raised and lowered by Quiet and read by
 * dataChanged(), and menuKeyAnswered, set in event() and used up by the next key press. Keys and
 * events not taken here go on to QTreeView.
 */
#include "trackerview.h"

#include "trackerrows.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QKeyEvent>

namespace ventorix {

// Whether an assistive technology is active is asked once, here, so the destructor undoes exactly
// what was done even if one starts or stops meanwhile.
TrackerView::Quiet::Quiet(TrackerView* view) : view(view), quiet(!QAccessible::isActive())
{
    if (quiet)
        ++view->quietLevel;
}

TrackerView::Quiet::~Quiet()
{
    if (!quiet)
        return;
    // Scopes may nest: with two alive the level goes 2, 1, 0, and the repaint comes at 0.
    if (--view->quietLevel == 0)
        view->viewport()->update();
}

bool TrackerView::event(QEvent* event)
{
    if (event->type() == QEvent::ContextMenu && contextMenuPolicy() == Qt::CustomContextMenu
        && static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        requestMenuAtCurrentRow();
        menuKeyAnswered = true;
        event->accept();
        return true;
    }
    return QTreeView::event(event);
}

void TrackerView::keyPressEvent(QKeyEvent* event)
{
    const bool menuKeyAlreadyAnswered = menuKeyAnswered;
    // Cleared on whatever key comes next, so an unused mark cannot swallow a later Menu press.
    menuKeyAnswered = false;
    const QModelIndex current = currentIndex();
    // The keypad's Enter carries KeypadModifier and would fail the NoModifier test without this
    // mask.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (modifiers == Qt::NoModifier
        && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F2)) {
        if (current.isValid()) {
            emit openKeyPressed(current);
            event->accept();
            return;
        }
    } else if ((key == Qt::Key_Menu && modifiers == Qt::NoModifier)
        || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        if (!(key == Qt::Key_Menu && menuKeyAlreadyAnswered))
            requestMenuAtCurrentRow();
        event->accept();
        return;
    } else if (key == Qt::Key_Space && modifiers == Qt::NoModifier && current.isValid()
        && !current.parent().isValid() && current.column() != 0) {
        // The tick box is the tracker item's, whichever cell of its row is current.
        if (edit(current.sibling(current.row(), 0), AnyKeyPressed, event)) {
            event->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

QModelIndex TrackerView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex next = QTreeView::moveCursor(cursorAction, modifiers);
    const QModelIndex current = currentIndex();
    if ((cursorAction != MoveUp && cursorAction != MoveDown) || current.column() == 0
        || (next.isValid() && next != current))
        return next;
    // The row above or below has no cell in this column: its first cell.
    const QModelIndex first = current.sibling(current.row(), 0);
    const QModelIndex row = cursorAction == MoveDown ? indexBelow(first) : indexAbove(first);
    if (!row.isValid())
        return next;
    const QModelIndex cell = row.sibling(row.row(), current.column());
    // Down from column 2 onto a row with one column finds no cell there, so that row's first cell
    // is returned.
    return cell.isValid() ? cell : row;
}

void TrackerView::requestMenuAtCurrentRow()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    // Scrolled first, as the centre of a row out of sight would lie outside the viewport.
    scrollTo(current);
    const QRect place = visualRect(current);
    if (place.isValid())
        emit customContextMenuRequested(place.center());
}

void TrackerView::dataChanged(
    const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles)
{
    if (quietLevel == 0)
        QTreeView::dataChanged(topLeft, bottomRight, roles);
}

void TrackerView::showScannedRows(const QVector<int>& rows)
{
    QModelIndex index;
    // Searches from the end: for rows 4, 9, 7 with 7 disabled, 9 is chosen. An empty list changes
    // nothing.
    for (int i = int(rows.size()) - 1; i >= 0 && !index.isValid(); --i) {
        const QModelIndex row = model()->index(rows.at(i), SerialColumn);
        if (row.flags() & Qt::ItemIsEnabled)
            index = row;
    }
    if (!index.isValid())
        return;
    // See the header: scrolled first, so that the view measures only what it shows.
    if (isVisible() && hasAutoScroll() && currentIndex() != index) {
        selectionModel()->clearSelection();
        selectionModel()->clearCurrentIndex();
        scrollTo(index);
    }
    setCurrentIndex(index);
}

} // namespace ventorix
