// The tracker view's item delegate: the standard one, except that it measures
// the height of each shape of cell once instead of for every row.
#pragma once

#include <QFont>
#include <QIcon>
#include <QSize>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

#include <bitset>
#include <vector>

class QStyle;

namespace ventorix {

class RowHeightDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit RowHeightDelegate(QWidget* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Everything the standard size of a cell depends on, for a cell whose
    // text, if any, is one line drawn in the font itself.
    struct Shape {
        const QStyle* style = nullptr;
        QFont font;
        int fontHeight = 0;
        QSize decorationSize;
        int decorationPosition = 0;
        int features = 0;
        int state = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool check = false;
        qint64 icon = 0; // cache key of the icon, 0 for none
        int text = 0; // 0 no text, 1 empty text, 2 plain text
        bool operator==(const Shape& other) const;
    };
    bool shapeOf(const QStyleOptionViewItem& option, const QModelIndex& index, Shape* shape) const;
    bool plainText(const QString& text, const QFont& font) const;

    mutable std::vector<std::pair<Shape, QSize>> sizes;
    mutable QFont coveredFont;
    mutable bool coverageKnown = false;
    mutable std::bitset<256> covered; // Latin-1 characters the font's own face draws
};

} // namespace ventorix
