// Linked into the start-up programs only: prints the monotonic clock once the
// main window's first complete paint has ended (the first paint event reaching
// it, then everything that paint pass drew), then lets the program end. The
// probe is installed as soon as the application object exists, so the program
// itself runs unchanged up to that moment.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

class FirstPaintProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && qobject_cast<QMainWindow*>(static_cast<QWidget*>(watched)->window())) {
            seen = true;
            // Queued: runs when the paint pass (the window and all its
            // children, then the flush) has returned to the event loop.
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::printf("first-paint-ns %lld\n", monotonicNs());
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool seen = false;
};

void installFirstPaintProbe()
{
    qApp->installEventFilter(new FirstPaintProbe(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installFirstPaintProbe)
