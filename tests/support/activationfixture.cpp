#include "activationfixture.h"

#include "mainwindow.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace testsupport;

namespace fixture {

Club seedClub(StandIn& standIn)
{
    Club club;
    auto& s = standIn.server();
    club.account = standIn.addAccount(QStringLiteral("club@example.org"), QStringLiteral("pw-1"),
        QStringLiteral("Club Holder"), QStringLiteral("25.40"));
    club.groupA = s.addGroup(club.account.id, groupAName.toStdString());
    club.groupB = s.addGroup(club.account.id, "Club B");
    // serial, name, compe id, firmware, imsi, state ("" = null), profile
    s.addTracker(
        club.account.id, club.groupA, "1000001", "Green", "G1", "205", "234150000000001", "A", "N");
    club.greenPending
        = s.addActivation("1000001", "2026-01-01 00:00:00", "2026-01-08 00:00:00", false);
    s.addTracker(
        club.account.id, club.groupA, "1000002", "Yellow", "Y2", "7", "234150000000002", "I", "E");
    club.yellowDone
        = s.addActivation("1000002", "2025-05-01 00:00:00", "2025-05-08 00:00:00", true);
    club.yellowPending
        = s.addActivation("1000002", "2026-03-01 00:00:00", "2026-03-15 00:00:00", false);
    s.addTracker(club.account.id, club.groupA, "1000003", "Parked", "P3", "312", "", "", "N");
    s.addTracker(club.account.id, club.groupA, "1000004", "Spare", "S4", "205", "", "I", "N");
    s.addTracker(club.account.id, club.groupB, "2000001", "Other", "", "205", "", "A", "N");
    return club;
}

QString groupText(std::int64_t id, const QString& name)
{
    return QString::number(id) + QStringLiteral(" - ") + name;
}

QStandardItemModel* trackerModel(MainWindow& window)
{
    return qobject_cast<QStandardItemModel*>(trackerView(window)->model());
}

QTreeView* trackerView(MainWindow& window)
{
    return widget<QTreeView>(&window, "treeView");
}

void pickDateByKeyboard(MainWindow& window, const QDate& date)
{
    auto* calendar = widget<QCalendarWidget>(&window, "calendarWidget");
    auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    QVERIFY(view);
    view->setFocus();
    const QDate from = calendar->selectedDate();
    const int months = (date.year() - from.year()) * 12 + date.month() - from.month();
    for (int i = 0; i < qAbs(months); ++i)
        QTest::keyClick(view, months < 0 ? Qt::Key_PageUp : Qt::Key_PageDown);
    QTest::keyClick(view, Qt::Key_Home);
    for (int i = 1; i < date.day(); ++i)
        QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Return);
}

void clickCalendarDay(MainWindow& window, int day)
{
    auto* calendar = widget<QCalendarWidget>(&window, "calendarWidget");
    auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    QVERIFY(view);
    QAbstractItemModel* model = view->model();
    const QString text = QString::number(day);
    // Row 0 holds the day names and column 0 the week numbers. Row 1 may end
    // the month before (days from 22 on), the last rows begin the next one
    // (days up to 14): the first match outside those is the month shown.
    QModelIndex cell;
    for (int row = day >= 22 ? 2 : 1; row < model->rowCount() && !cell.isValid(); ++row) {
        for (int column = 1; column < model->columnCount() && !cell.isValid(); ++column) {
            const QModelIndex index = model->index(row, column);
            if (index.data().toString() == text)
                cell = index;
        }
    }
    QVERIFY(cell.isValid());
    QTest::mouseClick(
        view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(cell).center());
}

void typeDays(MainWindow& window, const QString& text)
{
    auto* spin = widget<QSpinBox>(&window, "weeksSpinBox");
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, text);
    QTest::keyClick(spin, Qt::Key_Tab);
}

QList<QPair<QString, QString>> fieldsOf(const standin::RecordedRequest& request)
{
    QList<QPair<QString, QString>> fields;
    for (const auto& field : request.fields)
        fields.append(
            { QString::fromStdString(field.first), QString::fromStdString(field.second) });
    return fields;
}

QString activationText(const QStringList& serials, const QString& start, const QString& days)
{
    QString text = QStringLiteral("[\n");
    for (int i = 0; i < serials.size(); ++i) {
        text += QStringLiteral("    {\n");
        text += QStringLiteral("        \"days\": \"%1\",\n").arg(days);
        text += QStringLiteral("        \"deviceSn\": \"%1\",\n").arg(serials.at(i));
        text += QStringLiteral("        \"start\": \"%1\"\n").arg(start);
        text += i + 1 < serials.size() ? QStringLiteral("    },\n") : QStringLiteral("    }\n");
    }
    return text + QStringLiteral("]\n");
}

QString profileText(const QStringList& serials)
{
    QString text = QStringLiteral("[\n");
    for (int i = 0; i < serials.size(); ++i) {
        text += QStringLiteral("    {\n");
        text += QStringLiteral("        \"deviceSn\": \"%1\"\n").arg(serials.at(i));
        text += i + 1 < serials.size() ? QStringLiteral("    },\n") : QStringLiteral("    }\n");
    }
    return text + QStringLiteral("]\n");
}

QString loggedBytes(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

void whenReady(std::function<bool()> act, int timeoutMs)
{
    poll(timeoutMs, std::move(act));
}

void setFault(StandIn& standIn, const QString& path, standin::Fault::Kind kind, int delayMs,
    const std::string& body)
{
    standin::Fault fault;
    fault.kind = kind;
    fault.delay = std::chrono::milliseconds(delayMs);
    fault.body = body;
    standIn->setFault(path.toStdString(), fault);
}

void ClubTest::initTestCase()
{
    QVERIFY(m_settings.isValid());
    testsupport::isolateSettings(m_settings.path());
}

void ClubTest::init()
{
    m_standIn = std::make_unique<testsupport::StandIn>();
    QVERIFY(m_standIn->ok());
    m_club = seedClub(*m_standIn);
}

void ClubTest::cleanup()
{
    m_standIn.reset();
}

bool ClubTest::logInAndWait(MainWindow& window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    if (!testsupport::logIn(window, m_club.account.email, m_club.account.password))
        return false;
    return QTest::qWaitFor([&]() { return trackerModel(window)->rowCount() == 4; }, 10000);
}

} // namespace fixture
