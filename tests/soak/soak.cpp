// A long scripted run against the stand-in service, for watching the
// window's memory: each cycle logs in, changes the group, scans a tracker's
// barcode, schedules an activation, changes the profile, removes the
// activation again, renames the tracker and logs out, all through the
// widgets as a user would. The resident set size is sampled after the
// warm-up and then every tenth of the run.
//
// Usage: ventorix_soak [CYCLES] [--report FILE] [--standin PROGRAM] [--bare REQUESTS]
//   CYCLES    default 3
//   --bare    no window: the same stand-in answers REQUESTS group list
//             requests sent through a plain QNetworkAccessManager, sampled
//             the same way, for comparison with what the network stack
//             itself keeps
//   --standin the stand-in runs as that program (ventorix-standin) in a
//             process of its own, on the same data, so that the figures are
//             the window's alone; by default it runs in this process.
// Every step is checked on the window (and so works either way); the program
// exits non-zero when a step does not reach its expected state.
#include "mainwindow.h"
#include "ptyreader.h"
#include "requestdrivers.h"
#include "testsupport.h"
#include "trackerrows.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTextStream>
#include <QTreeView>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace testsupport;
using ventorix::Request;

namespace {

std::atomic<int> doneLines { 0 };
std::atomic<int> bodyLines { 0 }; // raw reply bodies of JSON objects
int cycle = 0;

// Information lines are only counted (the completion's "Done"), so that a
// long run neither prints nor keeps them.
void countingHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (message == QLatin1String("Done"))
        ++doneLines;
    else if (message.startsWith(QLatin1String("\"{")))
        ++bodyLines;
    if (type != QtInfoMsg && type != QtDebugMsg
        && !message.contains(QLatin1String("propagateSizeHints"))
        && !message.contains(QLatin1String("This plugin does not support")))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

void waitFor(const std::function<bool()>& condition, const char* what)
{
    if (!QTest::qWaitFor(condition, 15000)) {
        std::fprintf(stderr, "soak: cycle %d: %s did not happen\n", cycle, what);
        std::exit(1);
    }
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Bytes in use on the heap (all arenas), which unlike the resident size does
// not include memory freed but kept by the allocator.
long heapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

QByteArray frameOf(const QString& serial)
{
    const QByteArray digits = serial.toLatin1();
    int s = 0;
    for (int i = 0; i < 7; ++i)
        s += (i % 2 == 0 ? 3 : 1) * (digits.at(i) - '0');
    return digits + char('0' + (10 - s % 10) % 10) + '\r';
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    int cycles = 3;
    QString reportPath;
    QString standinProgram;
    int bareRequests = 0;
    const QStringList args = application.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--report") && i + 1 < args.size())
            reportPath = args.at(++i);
        else if (args.at(i) == QLatin1String("--standin") && i + 1 < args.size())
            standinProgram = args.at(++i);
        else if (args.at(i) == QLatin1String("--bare") && i + 1 < args.size())
            bareRequests = args.at(++i).toInt();
        else if (args.at(i).toInt() > 0)
            cycles = args.at(i).toInt();
    }
    QTemporaryDir settingsFolder;
    isolateSettings(settingsFolder.path());
    qInstallMessageHandler(countingHandler);

    StandIn standIn;
    if (!standIn.ok())
        return 1;
    const auto account = standIn.addAccount(
        QStringLiteral("soak@example.org"), QStringLiteral("Soak-Pw-1"), QStringLiteral("Soak"));
    const auto groupA = standIn->addGroup(account.id, "Soak A");
    const auto groupB = standIn->addGroup(account.id, "Soak B");
    const QString scanned = QStringLiteral("8000001");
    for (const char* serial : { "8000001", "8000002", "8000003" })
        standIn->addTracker(account.id, groupA, serial, "Start", "", "205", "", "I", "N");
    standIn->addTracker(account.id, groupB, "8000009", "Other", "", "7", "", "A", "N");

    // The same data and certificates, served by a process of its own.
    QProcess external;
    if (!standinProgram.isEmpty()) {
        standIn->stop();
        external.setProgram(standinProgram);
        external.setArguments({ QStringLiteral("--data"), standIn.dataDir(),
            QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet") });
        external.start();
        QString origin;
        waitFor(
            [&]() {
                const QString line = QString::fromUtf8(external.readLine());
                if (line.startsWith(QLatin1String("Listening on ")))
                    origin = line.mid(13).trimmed();
                return !origin.isEmpty();
            },
            "the stand-in's start");
        setServiceOriginForTests(origin);
    }

    struct Sample {
        int cycle;
        long rss;
        long heap;
    };
    QList<Sample> samples;
    QString text;
    QTextStream out(&text);
    const auto report = [&](const char* unit, int total, int warmUp) {
        out << unit << " " << total << "\n";
        out << "standin " << (standinProgram.isEmpty() ? "in-process" : "own-process") << "\n";
        out << "warmup " << warmUp << "\n";
        for (const Sample& sample : samples)
            out << "sample " << sample.cycle << " " << sample.rss << " " << sample.heap << "\n";
        out << "rss_warmup_kib " << samples.first().rss << "\n";
        out << "rss_end_kib " << samples.last().rss << "\n";
        out << "heap_warmup_kib " << samples.first().heap << "\n";
        out << "heap_end_kib " << samples.last().heap << "\n";
        out.flush();
        std::fputs(qPrintable(text), stdout);
        if (!reportPath.isEmpty()) {
            QFile file(reportPath);
            if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
                return 1;
        }
        return 0;
    };

    if (bareRequests > 0) {
        QNetworkAccessManager manager;
        const QUrl url(serviceOriginForTests() + pathOf(Request::Groups));
        const int warmUp = qMax(1, bareRequests / 20);
        for (int i = 1; i <= bareRequests; ++i) {
            QNetworkReply* reply = manager.get(QNetworkRequest(url));
            waitFor([&]() { return reply->isFinished(); }, "a bare request");
            reply->readAll();
            reply->deleteLater();
            if (i == warmUp || i % qMax(1, bareRequests / 10) == 0 || i == bareRequests) {
                QTest::qWait(0);
                samples.append({ i, residentKiB(), heapInUseKiB() });
            }
        }
        return report("requests", bareRequests, warmUp);
    }

    PtyReader reader;
    if (!reader.isValid()) {
        std::fprintf(stderr, "soak: %s\n", qPrintable(reader.errorString()));
        return 1;
    }
    setSerialPortsForTests({ reader.entry(0x05F9) });

    MainWindow window;
    window.show();
    auto* view = widget<QTreeView>(&window, "treeView");
    auto* model = qobject_cast<QStandardItemModel*>(view->model());
    auto* combo = widget<QComboBox>(&window, "groupComboBox");
    auto* count = widget<QLabel>(&window, "numberTrackers");
    auto* progress = widget<QProgressBar>(&window, "progressBar");
    auto* loginButton = widget<QPushButton>(&window, "loginButton");
    // Every reply of the run, whichever slot it goes to.
    int replies = 0;
    QObject::connect(window.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished,
        [&replies]() { ++replies; });
    if (!widget<QWidget>(&window, "barReaderFound")->property("checked").toBool()) {
        std::fprintf(stderr, "soak: the window did not open the reader\n");
        return 1;
    }

    const auto loaded
        = [&]() { return count->text() == QLatin1String("(3)") && !progress->isVisible(); };
    const auto row = [&]() { return trackerIndex(view, scanned); };
    const auto ticked = [&]() { return row().data(Qt::CheckStateRole).toInt() == Qt::Checked; };
    const auto completed = [&](int before) {
        waitFor([&]() { return doneLines > before; }, "the completion");
        waitFor(loaded, "the reload");
    };

    const int warmUp = qMax(1, qMin(50, cycles / 20));
    const int every = qMax(1, cycles / 10);
    QString lastName;
    for (cycle = 1; cycle <= cycles; ++cycle) {
        // Login.
        // The user name stays in its field (and in the settings) from one
        // login to the next; only the password is typed again.
        if (cycle == 1)
            typeInto(&window, "userLineEdit", account.email);
        typeInto(&window, "passwordLineEdit", account.password);
        click(&window, "loginButton");
        waitFor(loaded, "the login");
        if (!lastName.isEmpty()
            && trackerIndex(view, scanned, ventorix::NameColumn).data().toString() != lastName) {
            std::fprintf(stderr, "soak: cycle %d: the last rename was not stored\n", cycle);
            return 1;
        }

        // Group change and back.
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        waitFor([&]() { return count->text() == QLatin1String("(1)"); }, "the second group");
        QTest::keyClick(combo, Qt::Key_Up);
        waitFor(loaded, "the first group");

        // Scan, then schedule an activation for the scanned tracker.
        reader.write(frameOf(scanned));
        waitFor(ticked, "the scan");
        int before = doneLines;
        auto question = answerNextMessageBox(QMessageBox::Yes);
        click(&window, "activateButton");
        completed(before);
        waitFor([&]() { return model->rowCount(model->index(row().row(), 0)) == 1; },
            "the activation row");

        // Profile change, alternating between the two.
        reader.write(frameOf(scanned));
        waitFor(ticked, "the second scan");
        before = doneLines;
        question = answerNextMessageBox(QMessageBox::Yes);
        click(&window, cycle % 2 ? "extendProfile" : "normalProfile");
        completed(before);
        // The extended profile draws the serial number in orange.
        const bool extended = cycle % 2;
        waitFor([&]() { return row().data(Qt::ForegroundRole).isValid() == extended; },
            "the profile change");

        // Removal of the activation scheduled above.
        const QModelIndex tracker = row();
        view->expand(tracker);
        const QModelIndex pending = model->index(0, 0, tracker);
        before = doneLines;
        auto menu = answerNextMenu(QStringLiteral("Remove"));
        rightClick(view, view->visualRect(pending).center());
        completed(before);
        waitFor(
            [&]() { return model->rowCount(model->index(row().row(), 0)) == 0; }, "the removal");

        // Name edit.
        const QString name = QStringLiteral("Cycle %1").arg(cycle % 1000, 3, 10, QLatin1Char('0'));
        auto dialog = answerNextNameDialog(&name, true);
        const int bodies = bodyLines;
        doubleClick(view, row());
        // The details reply, then the save reply.
        waitFor([&]() { return dialog->seen && bodyLines >= bodies + 2; }, "the rename");
        lastName = name;

        // Logout; the stand-in forgets the session and the requests it kept.
        click(&window, "loginButton");
        waitFor([&]() { return loginButton->text() == QLatin1String("Login"); }, "the logout");
        if (standinProgram.isEmpty()) {
            standIn->expireSessions();
            standIn->clearRequests();
        }
        QTest::qWait(0);

        if (cycle == warmUp || cycle % every == 0 || cycle == cycles)
            samples.append({ cycle, residentKiB(), heapInUseKiB() });
    }

    out << "replies " << replies << "\n";
    return report("cycles", cycles, warmUp);
}
