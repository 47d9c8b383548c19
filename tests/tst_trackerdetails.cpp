// Tracker details through the window against the stand-in: the double-click,
// the details request, the name dialog and the save request, with names of
// any characters; and the name dialog on its own.
#include "activationfixture.h"
#include "edittracker.h"
#include "mainwindow.h"
#include "requestdrivers.h"
#include "trackerrows.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include <QToolButton>
#include <QTreeView>
#include <limits>

#include <algorithm>

using namespace testsupport;
using ventorix::Request;
using namespace fixture;

namespace {

using Fields = QList<QPair<QString, QString>>;

// The name dialogs open over the window, topmost last.
QList<QDialog*> openNameDialogs(QWidget* window)
{
    // A dialog that is closed but not yet deleted is still a child of the window, so only visible
    // ones count as open.
    QList<QDialog*> open;
    for (auto* dialog : window->findChildren<EditTracker*>())
        if (dialog->isVisible())
            open.append(dialog);
    return open;
}

} // namespace

class tst_TrackerDetails : public ClubTest {
    Q_OBJECT

private slots:

    void doubleClickAsksForThatTracker_data();
    void doubleClickAsksForThatTracker();
    void acceptedNameArrivesExactly_data();
    void acceptedNameArrivesExactly();
    void saveCarriesTheKeyOfTheDetailsReply_data();
    void saveCarriesTheKeyOfTheDetailsReply();
    void doubleClickOnAnActivationOnlyLogs_data();
    void doubleClickOnAnActivationOnlyLogs();
    void oneNameDialogAtATime_data();
    void oneNameDialogAtATime();

    void nameDialogForm();
    void nameDialogOutcome_data();
    void nameDialogOutcome();

private:
    // The text the group combo box shows for group A. The requests are expected to carry this
    // whole text as groupId, so the tests compare against it and not against the bare group id.
    QString groupAText() const { return groupText(m_club.groupA, groupAName); }
};

void tst_TrackerDetails::doubleClickAsksForThatTracker_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("name");
    // One row per column, so a double-click on whichever cell of the tracker must lead to the same
    // request and the same dialog.
    for (int column = 0; column < ventorix::ColumnCount; ++column)
        QTest::newRow(qPrintable(QStringLiteral("column %1").arg(column)))
            << QStringLiteral("1000002") << column << QStringLiteral("Yellow");
    // Its serial number cell is disabled, the other cells are not.
    QTest::newRow("disabled tracker, name column")
        << QStringLiteral("1000003") << 1 << QStringLiteral("Parked");
}

void tst_TrackerDetails::doubleClickAsksForThatTracker()
{
    QFETCH(QString, serial);
    QFETCH(int, column);
    QFETCH(QString, name);
    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    // Precondition for the groupId check below: group A is the one selected after login.
    QCOMPARE(widget<QComboBox>(&window, "groupComboBox")->currentText(), groupAText());

    // Armed before the double-click, so that the answerer is in place when the dialog opens. With
    // no name and false it types nothing and cancels.
    auto dialog = answerNextNameDialog(nullptr, false);
    doubleClick(view, trackerIndex(view, serial, column));
    QTRY_VERIFY(dialog->seen);
    QCOMPARE(dialog->title, QStringLiteral("Dialog"));
    QCOMPARE(dialog->initialName, name);

    // The dialog shows a name from the details reply, so the request has been recorded by now and
    // needs no further wait. Exactly one request may have gone out for the double-click.
    const auto asked = sentOf(*m_standIn, Request::Details);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(QString::fromStdString(asked.first().method), QStringLiteral("GET"));
    // The whole entry text as the group, percent-encoded like any value.
    QCOMPARE(fieldsOf(asked.first()),
        (Fields { { "fx", "getInfo" }, { "groupId", groupAText() }, { "SN", serial } }));
    // An empty string here means that the GET named no content type.
    QCOMPARE(QString::fromStdString(asked.first().header("Content-Type")), QString());
    // The two blanks after "for" belong to the expected line: qDebug adds a blank between items,
    // after the one that ends the literal. The quotes are those qDebug puts around a QString.
    QVERIFY(log.contains(QStringLiteral("get info for  \"%1\" \"%2\"").arg(serial, groupAText())));
    QVERIFY(log.contains(QStringLiteral("\"%1\" : \"%2\"").arg(name, serial)));

    // Cancelled: nothing is saved and the dialog is gone.
    QTest::qWait(200);
    // Checked after the pause above, so that a save sent late would still be noticed.
    QVERIFY(sentOf(*m_standIn, Request::NameSave).isEmpty());
    QVERIFY(window.findChildren<EditTracker*>().isEmpty());
    QCOMPARE(m_standIn->server().trackerName(serial.toStdString()), name.toStdString());
}

