// The warnings of the trust set-up, in programs built without the bundled
// certificates (CERTIFICATES_MISSING) or with files that hold no certificate.
#include "mainwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace testsupport;

class tst_Certificates : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void warnsAndStillBuildsTheWindow();

private:
    QTemporaryDir m_settings;
};

void tst_Certificates::initTestCase()
{
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
}

void tst_Certificates::warnsAndStillBuildsTheWindow()
{
#ifdef CERTIFICATES_MISSING
    const QStringList expected = { "Could not read Level 1 certificate!",
        "Could not read Level 2 certificate!", "SSL certificates not loaded." };
#else
    const QStringList expected = { "SSL certificates not loaded." };
#endif
    // Each warning is modal: answer them one after the other as they come.
    QStringList seen;
    QTimer timer;
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, [&seen]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        QCOMPARE(box->windowTitle(), QStringLiteral("Ventorix"));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        seen << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    timer.start();
    LogCapture log;
    MainWindow window;
    timer.stop();
    QCOMPARE(seen, expected);
    QVERIFY(log.contains(QStringLiteral("step2")));
    QVERIFY(log.lines().indexOf(QStringLiteral("step2"))
        > log.lines().indexOf(QStringLiteral("Construct")));
    QVERIFY(window.findChild<QWidget*>(QStringLiteral("treeView")));
}

QTEST_MAIN(tst_Certificates)
#include "tst_certificates.moc"
