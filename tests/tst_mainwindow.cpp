// The window as it opens: the form's widgets, grid, properties, texts and tab
// order, the constructor's log lines and wiring, the trust set, the remembered
// user name, and the day-count rule of the spin box.
#include "mainwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <memory>

using namespace testsupport;

// Checks MainWindow from outside: the window tests build a fresh window and look widgets up by
// object name, so renaming a widget in the form breaks them. Qt Test runs initTestCase first, then
// the slots in declared order, repeating a slot once for each row its _data partner adds. The
// windows do not share widgets, but the tests share one process, and with it the stored settings
// and the default SSL configuration, which outlive a single window. A test that depends on a
// stored value therefore sets or removes it before building its window.
class tst_MainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void constructionLogsAndTrustsBothCertificates();
    void requestsTrustTheSystemCasAsWell();
    void widgetsSitInTheirGridCells_data();
    void widgetsSitInTheirGridCells();
    void formProperties();
    void tabOrder();
    void restoresTheLastUserName();
    void daysRule_data();
    void daysRule();
    void stepDownFromSevenStaysAtSeven();
    void bundledResourcesAreThere_data();
    void bundledResourcesAreThere();

private:
    // Deleted with the test object, so the folder outlasts the windows that the test functions
    // build.
    QTemporaryDir m_settings;
};

void tst_MainWindow::initTestCase()
{
    // A failure here makes Qt Test leave out the test functions, so none of them runs before
    // isolateSettings has been given its folder.
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
}

