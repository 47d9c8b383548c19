#include "statusnotes.h"

#include <QStatusBar>
#include <QStringList>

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
    setText(shown.join(QStringLiteral("  \u2022  ")));
    // The whole text, for when the bar is too narrow to show it.
    setToolTip(shown.join(QLatin1Char('\n')));
}

} // namespace ventorix
