// Measures the tracker table of a shown main window against the floors a
// faithful implementation cannot go below, all in one run:
//   load       the tracker list reply handled by the window until painted once,
//              against parsing the body and reading every value the rows need;
//   select     "Select All" / "Select none" on the shown table, against the
//              same check-state loop on a model without a view;
//   scan       a scanned serial number ticking its row, against a loop that
//              converts and compares every row's text;
//   document   the ticked rows' walk plus the activation document, against
//              building the same JSON array and writing it indented;
//   clear      emptying a loaded table, unsorted and after a header sort;
//   memory     resident memory per tracker, against a bare model of the same
//              items (separate processes);
//   start-up   process start to first paint of the main window, against an
//              empty QMainWindow (separate processes);
//   callgrind  instruction counts of the floor and the load at 10,000 trackers.
// Every timed figure is the median of several repetitions. The information
// log is measured twice: written to /dev/null, and disabled through
// QT_LOGGING_RULES; each mode runs in a child process of its own.
//
// Usage: ventorix-bench [--sizes 1000,10000,50000] [--reps 5]
//                       [--startup-runs 15] [--no-callgrind] [--no-startup]
#include "mainwindow.h"
#include "servicedata.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBrush>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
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
#include <malloc.h>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------- generated replies

// Deterministic pseudo-random numbers, so that every run measures the same replies.
class Random {
public:
    explicit Random(quint64 seed) : state(seed) { }
    quint32 next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    }
    int below(int bound) { return int(next() % quint32(bound)); }

private:
    quint64 state;
};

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

// The serial number of tracker i: seven digits, unique within a reply.
QString serialOf(int i)
{
    return QString::number(1000000 + (i * 7919) % 9000000);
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

// The same items as the window's rows, in a model of their own: the floor for
// memory and for the loops that need no view.
void fillBareModel(QStandardItemModel* model, const QByteArray& body)
{
    static const QIcon green(QStringLiteral(":/greenlight.png"));
    static const QIcon yellow(QStringLiteral(":/yellowlight.png"));
    static const QIcon red(QStringLiteral(":/redlight.png"));
    model->clear();
    model->setHorizontalHeaderLabels(
        { QStringLiteral("Serial Number"), QStringLiteral("Tracker Name"),
            QStringLiteral("CompeId"), QStringLiteral("Firmware"), QStringLiteral("Imsi") });
    const QJsonArray trackers
        = QJsonDocument::fromJson(body).object().value(QLatin1String("trackers")).toArray();
    for (const QJsonValue& element : trackers) {
        const QJsonObject t = element.toObject();
        auto* item = new QStandardItem(t.value(QLatin1String("deviceSn")).toString());
        if (t.value(QLatin1String("p")).toString() == QLatin1String("E"))
            item->setForeground(QBrush(QColor(221, 85, 0, 255)));
        if (t.value(QLatin1String("state")).isNull())
            item->setEnabled(false);
        item->setCheckable(true);
        item->setEditable(false);
        item->setToolTip(ventorix::otherGroupsText(t.value(QLatin1String("groups")).toArray()));
        bool pending = false;
        for (const QJsonValue& value : t.value(QLatin1String("activations")).toArray()) {
            const QJsonObject a = value.toObject();
            auto* child = new QStandardItem(a.value(QLatin1String("startTime")).toString()
                + QStringLiteral(" -> ") + a.value(QLatin1String("endTime")).toString());
            const int done = a.value(QLatin1String("done")).toString().toInt();
            child->setEditable(false);
            child->setData(done, Qt::UserRole + 1);
            child->setData(a.value(QLatin1String("id")).toString().toInt(), Qt::UserRole + 2);
            item->appendRow(child);
            pending |= done == 0;
        }
        const bool active = t.value(QLatin1String("state")).toString() == QLatin1String("A");
        item->setIcon(active ? green : pending ? yellow : red);
        model->appendRow(
            { item, new QStandardItem(t.value(QLatin1String("TrackerName")).toString()),
                new QStandardItem(t.value(QLatin1String("compe_id")).toString()),
                new QStandardItem(ventorix::firmwareText(t.value(QLatin1String("v")).toString())),
                new QStandardItem(t.value(QLatin1String("imsi")).toString()) });
    }
}

void tickLoop(QStandardItemModel* model, Qt::CheckState target)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        QStandardItem* item = model->item(row, 0);
        if ((item->data(Qt::CheckStateRole).toInt() == Qt::Checked) != (target == Qt::Checked))
            item->setData(target, Qt::CheckStateRole);
    }
}

