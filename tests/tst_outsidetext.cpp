// Text from outside the window (the service's words, a tracker's groups, the
// balance, a group's name, a reply that carries its result beside a refusal
// code, a cut list, a long name) as the window shows it: plain, bounded per
// place and per box, without control, direction and other format
// characters, wrapped where it runs long, and saying what happened.
#include "activationfixture.h"
#include "mainwindow.h"
#include "requestdrivers.h"
#include "servicedata.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeView>

using namespace fixture;
using namespace testsupport;
using ventorix::Request;

namespace {

enum Kind { Markup, Megabyte, ManyLines, BigTable, Controls, Format, LongRun };
const char* const kindNames[] = { "markup", "1 MB", "10,000 lines", "10,000-cell table",
    "control and direction", "format characters", "long unbroken run" };

const QString markup = QStringLiteral("<h1>Renew</h1><img src=\"file:///etc/hostname\">"
                                      "<a href=\"https://evil.example/relogin\">Log in again</a>");
// "exe.png" when the override is obeyed; escape, bell, backspace and C1 CSI.
const QString controls = QStringLiteral("Invoice \u202Egnp.exe\u202C \x1b[31m\a\b\u009B\u2066done"
                                        "\u2069");
const QString controlsShown = QStringLiteral("Invoice gnp.exe [31mdone");
// "Codes 3 2 1" where the marks are obeyed; then every other kind of format
// character (soft hyphen, letter mark, zero-width ones, word joiner,
// invisible operators, deprecated format characters, byte order mark, tags).
const QString format = QStringLiteral("Codes \u200F1 \u200F2 \u200F3 a\u00ADb\u061Cc\u200Bd\u200Ce"
                                      "\u200Df\u200Eg\u2060h\u2062i\u206Aj\u206Fk\uFEFFl"
                                      "\U000E0001m\U000E0061n\U000E007Fo");
const QString formatShown = QStringLiteral("Codes 1 2 3 abcdefghijklmno");

QString outsideText(Kind kind)
{
    switch (kind) {
    case Markup:
        return markup;
    case Megabyte:
        return QStringLiteral("word ").repeated(200 * 1024);
    case ManyLines: {
        QString text;
        for (int i = 1; i <= 10000; ++i)
            text += QStringLiteral("line %1\n").arg(i);
        return text;
    }
    case BigTable:
        return QStringLiteral("<table>") + QStringLiteral("<tr><td>cell</td></tr>").repeated(10000)
            + QStringLiteral("</table>");
    case Controls:
        return controls;
    case Format:
        return format;
    case LongRun:
        return QStringLiteral("x").repeated(1000);
    }
    return QString();
}

// No character that is a control or a format character, but for the breaks
// that let a box wrap a long run.
bool hasHiddenCharacters(const QString& text)
{
    for (const QChar c : text) {
        if (c == QChar(0x200b))
            continue;
        if ((c.category() == QChar::Other_Control && c != QLatin1Char('\n'))
            || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

// Checks what was shown after our own `prefix`: the whole text where it is
// short, else a start of it, cut with an ellipsis, on a few lines.
void checkShown(const QString& shown, const QString& prefix, Kind kind)
{
    QVERIFY2(shown.startsWith(prefix), qPrintable(shown.left(400)));
    QVERIFY2(!hasHiddenCharacters(shown), qPrintable(shown.left(400)));
    const QString rest = QString(shown.mid(prefix.size())).remove(QChar(0x200b));
    switch (kind) {
    case Markup:
        QCOMPARE(rest, markup);
        return;
    case Controls:
        QCOMPARE(rest, controlsShown);
        return;
    case Format:
        QCOMPARE(rest, formatShown);
        return;
    case LongRun:
        // Cut at its bound, which a prefix from outside shares.
        QVERIFY2(rest.size() > 250, qPrintable(rest));
        QCOMPARE(rest, QStringLiteral("x").repeated(rest.size() - 1) + QChar(0x2026));
        break;
    case Megabyte:
        QVERIFY2(rest.startsWith(QStringLiteral("word word ")), qPrintable(rest.left(400)));
        QVERIFY2(
            rest.endsWith(QStringLiteral("word\u2026")), qPrintable(rest.right(40))); // at a word
        break;
    case ManyLines:
        QVERIFY2(rest.startsWith(QStringLiteral("line 1\nline 2\n")), qPrintable(rest.left(400)));
        QVERIFY2(rest.endsWith(QStringLiteral("\u2026")), qPrintable(rest.right(40)));
        break;
    case BigTable:
        QVERIFY2(rest.startsWith(QStringLiteral("<table><tr><td>cell</td></tr>")),
            qPrintable(rest.left(400)));
        QVERIFY2(rest.endsWith(QStringLiteral("\u2026")), qPrintable(rest.right(40)));
        break;
    }
    QVERIFY2(rest.size() <= 301, qPrintable(QString::number(rest.size())));
    QVERIFY2(shown.count(QLatin1Char('\n')) < 6, qPrintable(shown.left(400)));
}

// The same for a one-line place that shows at most `length` characters.
void checkLine(const QString& shown, const QString& prefix, Kind kind, int length)
{
    QVERIFY2(shown.startsWith(prefix), qPrintable(shown.left(400)));
    const QString rest = shown.mid(prefix.size());
    QVERIFY2(
        !hasHiddenCharacters(rest) && !rest.contains(QChar(0x200b)), qPrintable(rest.left(400)));
    QVERIFY2(!rest.contains(QLatin1Char('\n')), qPrintable(rest.left(400)));
    QVERIFY2(rest.size() <= length + 1, qPrintable(QString::number(rest.size())));
    const QString whole = outsideText(kind);
    switch (kind) {
    case Controls:
        QCOMPARE(rest, controlsShown);
        return;
    case Format:
        QCOMPARE(rest, formatShown);
        return;
    case ManyLines:
        QVERIFY2(rest.startsWith(QStringLiteral("line 1 line 2 line 3")), qPrintable(rest));
        break;
    default:
        QVERIFY2(rest.size() > 10 && whole.startsWith(rest.chopped(1)), qPrintable(rest));
        break;
    }
    QVERIFY2(rest.endsWith(QChar(0x2026)), qPrintable(rest));
}

// What a label shows of its text: as it is, or rendered where Qt takes it
// for rich text. `rich` tells whether any markup was rendered.
QString rendered(const QString& text, Qt::TextFormat format, bool* rich = nullptr)
{
    const bool asRich
        = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich)
        *rich = false;
    if (!asRich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    if (rich) {
        // Markup from outside would show as headings, images or links.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().headingLevel() > 0)
                *rich = true;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isImageFormat() || format.isAnchor())
                    *rich = true;
            }
        }
    }
    return document.toPlainText();
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray refusal(const QString& msg)
{
    return json({ { QStringLiteral("rcode"), -1 }, { QStringLiteral("msg"), msg } });
}

// The tooltip label Qt shows, if one is visible.
QLabel* shownToolTip()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return qobject_cast<QLabel*>(widget);
    }
    return nullptr;
}

