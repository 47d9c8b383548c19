/*
 * Sets off each request of the window through simulated mouse and keyboard input, and supplies
 * what a test compares with: the recorded requests, the failure words and a good reply. setOff()
 * picks the helper for the request; the helper reads its input from the Driver, runs the armed
 * hook when a reply is about to become possible, and writes what it met back into the Driver. For
 * Select All, failureWords() takes its count from there, so its texts are right only after
 * setOff(). The helpers return void because the QTest check macros leave a failing function with a
 * plain return.
 */
#include "requestdrivers.h"

#include "trackerrows.h"

#include <QComboBox>
#include <QMessageBox>
#include <QTest>
#include <QTreeView>

using ventorix::endpointOf;
using ventorix::Request;

namespace testsupport {

namespace {

// The requests of one path are told apart by their fixed fields (the "fx" of
// the info path), as the endpoint table gives them.
bool isOwn(const standin::RecordedRequest& sent, Request request)
{
    // Every fixed field must match; an endpoint without fixed fields owns all requests of its
    // path.
    for (const auto& field : endpointOf(request).fixed) {
        if (sent.field(field.first.toStdString()) != field.second.toStdString())
            return false;
    }
    return true;
}

void arm(const Driver& driver)
{
    if (driver.armed)
        driver.armed();
}

QTreeView* trackerView(QWidget* window)
{
    return widget<QTreeView>(window, "treeView");
}

void typeAndLogIn(QWidget* window, Driver& driver)
{
    typeInto(window, "userLineEdit", driver.email);
    typeInto(window, "passwordLineEdit", driver.password);
    arm(driver);
    click(window, "loginButton");
}

void refreshGroups(QWidget* window, Driver& driver)
{
    arm(driver);
    click(window, "buttonRefresh");
}

void chooseTrackers(QWidget* window, Driver& driver)
{
    arm(driver);
    chooseGroup(window, driver.group);
}

// The trackers ticked, then the action's button and Yes in its question.
void confirmAction(QWidget* window, Request request, Driver& driver)
{
    QTreeView* view = trackerView(window);
    if (driver.ticked.isEmpty()) {
        clickButtonWithText(window, QStringLiteral("Select All"));
    } else {
        for (const QString& serial : driver.ticked)
            tickByMouse(view, trackerIndex(view, serial));
    }
    // Counted in the view rather than taken from driver.ticked, which is empty for Select All;
    // failureWords() then builds its count from this.
    driver.tickedCount = int(tickedSerials(view).size());
    // The watcher has to be set before the click, since a modal box opened by the click handler
    // can keep click() from returning until it is answered.
    const auto question = answerNextMessageBox(
        QMessageBox::Yes, 10000, QStringLiteral("Activate ?"), driver.whileAsked);
    click(window,
        request == Request::Activation ? "activateButton"
            : driver.extendedProfile   ? "extendProfile"
                                       : "normalProfile");
    QTRY_VERIFY(question->seen);
    // Armed only now: a watcher for a box of any title, such as setOffAnsweringFailure() installs,
    // could otherwise catch the question itself instead of the failure's box.
    arm(driver);
}

// "Remove" from the menu of the activation row.
void removeActivation(QWidget* window, Driver& driver)
{
    QTreeView* view = trackerView(window);
    // activationIndex() also expands the tracker's row, without which the child would have no
    // rectangle to click.
    const QModelIndex pending = activationIndex(view, driver.serial, driver.activationRow);
    QVERIFY(pending.isValid());
    const auto menu = answerNextMenu(QStringLiteral("Remove"), 10000, driver.whileAsked);
    rightClick(view, view->visualRect(pending).center());
    QTRY_VERIFY(menu->seen);
    driver.menuEntries = menu->entries;
    arm(driver);
}

void openDetails(QWidget* window, Driver& driver)
{
    QTreeView* view = trackerView(window);
    arm(driver);
    doubleClick(view, trackerIndex(view, driver.serial, ventorix::NameColumn));
}

// The details open the name dialog, where the new name is typed and accepted.
void saveName(QWidget* window, Driver& driver)
{
    QTreeView* view = trackerView(window);
    // The hooks are copied into the callback, since the poll may outlive this function when a
    // check fails. whileAsked runs before armed, so that the failure watcher is not yet waiting
    // while the test changes things.
    const auto dialog = answerNextNameDialog(
        &driver.newName, true, 10000, [whileAsked = driver.whileAsked, armed = driver.armed]() {
            if (whileAsked)
                whileAsked();
            if (armed)
                armed();
        });
    doubleClick(view, trackerIndex(view, driver.serial, ventorix::NameColumn));
    QTRY_VERIFY(dialog->seen);
    driver.dialogName = dialog->initialName;
}

// "1 tracker" or "3 trackers".
QString trackers(int count)
{
    return count == 1 ? QStringLiteral("1 tracker") : QStringLiteral("%1 trackers").arg(count);
}

} // namespace

QString pathOf(Request request)
{
    return endpointOf(request).path;
}

QList<standin::RecordedRequest> sentOf(StandIn& standIn, Request request)
{
    QList<standin::RecordedRequest> own;
    for (const standin::RecordedRequest& sent : standIn.requests(pathOf(request)))
        if (isOwn(sent, request))
            own.append(sent);
    return own;
}

int sentCount(StandIn& standIn, Request request)
{
    return int(sentOf(standIn, request).size());
}

void setRequestFault(StandIn& standIn, Request request, standin::Fault fault)
{
    // Each fixed field is the only one of its endpoint (the "fx").
    const auto& fixed = endpointOf(request).fixed;
    Q_ASSERT(fixed.size() <= 1);
    // Without a fixed field the path alone identifies the request, and the fault is passed on as
    // given.
    if (!fixed.isEmpty()) {
        fault.matchField = fixed.first().first.toStdString();
        fault.matchValue = fixed.first().second.toStdString();
    }
    standIn->setFault(pathOf(request).toStdString(), fault);
}

// Only inStatusBar is read from failureWords() here, as the number of ticked trackers is not known
// before setOff(). For a request whose failure is told in a box, an armed hook set by the caller
// is replaced. The record made at the start keeps the result non-null when no box is watched for.
std::shared_ptr<MessageBoxSeen> setOffAnsweringFailure(
    Request request, QWidget* window, Driver& driver, int timeoutMs)
{
    // Shared with the hook, which may run after this returns (a name dialog
    // that opens late).
    auto box
        = std::make_shared<std::shared_ptr<MessageBoxSeen>>(std::make_shared<MessageBoxSeen>());
    if (!failureWords(request, driver).inStatusBar)
        driver.armed
            = [box, timeoutMs]() { *box = answerNextMessageBox(QMessageBox::Ok, timeoutMs); };
    setOff(request, window, driver);
    return *box;
}

void chooseGroup(QWidget* window, int index)
{
    auto* combo = widget<QComboBox>(window, "groupComboBox");
    combo->setFocus();
    // Each key press moves by one entry: from 0 to 2 takes two Downs. Index and count are read
    // afresh each time, and no key is sent when the list is too short or the entry is already
    // current.
    while (combo->currentIndex() != index && combo->count() > index)
        QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
}

void setOff(Request request, QWidget* window, Driver& driver)
{
    // A request without a case here would set nothing off and return silently.
    switch (request) {
    case Request::Login:
        typeAndLogIn(window, driver);
        return;
    case Request::Groups:
        refreshGroups(window, driver);
        return;
    case Request::Trackers:
        chooseTrackers(window, driver);
        return;
    case Request::Activation:
    case Request::Profile:
        confirmAction(window, request, driver);
        return;
    case Request::Removal:
        removeActivation(window, driver);
        return;
    case Request::Details:
        openDetails(window, driver);
        return;
    case Request::NameSave:
        saveName(window, driver);
        return;
    }
}

FailureWords failureWords(Request request, const Driver& driver)
{
    // The trackers named, or as many as Select All ticked.
    const int ticked = driver.ticked.isEmpty() ? driver.tickedCount : int(driver.ticked.size());
    const QString profile
        = driver.extendedProfile ? QStringLiteral("extended") : QStringLiteral("normal");
    // With two serials in driver.ticked and extendedProfile set, a failed profile change reads
    // "The change to the extended profile of 2 trackers failed: "; with no serials named and a
    // tickedCount of 1 it says "1 tracker" instead.
    switch (request) {
    case Request::Login:
        return {};
    case Request::Groups:
        return { true, QStringLiteral("The group list could not be loaded: "), QString() };
    case Request::Trackers:
        return { true,
            QStringLiteral("The trackers of %1 could not be loaded: ").arg(driver.groupText),
            QString() };
    case Request::Activation:
        return {
            false, QStringLiteral("The activation of %1 failed: ").arg(trackers(ticked)),
            QStringLiteral("the activation of %1 may have been carried out").arg(trackers(ticked))
        };
    case Request::Profile:
        return { false,
            QStringLiteral("The change to the %1 profile of %2 failed: ")
                .arg(profile, trackers(ticked)),
            QStringLiteral("the change to the %1 profile of %2 may have been carried out")
                .arg(profile, trackers(ticked)) };
    case Request::Removal:
        return { false,
            QStringLiteral("The removal of activation %1 failed: ").arg(driver.activationId),
            QStringLiteral("the removal of activation %1 may have been carried out")
                .arg(driver.activationId) };
    case Request::Details:
        return { false,
            QStringLiteral("The details of tracker %1 could not be loaded: ").arg(driver.serial),
            QString() };
    case Request::NameSave:
        return { false,
            QStringLiteral("The new name of tracker %1 could not be saved: ").arg(driver.serial),
            QStringLiteral("the new name of tracker %1 may have been saved").arg(driver.serial) };
    }
    return {};
}

// The ids and the serial go into the JSON as they are, so a serial must not need escaping. Group
// ids and the balance travel as JSON strings, not numbers: a firstGroup of 7 gives "id":"7".
QByteArray wellFormedReply(Request request, const ReplyValues& values)
{
    switch (request) {
    case Request::Login:
        return R"({"id":0,"msg":"Refused in a large reply"})";
    case Request::Groups:
        return QStringLiteral(R"({"rcode":0,"groups":[{"id":"%1","group_name":"First"},)"
                              R"({"id":"%2","group_name":"Second"}]})")
            .arg(values.firstGroup)
            .arg(values.secondGroup)
            .toUtf8();
    case Request::Trackers:
        return QStringLiteral(R"({"rcode":0,"balance":"12.34","trackers":[{"deviceSn":"%1",)"
                              R"("TrackerName":"Large","v":"312","state":"A","activations":[]}]})")
            .arg(values.serial)
            .toUtf8();
    case Request::Details:
        return R"({"name":"From a large reply","deviceSN":"x","SN":"no-such-key"})";
    case Request::Activation:
    case Request::Profile:
    case Request::Removal:
    case Request::NameSave:
        return R"({"rcode":0,"msg":"Done."})";
    }
    return {};
}

} // namespace testsupport
