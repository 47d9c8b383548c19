// Measures the window's transfers against the stand-in service over real
// HTTPS on loopback, on a real MainWindow shown offscreen, logged in through
// its fields:
//   one     a single Down in the group box, from one large group to the
//           next: from the key press until the new group's count is shown;
//   burst   ten Down presses 60 ms apart (a held key repeats at about that
//           pace; `--interval` sets another gap): from the last press until
//           the last group's count is shown;
//   endless a tracker list whose reply is a header line that never ends (with
//           `--request login` the login's, with `--request activation` the
//           activation's of a group's trackers, until the "Error" box opens);
//   headers a tracker list whose reply has 100,000 header lines;
// each with the peak resident size of the process during the action (VmHWM,
// reset just before it) and the longest time the event loop did not run (a
// 10 ms timer's largest gap). The flood scenarios report until the request
// has ended, as the window shows "(0)".
//
// Usage: ventorix-bench-transfers [--scenario one|burst|endless|headers]
//                                 [--groups 12] [--trackers 50000] [--reps 3]
//                                 [--rate MB/s] [--interval 60]
//                                 [--request list|login|activation]
// Every group's list is the same reply of that many trackers (about 17 MB
// for 50,000), sent by the stand-in as it is, or at `--rate` MB/s on each
// connection, as over a link of that speed.
#include "benchsupport.h"
#include "endpoints.h"
#include "mainwindow.h"
#include "standin.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

QString benchServiceOrigin; // read by the bench's platform seam

namespace {

std::string pathOf(ventorix::Request request)
{
    return ventorix::endpointOf(request).path.toStdString();
}

qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The largest gap between ticks of a 10 ms timer while it runs.
class StallWatch : public QObject {
public:
    StallWatch()
    {
        timer.setInterval(10);
        connect(
            &timer, &QTimer::timeout, this, [this]() { worst = std::max(worst, clock.restart()); });
        clock.start();
        timer.start();
    }
    // Counts the gap still open, which ends in the action's own last event.
    qint64 longest() { return std::max(worst, clock.elapsed()); }

private:
    qint64 worst = 0;
    QTimer timer;
    QElapsedTimer clock;
};

struct Sample {
    double ms = 0;
    qint64 peakKiB = 0;
    qint64 stallMs = 0;
};

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A tracker list of `count` trackers shaped as the service sends it, about
// 350 bytes a tracker.
std::string trackerList(int count)
{
    std::string body = R"({"rcode":0,"balance":"25.40","trackers":[)";
    for (int i = 0; i < count; ++i) {
        const std::string serial = std::to_string(4000000 + i);
        if (i)
            body += ',';
        body += R"({"deviceSn":")" + serial + R"(","TrackerName":"Tracker )" + serial
            + R"(","compe_id":")" + std::to_string(i % 500) + R"(","v":"205","imsi":"2620112345)"
            + std::to_string(10000 + i % 90000) + R"(","state":")" + "ABC"[i % 3] + R"(","p":")"
            + "NY"[i % 2] + R"(","groups":[],"activations":[)";
        for (int a = 0; a < i % 3; ++a) {
            if (a)
                body += ',';
            body += R"({"startTime":"2031-01-0)" + std::to_string(a + 1)
                + R"( 00:00:00","endTime":"2031-01-1)" + std::to_string(a + 1)
                + R"( 00:00:00","done":"0","id":")" + std::to_string(i * 3 + a) + R"("})";
        }
        body += "]}";
    }
    return body + "]}";
}

// The stand-in runs in a child process of its own, so that the figures are
// the window's process alone. It reads one command a line: "endless PATH",
// "headers" (a fault on the tracker lists) or "clear".
struct ChildStandIn {
    pid_t pid = -1;
    FILE* commands = nullptr;
    QString origin;
    QByteArray ca;
};