int scanLoop(QStandardItemModel* model, const QString& serial)
{
    const int wanted = serial.toInt();
    int last = -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->item(row, 0)->text().toInt() == wanted)
            last = row;
    }
    return last;
}

QByteArray bareDocument(const QStringList& serials, const QString& start, const QString& days)
{
    QJsonArray array;
    for (const QString& serial : serials) {
        QJsonObject entry;
        entry.insert(QStringLiteral("deviceSn"), serial);
        entry.insert(QStringLiteral("start"), start);
        entry.insert(QStringLiteral("days"), days);
        array.append(entry);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// ---------------------------------------------------------------- the window

// A finished reply holding a body, as the access manager would hand it over.
class BodyReply : public QNetworkReply {
public:
    explicit BodyReply(const QByteArray& body) : data(body)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setFinished(true);
    }
    void deliver() { emit finished(); }
    void abort() override { }
    qint64 bytesAvailable() const override
    {
        return data.size() - offset + QNetworkReply::bytesAvailable();
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = qMin(max, qint64(data.size()) - offset);
        if (n <= 0)
            return -1;
        memcpy(out, data.constData() + offset, size_t(n));
        offset += n;
        return n;
    }

private:
    QByteArray data;
    qint64 offset = 0;
};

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
            else if (button->text() == QLatin1String("Select none"))
                selectNone = button;
        }
        settle();
    }

    QStandardItemModel* model() const { return static_cast<QStandardItemModel*>(view->model()); }

    // Hands a reply body to the window's tracker list slot.
    void deliver(const QByteArray& body)
    {
        auto* reply = new BodyReply(body);
        QObject::connect(reply, SIGNAL(finished()), &window, SLOT(onGetTrackersResult()));
        reply->deliver();
    }

    void scan(const QString& serial)
    {
        QMetaObject::invokeMethod(&window, "signalGotSN", Q_ARG(QString, serial));
    }

    // Runs what the last change left for the event loop (deferred layouts,
    // deletions, updates) and paints the table once.
    void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        view->viewport()->repaint();
    }

    void sortBy(int column, Qt::SortOrder order)
    {
        view->header()->setSortIndicator(column, order); // what a header click does
        settle();
    }

    MainWindow window;
    QTreeView* view = nullptr;
    QAbstractButton* selectAll = nullptr;
    QAbstractButton* selectNone = nullptr;
};

const QByteArray emptyReply = QByteArrayLiteral("{\"rcode\":0,\"balance\":\"0\",\"trackers\":[]}");

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double timed(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return msSince(timer);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

QStringList tickedSerials(QStandardItemModel* model)
{
    // The walk the activation slot makes over the ticked rows.
    QStringList serials;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QStandardItem* item = model->item(row, 0);
        if (item && item->data(Qt::CheckStateRole).toInt() == Qt::Checked)
            serials.append(item->text());
    }
    return serials;
}

// ---------------------------------------------------------------- child: timings

using Figures = std::map<std::string, std::vector<double>>;

