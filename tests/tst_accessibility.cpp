// The table for every user, through the window against the stand-in: each
// tracker's state in words for assistive tools, names for the widgets that
// show no words of their own, the keys that reach what the mouse reaches, and
// state lights that differ without their colour.
#include "activationfixture.h"
#include "edittracker.h"
#include "mainwindow.h"
#include "requestdrivers.h"
#include "trackerrows.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <cmath>

using namespace testsupport;
using ventorix::Request;
using namespace fixture;

namespace {

using Fields = QList<QPair<QString, QString>>;

// What assistive tools read of a cell, through the view's accessible table.
struct CellWords {
    QString name;
    QString description;
};

CellWords accessibleCell(QTreeView* view, int row, int column)
{
    // The rows as laid out for a paint, which a slow run may not have had yet.
    view->doItemsLayout();
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(view);
    if (!tree || !tree->tableInterface())
        return {};
    QAccessibleInterface* cell = tree->tableInterface()->cellAt(row, column);
    if (!cell)
        return {};
    return { cell->text(QAccessible::Name), cell->text(QAccessible::Description) };
}

QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// A pop-up menu as it opened: its entries and where, and the entry chosen.
struct MenuShown {
    QStringList entries;
    QPoint place;
    int count = 0;
    bool stopped = false; // set to end the watch
};

// Records every pop-up menu that opens within `timeoutMs` and answers it
// with `choose` (or closes it).
std::shared_ptr<MenuShown> watchMenus(const QString& choose, int timeoutMs = 3000)
{
    auto shown = std::make_shared<MenuShown>();
    auto last = std::make_shared<QPointer<QMenu>>();
    whenReady(
        [shown, last, choose]() {
            if (shown->stopped)
                return true;
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible() || menu == last->data())
                return false;
            *last = menu;
            ++shown->count;
            shown->place = menu->pos();
            shown->entries.clear();
            answerMenu(menu, choose, &shown->entries);
            return false; // keeps watching: a second menu would be a fault
        },
        timeoutMs);
    return shown;
}

// A state light as a user without colour sees it: the icon at `size` device
// pixels on the view's white, in grey levels.
QImage greyLight(const QString& path, int size)
{
    const QPixmap pixmap = QIcon(path).pixmap(size, size);
    QImage picture(size, size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.drawPixmap(QRect(0, 0, size, size), pixmap);
    painter.end();
    return picture.convertToFormat(QImage::Format_Grayscale8);
}

// The mean difference of two grey pictures of one size, in per cent of the
// range from black to white.
double greyDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* left = a.constScanLine(y);
        const uchar* right = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(int(left[x]) - int(right[x]));
    }
    return 100.0 * sum / (255.0 * a.width() * a.height());
}

} // namespace

class tst_Accessibility : public ClubTest {
    Q_OBJECT

private slots:
    void trackerItemsTellTheirState_data();
    void trackerItemsTellTheirState();
    void stateColumnAndWidgetsAreNamed();

    void keysDoWhatTheMouseDoes_data();
    void keysDoWhatTheMouseDoes();
    void spaceTicksTheCurrentTracker_data();
    void spaceTicksTheCurrentTracker();
    void menuKeyOpensTheMenuOfTheCurrentRow_data();
    void menuKeyOpensTheMenuOfTheCurrentRow();
    void refreshAndSelectionKeys();
    void arrowsReachTheActivationRows();

    void lightsDifferWithoutTheirColour_data();
    void lightsDifferWithoutTheirColour();
};