void tst_TrackerDetails::acceptedNameArrivesExactly_data()
{
    QTest::addColumn<QString>("name");
    // Each of these characters has a meaning in a query string. Unencoded, "&" would end the name
    // after "Crew + Co ", "+" could be read as a blank, and "#" would start the fragment.
    QTest::newRow("plus, ampersand, percent") << QStringLiteral("Crew + Co & 100% = #1; a=b");
    // Covers characters of two, three and four bytes in UTF-8; the last one is also a surrogate
    // pair in a QString.
    QTest::newRow("non-ASCII") << QStringLiteral("Zoë Ørsted – Köln 北京 ✓ 🚀");
    // Fails if the name is trimmed or its inner blanks are merged anywhere between the line edit
    // and the service.
    QTest::newRow("blanks kept") << QStringLiteral("  two  blanks  ");
    // An empty name is a valid name: it must be sent and stored, not taken as a cancel.
    QTest::newRow("empty") << QString();
    QTest::newRow("unchanged, still saved") << QStringLiteral("Yellow");
}

void tst_TrackerDetails::acceptedNameArrivesExactly()
{
    QFETCH(QString, name);
    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);

    auto dialog = answerNextNameDialog(&name, true);
    doubleClick(view, trackerIndex(view, QStringLiteral("1000002"), ventorix::CompeIdColumn));
    QTRY_VERIFY(dialog->seen);
    QCOMPARE(dialog->initialName, QStringLiteral("Yellow"));
    QTRY_COMPARE(sentOf(*m_standIn, Request::NameSave).size(), 1);
    const auto saved = sentOf(*m_standIn, Request::NameSave).first();
    QCOMPARE(QString::fromStdString(saved.method), QStringLiteral("GET"));
    // The key is taken from the request itself, so the field comparison below cannot prove it
    // right. The two checks that follow do that part: it must be there and must differ from the
    // serial number.
    const QString key = QString::fromStdString(saved.field("SN"));
    // The service's key from the details reply, not the serial number.
    QVERIFY(!key.isEmpty());
    QVERIFY(key != QLatin1String("1000002"));
    // Comparing the lists fixes the order and the number of the fields as well as their values.
    QCOMPARE(fieldsOf(saved),
        (Fields {
            { "fx", "saveInfo" }, { "groupId", groupAText() }, { "SN", key }, { "name", name } }));
    QCOMPARE(QString::fromStdString(saved.header("Content-Type")), QString());
    // Polled, because a recorded save request does not by itself show that the new name is stored.
    QTRY_COMPARE(QString::fromStdString(m_standIn->server().trackerName("1000002")), name);

    // The accepted save shows the name in the row at once, and the service's
    // answer in the status bar; the next load shows the same name.
    QTRY_VERIFY(log.anyContains(QStringLiteral("saved")));
    QStandardItemModel* model = trackerModel(window);
    // The row is looked up by serial number, so the test does not depend on where the tracker
    // stands in the list.
    const int row = trackerIndex(view, QStringLiteral("1000002")).row();
    QCOMPARE(model->item(row, ventorix::NameColumn)->text(), name);
    QCOMPARE(statusBarText(&window), QStringLiteral("saved"));
    QVERIFY(!QApplication::activeModalWidget());
    // Counted before the click, so that the rise by one belongs to this refresh and not to the
    // load after login.
    const int lists = sentCount(*m_standIn, Request::Trackers);
    QTest::mouseClick(widget<QToolButton>(&window, "buttonRefresh"), Qt::LeftButton);
    QTRY_COMPARE(sentCount(*m_standIn, Request::Trackers), lists + 1);
    QTRY_COMPARE(model->rowCount(), 4);
    // The index is looked up anew, as one taken before the reload need not outlive the replaced
    // rows.
    QCOMPARE(trackerIndex(view, QStringLiteral("1000002"), ventorix::NameColumn).data().toString(),
        name);
}

