// The tracker view's item delegate. A tree view without uniform row heights
// places a row by adding up the heights of the rows above it, and the
// standard delegate lays out each cell's text to give one: on a jump across a
// large table that costs more than everything else the jump does. A cell's
// height depends on its font, check box, icon and lines of text, not on which
// characters a line holds while the font's own face draws them all, so one
// cell of each such shape is measured for all. What this takes from Qt:
// rowheightdelegate.h.
#include "rowheightdelegate.h"

#include "servicedata.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QIcon>
#include <QRawFont>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolTip>
#include <QVariant>
#include <QWidget>

namespace ventorix {

RowHeightDelegate::RowHeightDelegate(QWidget* view) : QStyledItemDelegate(view)
{
    if (view)
        view->installEventFilter(this);
}

QSize RowHeightDelegate::sizeHint(
    const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Only the question for a row's height comes without a width; wrapped text
    // depends on the width.
    if (option.rect.width() >= 0 || (option.features & QStyleOptionViewItem::WrapText))
        return QStyledItemDelegate::sizeHint(option, index);
    // Under a style sheet no measurement holds for a second cell: its rules
    // can change with no event to the view.
    if (option.widget && option.widget->testAttribute(Qt::WA_StyleSheet))
        return QStyledItemDelegate::sizeHint(option, index);
    if (!sameView(option))
        adoptView(option);
    return measured(option, index);
}

// The height for a cell of the view last adopted.
QSize RowHeightDelegate::measured(
    const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* standardModel = qobject_cast<const QStandardItemModel*>(index.model());
    const QStandardItem* item = standardModel ? standardModel->itemFromIndex(index) : nullptr;
    CellPart cell;
    if (!cellOf(item, index, &cell))
        return QStyledItemDelegate::sizeHint(option, index);
    for (const auto& known : sizes) {
        if (known.first == cell)
            return known.second;
    }
    sizes.emplace_back(cell, QStyledItemDelegate::sizeHint(option, index));
    return sizes.back().second;
}

bool RowHeightDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
    const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = index.isValid()
        ? plainToolTip(shownText(index.data(Qt::ToolTipRole).toString()))
        : QString();
    QRect rect;
    if (index.isValid()) {
        const QRect cell = view->visualRect(index);
        rect = QRect(view->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    QToolTip::showText(event->globalPos(), tip, view, rect);
    event->setAccepted(!tip.isEmpty());
    return true;
}

bool RowHeightDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The standard delegate filters the events of its editors.
    if (watched != parent())
        return QStyledItemDelegate::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ScreenChangeInternal:
        // Each can change what a measurement was made for.
        forget();
        break;
    default:
        break;
    }
    return false;
}

bool RowHeightDelegate::sameView(const QStyleOptionViewItem& option) const
{
    const QWidget* widget = option.widget;
    return viewKnown && view.style == (widget ? widget->style() : QApplication::style())
        && view.fontMetrics == option.fontMetrics && view.decorationSize == option.decorationSize
        && view.decorationPosition == int(option.decorationPosition)
        && view.features == int(option.features) && view.state == int(option.state)
        && view.direction == option.direction && view.font == option.font;
}

void RowHeightDelegate::forget() const
{
    viewKnown = false;
    sizes.clear();
}

void RowHeightDelegate::adoptView(const QStyleOptionViewItem& option) const
{
    const QWidget* widget = option.widget;
    view.style = widget ? widget->style() : QApplication::style();
    view.font = option.font;
    view.fontMetrics = option.fontMetrics;
    view.decorationSize = option.decorationSize;
    view.decorationPosition = int(option.decorationPosition);
    view.features = int(option.features);
    view.state = int(option.state);
    view.direction = option.direction;
    const QRawFont face = QRawFont::fromFont(option.font);
    for (uint c = 0; c < covered.size(); ++c) {
        const bool printable = (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c != 0xAD);
        covered[c] = printable && face.isValid() && face.supportsCharacter(c);
    }
    sizes.clear();
    viewKnown = true;
}

// What the standard delegate reads from the cell
// (QStyledItemDelegate::initStyleOption); false for a cell whose size may
// depend on more than its shape.
bool RowHeightDelegate::cellOf(
    const QStandardItem* item, const QModelIndex& index, CellPart* cell) const
{
    // A standard item answers directly, without the model's look-up per role.
    const auto data = [&](int role) { return item ? item->data(role) : index.data(role); };
    const QVariant sizeHint = data(Qt::SizeHintRole);
    const QVariant font = data(Qt::FontRole);
    const QVariant alignment = data(Qt::TextAlignmentRole);
    if (sizeHint.isValid() || (font.isValid() && !font.isNull())
        || (alignment.isValid() && !alignment.isNull()))
        return false;

    const QVariant decoration = data(Qt::DecorationRole);
    if (decoration.isValid() && !decoration.isNull()) {
        if (decoration.userType() != QMetaType::QIcon)
            return false;
        cell->icon = static_cast<const QIcon*>(decoration.constData())->cacheKey();
        if (cell->icon == 0)
            return false;
    }
    const QVariant text = data(Qt::DisplayRole);
    if (text.isValid() && !text.isNull()) {
        if (text.userType() != QMetaType::QString)
            return false;
        const auto* string = static_cast<const QString*>(text.constData());
        if (string->isEmpty())
            cell->text = 1;
        else if (plainText(*string))
            cell->text = 2;
        else
            return false;
    }
    const QVariant check = data(Qt::CheckStateRole);
    cell->check = check.isValid() && !check.isNull();
    return true;
}

// One line of Latin-1 text, every character of which the font's own face
// draws: such a line is as high as any other.
bool RowHeightDelegate::plainText(const QString& text) const
{
    for (const QChar ch : text) {
        const ushort c = ch.unicode();
        if (c > 0xFF || !covered[c])
            return false;
    }
    return true;
}

} // namespace ventorix