void tst_Accessibility::trackerItemsTellTheirState_data()
{
    QTest::addColumn<QString>("tracker"); // the reply's one tracker object, its serial "S1"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    const QString pending
        = QStringLiteral(R"("activations":[{"startTime":"a","endTime":"b","done":"0","id":"5"}])");
    const QString done
        = QStringLiteral(R"("activations":[{"startTime":"a","endTime":"b","done":"1","id":"5"}])");
    QTest::newRow("A") << QStringLiteral(R"("state":"A")") << "S1, active"
                       << "active";
    QTest::newRow("A, pending activation")
        << QStringLiteral(R"("state":"A",)") + pending << "S1, active"
        << "active";
    QTest::newRow("another state, pending activation")
        << QStringLiteral(R"("state":"I",)") + pending << "S1, activation pending"
        << "activation pending";
    QTest::newRow("another state, done activation")
        << QStringLiteral(R"("state":"I",)") + done << "S1, not active"
        << "not active";
    QTest::newRow("no state") << QString() << "S1, not active"
                              << "not active";
    QTest::newRow("null") << QStringLiteral(R"("state":null)") << "S1, disabled, not active"
                          << "disabled, not active";
    QTest::newRow("null, pending activation")
        << QStringLiteral(R"("state":null,)") + pending << "S1, disabled, activation pending"
        << "disabled, activation pending";
    QTest::newRow("E") << QStringLiteral(R"("state":"A","p":"E")") << "S1, active, extended profile"
                       << "active, extended profile";
    QTest::newRow("e is not E") << QStringLiteral(R"("state":"A","p":"e")") << "S1, active"
                                << "active";
    QTest::newRow("other groups") << QStringLiteral(
        R"("state":"I","p":"E","groups":[{"id":"4"},{"id":"9"}])")
                                  << "S1, not active, extended profile"
                                  << "not active, extended profile, other groups:4,9";
}

void tst_Accessibility::trackerItemsTellTheirState()
{
    QFETCH(QString, tracker);
    QFETCH(QString, name);
    QFETCH(QString, description);
    const QString object = QStringLiteral(R"({"deviceSn":"S1","TrackerName":"Named")")
        + (tracker.isEmpty() ? QString() : QLatin1Char(',') + tracker) + QLatin1Char('}');
    setFault(*m_standIn, pathOf(Request::Trackers), standin::Fault::CustomBody, 0,
        (QStringLiteral(R"({"rcode":0,"balance":"1.00","trackers":[)") + object
            + QStringLiteral("]}"))
            .toStdString());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(logIn(window, m_club.account.email, m_club.account.password));
    QTreeView* view = trackerView(window);
    QTRY_COMPARE(view->model()->rowCount(), 1);
    const QModelIndex item = view->model()->index(0, ventorix::SerialColumn);

    QCOMPARE(item.data(Qt::AccessibleTextRole).toString(), name);
    QCOMPARE(item.data(Qt::AccessibleDescriptionRole).toString(), description);
    const CellWords cell = accessibleCell(view, 0, 0);
    QCOMPARE(cell.name, name);
    QCOMPARE(cell.description, description);
    // What the table shows is unchanged: the serial number and the tooltip.
    QCOMPARE(item.data().toString(), QStringLiteral("S1"));
    QCOMPARE(item.data(Qt::ToolTipRole).toString(),
        description.contains(QLatin1String("groups")) ? QStringLiteral("other groups:4,9")
                                                      : QString());
    // The other cells, and the activation rows, are read by their text.
    QCOMPARE(accessibleCell(view, 0, 1).name, QStringLiteral("Named"));
    QVERIFY(!view->model()->index(0, ventorix::NameColumn).data(Qt::AccessibleTextRole).isValid());
    if (view->model()->rowCount(item) > 0) {
        view->expand(item);
        QCOMPARE(accessibleCell(view, 1, 0).name, QStringLiteral("a -> b"));
        QCOMPARE(accessibleCell(view, 1, 0).description, QString());
    }
    // The words follow a tick, a sort and a reload like the light does.
    tickByMouse(view, item);
    view->sortByColumn(ventorix::NameColumn, Qt::DescendingOrder);
    QCOMPARE(
        view->model()->index(0, ventorix::SerialColumn).data(Qt::AccessibleTextRole).toString(),
        name);
}