// Every box, note, status-bar message and tooltip that carries outside text.
enum Place {
    LoginBox,
    ActionBox,
    DetailsBox,
    SaveBox,
    GroupsNote,
    PassingMessage,
    TrackerTip,
    Balance,
    GroupEntry
};
const char* const placeNames[]
    = { "login box", "activation box", "details box", "save box", "group list note and its tooltip",
          "status-bar message", "tracker tooltip", "balance", "group entry" };

struct BoxSeen {
    bool seen = false;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QSize size;
    QSize screen;
};

// Answers the next "Error" box, noting what it showed and how large it was.
std::shared_ptr<BoxSeen> watchErrorBox()
{
    auto seen = std::make_shared<BoxSeen>();
    whenReady(
        [seen]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->windowTitle() != QLatin1String("Error"))
                return false;
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            seen->seen = true;
            seen->text = label ? label->text() : QString();
            seen->format = label ? label->textFormat() : Qt::AutoText;
            seen->size = box->frameGeometry().size();
            seen->screen = box->screen()->availableGeometry().size();
            box->button(QMessageBox::Ok)->click();
            return true;
        },
        30000);
    return seen;
}

void checkBox(const BoxSeen& box, const QString& prefix, Kind kind)
{
    QVERIFY(box.seen);
    QCOMPARE(int(box.format), int(Qt::PlainText));
    bool rich = false;
    checkShown(rendered(box.text, box.format, &rich), prefix, kind);
    QVERIFY(!rich);
    QVERIFY2(box.size.width() <= box.screen.width() && box.size.height() <= box.screen.height(),
        qPrintable(QStringLiteral("%1 x %2").arg(box.size.width()).arg(box.size.height())));
}

