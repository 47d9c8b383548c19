#include "statusnotes.h"

#include "servicedata.h"

#include <QHelpEvent>
#include <QStatusBar>
#include <QStringList>
#include <QToolTip>

namespace ventorix {

StatusNotes::StatusNotes(QStatusBar* bar) : QLabel(bar)
{
    setObjectName(QStringLiteral("statusNotes"));
    setTextFormat(Qt::PlainText);
    // A long reason is cut at the window's edge rather than widening it.
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(this, 1);
}

void StatusNotes::setNote(Kind kind, const QString& text)
{
    QString& slot = notes[size_t(kind)];
    if (slot == text)
        return;
    slot = text;
    QStringList shown;
    for (const QString& note : notes) {
        if (!note.isEmpty())
            shown.append(note);
    }
    // One line in the bar, whatever lines a note has.
    setText(shown.join(QStringLiteral("  \u2022  ")).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    // The whole text, for when the bar is too narrow to show it.
    setToolTip(shown.join(QLatin1Char('\n')));
}

bool StatusNotes::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QLabel::event(event);
    const QString tip = plainToolTip(toolTip());
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
    event->setAccepted(!tip.isEmpty());
    return true;
}

} // namespace ventorix
