// Fixture shared by the tests of activation management and tracker details:
// one account with a group of four trackers that covers every row kind, and
// helpers that drive the calendar, the days spin box and the tree view as a
// user would.
#pragma once

#include "testsupport.h"

#include <QDate>
#include <QModelIndex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class MainWindow;
class QStandardItemModel;
class QTreeView;

namespace fixture {

// The group "Rally & Co + 50%" (first in the list) holds, in this order:
//   1000001 "Green"  state A, normal profile, one pending activation
//   1000002 "Yellow" another state, extended profile, one done and one pending
//   1000003 "Parked" state null (a disabled tracker item), normal profile
//   1000004 "Spare"  another state, normal profile, no activation
// The group "Club B" holds 2000001 only.
struct Club {
    testsupport::StandIn::Account account;
    std::int64_t groupA = 0;
    std::int64_t groupB = 0;
    std::int64_t yellowDone = 0; // activation ids
    std::int64_t yellowPending = 0;
    std::int64_t greenPending = 0;
};
Club seedClub(testsupport::StandIn& standIn);

// The combo box text of a group: its id, " - " and its name.
QString groupText(std::int64_t id, const QString& name);
inline const QString groupAName = QStringLiteral("Rally & Co + 50%");

QStandardItemModel* trackerModel(MainWindow& window);
QTreeView* trackerView(MainWindow& window);

// Picks a date with the calendar's keyboard: Page Up/Down to its month,
// Home to the first, Right to the day.
void pickDateByKeyboard(MainWindow& window, const QDate& date);
// Clicks the cell of `day` in the month the calendar shows.
void clickCalendarDay(MainWindow& window, int day);
// Selects the spin box text, types `text` and leaves the field with Tab.
void typeDays(MainWindow& window, const QString& text);

// The decoded fields of a recorded request, in wire order.
QList<QPair<QString, QString>> fieldsOf(const standin::RecordedRequest& request);

// The documents exactly as the service must receive them.
QString activationText(const QStringList& serials, const QString& start, const QString& days);
QString profileText(const QStringList& serials);
// How the information log shows a byte array holding `text` (ASCII only):
// quoted, with quotes, backslashes and line feeds escaped.
QString loggedBytes(const QString& text);

// Runs `act` from inside whatever event loop is active (a box, a menu, a
// dialog) every 10 ms until it returns true or `timeoutMs` has passed.
void whenReady(std::function<bool()> act, int timeoutMs = 10000);

void setFault(testsupport::StandIn& standIn, const QString& path, standin::Fault::Kind kind,
    int delayMs = 0, const std::string& body = {});

// Base of the test classes that work on the club: settings kept in a
// temporary folder, a fresh stand-in holding the club for every test
// function, and a window logged in to it.
class ClubTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

protected:
    // Shows the window, logs in to the club and waits for its four trackers.
    bool logInAndWait(MainWindow& window);

    QTemporaryDir m_settings;
    std::unique_ptr<testsupport::StandIn> m_standIn;
    Club m_club;
};

} // namespace fixture