bool startStandIn(ChildStandIn& out, int groups, int trackers, bool flood, int rateMBps)
{
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0)
        return false;
    out.pid = ::fork();
    if (out.pid < 0)
        return false;
    if (out.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(up[0]);
        ::close(down[1]);
        QTemporaryDir dir;
        standin::Options options;
        options.dataDir = dir.path().toStdString();
        options.pbkdf2Iterations = 1000;
        standin::Server server(options);
        if (!server.start())
            ::_exit(1);
        const std::int64_t account = server.addAccount("bench@example.org", "Bench-pw-1", "Bench");
        // Three small groups first, so that the generated ones add none of their own.
        for (int g = 0; g < 3; ++g)
            server.addGroup(account, "Small " + std::to_string(g));
        for (int g = 0; g < groups; ++g)
            server.addGeneratedGroup(
                account, "Large " + std::to_string(g), 10, server.firstFreeSerial());
        // Every tracker list is one large reply made beforehand: the stand-in's
        // store answers one request at a time, and would otherwise build the
        // lists nobody wants one after the other before the last.
        if (!flood) {
            standin::Fault fault;
            fault.kind = standin::Fault::CustomBody;
            fault.body = trackerList(trackers);
            if (rateMBps > 0) {
                // A link of that many MB/s for each connection: a piece every 10 ms.
                fault.kind = standin::Fault::Trickle;
                fault.size = std::uint64_t(rateMBps) * 1000 * 1000 / 100;
                fault.delay = std::chrono::milliseconds(10);
            }
            server.setFault(pathOf(ventorix::Request::Trackers), fault);
        }
        const std::string hello = server.origin() + "\n" + server.caCertificatePem();
        if (::write(up[1], hello.data(), hello.size()) < 0)
            ::_exit(1);
        ::close(up[1]);
        FILE* in = ::fdopen(down[0], "r");
        char line[64];
        while (std::fgets(line, sizeof line, in)) {
            const std::string command(line);
            standin::Fault fault;
            std::string path = pathOf(ventorix::Request::Trackers);
            if (command.rfind("endless", 0) == 0) {
                fault.kind = standin::Fault::EndlessHeader;
                fault.delay = std::chrono::minutes(5);
                const std::size_t space = command.find(' ');
                if (space != std::string::npos)
                    path = command.substr(space + 1, command.find('\n') - space - 1);
            } else if (command.rfind("headers", 0) == 0) {
                fault.kind = standin::Fault::ManyHeaders;
            }
            fault.size = 100000;
            if (fault.kind == standin::Fault::None)
                server.clearFaults();
            else
                server.setFault(path, fault);
        }
        server.stop();
        ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    QByteArray hello;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(up[0], buffer, sizeof buffer)) > 0)
        hello.append(buffer, int(n));
    ::close(up[0]);
    const int newline = hello.indexOf('\n');
    if (newline < 0)
        return false;
    out.origin = QString::fromLatin1(hello.left(newline));
    out.ca = hello.mid(newline + 1);
    out.commands = ::fdopen(down[1], "w");
    return true;
}

void command(const ChildStandIn& standIn, const std::string& line)
{
    std::fprintf(standIn.commands, "%s\n", line.c_str());
    std::fflush(standIn.commands);
}

} // namespace

