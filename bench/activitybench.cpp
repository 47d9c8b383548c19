// Measures what the record of actions adds to what a user waits for, each
// step timed alone (median and worst of the repetitions), against a floor
// measured in the same run:
//   entry      an activation of every ticked row: what the table shows on
//              its day, the entry and its line appended to the record file
//              (locked, flushed), against what the request itself costs:
//              the activation document and its form encoding;
//   check      the entry compared with the tracker list that follows, its
//              line appended and the list's activations kept for the next
//              entry, against the load of that list: the body parsed, its
//              rows read and built into the table's model;
//   open       reading a record of 10,000 entries (three lines each, a few
//              of many serials) at a login: the first open, which rewrites
//              it to one line per entry, and later ones.
// The record writes no log line, so one log mode is measured.
//
// Usage: ventorix-bench-activity [--sizes 1000,10000,50000] [--reps 7]
#include "activityrecord.h"
#include "benchsupport.h"
#include "servicedata.h"
#include "trackermodel.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace ventorix;

namespace {

double timed(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double worst(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

// A tracker list of n trackers with 0 to 3 activations each; with `start`,
// every tracker also has one activation from that day (the one just made).
QByteArray trackerReply(int n, const QString& start)
{
    Random random(42);
    QJsonArray trackers;
    int id = 1;
    for (int i = 0; i < n; ++i) {
        QJsonArray activations;
        const int count = random.below(4);
        for (int a = 0; a < count; ++a) {
            activations.append(QJsonObject {
                { QStringLiteral("startTime"), QStringLiteral("2026-0%1-01 00:00:00").arg(a + 1) },
                { QStringLiteral("endTime"), QStringLiteral("2026-0%1-08 00:00:00").arg(a + 1) },
                { QStringLiteral("done"), QStringLiteral("1") },
                { QStringLiteral("id"), QString::number(id++) } });
        }
        if (!start.isEmpty())
            activations.append(
                QJsonObject { { QStringLiteral("startTime"), start + QStringLiteral(" 00:00:00") },
                    { QStringLiteral("endTime"), QStringLiteral("2099-01-01 00:00:00") },
                    { QStringLiteral("done"), QStringLiteral("0") },
                    // The service's ids are its own keys: a new one is new.
                    { QStringLiteral("id"), QString::number(100000000 + i) } });
        trackers.append(QJsonObject { { QStringLiteral("deviceSn"), serialOf(i) },
            { QStringLiteral("TrackerName"), QStringLiteral("Tracker %1").arg(i) },
            { QStringLiteral("compe_id"), QString::number(i) },
            { QStringLiteral("v"), QStringLiteral("205") },
            { QStringLiteral("imsi"), QStringLiteral("23415%1").arg(i, 10, 10, QLatin1Char('0')) },
            { QStringLiteral("state"), QStringLiteral("A") },
            { QStringLiteral("p"), random.below(2) ? QStringLiteral("E") : QStringLiteral("N") },
            { QStringLiteral("groups"), QJsonArray() },
            { QStringLiteral("activations"), activations } });
    }
    return QJsonDocument(QJsonObject { { QStringLiteral("rcode"), 0 },
                             { QStringLiteral("balance"), QStringLiteral("1234.50") },
                             { QStringLiteral("trackers"), trackers } })
        .toJson(QJsonDocument::Compact);
}

TrackerList readList(const QByteArray& body)
{
    bool isObject = false;
    const QJsonObject object = readReplyObject(body, &isObject);
    ExchangeResult result;
    return readTrackerList(object, &result);
}

void measure(int n, int reps, const QString& group)
{
    const QString start = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString days = QStringLiteral("7");
    const QByteArray before = trackerReply(n, QString());
    const QByteArray after = trackerReply(n, start);

    // The table as the window shows it before the activation, every row ticked.
    TrackerModel model;
    const TrackerList shown = readList(before);
    model.appendTrackers(shown, false);
    model.setEveryTick(Qt::Checked);
    const QStringList serials = model.tickedSerials();

    ActivityRecord record;
    record.open(QStringLiteral("bench@example.org"));
    record.listArrived(group, TrackerList(shown), true);
    volatile qint64 sink = 0;
    std::vector<double> floor, entry, load, check;
    for (int rep = 0; rep < reps; ++rep) {
        floor.push_back(timed([&] {
            const QByteArray document = activationDocument(serials, start, days);
            sink = sink
                + encodeFormFields({ { QStringLiteral("posted"), QString::fromUtf8(document) } })
                      .size();
        }));
        QString id;
        entry.push_back(timed([&] {
            ActivityEntry e;
            e.kind = ActivityEntry::Activation;
            e.account = record.account();
            e.group = group;
            e.serials = serials;
            e.start = start;
            e.days = 7;
            e.balanceBefore = QStringLiteral("1234.50");
            id = record.add(std::move(e));
        }));
        record.update(id, [](ActivityEntry* e) { e->outcome = ActivityEntry::Done; });

        // The load as the window does it without the record: its list goes
        // at the end. With the record, the list is kept and the one before
        // it goes instead, in the check.
        TrackerModel reloaded;
        load.push_back(timed([&] {
            TrackerList loaded = readList(QByteArray(after.constData(), after.size()));
            reloaded.appendTrackers(loaded, false);
        }));
        TrackerList list = readList(after);
        check.push_back(
            timed([&] { sink = sink + record.listArrived(group, std::move(list), true).size(); }));
        if (record.entry(id)->check != ActivityEntry::Seen) {
            // Then the check measured is not the one a user's table takes.
            std::fprintf(stderr, "the entry was not seen in the table\n");
            std::exit(1);
        }
        record.listArrived(group, TrackerList(shown), true); // the next activation's table
    }
    printRow(
        { QString::number(n), QStringLiteral("%1 / %2").arg(ms(median(entry)), ms(worst(entry))),
            QStringLiteral("%1 / %2").arg(ms(median(floor)), ms(worst(floor))),
            ratio(median(entry), median(floor)),
            QStringLiteral("%1 / %2").arg(ms(median(check)), ms(worst(check))),
            QStringLiteral("%1 / %2").arg(ms(median(load)), ms(worst(load))),
            ratio(median(check), median(load)) });
}

void measureOpen(int reps)
{
    const QString account = QStringLiteral("open@example.org");
    const QString folder = ActivityRecord::folder();
    {
        // Three lines per entry, as a write leaves them: sending, done, checked.
        ActivityStore store(folder, account);
        QFile file(store.filePath());
        file.open(QIODevice::WriteOnly);
        file.write(QByteArrayLiteral("{\"account\":\"open@example.org\",\"format\":"
                                     "\"ventorix-activity\",\"version\":1}\n"));
        Random random(7);
        const QString key = ActivityStore::accountKey(account);
        for (int i = 0; i < ActivityRecord::defaultBound; ++i) {
            ActivityEntry e;
            e.id = QStringLiteral("entry-%1").arg(i);
            e.version = 1;
            e.when = QDateTime::currentDateTime();
            e.account = account;
            e.group = QStringLiteral("12 - Event");
            e.kind = ActivityEntry::Kind(random.below(5));
            e.start = QStringLiteral("2027-01-12");
            e.days = 7;
            e.oldName = QStringLiteral("Kite One");
            e.newName = QStringLiteral("Kite 1");
            // Mostly a few trackers; one in a hundred of 500.
            const int count = random.below(100) == 0 ? 500 : 1 + random.below(3);
            for (int s = 0; s < count; ++s)
                e.serials.append(serialOf(random.below(1000000)));
            e.balanceBefore = QStringLiteral("1234.50");
            file.write(ActivityStore::entryLine(key, e, true));
            e.version = 2;
            e.outcome = ActivityEntry::Done;
            file.write(ActivityStore::entryLine(key, e, false));
            e.version = 3;
            e.check = ActivityEntry::Seen;
            e.balanceAfter = QStringLiteral("1200.00");
            file.write(ActivityStore::entryLine(key, e, false));
        }
    }
    std::vector<double> first, later;
    for (int rep = 0; rep < reps; ++rep) {
        ActivityRecord record;
        (rep == 0 ? first : later).push_back(timed([&] { record.open(account); }));
        if (record.entries().size() != ActivityRecord::defaultBound)
            std::fprintf(stderr, "the record lost entries\n");
    }
    printRow({ QStringLiteral("first (rewrites)"), ms(first.front()), QStringLiteral("-") });
    printRow({ QStringLiteral("later"), ms(median(later)), ms(worst(later)) });
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QList<int> sizes { 1000, 10000, 50000 };
    int reps = 7;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& size : args.at(i + 1).split(QLatin1Char(',')))
                sizes.append(size.toInt());
        } else if (args.at(i) == QLatin1String("--reps")) {
            reps = qMax(2, args.at(i + 1).toInt());
        }
    }
    std::printf("\nAn activation of every ticked row: its entry against its request; its check "
                "against the load that follows (ms, median / worst of %d)\n\n",
        reps);
    printRow({ QStringLiteral("N"), QStringLiteral("entry"), QStringLiteral("request floor"),
        QStringLiteral("ratio"), QStringLiteral("check"), QStringLiteral("load"),
        QStringLiteral("ratio") });
    printRow({ "---", "---", "---", "---", "---", "---", "---" });
    for (int n : sizes)
        measure(n, reps, QStringLiteral("12 - Event"));
    std::printf("\nOpening a record of %d entries at a login (ms, median / worst)\n\n",
        ActivityRecord::defaultBound);
    printRow({ QStringLiteral("open"), QStringLiteral("median"), QStringLiteral("worst") });
    printRow({ "---", "---", "---" });
    measureOpen(reps);
    return 0;
}