void tst_TrackerDetails::saveCarriesTheKeyOfTheDetailsReply_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("failure"); // the box in place of the dialog, if any
    // The table holds the fault as an int; the test casts it back to Fault::Kind when it sets it.
    const int custom = standin::Fault::CustomBody;
    // An empty failure sends the row down the path with a name dialog; a row with a text expects
    // an error box instead.
    const QString none;
    // The reply holds two candidates, deviceSN "1000002" and SN "key 7+&". The save must carry the
    // second, and its blank, plus and ampersand must survive the encoding.
    QTest::newRow("a key of the service's own")
        << custom
        << QStringLiteral(R"({"rcode":0,"name":"Old","deviceSN":"1000002","SN":"key 7+&"})")
        << QStringLiteral("Old") << QStringLiteral("key 7+&") << none;
    // With no SN in the reply the save still goes out, with an empty key. Falling back to the
    // serial number 1000004 would fail the row.
    QTest::newRow("no key") << custom << QStringLiteral(R"({"name":"Old"})")
                            << QStringLiteral("Old") << QString() << none;
    // Numbers and null are not turned into text: the dialog starts empty rather than with "5", and
    // the key is empty rather than "77".
    QTest::newRow("values that are no text")
        << custom << QStringLiteral(R"({"name":5,"deviceSN":null,"SN":77})") << QString()
        << QString() << none;
    // Without details there is nothing to edit and no key to save under.
    const QString prefix = QStringLiteral("The details of tracker 1000004 could not be loaded: ");
    // The object inside would do as a reply, but the top level is an array, so the answer counts
    // as unreadable.
    QTest::newRow("an array") << custom << QStringLiteral(R"([{"name":"Old","SN":"7"}])")
                              << QString() << QString()
                              << prefix + QStringLiteral("The service's answer could not be read");
    QTest::newRow("HTTP error") << int(standin::Fault::HttpError) << QString() << QString()
                                << QString()
                                << prefix
            + QStringLiteral("The service answered 500 Internal Server Error");
    QTest::newRow("dropped connection")
        << int(standin::Fault::DropConnection) << QString() << QString() << QString()
        << prefix + QStringLiteral("Connection closed");
}

