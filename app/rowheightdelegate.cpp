// The tracker view's item delegate. A tree view without uniform row heights
// finds where a row is by adding up the heights of the rows before it, and
// asks the delegate for each of them; the standard delegate lays out the
// cell's text to answer, which for a jump across a large table costs far more
// than everything else the jump does. The height of a cell depends on its
// font, check box, icon and the lines of its text, not on which characters a
// one-line text holds as long as the font's own face draws them all: one cell
// of each such shape is measured, and its size is the answer for the others.
#include "rowheightdelegate.h"

#include <QApplication>
#include <QEvent>
#include <QRawFont>
#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace ventorix {

RowHeightDelegate::RowHeightDelegate(QWidget* view) : QStyledItemDelegate(view)
{
    if (view)
        view->installEventFilter(this);
}

bool RowHeightDelegate::Shape::operator==(const Shape& other) const
{
    return style == other.style && fontHeight == other.fontHeight
        && decorationSize == other.decorationSize && decorationPosition == other.decorationPosition
        && features == other.features && state == other.state && direction == other.direction
        && check == other.check && icon == other.icon && text == other.text && font == other.font;
}

QSize RowHeightDelegate::sizeHint(
    const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Only the tree view's question for a row's height comes with no width
    // (QTreeView::indexRowSizeHint); it reads nothing but the height. Every
    // other question, widths for resizing a column among them, is answered
    // by the standard delegate.
    Shape shape;
    if (option.rect.width() >= 0 || !shapeOf(option, index, &shape))
        return QStyledItemDelegate::sizeHint(option, index);
    for (const auto& known : sizes) {
        if (known.first == shape)
            return known.second;
    }
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    sizes.emplace_back(shape, size);
    return size;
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
        sizes.clear();
        coverageKnown = false;
        break;
    default:
        break;
    }
    return false;
}

// What the standard delegate reads from the cell and from the view's options
// (QStyledItemDelegate::initStyleOption); false for a cell whose size may
// depend on more than its shape.
bool RowHeightDelegate::shapeOf(
    const QStyleOptionViewItem& option, const QModelIndex& index, Shape* shape) const
{
    if (option.features & QStyleOptionViewItem::WrapText)
        return false;
    const QVariant sizeHint = index.data(Qt::SizeHintRole);
    const QVariant font = index.data(Qt::FontRole);
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    if (sizeHint.isValid() || (font.isValid() && !font.isNull())
        || (alignment.isValid() && !alignment.isNull()))
        return false;

    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.isValid() && !decoration.isNull()) {
        if (decoration.userType() != QMetaType::QIcon)
            return false;
        shape->icon = qvariant_cast<QIcon>(decoration).cacheKey();
        if (shape->icon == 0)
            return false;
    }
    const QVariant text = index.data(Qt::DisplayRole);
    if (text.isValid() && !text.isNull()) {
        if (text.userType() != QMetaType::QString)
            return false;
        const QString string = text.toString();
        if (string.isEmpty())
            shape->text = 1;
        else if (plainText(string, option.font))
            shape->text = 2;
        else
            return false;
    }
    const QVariant check = index.data(Qt::CheckStateRole);
    shape->check = check.isValid() && !check.isNull();

    const QWidget* widget = option.widget;
    shape->style = widget ? widget->style() : QApplication::style();
    shape->font = option.font;
    shape->fontHeight = option.fontMetrics.height();
    shape->decorationSize = option.decorationSize;
    shape->decorationPosition = int(option.decorationPosition);
    shape->features = int(option.features);
    shape->state = int(option.state);
    shape->direction = option.direction;
    return true;
}

// One line of Latin-1 text, every character of which the font's own face
// draws: such a line is as high as any other.
bool RowHeightDelegate::plainText(const QString& text, const QFont& font) const
{
    if (!coverageKnown || !(coveredFont == font)) {
        const QRawFont face = QRawFont::fromFont(font);
        covered.reset();
        for (uint c = 0x20; c <= 0xFF; ++c) {
            const bool printable = c <= 0x7E || (c >= 0xA0 && c != 0xAD);
            if (printable && face.isValid() && face.supportsCharacter(c))
                covered.set(c);
        }
        coveredFont = font;
        coverageKnown = true;
    }
    for (const QChar ch : text) {
        const ushort c = ch.unicode();
        if (c > 0xFF || !covered.test(c))
            return false;
    }
    return true;
}

} // namespace ventorix