// Shows the tooltip of `widget` at `point` as a hovering pointer would, and
// checks what it shows.
void checkToolTip(QWidget* widget, const QPoint& point, const QString& prefix, Kind kind)
{
    QHelpEvent event(QEvent::ToolTip, point, widget->mapToGlobal(point));
    QApplication::sendEvent(widget, &event);
    QLabel* tip = nullptr;
    QTRY_VERIFY((tip = shownToolTip()) != nullptr);
    bool rich = false;
    checkShown(rendered(tip->text(), tip->textFormat(), &rich), prefix, kind);
    QVERIFY(!rich);
    const QSize screen = tip->screen()->availableGeometry().size();
    QVERIFY2(tip->width() <= screen.width() && tip->height() <= screen.height(),
        qPrintable(QStringLiteral("%1 x %2").arg(tip->width()).arg(tip->height())));
    tip->hide();
}

} // namespace

class tst_OutsideText : public ClubTest {
    Q_OBJECT

private slots:
    void outsideTextIsPlainAndBounded_data();
    void outsideTextIsPlainAndBounded();
    void repliesAreTakenForWhatTheyCarry_data();
    void repliesAreTakenForWhatTheyCarry();
    void longNameIsHeldAndSavedWhole();
    void longRefusalsTogetherFitOneBox();
};

void tst_OutsideText::outsideTextIsPlainAndBounded_data()
{
    QTest::addColumn<int>("place");
    QTest::addColumn<int>("kind");
    for (int p = LoginBox; p <= GroupEntry; ++p)
        for (int k = Markup; k <= LongRun; ++k) {
            // A passing message is one line the bar cuts at its edge.
            if (p == PassingMessage && k == LongRun)
                continue;
            QTest::addRow("%s / %s", placeNames[p], kindNames[k]) << p << k;
        }
}