void tst_Accessibility::stateColumnAndWidgetsAreNamed()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(view);
    QVERIFY(tree);
    QStringList headers;
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* child = tree->child(i);
        if (child && child->role() == QAccessible::ColumnHeader)
            headers << child->text(QAccessible::Name);
    }
    QCOMPARE(headers,
        (QStringList {
            "Serial number, tick and state", "Tracker Name", "CompeId", "Firmware", "Imsi" }));
    // The header shows the labels it always showed.
    QCOMPARE(view->model()->headerData(ventorix::SerialColumn, Qt::Horizontal).toString(),
        QStringLiteral("Serial Number"));

    QCOMPARE(accessibleName(widget<QWidget>(&window, "buttonRefresh")), QStringLiteral("Refresh"));
    QCOMPARE(accessibleName(widget<QWidget>(&window, "barReaderFound")),
        QStringLiteral("Barcode reader"));
    QCOMPARE(accessibleName(view), QStringLiteral("Trackers"));
    // The texts the form shows stay.
    QCOMPARE(widget<QToolButton>(&window, "buttonRefresh")->text(), QStringLiteral("..."));
    QCOMPARE(widget<QAbstractButton>(&window, "barReaderFound")->text(),
        QStringLiteral("BarCodeReader"));
}

void tst_Accessibility::keysDoWhatTheMouseDoes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("column");
    QTest::newRow("Return, serial number") << int(Qt::Key_Return) << 0 << "1000002" << 0;
    QTest::newRow("Return, name") << int(Qt::Key_Return) << 0 << "1000001" << 1;
    QTest::newRow("Enter on the keypad, firmware")
        << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "1000004" << 3;
    // In place of an in-place edit of the cell.
    QTest::newRow("F2, name") << int(Qt::Key_F2) << 0 << "1000002" << 1;
    // Its serial number cell is disabled and cannot be current.
    QTest::newRow("F2, disabled tracker, name") << int(Qt::Key_F2) << 0 << "1000003" << 1;
}

// Each key on a row asks for what a double-click on it asks for: the same
// request at the service and the same name dialog.
void tst_Accessibility::keysDoWhatTheMouseDoes()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, serial);
    QFETCH(int, column);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    const QModelIndex index = trackerIndex(view, serial, column);

    auto byMouse = answerNextNameDialog(nullptr, false);
    doubleClick(view, index);
    QTRY_VERIFY(byMouse->seen);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(sentOf(*m_standIn, Request::Details).size(), 1);

    // A desktop that activates on a single click emits activated() for a
    // click: that asks for nothing.
    emit view->activated(index);
    QTest::qWait(100);
    QCOMPARE(sentOf(*m_standIn, Request::Details).size(), 1);

    view->setFocus();
    view->setCurrentIndex(index);
    auto byKey = answerNextNameDialog(nullptr, false);
    QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(byKey->seen);
    QCOMPARE(byKey->title, byMouse->title);
    QCOMPARE(byKey->initialName, byMouse->initialName);
    const auto asked = sentOf(*m_standIn, Request::Details);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(fieldsOf(asked.at(1)), fieldsOf(asked.at(0)));
    QCOMPARE(asked.at(1).field("SN"), serial.toStdString());
    // No in-place editor opened beside the dialog.
    QVERIFY(!view->indexWidget(index));
    QVERIFY(!view->findChild<QLineEdit*>());

    // On an activation row both only write the row to the log.
    LogCapture log;
    const QModelIndex activation = activationIndex(view, QStringLiteral("1000002"), 0);
    QVERIFY(activation.isValid());
    doubleClick(view, activation);
    const QStringList mouseLines = log.lines();
    log.clear();
    view->setCurrentIndex(activation);
    QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(log.lines(), mouseLines);
    QCOMPARE(mouseLines.size(), 4);
    QTest::qWait(100);
    QCOMPARE(sentOf(*m_standIn, Request::Details).size(), 2);
}

void tst_Accessibility::spaceTicksTheCurrentTracker_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ticks");
    QTest::newRow("serial number") << "1000001" << 0 << true;
    QTest::newRow("name") << "1000002" << 1 << true;
    QTest::newRow("imsi") << "1000004" << 4 << true;
    // As its box refuses a click; its own cell cannot be current.
    QTest::newRow("disabled tracker, name") << "1000003" << 1 << false;
}

