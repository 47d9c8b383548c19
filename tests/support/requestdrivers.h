// Each request of the window as the tests drive it, keyed by the request:
// how the user sets it off, the reply the service gives it when all is well,
// and the words that tell the user it failed. Paths come from the endpoint
// table, so that the tests follow the application's own list of requests.
#pragma once

#include "endpoints.h"
#include "testsupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QWidget;

namespace testsupport {

// The request's path, as the stand-in records it and takes faults for.
QString pathOf(ventorix::Request request);
// The requests of this one kind the stand-in received: the details and the
// name save share a path and are told apart by their "fx".
QList<standin::RecordedRequest> sentOf(StandIn& standIn, ventorix::Request request);
int sentCount(StandIn& standIn, ventorix::Request request);
// Puts `fault` on this request alone (not on the other one of a shared path).
void setRequestFault(StandIn& standIn, ventorix::Request request, standin::Fault fault);

// What the user acts on to set a request off, and what met them on the way.
struct Driver {
    // The login: the account typed into the fields.
    QString email;
    QString password;
    // The tracker list: the group chosen from the keyboard, and how the
    // combo box shows it (for the words).
    int group = 1;
    QString groupText;
    // The activation and the profile change: the trackers ticked by mouse,
    // every tracker (Select All) when empty, and which profile.
    QStringList ticked;
    bool extendedProfile = false;
    // The removal: the tracker and which of its activation rows, and that
    // activation's id (for the words). The details and the name save: the
    // tracker double-clicked.
    QString serial;
    int activationRow = 0;
    std::int64_t activationId = 0;
    // The name save: the name typed into the dialog.
    QString newName;
    // Runs with the question, the menu or the name dialog open, just before
    // it is answered: the place to change what it asked about.
    std::function<void()> whileAsked;
    // Runs at the last moment before a reply can come: before the click, key
    // or double-click that sends the request; with the name dialog open,
    // before its OK; after the question or menu that sends an action. The
    // place to arm the watcher of a failure's box.
    std::function<void()> armed;

    // What the user met: how many trackers were ticked, the menu's entries,
    // the name the dialog opened with.
    int tickedCount = 0;
    QStringList menuEntries;
    QString dialogName;
};

// Sets `request` off in `window` as its user does: the login in a window
// not logged in, the others in one logged in and showing its trackers. A
// failed check returns from it; the caller looks at QTest::currentTestFailed().
void setOff(ventorix::Request request, QWidget* window, Driver& driver);

// Sets `request` off as setOff() does, with the box that tells of its failure
// (if it is told in one) answered with OK once it opens within `timeoutMs`.
// What the box showed; none is watched for where the status bar tells.
std::shared_ptr<MessageBoxSeen> setOffAnsweringFailure(
    ventorix::Request request, QWidget* window, Driver& driver, int timeoutMs);

// Chooses the group at `index` of the group list from the keyboard.
void chooseGroup(QWidget* window, int index);

// How the user is told that a request failed: a load as a note in the status
// bar, an action in a box; the words before the reason ("The group list
// could not be loaded: "; none for the login, whose box is the reason); for a
// write, the words that name it as possibly carried out, as the user's
// `driver` set it off.
struct FailureWords {
    bool inStatusBar = false;
    QString failed;
    QString mayHave; // "the removal of activation 7 may have been carried out"
};
FailureWords failureWords(ventorix::Request request, const Driver& driver);

// What a well-formed reply of each request holds, for faults that build on
// it (padded, nested, cut short): a login refused with the words "Refused in
// a large reply"; the two groups; one tracker "Large" of firmware 312 and a
// balance of 12.34; details naming the tracker "From a large reply"; a
// write's "Done.".
struct ReplyValues {
    std::int64_t firstGroup = 0;
    std::int64_t secondGroup = 0;
    QString serial; // of the tracker list's one tracker
};
QByteArray wellFormedReply(ventorix::Request request, const ReplyValues& values);

} // namespace testsupport