// Takes one of two paths by the row's failure text: an error box and no save, or a dialog whose
// save carries the key from the reply.
void tst_TrackerDetails::saveCarriesTheKeyOfTheDetailsReply()
{
    QFETCH(int, fault);
    QFETCH(QString, body);
    QFETCH(QString, shown);
    QFETCH(QString, key);
    QFETCH(QString, failure);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    // Set after the login and for the path of the details request, so it is in place for the
    // double-click below.
    setFault(
        *m_standIn, pathOf(Request::Details), standin::Fault::Kind(fault), 0, body.toStdString());

    if (!failure.isEmpty()) {
        const auto box = answerNextMessageBox(QMessageBox::Ok);
        doubleClick(view, trackerIndex(view, QStringLiteral("1000004"), ventorix::NameColumn));
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Error"));
        QCOMPARE(box->text, failure);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QTest::qWait(200);
        QVERIFY(sentOf(*m_standIn, Request::NameSave).isEmpty());
        return;
    }
    const QString name = QStringLiteral("New name");
    auto dialog = answerNextNameDialog(&name, true);
    doubleClick(view, trackerIndex(view, QStringLiteral("1000004"), ventorix::NameColumn));
    QTRY_VERIFY(dialog->seen);
    QCOMPARE(dialog->initialName, shown);
    QTRY_COMPARE(sentOf(*m_standIn, Request::NameSave).size(), 1);
    QCOMPARE(fieldsOf(sentOf(*m_standIn, Request::NameSave).first()),
        (Fields {
            { "fx", "saveInfo" }, { "groupId", groupAText() }, { "SN", key }, { "name", name } }));
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_TrackerDetails::doubleClickOnAnActivationOnlyLogs_data()
{
    // The position of the activation under its tracker row: 0 is the finished one, 1 the pending
    // one. The matching id is picked from m_club in the test.
    QTest::addColumn<int>("child");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("done");
    QTest::newRow("done") << 0 << QStringLiteral("2025-05-01 00:00:00 -> 2025-05-08 00:00:00") << 1;
    QTest::newRow("pending") << 1 << QStringLiteral("2026-03-01 00:00:00 -> 2026-03-15 00:00:00")
                             << 0;
}

void tst_TrackerDetails::doubleClickOnAnActivationOnlyLogs()
{
    QFETCH(int, child);
    QFETCH(QString, text);
    QFETCH(int, done);
    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    const QModelIndex activation = activationIndex(view, QStringLiteral("1000002"), child);
    QVERIFY(activation.isValid());
    const std::int64_t id = child == 0 ? m_club.yellowDone : m_club.yellowPending;

    // Drops what the login logged, so that the lines compared below begin with those of the
    // double-click.
    log.clear();
    auto dialog = answerNextNameDialog(nullptr, false, 500);
    doubleClick(view, activation);
    // Compared without waiting, so the four lines must be logged while the double-click is
    // handled. For the row "done" they are the serial number, the period, QVariant(int, 1) and the
    // id of the activation.
    QCOMPARE(log.lines(),
        (QStringList { QStringLiteral("\"1000002\""), QStringLiteral("\"%1\"").arg(text),
            QStringLiteral("QVariant(int, %1)").arg(done),
            QStringLiteral("QVariant(int, %1)").arg(id) }));
    // A dialog would open only after a details reply, so its absence means something only after a
    // pause.
    QTest::qWait(700);
    QVERIFY(!dialog->seen);
    QVERIFY(sentOf(*m_standIn, Request::Details).isEmpty());
    // Nothing else is logged, but for the offscreen platform's own notes.
    QStringList later = log.lines().mid(4);
    // The first four lines were compared above; of the rest, the platform's notes are removed and
    // nothing may remain.
    later.erase(std::remove_if(later.begin(), later.end(),
                    [](const QString& line) {
                        return line.startsWith(QLatin1String("This plugin does not support"));
                    }),
        later.end());
    QCOMPARE(later, QStringList());
}

// Two double-clicks on a slow details request: the first reply opens the one
// name dialog, the second opens none and says so; a Return held down in the
// dialog saves the typed name once, and never the old one after it.
void tst_TrackerDetails::oneNameDialogAtATime_data()
{
    QTest::addColumn<QString>("second"); // the tracker of the second double-click
    QTest::newRow("the same tracker twice") << QStringLiteral("1000004");
    QTest::newRow("another tracker") << QStringLiteral("1000001");
}

// The polled function plays the user while the dialog is open; the test body makes the two
// double-clicks, waits for that function to finish, and then compares counts, names and requests.
void tst_TrackerDetails::oneNameDialogAtATime()
{
    QFETCH(QString, second);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    // Both details replies come late, so that both are outstanding at once.
    setFault(*m_standIn, pathOf(Request::Details), standin::Fault::Delay, 400);
    // Must match the status bar text to the letter, since the polled function waits for exactly
    // this message. It names the tracker of the second double-click, whose reply comes to nothing.
    const QString ignored = QStringLiteral("Tracker %1 was not opened for editing: another name "
                                           "dialog opened meanwhile. Double-click it again to "
                                           "edit its name.")
                                .arg(second);

    // The polled function and the test body share these three values. Each holds its own
    // shared_ptr, so the values last as long as the longer-lived of the two.
    auto mostOpen = std::make_shared<int>(0);
    auto done = std::make_shared<bool>(false);
    auto told = std::make_shared<bool>(false);
    whenReady(
        [&window, mostOpen, done, told, ignored]() {
            // The highest number of open dialogs is sampled on each poll, so a second dialog is
            // remembered even if it closes again.
            const QList<QDialog*> open = openNameDialogs(&window);
            *mostOpen = qMax(*mostOpen, int(open.size()));
            if (open.isEmpty())
                return false;
            // Typed once both replies are in: the second one told, or (the
            // fault) in a second dialog.
            *told = statusBarText(&window) == ignored;
            // Returning false asks for another poll. Typing after the first reply alone would
            // close the dialog before the second reply could meet it.
            if (!*told && open.size() < 2)
                return false;
            // The keys must go to the dialog that takes input, which is the active modal one. If
            // something else is modal, the cast gives null and the next poll tries again.
            auto* top = qobject_cast<EditTracker*>(QApplication::activeModalWidget());
            if (!top)
                return false;
            auto* edit = top->findChild<QLineEdit*>(QStringLiteral("trackerNameLineEdit"));
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("Renamed"));
            // A held key: a press, then its repeats, each to what has the focus then.
            for (int i = 0; i < 6; ++i) {
                // Looked up for each press: the first Return may close the dialog and move the
                // focus, and the repeats must then hit whatever has it, as those of a real
                // keyboard would.
                QWidget* target = QApplication::focusWidget();
                if (!target)
                    target = QApplication::activeWindow();
                if (target) {
                    // Only the first press, i = 0, is a fresh one; the five after it carry the
                    // auto-repeat flag.
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier,
                        QStringLiteral("\r"), i > 0);
                    // sendEvent delivers at once and does not take ownership, so the event can
                    // live on the stack.
                    QApplication::sendEvent(target, &press);
                }
                // Runs the event loop between presses, so that a closing dialog, a moved focus or
                // a sent save takes effect before the next repeat.
                QTest::qWait(30);
                *mostOpen = qMax(*mostOpen, int(openNameDialogs(&window).size()));
            }
            *done = true;
            return true;
        },
        10000);
    // The second double-click follows directly, well within the 400 ms delay of the first reply,
    // and no dialog is open yet to block it.
    doubleClick(view, trackerIndex(view, QStringLiteral("1000004"), ventorix::CompeIdColumn));
    doubleClick(view, trackerIndex(view, second, ventorix::CompeIdColumn));
    QTRY_VERIFY_WITH_TIMEOUT(*done, 10000);
    QTRY_VERIFY(openNameDialogs(&window).isEmpty());
    // Leaves time for a second save to arrive, which the count below would then show.
    QTest::qWait(500);
    // Both double-clicks did send their request; the second one is turned away when its reply
    // arrives, not when it is clicked.
    QCOMPARE(sentOf(*m_standIn, Request::Details).size(), 2);
    QCOMPARE(m_standIn->server().trackerName("1000004"), std::string("Renamed"));
    const auto saves = sentOf(*m_standIn, Request::NameSave);
    QCOMPARE(saves.size(), 1);
    QCOMPARE(QString::fromStdString(saves.first().field("name")), QStringLiteral("Renamed"));
    QCOMPARE(*mostOpen, 1);
    QVERIFY(*told);
    // The other tracker must keep its name. With the same tracker in both clicks this check would
    // contradict the "Renamed" above.
    if (second != QLatin1String("1000004"))
        QCOMPARE(m_standIn->server().trackerName(second.toStdString()), std::string("Green"));
    QTRY_COMPARE(
        trackerIndex(view, QStringLiteral("1000004"), ventorix::NameColumn).data().toString(),
        QStringLiteral("Renamed"));
    QVERIFY(!QApplication::activeModalWidget());
    // Unlike openNameDialogs, this counts hidden dialogs too, so a dialog must be deleted and not
    // merely closed.
    QCOMPARE(window.findChildren<EditTracker*>().size(), 0);
}

