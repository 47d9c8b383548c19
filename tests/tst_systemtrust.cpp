// The bundled CAs are added to the system's, not put in their place: a
// service whose certificate a system CA vouches for stays reachable, one that
// no trusted CA vouches for stays refused. The program runs in a mount
// namespace of its own, in which a folder of its own stands in for the
// system's CA folder, /etc/ssl/certs.
#include "mainwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace testsupport;

namespace {

const char systemCaFolder[] = "/etc/ssl/certs";

bool writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && written;
}

// Puts `folder` in place of the system's CA folder for this process alone.
// Must run before any thread starts. Returns why it could not, or "".
std::string standInForSystemCas(const std::string& folder)
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
    } else {
        // An ordinary user may mount inside a user namespace of its own.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare of a user namespace: ") + std::strerror(errno);
        if (!writeFile("/proc/self/setgroups", "deny")
            || !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return std::string("user namespace map: ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    if (::mount(folder.c_str(), systemCaFolder, nullptr, MS_BIND, nullptr) != 0)
        return std::string("bind mount on ") + systemCaFolder + ": " + std::strerror(errno);
    return std::string();
}

std::string folderForCas;
std::string whyNoNamespace;

// As a system CA is installed: the PEM file, and the link by subject hash
// through which OpenSSL looks CAs up.
bool installSystemCa(const std::string& pem)
{
    const std::string file = folderForCas + "/ventorix-test-ca.pem";
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (!out)
        return false;
    const bool written = std::fwrite(pem.data(), 1, pem.size(), out) == pem.size();
    if (std::fclose(out) != 0 || !written)
        return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!cert)
        return false;
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(cert.get()));
    return ::symlink("ventorix-test-ca.pem", (folderForCas + '/' + hash).c_str()) == 0;
}

QList<QSslCertificate> bundled()
{
    QList<QSslCertificate> certificates;
    for (const char* name : { ":/GeoTrustGlobalCA.pem", ":/RapidSSL_SHA256_CA-G3.pem" }) {
        QFile file(QString::fromLatin1(name));
        if (file.open(QIODevice::ReadOnly))
            certificates << QSslCertificate(&file, QSsl::Pem);
    }
    return certificates;
}

} // namespace

class tst_SystemTrust : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void systemCasStayTrusted();
    void otherCasAreRefused();

private:
    struct Service {
        QTemporaryDir dir;
        std::unique_ptr<standin::Server> server;
        std::int64_t account = 0;
    };
    // A stand-in with a CA of its own, which this process does not trust.
    std::unique_ptr<Service> startService();

    QTemporaryDir m_settings;
};

void tst_SystemTrust::initTestCase()
{
    if (!whyNoNamespace.empty())
        QSKIP(qPrintable(
            QStringLiteral("no folder can stand in for %1 (%2)")
                .arg(QLatin1String(systemCaFolder), QString::fromStdString(whyNoNamespace))));
    QVERIFY(m_settings.isValid());
    isolateSettings(m_settings.path());
}

std::unique_ptr<tst_SystemTrust::Service> tst_SystemTrust::startService()
{
    auto service = std::make_unique<Service>();
    standin::Options options;
    options.dataDir = service->dir.path().toStdString();
    options.pbkdf2Iterations = 1000;
    options.recordRequests = true;
    service->server = std::make_unique<standin::Server>(options);
    if (!service->server->start())
        return nullptr;
    service->account
        = service->server->addAccount("holder@example.org", "Pw-trust-secret", "Holder");
    service->server->addTracker(service->account,
        service->server->addGroup(service->account, "One"), "6200001", "Tracker", "", "205", "",
        "A", "N");
    setServiceOriginForTests(QString::fromStdString(service->server->origin()));
    return service;
}

void tst_SystemTrust::systemCasStayTrusted()
{
    const auto service = startService();
    QVERIFY(service);
    QVERIFY(installSystemCa(service->server->caCertificatePem()));

    MainWindow window;
    window.show();
    const QList<QSslCertificate> cas = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const QSslCertificate& certificate : bundled())
        QVERIFY2(cas.contains(certificate), qPrintable(certificate.subjectDisplayName()));
    QVERIFY(logIn(window, QStringLiteral("holder@example.org"), QStringLiteral("Pw-trust-secret")));
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Logout"));
}

void tst_SystemTrust::otherCasAreRefused()
{
    const auto service = startService();
    QVERIFY(service);

    MainWindow window;
    window.show();
    const auto box = logInExpectingBox(
        &window, QStringLiteral("holder@example.org"), QStringLiteral("Pw-trust-secret"));
    QVERIFY(box->seen);
    QCOMPARE(box->title, QStringLiteral("Error"));
    QCOMPARE(widget<QPushButton>(&window, "loginButton")->text(), QStringLiteral("Login"));
    QVERIFY(service->server->requests().empty());
}

int main(int argc, char* argv[])
{
    char folder[] = "/tmp/ventorix-system-cas-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    folderForCas = folder;
    if (::access(systemCaFolder, F_OK) != 0)
        whyNoNamespace = std::string(systemCaFolder) + " does not exist";
    else
        whyNoNamespace = standInForSystemCas(folderForCas);

    int result = 0;
    {
        QApplication app(argc, argv);
        tst_SystemTrust test;
        result = QTest::qExec(&test, argc, argv);
    }
    if (whyNoNamespace.empty())
        ::umount2(systemCaFolder, MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(folderForCas, ignored);
    return result;
}

#include "tst_systemtrust.moc"