int main(int argc, char** argv)
{
    QString scenario = QStringLiteral("burst");
    int groups = 12;
    int trackers = 50000;
    int reps = 3;
    int rateMBps = 0;
    int intervalMs = 60;
    QString request = QStringLiteral("list");
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray arg(argv[i]);
        if (arg == "--scenario")
            scenario = QString::fromLatin1(argv[i + 1]);
        else if (arg == "--groups")
            groups = std::atoi(argv[i + 1]);
        else if (arg == "--trackers")
            trackers = std::atoi(argv[i + 1]);
        else if (arg == "--reps")
            reps = std::atoi(argv[i + 1]);
        else if (arg == "--rate")
            rateMBps = std::atoi(argv[i + 1]);
        else if (arg == "--interval")
            intervalMs = std::atoi(argv[i + 1]);
        else if (arg == "--request")
            request = QString::fromLatin1(argv[i + 1]);
    }
    const bool flood = scenario == QLatin1String("endless") || scenario == QLatin1String("headers");
    if (flood)
        groups = 2;
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    keepWritesIn(home.path());
    // Before any thread exists.
    ChildStandIn standIn;
    if (!startStandIn(standIn, groups, trackers, flood, rateMBps)) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }

    QApplication app(argc, argv);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = tls.caCertificates();
    cas += QSslCertificate::fromData(standIn.ca);
    tls.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(tls);
    benchServiceOrigin = standIn.origin;

    MainWindow window;
    window.resize(1100, 800);
    window.show();
    auto* combo = window.findChild<QComboBox*>(QStringLiteral("groupComboBox"));
    auto* count = window.findChild<QLabel*>(QStringLiteral("numberTrackers"));
    window.findChild<QLineEdit*>(QStringLiteral("userLineEdit"))->setText("bench@example.org");
    auto* password = window.findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"));
    auto* loginButton = window.findChild<QPushButton*>(QStringLiteral("loginButton"));
    QPushButton* selectAll = nullptr;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Select All"))
            selectAll = button;
    }
    password->setText("Bench-pw-1");
    loginButton->click();
    if (!waitFor(
            [&]() { return combo->count() == groups + 3 && !count->text().isEmpty(); }, 60000)) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    combo->setFocus();
    const auto go = [&](int index) {
        while (combo->currentIndex() != index)
            QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    };

    std::vector<Sample> samples;
    for (int rep = 0; rep < reps; ++rep) {
        if (flood) {
            go(3);
            waitFor([&]() { return !count->text().isEmpty(); }, 120000);
            if (request == QLatin1String("login")) {
                loginButton->click();
                waitFor([&]() { return loginButton->text() == QLatin1String("Login"); }, 10000);
            }
            const ventorix::Request endless = request == QLatin1String("login")
                ? ventorix::Request::Login
                : request == QLatin1String("activation") ? ventorix::Request::Activation
                                                         : ventorix::Request::Trackers;
            command(standIn,
                scenario == QLatin1String("headers") ? std::string("headers")
                                                     : "endless " + pathOf(endless));
        } else {
            const int start = scenario == QLatin1String("one") ? 3 + (rep % (groups - 1)) : 3;
            go(start);
            waitFor([&]() { return !count->text().isEmpty(); }, 120000);
        }
        QTest::qWait(300);
        resetPeak();
        const qint64 before = statusKiB("VmHWM:");
        StallWatch stalls;
        QElapsedTimer clock;
        Sample s;
        QString shown;
        if (flood && request != QLatin1String("list")) {
            // Until the "Error" box opens; the question is answered with Yes.
            QString told;
            QTimer answer;
            answer.setInterval(5);
            QObject::connect(&answer, &QTimer::timeout, [&]() {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                if (box->windowTitle() == QLatin1String("Error")) {
                    if (told.isEmpty())
                        s.ms = clock.nsecsElapsed() / 1e6;
                    told = box->text();
                    box->button(QMessageBox::Ok)->click();
                } else {
                    box->button(QMessageBox::Yes)->click();
                }
            });
            answer.start();
            if (request == QLatin1String("login")) {
                password->setText("Bench-pw-1");
                clock.start();
                loginButton->click();
            } else {
                selectAll->click();
                clock.start();
                window.findChild<QPushButton*>(QStringLiteral("activateButton"))->click();
            }
            waitFor([&]() { return !told.isEmpty(); }, 300000);
            answer.stop();
            shown = told;
            command(standIn, "clear");
            if (request == QLatin1String("login")) {
                password->setText("Bench-pw-1");
                loginButton->click();
                waitFor([&]() { return combo->count() == groups + 3; }, 60000);
            }
        } else if (flood) {
            clock.start();
            QTest::keyClick(combo, Qt::Key_Down);
            waitFor([&]() { return count->text() == QLatin1String("(0)"); }, 300000);
            command(standIn, "clear");
        } else if (scenario == QLatin1String("one")) {
            clock.start();
            QTest::keyClick(combo, Qt::Key_Down);
            waitFor([&]() { return !count->text().isEmpty(); }, 300000);
        } else {
            for (int press = 0; press < std::min(10, groups - 1); ++press) {
                if (press)
                    QTest::qWait(intervalMs);
                clock.start();
                QTest::keyClick(combo, Qt::Key_Down);
            }
            waitFor([&]() { return !count->text().isEmpty(); }, 300000);
        }
        if (s.ms == 0)
            s.ms = clock.nsecsElapsed() / 1e6;
        s.peakKiB = statusKiB("VmHWM:");
        s.stallMs = stalls.longest();
        std::printf("%s rep %d: %.0f ms, peak %.1f MiB (before %.1f MiB), longest stall %lld ms, "
                    "shown %s\n",
            qPrintable(scenario), rep, s.ms, s.peakKiB / 1024.0, before / 1024.0,
            static_cast<long long>(s.stallMs),
            qPrintable(shown.isEmpty() ? count->text() : shown.left(120)));
        std::fflush(stdout);
        samples.push_back(s);
    }
    std::vector<double> ms, peak, stall;
    for (const Sample& s : samples) {
        ms.push_back(s.ms);
        peak.push_back(s.peakKiB / 1024.0);
        stall.push_back(double(s.stallMs));
    }
    std::printf("%s median of %d: %.0f ms (worst %.0f), peak %.1f MiB, longest stall %.0f ms\n",
        qPrintable(scenario), reps, median(ms), *std::max_element(ms.begin(), ms.end()),
        median(peak), median(stall));
    return 0;
}
