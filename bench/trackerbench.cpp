// Measures what a user of the window waits for with large groups, each action
// timed alone (median and worst of the repetitions), against the floor a
// faithful implementation cannot go below, measured in the same run:
//   load        the tracker list reply handled by the window until its event
//               loop has run what the reply left (the paint included), against
//               parsing the body and reading every value the rows need, and
//               against that plus building the same row texts; beside it,
//               writing the load's log lines alone (made beforehand);
//   question    a click on "Schedule Activation" until its question box has
//               been painted, the first one after a load and later ones;
//   dialog      a double-click on a tracker row until the name dialog has been
//               painted: the window's details request goes out, and its
//               reply (the body a service gives, with the request's context)
//               is handed to the window's slot at once; the first one after
//               a load and later ones;
//   activate    with every row ticked, the click on Yes until the activation
//               request has left (the button's slot returned: document built,
//               entry recorded, line logged, request sent), against
//               building the same document with QJsonDocument and
//               percent-encoding it; the same for "Extended Profile". The
//               send fails (no service) and its box is answered untimed;
//   memory      resident bytes per tracker after a load and the peak during
//               it, as the process keeps them (no malloc_trim), against a bare
//               model of the same items (a fresh process per figure);
//   start-up    process start to the end of the first complete paint of the
//               main window, against an empty main window that links the same
//               libraries, adds one CA and draws a label;
//   callgrind   instruction counts of the floor and the load at 10,000.
// Both log modes run, each in a child process of its own: the default (the
// information log on, written to /dev/null) first, then with
// QT_LOGGING_RULES=default.info=false. The window is logged in as the
// application logs in (a login reply handed to its slot); its settings and
// record of actions go to a temporary folder of the run. An action that did
// not take the path it is timed for stops the bench with a message.
//
// Usage: ventorix-bench [--sizes 1000,10000,50000] [--reps 5]
//                       [--startup-runs 21] [--no-callgrind] [--no-startup]
#include "benchsupport.h"
#include "mainwindow.h"
#include "qtcompat.h"
#include "servicedata.h"
#include "trackerrows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBrush>
#include <QCoreApplication>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

// Instruction counts come from callgrind's client requests; without the
// header the program still builds and measures everything else.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) static_cast<void>(name)
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------- generated replies

QString digits(Random& random, int count)
{
    QString text;
    text.reserve(count);
    for (int i = 0; i < count; ++i)
        text += QLatin1Char(char('0' + random.below(10)));
    return text;
}

QString dateTime(Random& random)
{
    return QStringLiteral("2024-%1-%2 %3:%4:00")
        .arg(1 + random.below(12), 2, 10, QLatin1Char('0'))
        .arg(1 + random.below(28), 2, 10, QLatin1Char('0'))
        .arg(random.below(24), 2, 10, QLatin1Char('0'))
        .arg(random.below(60), 2, 10, QLatin1Char('0'));
}