void tst_OutsideText::outsideTextIsPlainAndBounded()
{
    QFETCH(int, place);
    QFETCH(int, kind);
    const Kind k = Kind(kind);
    const QString text = outsideText(k);
    MainWindow window;
    QTreeView* view = trackerView(window);
    if (place == LoginBox)
        window.show();
    else
        QVERIFY(logInAndWait(window));
    const QString newName = QStringLiteral("Renamed");

    switch (Place(place)) {
    case LoginBox: {
        setFault(*m_standIn, pathOf(Request::Login), standin::Fault::CustomBody, 0,
            refusal(text).toStdString());
        const auto box = watchErrorBox();
        typeInto(&window, "userLineEdit", m_club.account.email);
        typeInto(&window, "passwordLineEdit", m_club.account.password);
        click(&window, "loginButton");
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 30000);
        checkBox(*box, QString(), k);
        break;
    }
    case ActionBox: {
        setFault(*m_standIn, pathOf(Request::Activation), standin::Fault::CustomBody, 0,
            refusal(text).toStdString());
        clickButtonWithText(&window, QStringLiteral("Select All"));
        const int ticked = tickedSerials(view).size();
        const auto question
            = answerNextMessageBox(QMessageBox::Yes, 10000, QStringLiteral("Activate ?"));
        const auto box = watchErrorBox();
        click(&window, "activateButton");
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 30000);
        QVERIFY(question->seen);
        checkBox(*box, QStringLiteral("The activation of %1 trackers failed: ").arg(ticked), k);
        break;
    }
    case DetailsBox:
    case SaveBox: {
        standin::Fault fault;
        fault.kind = standin::Fault::CustomBody;
        fault.body = refusal(text).toStdString();
        setRequestFault(
            *m_standIn, place == DetailsBox ? Request::Details : Request::NameSave, fault);
        std::shared_ptr<DialogSeen> dialog;
        if (place == SaveBox)
            dialog = answerNextNameDialog(&newName, true);
        const auto box = watchErrorBox();
        doubleClick(view, trackerIndex(view, QStringLiteral("1000004"), 1));
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 30000);
        checkBox(*box,
            place == DetailsBox
                ? QStringLiteral("The details of tracker 1000004 could not be loaded: ")
                : QStringLiteral("The new name of tracker 1000004 could not be saved: "),
            k);
        break;
    }
    case GroupsNote: {
        setFault(*m_standIn, pathOf(Request::Groups), standin::Fault::CustomBody, 0,
            refusal(text).toStdString());
        auto* notes = widget<QLabel>(&window, "statusNotes");
        click(&window, "buttonRefresh");
        QTRY_VERIFY(!notes->text().isEmpty());
        const QString prefix = QStringLiteral("The group list could not be loaded: ");
        QCOMPARE(int(notes->textFormat()), int(Qt::PlainText));
        // The bar shows one line; the tooltip the note's lines.
        QString oneLine = rendered(notes->text(), notes->textFormat());
        QVERIFY2(!oneLine.contains(QLatin1Char('\n')), qPrintable(oneLine.left(400)));
        QVERIFY(notes->sizeHint().height() < 2 * notes->fontMetrics().lineSpacing());
        if (k != ManyLines)
            checkShown(oneLine, prefix, k);
        checkToolTip(notes, notes->rect().center(), prefix, k);
        break;
    }
    case PassingMessage: {
        setFault(*m_standIn, pathOf(Request::Activation), standin::Fault::CustomBody, 0,
            json({ { QStringLiteral("rcode"), 0 }, { QStringLiteral("msg"), text } })
                .toStdString());
        clickButtonWithText(&window, QStringLiteral("Select All"));
        const auto question = answerNextMessageBox(QMessageBox::Yes);
        click(&window, "activateButton");
        auto* bar = widget<QStatusBar>(&window, "statusBar");
        QTRY_VERIFY(!bar->currentMessage().isEmpty());
        QVERIFY(question->seen);
        // The bar draws its message as plain text on one line.
        checkShown(bar->currentMessage(), QString(), k);
        break;
    }
    case TrackerTip: {
        QJsonObject tracker { { QStringLiteral("deviceSn"), QStringLiteral("1000001") },
            { QStringLiteral("TrackerName"), QStringLiteral("Tipped") },
            { QStringLiteral("state"), QStringLiteral("A") },
            { QStringLiteral("groups"),
                QJsonArray { QJsonObject { { QStringLiteral("id"), text } } } } };
        setFault(*m_standIn, pathOf(Request::Trackers), standin::Fault::CustomBody, 0,
            json({ { QStringLiteral("rcode"), 0 },
                     { QStringLiteral("balance"), QStringLiteral("1") },
                     { QStringLiteral("trackers"), QJsonArray { tracker } } })
                .toStdString());
        click(&window, "buttonRefresh");
        QTRY_COMPARE(trackerIndex(view, QStringLiteral("1000001"), 1).data().toString(),
            QStringLiteral("Tipped"));
        const QModelIndex index = trackerIndex(view, QStringLiteral("1000001"));
        checkToolTip(
            view->viewport(), view->visualRect(index).center(), QStringLiteral("other groups:"), k);
        break;
    }
    case Balance: {
        const QJsonObject tracker { { QStringLiteral("deviceSn"), QStringLiteral("1000001") },
            { QStringLiteral("TrackerName"), QStringLiteral("Paid") },
            { QStringLiteral("state"), QStringLiteral("A") } };
        setFault(*m_standIn, pathOf(Request::Trackers), standin::Fault::CustomBody, 0,
            json({ { QStringLiteral("rcode"), 0 }, { QStringLiteral("balance"), text },
                     { QStringLiteral("trackers"), QJsonArray { tracker } } })
                .toStdString());
        click(&window, "buttonRefresh");
        QTRY_COMPARE(trackerIndex(view, QStringLiteral("1000001"), 1).data().toString(),
            QStringLiteral("Paid"));
        auto* balance = widget<QLabel>(&window, "accountBalance");
        QCOMPARE(int(balance->textFormat()), int(Qt::PlainText));
        checkLine(balance->text(), QString(), k, 40);
        break;
    }
    case GroupEntry: {
        setFault(*m_standIn, pathOf(Request::Groups), standin::Fault::CustomBody, 0,
            json({ { QStringLiteral("rcode"), 0 },
                     { QStringLiteral("groups"),
                         QJsonArray {
                             QJsonObject { { QStringLiteral("id"), QString::number(m_club.groupB) },
                                 { QStringLiteral("group_name"), text } } } } })
                .toStdString());
        auto* combo = widget<QComboBox>(&window, "groupComboBox");
        click(&window, "buttonRefresh");
        QTRY_COMPARE(combo->count(), 1);
        QTRY_COMPARE(countText(&window), QStringLiteral("(1)"));
        checkLine(
            combo->itemText(0), QString::number(m_club.groupB) + QStringLiteral(" - "), k, 80);
        break;
    }
    }
}