void tst_MainWindow::constructionLogsAndTrustsBothCertificates()
{
    // The capture has to exist before the window, because the lines checked below come from its
    // constructor.
    LogCapture log;
    // Also set up before the window, so that a box opened during construction is caught. The wait
    // of 600 ms outlasts the watcher's 500, so box->seen is final when it is read.
    auto box = answerNextMessageBox(QMessageBox::Ok, 500);
    MainWindow window;
    QTest::qWait(600);
    QVERIFY(!box->seen); // no certificate warning
    const QStringList lines = log.lines();
    // Guards the at() calls below, which must not be given an index past the end.
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines.at(0), QStringLiteral("Construct"));
    QCOMPARE(lines.at(1), QStringLiteral("step2"));
    // The quotation marks belong to the expected line: QDebug puts them around a QString streamed
    // into it.
    QCOMPARE(lines.at(2), QStringLiteral("\"%1\"").arg(QCoreApplication::applicationName()));
    // Counted over everything logged up to the end of the wait, so a second pass through that step
    // would show even when it comes after construction.
    QCOMPARE(lines.count(QStringLiteral("step2")), 1);

    // The default configuration belongs to the process, not to the window, so it can be read here
    // without asking the window for anything.
    const auto cas = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const char* path : { ":/GeoTrustGlobalCA.pem", ":/RapidSSL_SHA256_CA-G3.pem" }) {
        QFile file(QString::fromLatin1(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QSslCertificate certificate(&file, QSsl::Pem);
        // A file that opens but does not parse gives a null certificate; this tells that case
        // apart from one missing in the trust set.
        QVERIFY(!certificate.isNull());
        QVERIFY2(cas.contains(certificate), path);
    }

    // The window is never shown here, so isVisible() would be false for every child and prove
    // nothing. isVisibleTo() tells whether the bar would appear once the window does.
    QVERIFY(!widget<QProgressBar>(&window, "progressBar")->isVisibleTo(&window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Ventorix"));
}

// Qt 6 has no way to add a CA beside the system's: the window puts the
// system's CAs into the default set itself, loading them once it has been
// painted, and its first request waits for them.
void tst_MainWindow::requestsTrustTheSystemCasAsWell()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QSKIP("Qt 5 keeps loading the system's CAs on demand, outside the default set");
#else
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    // With an empty system list the loop below would pass without comparing anything.
    QVERIFY(!system.isEmpty());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50); // the first paint, then the loading starts

    // The request has to go through the window's own manager, as it is the window's first request
    // that waits for the CAs.
    auto* manager = window.findChild<QNetworkAccessManager*>();
    QVERIFY(manager);
    // Nothing listens there; the request only has to be made.
    std::unique_ptr<QNetworkReply> reply(
        manager->get(QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:9/")))));
    // No event loop runs between get() and this line, so the CAs must be in the default set by the
    // time get() returns.
    const QList<QSslCertificate> cas = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate& ca : system)
        QVERIFY2(cas.contains(ca), qPrintable(ca.subjectDisplayName()));
    // Adding the system's CAs must not push out the two bundled ones.
    for (const char* path : { ":/GeoTrustGlobalCA.pem", ":/RapidSSL_SHA256_CA-G3.pem" }) {
        QFile file(QString::fromLatin1(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(cas.contains(QSslCertificate(&file, QSsl::Pem)), path);
    }
#endif
}

void tst_MainWindow::widgetsSitInTheirGridCells_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("cell"); // column, row, column span, row span
    // Takes row before column, as the grid does, and swaps them for QRect, whose x is the column.
    // groupComboBox, given as 5, 1, 1, 2, becomes QRect(1, 5, 2, 1): column 1, row 5, two columns
    // wide, one row high.
    auto row = [](const char* name, const char* cls, int r, int c, int rs = 1, int cs = 1) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls)
                            << QRect(c, r, cs, rs);
    };
    row("userLabel", "QLabel", 0, 0);
    row("userLineEdit", "QLineEdit", 0, 1);
    row("passwordLabel", "QLabel", 1, 0);
    row("passwordLineEdit", "QLineEdit", 1, 1);
    row("label", "QLabel", 1, 2);
    row("accountBalance", "QLabel", 1, 3);
    row("loginButton", "QPushButton", 2, 1);
    row("barReaderFound", "QCheckBox", 2, 2, 1, 2);
    // Covers rows 3 and 4, so the next entry starts at row 5.
    row("line", "QFrame", 3, 0, 2, 2);
    row("groupLabel", "QLabel", 5, 0);
    row("groupComboBox", "QComboBox", 5, 1, 1, 2);
    row("pushButtonNewGroup", "QPushButton", 5, 3);
    row("buttonRefresh", "QToolButton", 6, 0);
    row("selectionBox", "QDialogButtonBox", 6, 1);
    row("numberTrackers", "QLabel", 7, 0);
    // A tree view that can pass over the model's changes (Select All, scans).
    row("treeView", "ventorix::TrackerView", 7, 1, 1, 3);
    row("line_2", "QFrame", 8, 0, 1, 2);
    row("startDateLabel", "QLabel", 9, 0);
    row("calendarWidget", "QCalendarWidget", 9, 1, 1, 2);
    row("weeksLabel", "QLabel", 11, 0);
    row("weeksSpinBox", "QSpinBox", 11, 1);
}

void tst_MainWindow::widgetsSitInTheirGridCells()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, cell);
    MainWindow window;
    auto* grid = window.findChild<QGridLayout*>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
    // Looked up as a plain QWidget, so a missing widget fails here and one of the wrong class
    // fails at the class name below.
    QWidget* w = window.findChild<QWidget*>(name);
    QVERIFY(w);
    // className() gives the exact class, not a base, which is why the tree view is listed under
    // its own class and tested for QTreeView separately.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    if (name == QLatin1String("treeView"))
        QVERIFY(w->inherits("QTreeView"));
    QCOMPARE(w->parentWidget()->objectName(), QStringLiteral("centralWidget"));
    // indexOf() gives -1 for a widget that is not directly in this grid, and getItemPosition()
    // needs a valid index to fill the four numbers.
    const int index = grid->indexOf(w);
    QVERIFY(index >= 0);
    int r, c, rs, cs;
    grid->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(QRect(c, r, cs, rs), cell);
}

