#include "buildconfig.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication a(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(VENTORIX_ORGANIZATION_DOMAIN));
    int code;
    {
        MainWindow w;
        w.show();
        code = a.exec();
    }
    return code;
}