// Fixes the structure of the dialog without showing it. The object names matter beyond this test:
// the other tests find the line edit and the button box by them.
void tst_TrackerDetails::nameDialogForm()
{
    QWidget parent;
    EditTracker dialog(&parent);
    QCOMPARE(dialog.parentWidget(), &parent);
    QCOMPARE(dialog.objectName(), QStringLiteral("EditTracker"));
    // The meta-object gives this name only if the class itself declares Q_OBJECT; otherwise it
    // would be that of the base class.
    QCOMPARE(QString::fromLatin1(dialog.metaObject()->className()), QStringLiteral("EditTracker"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(dialog.size(), QSize(439, 333));

    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    QCOMPARE(buttons->parentWidget(), &dialog);
    QCOMPARE(buttons->geometry(), QRect(210, 290, 221, 41));
    QCOMPARE(buttons->orientation(), Qt::Horizontal);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    auto* area = dialog.findChild<QWidget*>(QStringLiteral("formLayoutWidget"));
    QVERIFY(area);
    QCOMPARE(area->geometry(), QRect(10, 10, 411, 281));
    auto* form = qobject_cast<QFormLayout*>(area->layout());
    QVERIFY(form);
    QCOMPARE(form->objectName(), QStringLiteral("formLayout"));
    QCOMPARE(form->contentsMargins(), QMargins(0, 0, 0, 0));
    auto* label = qobject_cast<QLabel*>(form->itemAt(0, QFormLayout::LabelRole)->widget());
    QVERIFY(label);
    QCOMPARE(label->objectName(), QStringLiteral("trackerNameLabel"));
    QCOMPARE(label->text(), QStringLiteral("Tracker Name"));
    auto* edit = qobject_cast<QLineEdit*>(form->itemAt(0, QFormLayout::FieldRole)->widget());
    QVERIFY(edit);
    QCOMPARE(edit->objectName(), QStringLiteral("trackerNameLineEdit"));
    QCOMPARE(edit->text(), QString());
    // A validator or an input mask could refuse or reshape characters, and names may hold any.
    QVERIFY(!edit->validator());
    QCOMPARE(edit->inputMask(), QString());
    // No limit short of what a QString holds: a longer name is not cut.
    QCOMPARE(edit->maxLength(), std::numeric_limits<int>::max());
}

void tst_TrackerDetails::nameDialogOutcome_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("typed"); // replaces the text when not null
    QTest::addColumn<QString>("close"); // "ok", "cancel", "escape" or "return"
    // The return value of exec(): 1 is QDialog::Accepted, 0 is QDialog::Rejected.
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("name");
    QTest::newRow("OK with a typed name, blanks kept")
        << QStringLiteral("Old") << QStringLiteral("  new  name  ") << QStringLiteral("ok") << 1
        << QStringLiteral("  new  name  ");
    // The OK button must work on an empty field, as an empty name can be saved.
    QTest::newRow("OK on an empty field")
        << QString() << QString() << QStringLiteral("ok") << 1 << QString();
    QTest::newRow("OK keeps the given text as it is")
        << QStringLiteral(" Zoë + & % ") << QString() << QStringLiteral("ok") << 1
        << QStringLiteral(" Zoë + & % ");
    QTest::newRow("Return accepts") << QStringLiteral("Old") << QStringLiteral("typed")
                                    << QStringLiteral("return") << 1 << QStringLiteral("typed");
    // getName() returns the typed text even after Cancel, so a caller must go by the result of
    // exec() and not by the name.
    QTest::newRow("Cancel") << QStringLiteral("Old") << QStringLiteral("typed")
                            << QStringLiteral("cancel") << 0 << QStringLiteral("typed");
    QTest::newRow("Escape") << QStringLiteral("Old") << QString() << QStringLiteral("escape") << 0
                            << QStringLiteral("Old");
}

void tst_TrackerDetails::nameDialogOutcome()
{
    QFETCH(QString, initial);
    QFETCH(QString, typed);
    QFETCH(QString, close);
    QFETCH(int, result);
    QFETCH(QString, name);

    QWidget parent;
    parent.show();
    // The parent is on screen before the dialog opens, so the window system is ready for the focus
    // and key events that follow.
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    EditTracker dialog(&parent);
    dialog.setName(initial);
    // Set up before exec(), which does not return until the dialog closes; the function runs from
    // the event loop inside exec().
    whenReady([&dialog, typed, close]() {
        if (QApplication::activeModalWidget() != &dialog || !dialog.isVisible())
            return false;
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("trackerNameLineEdit"));
        edit->setFocus();
        // Null and empty differ here: a null text leaves the initial name alone, as in the row
        // "Escape", while an empty one would still select the old text.
        if (!typed.isNull()) {
            edit->selectAll();
            QTest::keyClicks(edit, typed);
        }
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (close == QLatin1String("ok"))
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        else if (close == QLatin1String("cancel"))
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        else
            QTest::keyClick(
                edit, close == QLatin1String("escape") ? Qt::Key_Escape : Qt::Key_Return);
        return true;
    });
    // Blocks until the function above has closed the dialog. The name is read afterwards, from the
    // closed dialog.
    QCOMPARE(dialog.exec(), result);
    QCOMPARE(dialog.getName(), name);
}

// Supplies main(): it creates the application object and runs the test slots of the class.
QTEST_MAIN(tst_TrackerDetails)
#include "tst_trackerdetails.moc"