void tst_MainWindow::formProperties()
{
    MainWindow window;
    QCOMPARE(window.size(), QSize(863, 727));
    QCOMPARE(window.minimumSize(), QSize(600, 0));
    auto* password = widget<QLineEdit>(&window, "passwordLineEdit");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    auto* days = widget<QSpinBox>(&window, "weeksSpinBox");
    QCOMPARE(days->minimum(), 2);
    QCOMPARE(days->maximum(), 365);
    // daysRule counts on this starting value: its refused entry is expected to leave 7.
    QCOMPARE(days->value(), 7);
    auto* tree = widget<QTreeView>(&window, "treeView");
    QVERIFY(tree->isHeaderHidden());
    QCOMPARE(tree->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(tree->isSortingEnabled());
    QVERIFY(tree->rootIsDecorated());
    QCOMPARE(tree->contextMenuPolicy(), Qt::CustomContextMenu);
    // The view must already have a model, though an empty one, before any login.
    QCOMPARE(tree->model()->rowCount(), 0);
    auto* login = widget<QPushButton>(&window, "loginButton");
    QVERIFY(login->isDefault());
    QVERIFY(login->autoDefault());
    QCOMPARE(login->text(), QStringLiteral("Login"));
    QCOMPARE(widget<QLabel>(&window, "label")->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(widget<QLabel>(&window, "label")->text(), QStringLiteral("Account Balance:"));
    QCOMPARE(widget<QCheckBox>(&window, "barReaderFound")->text(), QStringLiteral("BarCodeReader"));
    QVERIFY(!widget<QCheckBox>(&window, "barReaderFound")->isChecked()); // no reader here
    QCOMPARE(widget<QPushButton>(&window, "activateButton")->text(),
        QStringLiteral("Schedule Activation"));
    QCOMPARE(
        widget<QPushButton>(&window, "normalProfile")->text(), QStringLiteral("Normal Profile"));
    QCOMPARE(
        widget<QPushButton>(&window, "extendProfile")->text(), QStringLiteral("Extended Profile"));
    QCOMPARE(widget<QLabel>(&window, "weeksLabel")->text(), QStringLiteral("Days"));
    QCOMPARE(widget<QToolButton>(&window, "buttonRefresh")->text(), QStringLiteral("..."));
    QVERIFY(!widget<QToolButton>(&window, "buttonRefresh")->icon().isNull());
    auto* box = widget<QDialogButtonBox>(&window, "selectionBox");
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts << button->text();
    // Compares the whole list, so an extra button or another order fails too. The outer
    // parentheses keep the macro from splitting the braces at the comma.
    QCOMPARE(texts, (QStringList { "Select All", "Select none" }));
    QVERIFY(window.findChild<QFormLayout*>(QStringLiteral("activationForm")));
    QCOMPARE(window.findChild<QFormLayout*>(QStringLiteral("activationForm"))->rowCount(), 0);
    QVERIFY(window.findChild<QToolBar*>(QStringLiteral("mainToolBar")));
    QVERIFY(window.findChild<QStatusBar*>(QStringLiteral("statusBar")));
    // The form disables nothing.
    for (QWidget* child : window.findChildren<QWidget*>())
        QVERIFY2(child->isEnabled(), qPrintable(child->objectName()));
}

void tst_MainWindow::tabOrder()
{
    MainWindow window;
    window.show();
    // Without an active window QApplication::focusWidget() is null and there is nothing to send
    // Tab to.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QStringList order = { "userLineEdit", "passwordLineEdit", "loginButton", "groupComboBox",
        "treeView", "calendarWidget", "weeksSpinBox" };
    // The form widget that holds the focus (the calendar and the spin box
    // pass it to inner widgets of their own).
    auto owner = [&order, &window]() -> QString {
        // Climbs from the focused widget to the nearest ancestor named in the list. The result is
        // empty when focus is nowhere or on a widget outside the list.
        for (QWidget* w = QApplication::focusWidget(); w && w != &window; w = w->parentWidget())
            if (order.contains(w->objectName()))
                return w->objectName();
        return QString();
    };
    widget<QWidget>(&window, "userLineEdit")->setFocus(Qt::TabFocusReason);
    QCOMPARE(owner(), order.first());
    // Presses Tab until the owner changes, since an inner widget may take several presses to
    // leave. Focus that lands on an unlisted widget gives an empty owner, which ends the inner
    // loop and fails the comparison; focus that is stuck fails after eight presses.
    for (int i = 1; i < order.size(); ++i) {
        const QString from = owner();
        for (int presses = 0; presses < 8 && owner() == from; ++presses)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(owner(), order.at(i));
    }
}

void tst_MainWindow::restoresTheLastUserName()
{
    QSettings().remove(QStringLiteral("lastuser"));
    {
        // This window is gone before the name is stored, so the one built afterwards must have
        // read the name itself.
        MainWindow window;
        QCOMPARE(widget<QLineEdit>(&window, "userLineEdit")->text(), QString());
    }
    QSettings().setValue(QStringLiteral("lastuser"), QStringLiteral("someone@example.org"));
    MainWindow window;
    QCOMPARE(
        widget<QLineEdit>(&window, "userLineEdit")->text(), QStringLiteral("someone@example.org"));
    QCOMPARE(widget<QLineEdit>(&window, "passwordLineEdit")->text(), QString());
}

void tst_MainWindow::daysRule_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("shown");
    QTest::newRow("2 stands") << "2" << 2;
    QTest::newRow("3 stands") << "3" << 3;
    QTest::newRow("4 becomes 7") << "4" << 7;
    QTest::newRow("5 becomes 7") << "5" << 7;
    QTest::newRow("6 becomes 7") << "6" << 7;
    QTest::newRow("7 stands") << "7" << 7;
    QTest::newRow("14 stands") << "14" << 14;
    // The maximum, typed key by key, so the box passes through 3 and 36 on the way.
    QTest::newRow("365 stands") << "365" << 365;
    // 1 is below the minimum of 2, and the expected 7 is the value the box opened with.
    QTest::newRow("1 refused") << "1" << 7;
}

