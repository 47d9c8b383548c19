#include "buildconfig.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication a(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(VENTORIX_ORGANIZATION_DOMAIN));
    // Lets Wayland compositors match the window to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("ventorix"));
    int code;
    {
        MainWindow w;
        w.show();
        code = a.exec();
    }
    return code;
}
