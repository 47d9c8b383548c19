// The tracker table's view: a tree view that can leave the model's changes
// of cells unheard for a while, and whose keys reach what the mouse reaches.
//
// What it takes from Qt, checked against Qt 5.15.8 and 6.4.2, and the test
// that fails when it changes:
// - QAbstractItemView::keyPressEvent answers Return and Enter by emitting
//   activated(), and F2 by an in-place edit (EditKeyPressed); those keys are
//   taken before it. tst_accessibility: keysDoWhatTheMouseDoes.
// - Space reaches the item delegate's editorEvent through edit() with
//   AnyKeyPressed, and QStyledItemDelegate toggles the tick of an enabled,
//   user-checkable item there, as a click on its box does. A Space in another
//   cell of a tracker row is sent to the tracker item the same way.
//   tst_accessibility: spaceTicksTheCurrentTracker.
// - On X11 (seen under Xvfb) the Menu key gives the focus widget a
//   QContextMenuEvent (reason Keyboard) before the key press itself, at the
//   centre of the widget's Qt::ImCursorRectangle; with a custom context menu
//   QWidget::event turns it into customContextMenuRequested in the view's
//   own coordinates, not the viewport's. Such an event, the Menu key where
//   no such event comes (offscreen, Wayland) and Shift+F10, which Qt maps to
//   no context menu, all ask for the menu of the current row in viewport
//   coordinates, once per press. tst_accessibility: menuKeyOpensTheMenuOfTheCurrentRow.
// - QTreeView::moveCursor keeps the current column when it moves up or down,
//   and finds no index on a row without that column: from another column of
//   a tracker row the arrows stop at its activation rows, which have one
//   column. There they move to the first column. tst_accessibility:
//   arrowsReachTheActivationRows.
// - Making a row current scrolls the view to it, but the view first locates
//   the row by measuring every row from the top shown one down to it, the
//   whole table on the first scan after a load; and it repaints the row it
//   deselects, which after the scroll it locates the same way. Giving up the
//   current row and the selection while they are shown, then scrolling there
//   first, lets it measure only what it shows; where it ends up, and what is
//   selected, are the same (showScannedRows()). tst_barcodereader: frames
//   and scanAfterASortSignalsItsTickOnce check where it ends up; the
//   interaction bench's scans measure the cost.
#pragma once

#include <QTreeView>

namespace ventorix {

class TrackerView : public QTreeView {
    Q_OBJECT

public:
    using QTreeView::QTreeView;

    // Makes the last of the scanned tracker `rows` that is enabled current
    // (the view makes no disabled row current), scrolled into view.
    void showScannedRows(const QVector<int>& rows);

signals:
    // Return, Enter or F2 on `index`: what a double-click on it asks for.
    void openKeyPressed(const QModelIndex& index);

public:
    // While it lives, the view does not hear the model's dataChanged signal;
    // when it ends, it repaints what it shows once.
    //
    // A tree view without uniform row heights answers each single-cell change
    // by finding where that row is, adding up the heights of the rows above
    // it, and a change of many rows by doing the same for each row above the
    // shown ones: for a change far from the rows shown, or for every row of a
    // large table, that costs time in proportion to the distance. Changes
    // that only need what is shown repainted need none of it. The view's own
    // handler is passed over, however Qt connects it to the model.
    //
    // With an assistive technology listening, every change is heard: the
    // view reports each one to it.
    class Quiet {
    public:
        explicit Quiet(TrackerView* view);
        ~Quiet();
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

        bool isQuiet() const { return quiet; }

    private:
        TrackerView* view;
        bool quiet = false;
    };

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
        const QVector<int>& roles = QVector<int>()) override;

private:
    // Asks for the context menu of the current row, at its centre, as a
    // right-click there does.
    void requestMenuAtCurrentRow();

    int quietLevel = 0;
    // A keyboard context menu event came; the Menu key press that follows it
    // asks for nothing more.
    bool menuKeyAnswered = false;
};

} // namespace ventorix