namespace {

enum Reply { LoginWithNote, GroupsWithNote, TrackersWithNote, CutGroups, CutTrackers };

// A body that parses as it is and still parses cut after its object: blanks
// follow it up to the announced length.
std::string cutBody(const QByteArray& object, standin::Fault* fault)
{
    fault->kind = standin::Fault::DropConnection;
    fault->body = object.toStdString() + std::string(4096, ' ');
    fault->size = std::uint64_t(object.size() + 10);
    return fault->body;
}

} // namespace

void tst_OutsideText::repliesAreTakenForWhatTheyCarry_data()
{
    QTest::addColumn<int>("reply");
    QTest::newRow("login with an id and a refusal code") << int(LoginWithNote);
    QTest::newRow("group list with its array and a refusal code") << int(GroupsWithNote);
    QTest::newRow("tracker list with its array and a refusal code") << int(TrackersWithNote);
    QTest::newRow("group list cut short, parsing") << int(CutGroups);
    QTest::newRow("tracker list cut short, parsing") << int(CutTrackers);
}

// A reply that carries what was asked for is that answer, its words beside
// it a note; a reply whose exchange failed fills nothing, whatever parsed.
void tst_OutsideText::repliesAreTakenForWhatTheyCarry()
{
    QFETCH(int, reply);
    MainWindow window;
    QTreeView* view = trackerView(window);
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    auto* balance = widget<QLabel>(&window, "accountBalance");
    // No box belongs to any row; the watcher for one is waited out, so that
    // it cannot answer a box of the next test.
    constexpr int boxWatch = 3000;
    QElapsedTimer watched;
    watched.start();
    const auto box = answerNextMessageBox(QMessageBox::Ok, boxWatch);
    const QJsonObject tracker { { QStringLiteral("deviceSn"), QStringLiteral("1000009") },
        { QStringLiteral("TrackerName"), QStringLiteral("Carried") },
        { QStringLiteral("state"), QStringLiteral("A") } };
    const QJsonObject trackers { { QStringLiteral("rcode"), 0 },
        { QStringLiteral("balance"), QStringLiteral("9.99") },
        { QStringLiteral("trackers"), QJsonArray { tracker } } };
    const QJsonObject groups { { QStringLiteral("rcode"), 0 },
        { QStringLiteral("groups"),
            QJsonArray { QJsonObject { { QStringLiteral("id"), QString::number(m_club.groupB) },
                { QStringLiteral("group_name"), QStringLiteral("Club B") } } } } };
    const auto withNote = [](QJsonObject object, const QString& msg) {
        object.insert(QStringLiteral("rcode"), 2);
        object.insert(QStringLiteral("msg"), msg);
        return json(object).toStdString();
    };
    standin::Fault fault;
    fault.kind = standin::Fault::CustomBody;

    switch (Reply(reply)) {
    case LoginWithNote: {
        const QString msg = QStringLiteral("Your password expires in 3 days");
        fault.body = withNote(
            { { QStringLiteral("id"), 7 }, { QStringLiteral("name"), QStringLiteral("Club") } },
            msg);
        m_standIn->server().setFault(pathOf(Request::Login).toStdString(), fault);
        // That login made no session on the stand-in: the lists come as they
        // would after it.
        fault.body = json(groups).toStdString();
        m_standIn->server().setFault(pathOf(Request::Groups).toStdString(), fault);
        fault.body = json(trackers).toStdString();
        m_standIn->server().setFault(pathOf(Request::Trackers).toStdString(), fault);
        window.show();
        QVERIFY(logIn(window, m_club.account.email, m_club.account.password));
        QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Logout"));
        QTRY_COMPARE(countText(&window), QStringLiteral("(1)"));
        QCOMPARE(statusBarText(&window), msg);
        break;
    }
    case GroupsWithNote: {
        QVERIFY(logInAndWait(window));
        const QString msg = QStringLiteral("Groups are read-only today");
        fault.body = withNote(groups, msg);
        m_standIn->server().setFault(pathOf(Request::Groups).toStdString(), fault);
        click(&window, "buttonRefresh");
        QTRY_COMPARE(comboTexts(&window),
            QStringList { groupText(m_club.groupB, QStringLiteral("Club B")) });
        QTRY_COMPARE(countText(&window), QStringLiteral("(1)"));
        QCOMPARE(statusBarText(&window), msg);
        break;
    }
    case TrackersWithNote: {
        QVERIFY(logInAndWait(window));
        const QString msg = QStringLiteral("The balance is low");
        fault.body = withNote(trackers, msg);
        m_standIn->server().setFault(pathOf(Request::Trackers).toStdString(), fault);
        click(&window, "buttonRefresh");
        QTRY_COMPARE(shownSerials(&window), QStringList { QStringLiteral("1000009") });
        QCOMPARE(countText(&window), QStringLiteral("(1)"));
        QCOMPARE(balance->text(), QStringLiteral("9.99"));
        QCOMPARE(statusBarText(&window), msg);
        break;
    }
    case CutGroups: {
        QVERIFY(logInAndWait(window));
        cutBody(json(groups), &fault);
        m_standIn->server().setFault(pathOf(Request::Groups).toStdString(), fault);
        click(&window, "buttonRefresh");
        QTRY_COMPARE(statusBarText(&window),
            QStringLiteral("The group list could not be loaded: Connection closed"));
        QCOMPARE(combo->count(), 0);
        QCOMPARE(countText(&window), QStringLiteral("(4)")); // the table as it was
        break;
    }
    case CutTrackers: {
        QVERIFY(logInAndWait(window));
        cutBody(json(trackers), &fault);
        m_standIn->server().setFault(pathOf(Request::Trackers).toStdString(), fault);
        click(&window, "buttonRefresh");
        QTRY_COMPARE(statusBarText(&window),
            QStringLiteral("The trackers of %1 could not be loaded: Connection closed")
                .arg(groupText(m_club.groupA, groupAName)));
        QCOMPARE(countText(&window), QStringLiteral("(0)"));
        QCOMPARE(view->model()->rowCount(), 0);
        QCOMPARE(balance->text(), QString());
        break;
    }
    }
    QTest::qWait(qMax(300, boxWatch + 100 - int(watched.elapsed())));
    QVERIFY(!box->seen);
}