// A tracker list reply of `count` trackers, shaped like the service's: names
// of about a dozen characters, 15-digit IMSIs, date-time texts, 0 to 4
// activations and 0 to 3 other groups each, every form of "state" and "p".
QByteArray trackerReply(int count)
{
    static const char* const words[] = { "Glider", "Falcon", "Swift", "Kestrel", "Condor", "Heron",
        "Osprey", "Merlin", "Harrier", "Buzzard" };
    Random random(20240501 + quint64(count));
    QJsonArray trackers;
    for (int i = 0; i < count; ++i) {
        QJsonObject tracker;
        tracker.insert(QStringLiteral("deviceSn"), serialOf(i));
        tracker.insert(QStringLiteral("TrackerName"),
            QStringLiteral("%1 %2").arg(QLatin1String(words[random.below(10)])).arg(i % 1000));
        tracker.insert(
            QStringLiteral("compe_id"), QStringLiteral("C%1").arg(random.below(900) + 100));
        tracker.insert(QStringLiteral("v"), QString::number(200 + random.below(120)));
        tracker.insert(QStringLiteral("imsi"), QStringLiteral("20801") + digits(random, 10));
        switch (random.below(5)) { // "state": "A", another text, null, absent, a number
        case 0:
        case 1:
            tracker.insert(QStringLiteral("state"), QStringLiteral("A"));
            break;
        case 2:
            tracker.insert(QStringLiteral("state"), QStringLiteral("I"));
            break;
        case 3:
            tracker.insert(QStringLiteral("state"), QJsonValue::Null);
            break;
        default:
            break;
        }
        switch (random.below(4)) { // "p": "E", "N", lower-case, absent
        case 0:
            tracker.insert(QStringLiteral("p"), QStringLiteral("E"));
            break;
        case 1:
            tracker.insert(QStringLiteral("p"), QStringLiteral("N"));
            break;
        case 2:
            tracker.insert(QStringLiteral("p"), QStringLiteral("e"));
            break;
        default:
            break;
        }
        QJsonArray groups;
        for (int g = random.below(4); g > 0; --g)
            groups.append(
                QJsonObject { { QStringLiteral("id"), QString::number(random.below(500)) } });
        tracker.insert(QStringLiteral("groups"), groups);
        QJsonArray activations;
        for (int a = random.below(5); a > 0; --a) {
            activations.append(QJsonObject {
                { QStringLiteral("id"), QString::number(random.below(1000000)) },
                { QStringLiteral("done"), QString::number(random.below(2)) },
                { QStringLiteral("startTime"), dateTime(random) },
                { QStringLiteral("endTime"), dateTime(random) },
            });
        }
        tracker.insert(QStringLiteral("activations"), activations);
        trackers.append(tracker);
    }
    const QJsonObject reply { { QStringLiteral("rcode"), 0 },
        { QStringLiteral("balance"), QStringLiteral("1234.50") },
        { QStringLiteral("trackers"), trackers } };
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// ---------------------------------------------------------------- floors

// Parses the body and reads every value the rows need, as the rows read them.
__attribute__((noinline)) qint64 parseAndWalk(const QByteArray& body)
{
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    qint64 sum = reply.value(QLatin1String("balance")).toString().size()
        + reply.value(QLatin1String("rcode")).toInt();
    const QJsonArray trackers = reply.value(QLatin1String("trackers")).toArray();
    for (const QJsonValue& element : trackers) {
        const QJsonObject tracker = element.toObject();
        sum += tracker.value(QLatin1String("deviceSn")).toString().size();
        sum += tracker.value(QLatin1String("TrackerName")).toString().size();
        sum += tracker.value(QLatin1String("compe_id")).toString().size();
        sum += tracker.value(QLatin1String("v")).toString().size();
        sum += tracker.value(QLatin1String("imsi")).toString().size();
        const QJsonValue state = tracker.value(QLatin1String("state"));
        sum += state.isNull() + state.toString().size();
        sum += tracker.value(QLatin1String("p")).toString().size();
        const QJsonArray groups = tracker.value(QLatin1String("groups")).toArray();
        for (const QJsonValue& group : groups)
            sum += group.toObject().value(QLatin1String("id")).toString().size();
        const QJsonArray activations = tracker.value(QLatin1String("activations")).toArray();
        for (const QJsonValue& value : activations) {
            const QJsonObject activation = value.toObject();
            sum += activation.value(QLatin1String("startTime")).toString().size();
            sum += activation.value(QLatin1String("endTime")).toString().size();
            sum += activation.value(QLatin1String("done")).toString().toInt();
            sum += activation.value(QLatin1String("id")).toString().toInt();
        }
    }
    return sum;
}

// The values of one tracker row, as the row shows them.
struct RowData {
    struct Activation {
        QString text;
        int done = 0;
        int id = 0;
    };
    QString serial, name, compeId, firmware, imsi, tooltip;
    bool orange = false, disabled = false, active = false;
    std::vector<Activation> activations;
};

// Parses the body and builds every text the rows show (the firmware text, the
// other-groups tooltip, the activation texts), without items or a model.
std::vector<RowData> rowTexts(const QJsonDocument& document)
{
    std::vector<RowData> rows;
    const QJsonArray trackers = document.object().value(QLatin1String("trackers")).toArray();
    rows.reserve(size_t(trackers.size()));
    for (const QJsonValue& element : trackers) {
        const QJsonObject t = element.toObject();
        RowData row;
        row.serial = t.value(QLatin1String("deviceSn")).toString();
        row.name = t.value(QLatin1String("TrackerName")).toString();
        row.compeId = t.value(QLatin1String("compe_id")).toString();
        row.firmware = ventorix::firmwareText(t.value(QLatin1String("v")).toString());
        row.imsi = t.value(QLatin1String("imsi")).toString();
        row.tooltip = ventorix::otherGroupsText(t.value(QLatin1String("groups")).toArray());
        row.orange = t.value(QLatin1String("p")).toString() == QLatin1String("E");
        const QJsonValue state = t.value(QLatin1String("state"));
        row.disabled = state.isNull();
        row.active = state.toString() == QLatin1String("A");
        const QJsonArray activations = t.value(QLatin1String("activations")).toArray();
        for (const QJsonValue& value : activations) {
            const QJsonObject a = value.toObject();
            row.activations.push_back({ a.value(QLatin1String("startTime")).toString()
                    + QStringLiteral(" -> ") + a.value(QLatin1String("endTime")).toString(),
                a.value(QLatin1String("done")).toString().toInt(),
                a.value(QLatin1String("id")).toString().toInt() });
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

__attribute__((noinline)) qint64 parseWalkAndTexts(const QByteArray& body)
{
    qint64 sum = 0;
    for (const RowData& row : rowTexts(QJsonDocument::fromJson(body)))
        sum += row.serial.size() + row.firmware.size() + row.tooltip.size()
            + qint64(row.activations.size());
    return sum;
}

// A text of its own, as an item built from a reply holds it.
QString ownCopy(const QString& text)
{
    return QString(text.constData(), text.size());
}

// The window's items in a model of their own, from values read beforehand:
// the floor for memory.
void fillBareModel(QStandardItemModel* model, const std::vector<RowData>& rows)
{
    static const QIcon green(QStringLiteral(":/greenlight.png"));
    static const QIcon yellow(QStringLiteral(":/yellowlight.png"));
    static const QIcon red(QStringLiteral(":/redlight.png"));
    model->clear();
    model->setHorizontalHeaderLabels(
        { QStringLiteral("Serial Number"), QStringLiteral("Tracker Name"),
            QStringLiteral("CompeId"), QStringLiteral("Firmware"), QStringLiteral("Imsi") });
    for (const RowData& row : rows) {
        auto* item = new QStandardItem(ownCopy(row.serial));
        if (row.orange)
            item->setForeground(QBrush(QColor(221, 85, 0, 255)));
        Qt::ItemFlags flags = (item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable;
        if (row.disabled)
            flags &= ~Qt::ItemIsEnabled;
        item->setData(Qt::Unchecked, Qt::CheckStateRole);
        item->setFlags(flags);
        item->setToolTip(ownCopy(row.tooltip));
        bool pending = false;
        for (const RowData::Activation& a : row.activations) {
            auto* child = new QStandardItem(ownCopy(a.text));
            child->setFlags(child->flags() & ~Qt::ItemIsEditable);
            child->setData(a.done, ventorix::doneRole);
            child->setData(a.id, ventorix::activationIdRole);
            item->appendRow(child);
            pending |= a.done == 0;
        }
        item->setIcon(row.active ? green : pending ? yellow : red);
        model->appendRow(
            { item, new QStandardItem(ownCopy(row.name)), new QStandardItem(ownCopy(row.compeId)),
                new QStandardItem(ownCopy(row.firmware)), new QStandardItem(ownCopy(row.imsi)) });
    }
}

// The activation request body built the library's way: the array written by
// QJsonDocument, then percent-encoded in one pass.
__attribute__((noinline)) QByteArray bareActivationBody(
    const QStringList& serials, const QString& start, const QString& days)
{
    QJsonArray array;
    for (const QString& serial : serials) {
        QJsonObject entry;
        entry.insert(QStringLiteral("deviceSn"), serial);
        entry.insert(QStringLiteral("start"), start);
        entry.insert(QStringLiteral("days"), days);
        array.append(entry);
    }
    return "posted=" + QJsonDocument(array).toJson(QJsonDocument::Indented).toPercentEncoding();
}

__attribute__((noinline)) QByteArray bareProfileBody(const QStringList& serials)
{
    QJsonArray array;
    for (const QString& serial : serials)
        array.append(QJsonObject { { QStringLiteral("deviceSn"), serial } });
    return "extend=Y&posted="
        + QJsonDocument(array).toJson(QJsonDocument::Indented).toPercentEncoding();
}

// ---------------------------------------------------------------- the window

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double msBetween(long long from, long long to)
{
    return double(to - from) / 1e6;
}

// Waits for the next modal dialog or message box to be painted completely,
// notes the time, and answers it: Yes on a message box when asked to, Escape
// otherwise. A box that never shows is closed after ten seconds.
class ModalAnswer : public QObject {
public:
    explicit ModalAnswer(bool yes, QEventLoop* loop = nullptr) : yes(yes), loop(loop)
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(10000, this, [this] {
            timedOut = true;
            if (QWidget* modal = QApplication::activeModalWidget())
                QTest::keyClick(modal, Qt::Key_Escape);
            if (this->loop)
                this->loop->quit();
        });
    }
    ~ModalAnswer() override { qApp->removeEventFilter(this); }

    bool done = false;
    bool timedOut = false; // the fallback fired: nothing was answered in time
    long long shownNs = 0; // the first paint of the box has ended
    long long answeredNs = 0; // just before the answer is given
    // What was answered: its class, title and, for a message box, its text.
    QString className, title, text;

    // Whether the window answered was a `className` titled `title` (any
    // title when empty) whose text holds `part`, answered before the fallback.
    bool answered(const char* wantedClass, const QString& wantedTitle = QString(),
        const QString& part = QString()) const
    {
        return done && !timedOut && className == QLatin1String(wantedClass)
            && (wantedTitle.isEmpty() || title == wantedTitle) && text.contains(part);
    }
    QString what() const
    {
        return done ? QStringLiteral("%1 \"%2\" (%3)").arg(className, title, text.left(120))
                    : QStringLiteral("nothing");
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // One box only: the pointer goes null when the box is deleted, and
        // a later box is another answer's.
        if (!seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            QWidget* window = static_cast<QWidget*>(watched)->window();
            if (qobject_cast<QDialog*>(window) && window->isModal()) {
                target = window;
                seen = true;
                // Runs once the whole window has been painted.
                QMetaObject::invokeMethod(
                    this, [this] { answer(); }, Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    void answer()
    {
        shownNs = monotonicNs();
        auto* box = qobject_cast<QMessageBox*>(target.data());
        QAbstractButton* button = box && yes ? box->button(QMessageBox::Yes) : nullptr;
        if (target) {
            className = QLatin1String(target->metaObject()->className());
            title = target->windowTitle();
            if (box)
                text = box->text();
        }
        done = true;
        answeredNs = monotonicNs();
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        else if (target)
            QTest::keyClick(target, Qt::Key_Escape);
        if (loop)
            QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    }

    const bool yes;
    QEventLoop* const loop;
    QPointer<QWidget> target;
    bool seen = false;
};

// Set when an action did not take the path it is timed for: the child says
// so and fails, and so does the bench.
int pathFailures = 0;

void pathFailed(const QString& what)
{
    ++pathFailures;
    std::printf("path-failed %s\n", qPrintable(what));
    std::fflush(stdout);
}

class Window {
public:
    Window()
    {
        window.resize(1100, 800);
        window.show();
        view = window.findChild<QTreeView*>(QStringLiteral("treeView"));
        const auto buttons
            = window.findChild<QDialogButtonBox*>(QStringLiteral("selectionBox"))->buttons();
        for (QAbstractButton* button : buttons) {
            if (button->text() == QLatin1String("Select All"))
                selectAll = button;
        }
        activate = window.findChild<QAbstractButton*>(QStringLiteral("activateButton"));
        extend = window.findChild<QAbstractButton*>(QStringLiteral("extendProfile"));
        progress = window.findChild<QWidget*>(QStringLiteral("progressBar"));
        settle();
        // A list reaches the window only through a request, and a request
        // waits for the system's CAs that the window loads in the background
        // (Qt 6): that loading is start-up work, not part of what follows.
        ventorix::compat::awaitDefaultCaCertificates();
        login();
    }

    // Logs in as the application does: a user name typed, the service's
    // login reply handed to the window's slot. The group list it then asks
    // for fails at once (a status note); its end is awaited.
    void login()
    {
        auto* user = window.findChild<QLineEdit*>(QStringLiteral("userLineEdit"));
        auto* button = window.findChild<QAbstractButton*>(QStringLiteral("loginButton"));
        user->clear();
        QTest::keyClicks(user, QStringLiteral("bench"));
        auto* reply = new BodyReply(QByteArrayLiteral("{\"rcode\":0,\"id\":1,\"name\":\"Bench\"}"));
        QObject::connect(reply, SIGNAL(finished()), &window, SLOT(onLoginResult()));
        reply->deliver();
        waitForRequests();
        if (user->isEnabled() || button->text() != QLatin1String("Logout"))
            pathFailed(QStringLiteral("login: the window was not logged in"));
    }

    // Until every request the window sent has ended (they fail at once:
    // nothing listens), and what they left has run.
    void waitForRequests()
    {
        QElapsedTimer guard;
        guard.start();
        const auto underWay = [this] {
            const QList<QNetworkReply*> replies = window.findChildren<QNetworkReply*>();
            return std::any_of(replies.begin(), replies.end(),
                [](const QNetworkReply* reply) { return !reply->isFinished(); });
        };
        while (underWay() && guard.elapsed() < 10000) {
            QEventLoop loop;
            QTimer::singleShot(1, &loop, SLOT(quit()));
            loop.exec();
        }
        if (underWay())
            pathFailed(QStringLiteral("a request did not end within 10 s"));
        settle();
    }

    QStandardItemModel* model() const { return static_cast<QStandardItemModel*>(view->model()); }

    // Hands a reply body to the window's tracker list slot.
    void deliver(QByteArray body)
    {
        auto* reply = new BodyReply(std::move(body));
        QObject::connect(reply, SIGNAL(finished()), &window, SLOT(onGetTrackersResult()));
        reply->deliver();
    }

    // Runs what the last change left for the event loop: the reply's
    // deletion, deferred layouts and the paint the window asked for, as the
    // user's event loop would, and no more.
    void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // A click on "Schedule Activation" until its question has been painted;
    // answered No.
    double question()
    {
        ModalAnswer answer(false);
        const long long start = monotonicNs();
        QTest::mouseClick(activate, Qt::LeftButton);
        const bool asked = answer.answered("QMessageBox", QStringLiteral("Activate ?"));
        if (!asked)
            pathFailed(
                QStringLiteral("question: no question box; answered: %1").arg(answer.what()));
        settle();
        return asked ? msBetween(start, answer.shownNs) : -1;
    }

    // A double-click on the first tracker row until the name dialog has been
    // painted; rejected with Escape. The details request the window sends
    // is answered at once: its reply, with everything the window kept on
    // the request (the serial it asked for among them), goes to the slot the
    // window connected, queued as the window connects it; the request itself
    // is left to fail unheard.
    double dialog()
    {
        const QRect cell = view->visualRect(model()->index(0, ventorix::SerialColumn));
        const QPoint point(cell.right() - 8, cell.center().y());
        const QString serial = model()->item(0, ventorix::SerialColumn)->text();
        const QString name = model()->item(0, ventorix::NameColumn)->text();
        QByteArray body = QJsonDocument(
            QJsonObject { { QStringLiteral("rcode"), 0 }, { QStringLiteral("name"), name },
                { QStringLiteral("deviceSN"), serial },
                { QStringLiteral("SN"), QStringLiteral("K") + serial } })
                              .toJson(QJsonDocument::Compact);
        const QList<QNetworkReply*> before = window.findChildren<QNetworkReply*>();
        QEventLoop loop;
        ModalAnswer answer(false, &loop);
        const long long start = monotonicNs();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QNetworkReply* sent = nullptr;
        for (QNetworkReply* reply : window.findChildren<QNetworkReply*>()) {
            if (!before.contains(reply) && !reply->isFinished())
                sent = reply;
        }
        if (sent) {
            QObject::disconnect(sent, nullptr, &window, nullptr);
            QObject::connect(sent, &QNetworkReply::finished, sent, &QObject::deleteLater);
            auto* reply = new BodyReply(std::move(body));
            for (const QByteArray& property : sent->dynamicPropertyNames())
                reply->setProperty(property.constData(), sent->property(property.constData()));
            QObject::connect(reply, SIGNAL(finished()), &window, SLOT(onGotTrackerDetail()),
                Qt::QueuedConnection);
            reply->deliver();
        }
        if (!answer.done)
            loop.exec();
        const bool named = answer.answered("EditTracker");
        const double figure = sent && named ? msBetween(start, answer.shownNs) : -1;
        if (!sent)
            pathFailed(QStringLiteral("dialog: the double-click sent no details request"));
        else if (!named)
            pathFailed(QStringLiteral("dialog: the name dialog did not open; answered: %1")
                           .arg(answer.what()));
        waitForRequests();
        return figure;
    }

    // With the rows ticked, a click on `button`: from the click on Yes to
    // the request having left (the button's slot returned). The send fails
    // at once and the window tells it in a box from its event loop, answered
    // here, outside the span; that box names the action sent, which shows
    // that the request went out with the window's own context.
    double yesToRequest(QAbstractButton* button, const QString& failedText)
    {
        ModalAnswer answer(true);
        QTest::mouseClick(button, Qt::LeftButton);
        const long long end = monotonicNs();
        const bool sent = progress->isVisible();
        const bool asked = answer.answered("QMessageBox", QStringLiteral("Activate ?"));
        QEventLoop loop;
        ModalAnswer failure(false, &loop);
        if (!failure.done)
            loop.exec();
        const bool told = failure.answered("QMessageBox", QStringLiteral("Error"), failedText);
        if (!asked)
            pathFailed(
                QStringLiteral("Yes: no question was answered; answered: %1").arg(answer.what()));
        else if (!sent || !told)
            pathFailed(QStringLiteral("Yes: the request was not sent (expected \"%1\"); "
                                      "answered afterwards: %2")
                           .arg(failedText, failure.what()));
        waitForRequests();
        return asked && sent && told ? msBetween(answer.answeredNs, end) : -1;
    }

    // The failure box that follows the failed send names the action and its
    // count of trackers, as the window words it.
    static QString trackers(int count)
    {
        return count == 1 ? QStringLiteral("1 tracker") : QStringLiteral("%1 trackers").arg(count);
    }
    double activation(int count)
    {
        return yesToRequest(
            activate, QStringLiteral("The activation of %1 failed").arg(trackers(count)));
    }
    double profile(int count)
    {
        return yesToRequest(extend,
            QStringLiteral("The change to the extended profile of %1 failed").arg(trackers(count)));
    }

    MainWindow window;
    QTreeView* view = nullptr;
    QAbstractButton* selectAll = nullptr;
    QAbstractButton* activate = nullptr;
    QAbstractButton* extend = nullptr;
    QWidget* progress = nullptr;
};

const QByteArray emptyReply = QByteArrayLiteral("{\"rcode\":0,\"balance\":\"0\",\"trackers\":[]}");

double timed(const std::function<void()>& work)
{
    const long long start = monotonicNs();
    work();
    return msBetween(start, monotonicNs());
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double worst(const std::vector<double>& values)
{
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

QStringList serialsOf(QStandardItemModel* model)
{
    QStringList serials;
    for (int row = 0; row < model->rowCount(); ++row)
        serials.append(model->item(row, ventorix::SerialColumn)->text());
    return serials;
}

// ---------------------------------------------------------------- child: timings

using Figures = std::map<std::string, std::vector<double>>;

// A load of a body of the reply's own (copied beforehand, as the network
// would have delivered it), until the window has run what it left and painted.
double timedLoad(Window& w, const QByteArray& body)
{
    QByteArray own(body.constData(), body.size());
    return timed([&] {
        w.deliver(std::move(own));
        w.settle();
    });
}

void measureSize(Window& w, int count, int reps, Figures& f)
{
    const QByteArray body = trackerReply(count);
    const QString start = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString days = QStringLiteral("7");
    volatile qint64 sink = 0;

    // The lines a load writes, made beforehand: what writing them alone costs
    // through the message handler (nothing reaches it with info off).
    std::vector<QByteArray> lines { ventorix::debugQuoted(body), QByteArrayLiteral("\"1234.50\""),
        QByteArrayLiteral("0") };
    for (const RowData& row : rowTexts(QJsonDocument::fromJson(body))) {
        for (const RowData::Activation& a : row.activations)
            lines.push_back(QByteArray::number(a.done) + " : " + QByteArray::number(a.id));
    }

    for (int rep = 0; rep < reps; ++rep) {
        f["floor"].push_back(timed([&] { sink = sink + parseAndWalk(body); }));
        f["lines"].push_back(timed([&] {
            for (const QByteArray& line : lines)
                qInfo("%s", line.constData());
        }));
        f["floor_texts"].push_back(timed([&] { sink = sink + parseWalkAndTexts(body); }));

        // The first question after a load, then later ones; one row ticked.
        f["load"].push_back(timedLoad(w, body));
        w.model()->item(0, ventorix::SerialColumn)->setData(Qt::Checked, Qt::CheckStateRole);
        w.settle();
        f["question_first"].push_back(w.question());
        for (int i = 0; i < 3; ++i)
            f["question_later"].push_back(w.question());

        // The first name dialog after a load, then later ones.
        f["load"].push_back(timedLoad(w, body));
        f["dialog_first"].push_back(w.dialog());
        for (int i = 0; i < 3; ++i)
            f["dialog_later"].push_back(w.dialog());

        // Every row ticked: activation and profile change.
        w.selectAll->click();
        w.settle();
        f["activate"].push_back(w.activation(count));
        const QStringList serials = serialsOf(w.model());
        f["activate_floor"].push_back(
            timed([&] { sink = sink + bareActivationBody(serials, start, days).size(); }));
        f["profile"].push_back(w.profile(count));
        f["profile_floor"].push_back(timed([&] { sink = sink + bareProfileBody(serials).size(); }));

        w.deliver(emptyReply);
        w.settle();
    }
}

int childTimings(const QList<int>& sizes, int reps)
{
    Window w;
    std::printf("info-enabled %d\n", QLoggingCategory::defaultCategory()->isInfoEnabled() ? 1 : 0);
    // What happens once per process (the first box, dialog and request, the
    // network thread) happens before anything is measured.
    w.deliver(trackerReply(10));
    w.settle();
    w.model()->item(0, ventorix::SerialColumn)->setData(Qt::Checked, Qt::CheckStateRole);
    w.question();
    w.dialog();
    w.activation(1);
    w.profile(1);
    w.deliver(emptyReply);
    w.settle();
    for (int count : sizes) {
        Figures f;
        measureSize(w, count, reps, f);
        for (const auto& entry : f)
            std::printf("%d %s %.4f %.4f\n", count, entry.first.c_str(), median(entry.second),
                worst(entry.second));
        std::fflush(stdout);
    }
    return pathFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- child: memory

// Resident size and its peak (VmRSS, VmHWM), in bytes.
void residentBytes(long* resident, long* peak)
{
    *resident = *peak = 0;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() >= 2 && w[0] == "VmRSS:")
            *resident = w[1].toLong() * 1024;
        else if (w.size() >= 2 && w[0] == "VmHWM:")
            *peak = w[1].toLong() * 1024;
    }
}

// Sets the peak back to the present resident size; false where the kernel
// does not offer it.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QByteArray readBody(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int childMemory(const QString& kind, const QString& bodyPath, int count)
{
    long before = 0, after = 0, peak = 0, ignored = 0;
    if (kind == QLatin1String("real")) {
        Window w;
        w.deliver(emptyReply);
        w.settle();
        residentBytes(&before, &ignored);
        const bool reset = resetPeak();
        // The body arrives as the network would bring it: into memory of its
        // own, released with the reply.
        w.deliver(readBody(bodyPath));
        w.settle();
        residentBytes(&after, &peak);
        if (!reset)
            peak = -1;
    } else {
        QStandardItemModel model;
        fillBareModel(&model, {}); // icons and header in place first
        // The body and its document stay alive, so that the model is built
        // on memory of its own, not on what a freed document left behind.
        const QByteArray body = readBody(bodyPath);
        const QJsonDocument document = QJsonDocument::fromJson(body);
        const std::vector<RowData> rows = rowTexts(document);
        residentBytes(&before, &ignored);
        const bool reset = resetPeak();
        fillBareModel(&model, rows);
        residentBytes(&after, &peak);
        if (!reset)
            peak = -1;
    }
    std::printf("after %.1f peak %.1f\n", double(after - before) / count,
        peak < 0 ? -1.0 : double(peak - before) / count);
    return pathFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- child: callgrind

int childCallgrind(int count)
{
    const QByteArray body = trackerReply(count);
    Window w;
    w.deliver(emptyReply);
    w.settle();
    volatile qint64 sink = 0;
    CALLGRIND_ZERO_STATS;
    sink = sink + parseAndWalk(body);
    CALLGRIND_DUMP_STATS_AT("floor");
    sink = sink + parseWalkAndTexts(body);
    CALLGRIND_DUMP_STATS_AT("texts");
    w.deliver(body);
    w.settle();
    CALLGRIND_DUMP_STATS_AT("load");
    return pathFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- parent

struct Run {
    bool ok = false;
    QByteArray out;
};

Run runChild(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
    int timeoutMs = -1)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(program, arguments);
    Run run;
    if (!child.waitForStarted() || !child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.out = child.readAllStandardOutput();
    run.ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    for (const QByteArray& line : run.out.split('\n')) {
        if (line.startsWith("path-failed "))
            std::fprintf(stderr, "ventorix-bench: %s\n", line.mid(12).constData());
    }
    return run;
}

// Process start to the end of the first complete paint of the main window, in
// milliseconds.
double startupMs(const QString& program, const QProcessEnvironment& env, bool* ok)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(QProcess::nullDevice());
    const long long before = monotonicNs();
    child.start(program, QStringList());
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        *ok = false;
        return 0;
    }
    const QList<QByteArray> words = child.readAllStandardOutput().simplified().split(' ');
    if (words.size() < 2 || words[0] != "first-paint-ns") {
        *ok = false;
        return 0;
    }
    return msBetween(before, words[1].toLongLong());
}

struct Table {
    std::map<std::string, std::pair<double, double>> value; // "<mode>/<size>/<key>"
    std::pair<double, double> get(const QString& mode, int size, const char* key) const
    {
        const auto it = value.find(
            QStringLiteral("%1/%2/%3").arg(mode).arg(size).arg(QLatin1String(key)).toStdString());
        return it == value.end() ? std::make_pair(-1.0, -1.0) : it->second;
    }
    double med(const QString& mode, int size, const char* key) const
    {
        return get(mode, size, key).first;
    }
};

// "median / worst"
QString mw(const std::pair<double, double>& figure)
{
    return ms(figure.first) + QStringLiteral(" / ") + ms(figure.second);
}

QStringList rule(int columns)
{
    QStringList cells;
    for (int i = 0; i < columns; ++i)
        cells << QStringLiteral("---");
    return cells;
}

int parent(const QList<int>& sizes, int reps, int startupRuns, bool callgrind, bool startup)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString binDir = QCoreApplication::applicationDirPath();
    bool allOk = true;
    // The run's own XDG folders (set in main) go to every child.
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    if (!base.contains(QStringLiteral("QT_QPA_PLATFORM")))
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcessEnvironment logOn = base; // the default: information log written (to /dev/null)
    logOn.remove(QStringLiteral("QT_LOGGING_RULES"));
    QProcessEnvironment logOff = base; // information log disabled
    logOff.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.info=false"));
    const QList<QPair<QString, QProcessEnvironment>> modes { { QStringLiteral("log"), logOn },
        { QStringLiteral("nolog"), logOff } };

    QStringList sizeText;
    for (int size : sizes)
        sizeText << QString::number(size);

    Table t;
    std::map<QString, bool> infoEnabled;
    for (const auto& mode : modes) {
        const Run run = runChild(self,
            { QStringLiteral("--child-timings"), sizeText.join(QLatin1Char(',')),
                QString::number(reps) },
            mode.second);
        allOk &= run.ok;
        for (const QByteArray& line : run.out.split('\n')) {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() == 2 && w[0] == "info-enabled")
                infoEnabled[mode.first] = w[1] == "1";
            else if (w.size() == 4)
                t.value[QStringLiteral("%1/%2/%3")
                            .arg(mode.first, QString::fromLatin1(w[0]), QString::fromLatin1(w[1]))
                            .toStdString()]
                    = { w[2].toDouble(), w[3].toDouble() };
        }
    }

    std::printf("Milliseconds, median / worst of %d repetitions (each action timed alone; the "
                "later question boxes and dialogs: 3 per repetition). Modes: log = the default, "
                "information log written to /dev/null; nolog = "
                "QT_LOGGING_RULES=default.info=false (info enabled in the child: log %d, nolog "
                "%d).\n\n",
        reps, int(infoEnabled[QStringLiteral("log")]), int(infoEnabled[QStringLiteral("nolog")]));

    std::printf("Load:\n\n");
    printRow({ QStringLiteral("mode"), QStringLiteral("N"), QStringLiteral("floor: parse + walk"),
        QStringLiteral("floor: + row texts"), QStringLiteral("load"),
        QStringLiteral("load/parse+walk"), QStringLiteral("load/+texts"),
        QStringLiteral("its log lines alone") });
    printRow(rule(8));
    for (const auto& mode : modes) {
        for (int n : sizes) {
            const auto floor = t.get(mode.first, n, "floor");
            const auto texts = t.get(mode.first, n, "floor_texts");
            const auto load = t.get(mode.first, n, "load");
            allOk &= floor.first >= 0 && load.first >= 0;
            printRow({ mode.first, QString::number(n), mw(floor), mw(texts), mw(load),
                ratio(load.first, floor.first), ratio(load.first, texts.first),
                mw(t.get(mode.first, n, "lines")) });
        }
    }

    std::printf("\nAfter a load: click to the question box painted, double-click to the name "
                "dialog painted:\n\n");
    printRow({ QStringLiteral("mode"), QStringLiteral("N"), QStringLiteral("first question"),
        QStringLiteral("later questions"), QStringLiteral("first/later"),
        QStringLiteral("first dialog"), QStringLiteral("later dialogs"),
        QStringLiteral("first/later") });
    printRow(rule(8));
    for (const auto& mode : modes) {
        for (int n : sizes) {
            const auto qFirst = t.get(mode.first, n, "question_first");
            const auto qLater = t.get(mode.first, n, "question_later");
            const auto dFirst = t.get(mode.first, n, "dialog_first");
            const auto dLater = t.get(mode.first, n, "dialog_later");
            allOk &= qFirst.first >= 0 && dFirst.first >= 0;
            printRow({ mode.first, QString::number(n), mw(qFirst), mw(qLater),
                ratio(qFirst.first, qLater.first), mw(dFirst), mw(dLater),
                ratio(dFirst.first, dLater.first) });
        }
    }

    std::printf("\nEvery row ticked: Yes to the request having left, against the body built with "
                "QJsonDocument and percent-encoded:\n\n");
    printRow({ QStringLiteral("mode"), QStringLiteral("N"), QStringLiteral("activation"),
        QStringLiteral("floor"), QStringLiteral("ratio"), QStringLiteral("profile"),
        QStringLiteral("floor"), QStringLiteral("ratio") });
    printRow(rule(8));
    for (const auto& mode : modes) {
        for (int n : sizes) {
            const auto act = t.get(mode.first, n, "activate");
            const auto actFloor = t.get(mode.first, n, "activate_floor");
            const auto prof = t.get(mode.first, n, "profile");
            const auto profFloor = t.get(mode.first, n, "profile_floor");
            allOk &= act.first >= 0 && prof.first >= 0;
            printRow({ mode.first, QString::number(n), mw(act), mw(actFloor),
                ratio(act.first, actFloor.first), mw(prof), mw(profFloor),
                ratio(prof.first, profFloor.first) });
        }
    }

    // Memory, each figure from a process of its own reading the body from a file.
    std::printf("\nMemory per tracker, bytes, as the process keeps it (no malloc_trim): resident "
                "after the load and the peak during it, above the resident size before:\n\n");
    printRow({ QStringLiteral("mode"), QStringLiteral("N"), QStringLiteral("window after"),
        QStringLiteral("window peak"), QStringLiteral("bare model after"),
        QStringLiteral("bare model peak"), QStringLiteral("after/bare"),
        QStringLiteral("peak/bare peak") });
    printRow(rule(8));
    QTemporaryDir bodies;
    for (int n : sizes) {
        QFile file(QStringLiteral("%1/body-%2.json").arg(bodies.path()).arg(n));
        allOk &= file.open(QIODevice::WriteOnly) && file.write(trackerReply(n)) > 0;
    }
    for (const auto& mode : modes) {
        for (int n : sizes) {
            double figure[2][2] = { { -1, -1 }, { -1, -1 } };
            const char* const kinds[] = { "real", "bare" };
            for (int k = 0; k < 2; ++k) {
                const Run run = runChild(self,
                    { QStringLiteral("--child-memory"), QLatin1String(kinds[k]),
                        QStringLiteral("%1/body-%2.json").arg(bodies.path()).arg(n),
                        QString::number(n) },
                    mode.second);
                allOk &= run.ok;
                const QList<QByteArray> w = run.out.simplified().split(' ');
                if (w.size() == 4) {
                    figure[k][0] = w[1].toDouble();
                    figure[k][1] = w[3].toDouble();
                }
            }
            printRow({ mode.first, QString::number(n), QString::number(figure[0][0], 'f', 0),
                QString::number(figure[0][1], 'f', 0), QString::number(figure[1][0], 'f', 0),
                QString::number(figure[1][1], 'f', 0), ratio(figure[0][0], figure[1][0]),
                ratio(figure[0][1], figure[1][1]) });
        }
    }

    if (startup) {
        std::printf("\nStart-up, process start to the end of the first complete paint of the main "
                    "window, median / worst of %d runs (ms):\n\n",
            startupRuns);
        printRow({ QStringLiteral("mode"), QStringLiteral("ventorix"),
            QStringLiteral("floor: same libraries, one CA, a label"), QStringLiteral("ratio") });
        printRow(rule(4));
        for (const auto& mode : modes) {
            std::vector<double> app, bare;
            for (int i = 0; i < startupRuns; ++i) {
                bool ok = true;
                // Alternate the two, so that a change in the machine's load hits both.
                app.push_back(
                    startupMs(binDir + QStringLiteral("/ventorix-startup-app"), mode.second, &ok));
                bare.push_back(
                    startupMs(binDir + QStringLiteral("/ventorix-startup-bare"), mode.second, &ok));
                allOk &= ok;
            }
            printRow({ mode.first, mw({ median(app), worst(app) }),
                mw({ median(bare), worst(bare) }), ratio(median(app), median(bare)) });
        }
    }

    if (callgrind) {
        const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
        if (valgrind.isEmpty()) {
            std::printf("\nvalgrind not found: no instruction counts.\n");
        } else {
            const int n = 10000;
            std::printf("\nInstructions under callgrind at %d trackers:\n\n", n);
            printRow({ QStringLiteral("mode"), QStringLiteral("parse + walk"),
                QStringLiteral("+ row texts"), QStringLiteral("load"),
                QStringLiteral("load per tracker"), QStringLiteral("load/parse+walk"),
                QStringLiteral("load/+texts") });
            printRow(rule(7));
            for (const auto& mode : modes) {
                QTemporaryDir out;
                const Run run = runChild(valgrind,
                    { QStringLiteral("--tool=callgrind"),
                        QStringLiteral("--callgrind-out-file=%1/cg.%p").arg(out.path()), self,
                        QStringLiteral("--child-callgrind"), QString::number(n) },
                    mode.second);
                allOk &= run.ok;
                std::map<QString, double> counts;
                const QStringList files = QDir(out.path()).entryList(QDir::Files);
                for (const QString& name : files) {
                    QFile file(out.path() + QLatin1Char('/') + name);
                    if (!file.open(QIODevice::ReadOnly))
                        continue;
                    QString trigger;
                    double total = -1;
                    for (const QByteArray& line : file.readAll().split('\n')) {
                        if (line.startsWith("desc: Trigger:"))
                            trigger = QString::fromLatin1(line.mid(14).trimmed());
                        else if (line.startsWith("summary:") || line.startsWith("totals:"))
                            total = line.split(' ').value(1).toDouble();
                    }
                    for (const char* key : { "floor", "texts", "load" }) {
                        if (trigger.contains(QLatin1String(key)))
                            counts[QLatin1String(key)] = total;
                    }
                }
                const auto count = [&](const char* key) {
                    const auto it = counts.find(QLatin1String(key));
                    return it == counts.end() ? -1.0 : it->second;
                };
                printRow({ mode.first, QString::number(count("floor"), 'f', 0),
                    QString::number(count("texts"), 'f', 0), QString::number(count("load"), 'f', 0),
                    QString::number(count("load") / n, 'f', 0),
                    ratio(count("load"), count("floor")), ratio(count("load"), count("texts")) });
            }
        }
    }
    std::fflush(stdout);
    if (!allOk)
        std::fprintf(stderr, "ventorix-bench: a measurement failed\n");
    return allOk ? 0 : 1;
}

QList<int> parseSizes(const QString& text)
{
    QList<int> sizes;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (part.toInt() > 0)
            sizes << part.toInt();
    return sizes;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the logged-in window writes (the last user in the settings, the
    // record of actions) goes to a folder of this run, never the user's;
    // the programs it starts inherit it.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "ventorix-bench: no temporary folder\n");
        return 1;
    }
    keepWritesIn(home.path());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    const QStringList args = QCoreApplication::arguments();

    if (args.value(1) == QLatin1String("--child-timings"))
        return childTimings(parseSizes(args.value(2)), qMax(1, args.value(3).toInt()));
    if (args.value(1) == QLatin1String("--child-memory"))
        return childMemory(args.value(2), args.value(3), args.value(4).toInt());
    if (args.value(1) == QLatin1String("--child-callgrind"))
        return childCallgrind(args.value(2).toInt());

    QList<int> sizes { 1000, 10000, 50000 };
    int reps = 5, startupRuns = 21;
    bool callgrind = true, startup = true;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--sizes") && i + 1 < args.size())
            sizes = parseSizes(args[++i]);
        else if (args[i] == QLatin1String("--reps") && i + 1 < args.size())
            reps = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--startup-runs") && i + 1 < args.size())
            startupRuns = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--no-callgrind"))
            callgrind = false;
        else if (args[i] == QLatin1String("--no-startup"))
            startup = false;
        else {
            std::fprintf(stderr,
                "usage: ventorix-bench [--sizes 1000,10000,50000] [--reps 5] "
                "[--startup-runs 21] [--no-callgrind] [--no-startup]\n");
            return 2;
        }
    }
    if (sizes.isEmpty())
        return 2;
    return parent(sizes, reps, startupRuns, callgrind, startup);
}