void tst_Accessibility::spaceTicksTheCurrentTracker()
{
    QFETCH(QString, serial);
    QFETCH(int, column);
    QFETCH(bool, ticks);
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);

    tickByMouse(view, trackerIndex(view, serial));
    QCOMPARE(tickedSerials(view), ticks ? QStringList { serial } : QStringList());
    tickByMouse(view, trackerIndex(view, serial));
    QVERIFY(tickedSerials(view).isEmpty());

    view->setFocus();
    view->setCurrentIndex(trackerIndex(view, serial, column));
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(tickedSerials(view), ticks ? QStringList { serial } : QStringList());
    QTest::keyClick(view, Qt::Key_Space);
    QVERIFY(tickedSerials(view).isEmpty());
    QCOMPARE(view->currentIndex(), trackerIndex(view, serial, column));
}

void tst_Accessibility::menuKeyOpensTheMenuOfTheCurrentRow_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("child"); // -1: the tracker row itself
    QTest::addColumn<bool>("offered");
    for (const char* how : { "Menu", "Shift+F10", "window's context menu event" }) {
        QTest::addRow("%s, pending activation", how) << how << "1000002" << 1 << true;
        QTest::addRow("%s, done activation", how) << how << "1000002" << 0 << false;
        QTest::addRow("%s, tracker row", how) << how << "1000004" << -1 << false;
    }
}

// The Menu key, Shift+F10, and the context menu event that X11 sends the
// window for the Menu key before the key itself, each open at the current
// row the menu a right-click there opens, once, and send the same removal.
void tst_Accessibility::menuKeyOpensTheMenuOfTheCurrentRow()
{
    QFETCH(QString, how);
    QFETCH(QString, serial);
    QFETCH(int, child);
    QFETCH(bool, offered);
    LogCapture log;
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    const QModelIndex row = child < 0 ? trackerIndex(view, serial, ventorix::NameColumn)
                                      : activationIndex(view, serial, child);
    QVERIFY(row.isValid());

    // The mouse: the menu is closed without a choice.
    auto byMouse = watchMenus(QString());
    rightClick(view, view->visualRect(row).center());
    QTest::qWait(100);
    byMouse->stopped = true;
    QCOMPARE(byMouse->count, offered ? 1 : 0);
    // Both write the row of the tracker to the log.
    const QString rowLine = QString::number(child < 0 ? row.row() : row.parent().row());
    QVERIFY(log.contains(rowLine));
    log.clear();

    view->setFocus();
    view->setCurrentIndex(row);
    auto byKey = watchMenus(QStringLiteral("Remove"));
    if (how == QLatin1String("Menu")) {
        QTest::keyClick(view, Qt::Key_Menu);
    } else if (how == QLatin1String("Shift+F10")) {
        QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
    } else {
        // As X11 sends it: a context menu event to the window, then the key.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(window.windowHandle(), &event);
        QTest::keyClick(view, Qt::Key_Menu);
    }
    QTest::qWait(300);
    byKey->stopped = true;
    QCOMPARE(byKey->count, byMouse->count);
    QCOMPARE(byKey->entries, byMouse->entries);
    QCOMPARE(byKey->place, byMouse->place);
    QVERIFY(log.contains(rowLine));
    if (!offered) {
        QCOMPARE(sentCount(*m_standIn, Request::Removal), 0);
        return;
    }
    QTRY_COMPARE(sentCount(*m_standIn, Request::Removal), 1);
    QCOMPARE(fieldsOf(sentOf(*m_standIn, Request::Removal).first()),
        (Fields { { "activationId", QString::number(m_club.yellowPending) } }));
}