void measureSize(Window& w, int count, int reps, Figures& f)
{
    const QByteArray body = trackerReply(count);
    const QString start = QStringLiteral("2024-05-01");
    const QString days = QStringLiteral("14");
    // Rows to scan: near the end of the table (the worst case for the view)
    // and in its middle.
    const QString lastSerial = serialOf(count - 2);
    const QStringList laterSerials { serialOf(count / 2), serialOf(count - 3),
        serialOf(count - 5) };

    QStandardItemModel bare;
    fillBareModel(&bare, body);

    for (int rep = 0; rep < reps; ++rep) {
        volatile qint64 sink = 0;
        f["floor"].push_back(timed([&] { sink = sink + parseAndWalk(body); }));

        w.deliver(emptyReply);
        w.settle();
        malloc_trim(0);
        f["load"].push_back(timed([&] {
            w.deliver(body);
            w.settle();
        }));

        // Scans are timed inside the slot: what they leave for the event loop is
        // one repaint of a row or two, the same for every scan.
        f["scan_first"].push_back(timed([&] { w.scan(lastSerial); }));
        w.settle();
        std::vector<double> later;
        for (const QString& serial : laterSerials) {
            later.push_back(timed([&] { w.scan(serial); }));
            w.settle();
        }
        f["scan_later"].push_back(median(later));
        f["paint"].push_back(timed([&] { w.settle(); }));
        f["scan_bare"].push_back(timed([&] { sink = sink + scanLoop(&bare, lastSerial); }));

        w.selectNone->click();
        w.settle();
        f["select_all"].push_back(timed([&] {
            w.selectAll->click();
            w.settle();
        }));
        f["document"].push_back(timed([&] {
            sink
                = sink + ventorix::activationDocument(tickedSerials(w.model()), start, days).size();
        }));
        f["select_none"].push_back(timed([&] {
            w.selectNone->click();
            w.settle();
        }));
        f["bare_all"].push_back(timed([&] { tickLoop(&bare, Qt::Checked); }));
        const QStringList serials = tickedSerials(&bare);
        f["document_bare"].push_back(
            timed([&] { sink = sink + bareDocument(serials, start, days).size(); }));
        f["bare_none"].push_back(timed([&] { tickLoop(&bare, Qt::Unchecked); }));

        f["clear"].push_back(timed([&] {
            w.deliver(emptyReply);
            w.settle();
        }));

        // The same after the user has sorted by a header.
        w.deliver(body);
        w.settle();
        w.sortBy(1, Qt::AscendingOrder);
        f["sorted_select_all"].push_back(timed([&] {
            w.selectAll->click();
            w.settle();
        }));
        f["sorted_scan"].push_back(timed([&] { w.scan(lastSerial); }));
        w.settle();
        f["sorted_clear"].push_back(timed([&] {
            w.deliver(emptyReply);
            w.settle();
        }));
        w.sortBy(-1, Qt::AscendingOrder);
    }
    w.deliver(emptyReply);
    w.settle();
}

int childTimings(const QList<int>& sizes, int reps)
{
    Window w;
    std::printf("info-enabled %d\n", QLoggingCategory::defaultCategory()->isInfoEnabled() ? 1 : 0);
    for (int count : sizes) {
        Figures f;
        measureSize(w, count, reps, f);
        for (const auto& entry : f)
            std::printf("%d %s %.4f\n", count, entry.first.c_str(), median(entry.second));
        std::fflush(stdout);
    }
    return 0;
}

// ---------------------------------------------------------------- child: memory

long residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

int childMemory(const QString& kind, int count)
{
    const QByteArray body = trackerReply(count);
    if (kind == QLatin1String("real")) {
        Window w;
        w.deliver(emptyReply);
        w.settle();
        malloc_trim(0);
        const long before = residentBytes();
        w.deliver(body);
        w.settle();
        malloc_trim(0);
        std::printf("bytes-per-tracker %.1f\n", double(residentBytes() - before) / count);
    } else {
        QStandardItemModel model;
        fillBareModel(&model, QByteArray()); // icons and header in place first
        malloc_trim(0);
        const long before = residentBytes();
        fillBareModel(&model, body);
        malloc_trim(0);
        std::printf("bytes-per-tracker %.1f\n", double(residentBytes() - before) / count);
    }
    return 0;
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
    w.deliver(body);
    w.settle();
    CALLGRIND_DUMP_STATS_AT("load");
    return 0;
}

// Loads the same reply again and again: a target for a sampling profiler.
int childRepeatLoad(int count, int times)
{
    const QByteArray body = trackerReply(count);
    Window w;
    for (int i = 0; i < times; ++i) {
        w.deliver(body);
        w.settle();
    }
    return 0;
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
    return run;
}

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Process start to first paint of the main window, in milliseconds.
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
    return double(words[1].toLongLong() - before) / 1e6;
}

struct Table {
    std::map<std::string, double> value; // "<mode>/<size>/<key>"
    double get(const QString& mode, int size, const char* key) const
    {
        const auto it = value.find(
            QStringLiteral("%1/%2/%3").arg(mode).arg(size).arg(QLatin1String(key)).toStdString());
        return it == value.end() ? -1 : it->second;
    }
};

QString ratio(double a, double b)
{
    return (a < 0 || b <= 0) ? QStringLiteral("-")
                             : QString::number(a / b, 'f', 2) + QLatin1Char('x');
}

QString ms(double v)
{
    return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', v < 10 ? 3 : 1);
}

