// The lasting notes of the window's status bar: what could not be loaded, a
// session the service ended, a reader that failed. Each stays until what it
// speaks of works again; a passing message (an action's answer) covers them
// for its few seconds.
#pragma once

#include <QLabel>
#include <QString>

#include <array>

class QStatusBar;

namespace ventorix {

class StatusNotes : public QLabel {
    Q_OBJECT

public:
    enum Kind { Session, Groups, Trackers, Reader, KindCount };

    // Adds itself to the bar, as its one normal widget.
    explicit StatusNotes(QStatusBar* bar);

    void setNote(Kind kind, const QString& text);
    void clearNote(Kind kind) { setNote(kind, QString()); }
    QString note(Kind kind) const { return notes[size_t(kind)]; }

protected:
    // The tooltip shown as plain text: the notes carry the service's words.
    bool event(QEvent* event) override;

private:
    std::array<QString, KindCount> notes;
};

} // namespace ventorix