void tst_MainWindow::daysRule()
{
    QFETCH(QString, typed);
    QFETCH(int, shown);
    MainWindow window;
    window.show();
    auto* days = widget<QSpinBox>(&window, "weeksSpinBox");
    days->setFocus();
    // Typing then replaces the 7 instead of adding digits to it.
    days->selectAll();
    QTest::keyClicks(days, typed);
    // Enter ends the entry; the value is compared only after that.
    QTest::keyClick(days, Qt::Key_Enter);
    QCOMPARE(days->value(), shown);
}

void tst_MainWindow::stepDownFromSevenStaysAtSeven()
{
    MainWindow window;
    window.show();
    auto* days = widget<QSpinBox>(&window, "weeksSpinBox");
    days->setFocus();
    // One step down from 7 would be 6, which the rule turns back into 7. The step up to 8 shows
    // that the arrow keys still work afterwards.
    QTest::keyClick(days, Qt::Key_Down);
    QCOMPARE(days->value(), 7);
    QTest::keyClick(days, Qt::Key_Up);
    QCOMPARE(days->value(), 8);
}

void tst_MainWindow::bundledResourcesAreThere_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("red") << ":/redlight.png" << QSize(128, 128);
    QTest::newRow("yellow") << ":/yellowlight.png" << QSize(120, 120);
    QTest::newRow("green") << ":/greenlight.png" << QSize(120, 120);
    QTest::newRow("refresh") << ":/refresh.png" << QSize(256, 256);
}

void tst_MainWindow::bundledResourcesAreThere()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // An image that is missing or cannot be decoded has size 0 x 0 and fails here.
    QCOMPARE(QImage(path).size(), size);
    // The certificates are the published ones, byte for byte.
    for (const char* name : { "GeoTrustGlobalCA.pem", "RapidSSL_SHA256_CA-G3.pem" }) {
        QFile bundled(QStringLiteral(":/") + name);
        // The path is fixed at compile time, so the source folder must still be there when the
        // test runs.
        QFile source(QStringLiteral(VENTORIX_SOURCE_DIR "/resources/") + name);
        // Both files must open: two failed reads would give two empty arrays, which compare equal.
        QVERIFY(bundled.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
        QCOMPARE(bundled.readAll(), source.readAll());
    }
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