void tst_Accessibility::refreshAndSelectionKeys()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);

    // F5 as the refresh button, wherever the focus is in the window.
    const auto refreshWith = [&](QWidget* focus) {
        const int groups = sentCount(*m_standIn, Request::Groups);
        const int lists = sentCount(*m_standIn, Request::Trackers);
        if (focus) {
            focus->setFocus();
            QTest::keyClick(focus, Qt::Key_F5);
        } else {
            click(&window, "buttonRefresh");
        }
        return QTest::qWaitFor(
            [&] {
                return sentCount(*m_standIn, Request::Groups) == groups + 1
                    && sentCount(*m_standIn, Request::Trackers) == lists + 1
                    && trackerModel(window)->rowCount() == 4;
            },
            10000);
    };
    QVERIFY(refreshWith(nullptr));
    QVERIFY(refreshWith(view));
    QVERIFY(refreshWith(widget<QWidget>(&window, "weeksSpinBox")));

    // Ctrl+A and Ctrl+Shift+A as Select All and Select none, with the table focused.
    auto* box = widget<QDialogButtonBox>(&window, "selectionBox");
    clickButtonWithText(box, QStringLiteral("Select All"));
    const QStringList all = tickedSerials(view);
    QCOMPARE(all.size(), 4);
    clickButtonWithText(box, QStringLiteral("Select none"));
    QVERIFY(tickedSerials(view).isEmpty());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(tickedSerials(view), all);
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(tickedSerials(view).isEmpty());
    // Elsewhere the keys are the focused widget's: Ctrl+A selects the days' text.
    auto* days = widget<QSpinBox>(&window, "weeksSpinBox");
    days->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(tickedSerials(view).isEmpty());
    QCOMPARE(days->findChild<QLineEdit*>()->selectedText(), QStringLiteral("7"));
}

// From any cell of a tracker row, Down and Up walk through its activation
// rows, which have their first cell alone, to the next and previous trackers.
void tst_Accessibility::arrowsReachTheActivationRows()
{
    MainWindow window;
    QVERIFY(logInAndWait(window));
    QTreeView* view = trackerView(window);
    const QModelIndex done = activationIndex(view, QStringLiteral("1000002"), 0);
    const QModelIndex pending = activationIndex(view, QStringLiteral("1000002"), 1);
    QVERIFY(done.isValid() && pending.isValid());
    view->setFocus();
    view->setCurrentIndex(trackerIndex(view, QStringLiteral("1000002"), ventorix::FirmwareColumn));
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex(), done);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex(), pending);
    // The disabled tracker's first cell is passed over, as Qt passes over
    // every disabled item.
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex(), trackerIndex(view, QStringLiteral("1000004")));
    // Between tracker rows the column stays.
    view->setCurrentIndex(trackerIndex(view, QStringLiteral("1000004"), ventorix::CompeIdColumn));
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(view->currentIndex(),
        trackerIndex(view, QStringLiteral("1000003"), ventorix::CompeIdColumn));
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(view->currentIndex(), pending);
}

void tst_Accessibility::lightsDifferWithoutTheirColour_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("16 px") << 16;
    QTest::newRow("32 px, a 16 px light at twice the scale") << 32;
}

// With their colour taken away, the green and the red light that differed
// by their colour alone looked alike: their grey pictures differed by 3.4 %
// of the grey range at 16 and at 32 px (green and yellow by 8.7 %, yellow and
// red by 12 %, which their lightness tells apart). Scaling and smoothing move
// a picture by well under 1 %. Twice the difference of the pair that looked
// alike is the least that tells two lights apart; the signs on the lenses
// give every pair 8 % and more.
void tst_Accessibility::lightsDifferWithoutTheirColour()
{
    QFETCH(int, size);
    const QStringList paths { QStringLiteral(":/greenlight.png"),
        QStringLiteral(":/yellowlight.png"), QStringLiteral(":/redlight.png") };
    QList<QImage> lights;
    for (const QString& path : paths) {
        lights << greyLight(path, size);
        QCOMPARE(lights.last().size(), QSize(size, size));
    }
    for (int a = 0; a < lights.size(); ++a) {
        for (int b = a + 1; b < lights.size(); ++b) {
            const double difference = greyDifference(lights.at(a), lights.at(b));
            qInfo("%s and %s at %d px: %.1f %%", qPrintable(paths.at(a)), qPrintable(paths.at(b)),
                size, difference);
            QVERIFY2(difference > 2 * 3.4,
                qPrintable(paths.at(a) + QLatin1String(" and ") + paths.at(b)));
        }
    }
}

QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
