// The tracker view's item delegate. A tree view without uniform row heights
// finds where a row is by adding up the heights of the rows before it, and
// asks the delegate for each of them; the standard delegate lays out the
// cell's text to answer, which for a jump across a large table costs far more
// than everything else the jump does. The height of a cell depends on its
// font, check box, icon and the lines of its text, not on which characters a
// one-line text holds as long as the font's own face draws them all: one cell
// of each such shape is measured, and its size is the answer for the others.
// A tracker table item also keeps which shape it is, so that a jump reads
// none of its roles again until its data changes.
#include "rowheightdelegate.h"

#include "trackermodel.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QRawFont>
#include <QStandardItemModel>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <typeinfo>

namespace ventorix {

namespace {

// An item's note: the generation of the sizes, and the place of its size in
// them (or `standardSlot`: the standard delegate answers for this item). A
// cell beyond the slots a note can name is looked at each time.
constexpr int slotBits = 7;
constexpr quint32 standardSlot = (1u << slotBits) - 1;
constexpr quint32 lastGeneration = (TableItem::keyMark - 1) >> slotBits;

// Generations are unique across delegates, so that an item noted by one
// delegate is measured afresh by another, and are never used twice: once
// they are all spent, the answer is 0 and the delegate notes nothing. (That
// takes millions of changes of font, style or screen.)
quint32 nextGeneration()
{
    static std::atomic<quint64> counter { 0 };
    const quint64 value = ++counter;
    return value <= lastGeneration ? quint32(value) : 0;
}

quint32 noteOf(quint32 generation, quint32 slot)
{
    return (generation << slotBits) | slot;
}

} // namespace

RowHeightDelegate::RowHeightDelegate(QWidget* view) : QStyledItemDelegate(view)
{
    if (view)
        view->installEventFilter(this);
}

QSize RowHeightDelegate::sizeHint(
    const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Only the tree view's question for a row's height comes with no width
    // (QTreeView::indexRowSizeHint); it reads nothing but the height. Every
    // other question, widths for resizing a column among them, is answered
    // by the standard delegate.
    if (option.rect.width() >= 0 || (option.features & QStyleOptionViewItem::WrapText))
        return QStyledItemDelegate::sizeHint(option, index);
    if (!sameView(option))
        adoptView(option);
    return noted(option, index);
}

// The height for a cell of the view last adopted. A tracker table item keeps
// which of the sizes is its own until its data changes: reading its roles
// again for every row a jump passes costs more than the rest of the answer.
QSize RowHeightDelegate::noted(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* standardModel = qobject_cast<const QStandardItemModel*>(index.model());
    const QStandardItem* item = standardModel ? standardModel->itemFromIndex(index) : nullptr;
    const TableItem* tableItem = item && typeid(*item) == typeid(TableItem)
        ? static_cast<const TableItem*>(item)
        : nullptr;
    if (tableItem && generation != 0) {
        const quint32 note = tableItem->rowHeightNote();
        if (note >> slotBits == generation) {
            const quint32 slot = note & standardSlot;
            if (slot == standardSlot)
                return QStyledItemDelegate::sizeHint(option, index);
            if (slot < sizes.size())
                return sizes[slot].second;
        }
    }
    CellPart cell;
    if (!cellOf(item, index, &cell)) {
        if (tableItem && generation != 0)
            tableItem->setRowHeightNote(noteOf(generation, standardSlot));
        return QStyledItemDelegate::sizeHint(option, index);
    }
    size_t slot = 0;
    while (slot < sizes.size() && !(sizes[slot].first == cell))
        ++slot;
    if (slot == sizes.size())
        sizes.emplace_back(cell, QStyledItemDelegate::sizeHint(option, index));
    if (tableItem && generation != 0 && slot < standardSlot)
        tableItem->setRowHeightNote(noteOf(generation, quint32(slot)));
    return sizes[slot].second;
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
    generation = nextGeneration();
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
    generation = nextGeneration();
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