// A name longer than a line edit holds by default (32,767 characters) is
// shown whole and, accepted unchanged, sent whole: the stand-in's server
// refuses a request line that long, and the box tells so; nothing is cut.
// cpp-httplib 0.11 (Debian 12) answers 414; 0.18 (Debian 13) closes the
// connection as it refuses the line, before its answer reaches the window,
// which then cannot know whether the name was saved.
void tst_OutsideText::longNameIsHeldAndSavedWhole()
{
    // The refused request may hang until the transfer's bound ends it.
    const int timeout = transferTimeoutForTests();
    setTransferTimeoutForTests(3000);
    const auto restore = qScopeGuard([timeout]() { setTransferTimeoutForTests(timeout); });
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    QString name;
    for (int i = 0; name.size() < 40000; ++i)
        name += QStringLiteral("Tracker %1 ").arg(i);
    standin::Fault fault;
    fault.kind = standin::Fault::CustomBody;
    fault.body = json({ { QStringLiteral("name"), name },
                          { QStringLiteral("deviceSN"), QStringLiteral("1000004") },
                          { QStringLiteral("SN"), QStringLiteral("1000004") } })
                     .toStdString();
    setRequestFault(*m_standIn, Request::Details, fault);
    const auto dialog = answerNextNameDialog(nullptr, true);
    const auto box = watchErrorBox();
    doubleClick(view, trackerIndex(view, QStringLiteral("1000004"), 1));
    QTRY_VERIFY(dialog->seen);
    QCOMPARE(dialog->initialName.size(), name.size());
    QCOMPARE(dialog->initialName, name);
    QTRY_VERIFY_WITH_TIMEOUT(box->seen, 15000);
    const QStringList told {
        // The front's refusal is no answer of the service's own.
        QStringLiteral("The service's answer does not show whether it was done (The service "
                       "answered 414 URI Too Long): the new name of tracker 1000004 may have been "
                       "saved. The table shows the service's state."),
        QStringLiteral("No answer came from the service (The connection closed before the service "
                       "answered): the new name of tracker 1000004 may have been saved. The table "
                       "shows the service's state."),
    };
    QVERIFY2(told.contains(box->text), qPrintable(box->text));
    QCOMPARE(QString::fromStdString(m_standIn->server().trackerName("1000004")),
        QStringLiteral("Spare"));
}

