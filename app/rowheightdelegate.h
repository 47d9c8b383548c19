// The tracker view's item delegate: the standard one, except that it measures
// the height of each shape of cell once instead of for every row.
//
// What it takes from Qt, checked against Qt 5.15.8, 5.15.15, 6.4.2 and 6.8.2
// (their sources read and the tests run, on Debian 12 and 13), and the test
// that fails when it changes:
// - QTreeView::indexRowSizeHint, which a view without uniform row heights
//   calls for each row it places, asks every cell's size with the view's
//   option and a rect of width -1, and reads the height alone; every other
//   question (QTreeView::sizeHintForColumn, for a column's width, among them)
//   comes with the view's rect, QRect(), of width 0. The option is the same
//   for every row, so one cell's size holds for all cells of its shape.
//   tst_qtinternals: rowHeightQuestionsComeWithoutWidth,
//   questionsWithWidthReachTheStandardDelegate.
// - QStyledItemDelegate::sizeHint depends on the cell's size hint, font,
//   alignment, check state, icon and text (initStyleOption) and on the view's
//   option and style alone. tst_trackerview:
//   rowHeightsAndPictureAreTheStandardDelegates, rowHeightsFollowChangedCells.
// - When the window's QWindow::screenChanged fires (a move to another
//   screen), QWidgetWindow::handleScreenChange sends
//   QEvent::ScreenChangeInternal to each widget of the window, the view
//   among them; sizes measured for one screen need not hold on another.
//   tst_qtinternals: screenChangeReachesTheViewAndEmptiesTheCache (under
//   Qt 5, whose offscreen platform has one screen, the signal alone).
// - A style sheet's rules can change a cell's size with no event to the view
//   (a dynamic property and a re-polish). tst_trackerview:
//   rowHeightsFollowChangedCells.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QSize>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

#include <array>
#include <vector>

class QStandardItem;
class QStyle;

namespace ventorix {

class RowHeightDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit RowHeightDelegate(QWidget* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A cell's tooltip (a tracker's other groups, from the service) as plain
    // text, bounded as any text from outside.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the view's options give every cell: the sizes below hold for these.
    struct ViewPart {
        const QStyle* style = nullptr;
        QFont font;
        QFontMetrics fontMetrics { QFont() };
        QSize decorationSize;
        int decorationPosition = 0;
        int features = 0;
        int state = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
    };
    // What a cell adds, for a cell whose text, if any, is one line drawn in
    // the font's own face.
    struct CellPart {
        qint64 icon = 0; // cache key of the icon, 0 for none
        bool check = false;
        int text = 0; // 0 no text, 1 empty text, 2 plain text
        bool operator==(const CellPart& other) const
        {
            return icon == other.icon && check == other.check && text == other.text;
        }
    };
    bool sameView(const QStyleOptionViewItem& option) const;
    void adoptView(const QStyleOptionViewItem& option) const;
    bool cellOf(const QStandardItem* item, const QModelIndex& index, CellPart* cell) const;
    bool plainText(const QString& text) const;
    void forget() const;

    QSize measured(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    mutable bool viewKnown = false;
    mutable ViewPart view;
    mutable std::vector<std::pair<CellPart, QSize>> sizes;
    mutable std::array<bool, 256> covered {}; // Latin-1 characters the font's own face draws
};

} // namespace ventorix