QStringList rule(int columns)
{
    QStringList cells;
    for (int i = 0; i < columns; ++i)
        cells << QStringLiteral("---");
    return cells;
}

void printRow(const QStringList& cells)
{
    std::printf("| %s |\n", qPrintable(cells.join(QStringLiteral(" | "))));
}

int parent(const QList<int>& sizes, int reps, int startupRuns, bool callgrind, bool startup)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString binDir = QCoreApplication::applicationDirPath();
    bool allOk = true;
    QTemporaryDir home; // settings of the programs measured go here, not to the user's
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    base.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    if (!base.contains(QStringLiteral("QT_QPA_PLATFORM")))
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcessEnvironment logOn = base; // information log written (to /dev/null)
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
            else if (w.size() == 3)
                t.value[QStringLiteral("%1/%2/%3")
                            .arg(mode.first, QString::fromLatin1(w[0]), QString::fromLatin1(w[1]))
                            .toStdString()]
                    = w[2].toDouble();
        }
    }

    std::printf("Tracker table, medians of %d repetitions, milliseconds. Modes: log = information "
                "log written to /dev/null; nolog = QT_LOGGING_RULES=default.info=false "
                "(info enabled in the child: log %d, nolog %d).\n\n",
        reps, int(infoEnabled[QStringLiteral("log")]), int(infoEnabled[QStringLiteral("nolog")]));
    printRow({ QStringLiteral("mode"), QStringLiteral("N"), QStringLiteral("floor"),
        QStringLiteral("load"), QStringLiteral("load/floor"), QStringLiteral("select all"),
        QStringLiteral("select none"), QStringLiteral("bare tick loop (all/none)"),
        QStringLiteral("all/bare"), QStringLiteral("none/bare"), QStringLiteral("first scan"),
        QStringLiteral("later scan"), QStringLiteral("bare scan loop"),
        QStringLiteral("first/later"), QStringLiteral("later/bare"), QStringLiteral("document"),
        QStringLiteral("bare document"), QStringLiteral("doc/bare"), QStringLiteral("clear"),
        QStringLiteral("clear after sort"), QStringLiteral("sorted/unsorted"),
        QStringLiteral("select all after sort"), QStringLiteral("scan after sort"),
        QStringLiteral("one repaint") });
    printRow(rule(24));
    for (const auto& mode : modes) {
        const QString m = mode.first;
        for (int n : sizes) {
            const double floor = t.get(m, n, "floor"), load = t.get(m, n, "load");
            const double all = t.get(m, n, "select_all"), none = t.get(m, n, "select_none");
            const double bareAll = t.get(m, n, "bare_all"), bareNone = t.get(m, n, "bare_none");
            const double first = t.get(m, n, "scan_first"), later = t.get(m, n, "scan_later");
            const double bareScan = t.get(m, n, "scan_bare");
            const double doc = t.get(m, n, "document"), bareDoc = t.get(m, n, "document_bare");
            const double clear = t.get(m, n, "clear"), sortedClear = t.get(m, n, "sorted_clear");
            allOk &= floor >= 0 && load >= 0 && all >= 0 && sortedClear >= 0;
            printRow({ m, QString::number(n), ms(floor), ms(load), ratio(load, floor), ms(all),
                ms(none), ms(bareAll) + QStringLiteral(" / ") + ms(bareNone), ratio(all, bareAll),
                ratio(none, bareNone), ms(first), ms(later), ms(bareScan), ratio(first, later),
                ratio(later, bareScan), ms(doc), ms(bareDoc), ratio(doc, bareDoc), ms(clear),
                ms(sortedClear), ratio(sortedClear, clear), ms(t.get(m, n, "sorted_select_all")),
                ms(t.get(m, n, "sorted_scan")), ms(t.get(m, n, "paint")) });
        }
    }

    // Linearity: cost per tracker at the largest size over that at the one before.
    if (sizes.size() >= 2) {
        const int big = sizes.last(), small = sizes.at(sizes.size() - 2);
        std::printf("\nLinearity, per-tracker cost at %d over that at %d:\n\n", big, small);
        printRow({ QStringLiteral("mode"), QStringLiteral("load"), QStringLiteral("select all"),
            QStringLiteral("select none"), QStringLiteral("later scan"), QStringLiteral("document"),
            QStringLiteral("clear"), QStringLiteral("clear after sort"),
            QStringLiteral("select all after sort") });
        printRow(rule(9));
        for (const auto& mode : modes) {
            QStringList cells { mode.first };
            for (const char* key : { "load", "select_all", "select_none", "scan_later", "document",
                     "clear", "sorted_clear", "sorted_select_all" })
                cells << ratio(
                    t.get(mode.first, big, key) / big, t.get(mode.first, small, key) / small);
            printRow(cells);
        }
    }

    // Memory, each figure from a process of its own.
    std::printf("\nResident memory per tracker after the load (bytes; log disabled):\n\n");
    printRow({ QStringLiteral("N"), QStringLiteral("window"), QStringLiteral("bare model"),
        QStringLiteral("window/bare") });
    printRow(rule(4));
    for (int n : sizes) {
        double real = -1, bare = -1;
        for (const char* kind : { "real", "bare" }) {
            const Run run = runChild(self,
                { QStringLiteral("--child-memory"), QLatin1String(kind), QString::number(n) },
                logOff);
            allOk &= run.ok;
            const QList<QByteArray> w = run.out.simplified().split(' ');
            if (w.size() == 2)
                (qstrcmp(kind, "real") == 0 ? real : bare) = w[1].toDouble();
        }
        printRow({ QString::number(n), QString::number(real, 'f', 0), QString::number(bare, 'f', 0),
            ratio(real, bare) });
    }

    if (startup) {
        std::printf("\nStart-up, process start to first paint of the main window, median of %d "
                    "runs (ms):\n\n",
            startupRuns);
        printRow({ QStringLiteral("mode"), QStringLiteral("ventorix"),
            QStringLiteral("empty QMainWindow"), QStringLiteral("ratio") });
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
            printRow({ mode.first, ms(median(app)), ms(median(bare)),
                ratio(median(app), median(bare)) });
        }
    }

    if (callgrind) {
        const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
        if (valgrind.isEmpty()) {
            std::printf("\nvalgrind not found: no instruction counts.\n");
        } else {
            const int n = 10000;
            QTemporaryDir out;
            const Run run = runChild(valgrind,
                { QStringLiteral("--tool=callgrind"),
                    QStringLiteral("--callgrind-out-file=%1/cg.%p").arg(out.path()), self,
                    QStringLiteral("--child-callgrind"), QString::number(n) },
                logOff);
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
                if (trigger.contains(QLatin1String("floor")))
                    counts[QStringLiteral("floor")] = total;
                else if (trigger.contains(QLatin1String("load")))
                    counts[QStringLiteral("load")] = total;
            }
            const double floor
                = counts.count(QStringLiteral("floor")) ? counts[QStringLiteral("floor")] : -1;
            const double load
                = counts.count(QStringLiteral("load")) ? counts[QStringLiteral("load")] : -1;
            std::printf("\nInstructions under callgrind at %d trackers (log disabled):\n\n", n);
            printRow({ QStringLiteral("floor"), QStringLiteral("load"),
                QStringLiteral("floor per tracker"), QStringLiteral("load per tracker"),
                QStringLiteral("load/floor") });
            printRow(rule(5));
            printRow({ QString::number(floor, 'f', 0), QString::number(load, 'f', 0),
                QString::number(floor / n, 'f', 0), QString::number(load / n, 'f', 0),
                ratio(load, floor) });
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
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    const QStringList args = QCoreApplication::arguments();

    if (args.value(1) == QLatin1String("--child-timings"))
        return childTimings(parseSizes(args.value(2)), qMax(1, args.value(3).toInt()));
    if (args.value(1) == QLatin1String("--child-memory"))
        return childMemory(args.value(2), args.value(3).toInt());
    if (args.value(1) == QLatin1String("--child-repeat-load"))
        return childRepeatLoad(args.value(2).toInt(), args.value(3).toInt());
    if (args.value(1) == QLatin1String("--child-callgrind"))
        return childCallgrind(args.value(2).toInt());

    QList<int> sizes { 1000, 10000, 50000 };
    int reps = 5, startupRuns = 15;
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
                "[--startup-runs 15] [--no-callgrind] [--no-startup]\n");
            return 2;
        }
    }
    if (sizes.isEmpty())
        return 2;
    return parent(sizes, reps, startupRuns, callgrind, startup);
}