// Five long refusals that come while a question is open are told in one box
// after it: as many whole as fit an 800 x 600 screen, the rest counted.
void tst_OutsideText::longRefusalsTogetherFitOneBox()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    LogCapture log;
    // Six lines in capitals, each wider than the box's lines: as tall as a
    // refusal can be shown.
    const QString reason
        = QStringLiteral("THE SERVICE REFUSES THIS ACTIVATION TODAY AGAIN\n").repeated(6).trimmed();
    standin::Fault fault;
    fault.kind = standin::Fault::Trickle;
    fault.body = refusal(reason).toStdString();
    fault.size = fault.body.size();
    fault.delay = std::chrono::milliseconds(1500);
    m_standIn->server().setFault(pathOf(Request::Activation).toStdString(), fault);
    clickButtonWithText(&window, QStringLiteral("Select All"));
    const int ticked = tickedSerials(trackerView(window)).size();
    constexpr int refusals = 5;
    for (int i = 0; i < refusals; ++i) {
        const auto question
            = answerNextMessageBox(QMessageBox::Yes, 10000, QStringLiteral("Activate ?"));
        click(&window, "activateButton");
        QTRY_VERIFY(question->seen);
    }
    QTRY_COMPARE(sentCount(*m_standIn, Request::Activation), refusals);
    // One more question stays open until every refusal has come.
    auto asked = std::make_shared<bool>(false);
    whenReady(
        [&log, asked]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->windowTitle() != QLatin1String("Activate ?"))
                return false;
            if (log.countContaining(QStringLiteral("Done")) < refusals)
                return false;
            *asked = true;
            box->button(QMessageBox::No)->click();
            return true;
        },
        20000);
    const auto box = watchErrorBox();
    click(&window, "activateButton");
    QTRY_VERIFY_WITH_TIMEOUT(*asked, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
    QCOMPARE(box->screen, QSize(800, 600));
    QVERIFY2(box->size.width() <= 800 && box->size.height() <= 600,
        qPrintable(QStringLiteral("%1 x %2").arg(box->size.width()).arg(box->size.height())));
    // Whole refusals, then the count of the rest.
    const QString failure = QStringLiteral("The activation of %1 trackers failed: %2")
                                .arg(ticked)
                                .arg(ventorix::shownText(reason));
    const QStringList parts = box->text.split(QStringLiteral("\n\n"));
    QVERIFY2(parts.size() >= 2, qPrintable(box->text));
    for (int i = 0; i + 1 < parts.size(); ++i)
        QCOMPARE(parts.at(i), failure);
    const int more = refusals - int(parts.size() - 1);
    QCOMPARE(parts.last(),
        more == 1 ? QStringLiteral("1 more action failed as well.")
                  : QStringLiteral("%1 more actions failed as well.").arg(more));
    QVERIFY(box->text.size() <= 1500);
    QTest::qWait(300);
    QVERIFY(!QApplication::activeModalWidget());
}

int main(int argc, char* argv[])
{
    // Every size is measured on one 800 x 600 screen: the offscreen
    // platform's own with Qt 5.15, which reads no configuration; Qt 6's is
    // 800 x 800 unless configured.
    QTemporaryDir folder;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if ((platform.isEmpty() || platform == "offscreen") && folder.isValid()) {
        QFile config(folder.filePath(QStringLiteral("screen.json")));
        if (config.open(QIODevice::WriteOnly)) {
            config.write(R"({ "screens": [
                { "name": "small", "x": 0, "y": 0, "width": 800, "height": 600,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })");
            config.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
        }
    }
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    tst_OutsideText test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_outsidetext.moc"
