// Writes the seed corpora of the fuzz targets: the stand-in service's real
// replies to every request the window sends (accepted and refused, with and
// without a session), and valid and invalid scanner output.
// Usage: fuzz_make_corpus <corpus folder>
#include "standin.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <cstdio>

namespace {

// Both globals are set in main() before the first request or save, and the helpers below rely on
// that.
QString origin;
QDir out;

// Blocks until the reply has finished, then returns its body whatever the HTTP status, so refusals
// can become seeds as well. The body is read before the reply is handed to deleteLater().
QByteArray wait(QNetworkReply* reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit the signal again, so entering the loop would
    // wait forever.
    if (!reply->isFinished())
        loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

QByteArray get(QNetworkAccessManager& manager, const QString& path, const QUrlQuery& query = {})
{
    QUrl url(origin + path);
    url.setQuery(query);
    return wait(manager.get(QNetworkRequest(url)));
}

QByteArray post(QNetworkAccessManager& manager, const QString& path, const QUrlQuery& fields)
{
    QNetworkRequest request(QUrl(origin + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // Full encoding turns the line breaks, quotes and brackets of a posted JSON document into
    // percent escapes, so they survive as one form field.
    return wait(manager.post(request, fields.query(QUrl::FullyEncoded).toUtf8()));
}

void save(const QString& target, const QString& name, const QByteArray& bytes)
{
    out.mkpath(target);
    QFile file(out.filePath(target + QLatin1Char('/') + name));
    // A short write counts as a failure too, so the program stops rather than go on with a
    // truncated seed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// A scanner chunk as the barcode target reads it: a length byte, the bytes.
QByteArray chunk(const QByteArray& bytes)
{
    // The target computes the length as byte % 32 + 1, so the byte holds the size less one: a
    // 9-byte frame gets 8, and 8 % 32 + 1 is 9 again. This holds for 1 to 32 bytes; the longest
    // seed below has 18.
    return char(bytes.size() - 1) + bytes;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    out = QDir(QString::fromLocal8Bit(argv[1]));

    // Declared before the server, so it is destroyed after it and the folder outlasts the server
    // that uses it.
    QTemporaryDir data;
    standin::Options options;
    options.dataDir = data.path().toStdString();
    options.pbkdf2Iterations = 1000;
    standin::Server server(options);
    if (!server.start()) {
        std::fprintf(stderr, "stand-in: %s\n", server.lastError().c_str());
        return 1;
    }
    const standin::Credentials demo = server.seedDemo("corpus-pass");
    origin = QString::fromStdString(server.origin());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The server's own certificate authority is added to the existing ones, otherwise the TLS
    // handshake would fail. It becomes the default before any request is made, so both managers
    // pick it up.
    tls.setCaCertificates(tls.caCertificates()
        + QSslCertificate::fromData(QByteArray::fromStdString(server.caCertificatePem())));
    QSslConfiguration::setDefaultConfiguration(tls);

    QNetworkAccessManager anonymous; // no session cookie: the "not logged in" replies
    // Each manager has its own cookie jar. The accepted login below leaves its session here, and
    // the later requests through this manager depend on it.
    QNetworkAccessManager manager;

    QUrlQuery login;
    login.addQueryItem(QStringLiteral("email"), QString::fromStdString(demo.email));
    login.addQueryItem(QStringLiteral("password"), QStringLiteral("wrong"));
    save(QStringLiteral("login"), QStringLiteral("refused.json"),
        post(manager, QStringLiteral("/bslogin.php"), login));
    // addQueryItem() appends even when the key exists, so the wrong password has to be removed or
    // both would be sent.
    login.removeAllQueryItems(QStringLiteral("password"));
    login.addQueryItem(QStringLiteral("password"), QString::fromStdString(demo.password));
    save(QStringLiteral("login"), QStringLiteral("accepted.json"),
        post(manager, QStringLiteral("/bslogin.php"), login));

    save(QStringLiteral("groups"), QStringLiteral("expired.json"),
        get(anonymous, QStringLiteral("/bsGetMyGroups.php")));
    // Saved as received and also parsed below, where its ids drive the tracker requests.
    const QByteArray groups = get(manager, QStringLiteral("/bsGetMyGroups.php"));
    save(QStringLiteral("groups"), QStringLiteral("groups.json"), groups);

    save(QStringLiteral("trackers"), QStringLiteral("expired.json"),
        get(anonymous, QStringLiteral("/bsGetGroupTrackers.php"),
            QUrlQuery(QStringLiteral("idgroup=1"))));
    save(QStringLiteral("trackers"), QStringLiteral("unknown-group.json"),
        get(manager, QStringLiteral("/bsGetGroupTrackers.php"),
            QUrlQuery(QStringLiteral("idgroup=999999"))));

    QString firstGroupText;
    QString firstSerial;
    // Stays -1 when no activation with done "0" turns up; the remove request is then still sent,
    // with that id.
    qint64 pendingActivation = -1;
    const QJsonArray groupList = QJsonDocument::fromJson(groups).object().value("groups").toArray();
    for (const QJsonValue& group : groupList) {
        const QString id = group.toObject().value("id").toString();
        const QString name = group.toObject().value("group_name").toString();
        if (name == QLatin1String("Large fleet"))
            continue; // thousands of rows: too big for a seed
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("idgroup"), id);
        const QByteArray trackers = get(manager, QStringLiteral("/bsGetGroupTrackers.php"), query);
        QJsonObject reply = QJsonDocument::fromJson(trackers).object();
        const QJsonArray rows = reply.value("trackers").toArray();
        // Seeds stay small: the demo's groups share trackers of its large
        // fleet, of which the first rows are enough.
        QJsonArray kept;
        for (const QJsonValue& row : rows)
            if (kept.size() < 10)
                kept.append(row);
        // Replaces the full list and leaves the reply's other fields as they were.
        reply.insert(QStringLiteral("trackers"), kept);
        // An uncut reply is saved byte for byte as the server sent it. With 25 rows, 10 are kept,
        // the sizes differ and the shortened object is written out instead.
        save(QStringLiteral("trackers"), QStringLiteral("group-%1.json").arg(id),
            rows.size() == kept.size() ? trackers
                                       : QJsonDocument(reply).toJson(QJsonDocument::Compact));
        // Takes the first group that has trackers. An id of 3 and the name Club give "3 - Club",
        // the text that the details requests send as groupId.
        if (firstGroupText.isEmpty() && !rows.isEmpty()) {
            firstGroupText = id + QStringLiteral(" - ") + name;
            firstSerial = rows.first().toObject().value("deviceSn").toString();
        }
        // Searches the full list, not just the rows kept for the seed. Only the string "0"
        // matches, since toString() gives an empty string for a JSON number.
        for (const QJsonValue& row : rows)
            for (const QJsonValue& activation : row.toObject().value("activations").toArray())
                if (pendingActivation < 0 && activation.toObject().value("done").toString() == "0")
                    pendingActivation = activation.toObject().value("id").toString().toLongLong();
    }

    QUrlQuery info;
    info.addQueryItem(QStringLiteral("fx"), QStringLiteral("getInfo"));
    info.addQueryItem(QStringLiteral("groupId"), firstGroupText);
    info.addQueryItem(QStringLiteral("SN"), firstSerial);
    const QByteArray details = get(manager, QStringLiteral("/bsGetGroupTrackerInfo.php"), info);
    save(QStringLiteral("details"), QStringLiteral("info.json"), details);
    // The same query with another serial number; this one also serves the request without a
    // session.
    info.removeAllQueryItems(QStringLiteral("SN"));
    info.addQueryItem(QStringLiteral("SN"), QStringLiteral("0000000"));
    save(QStringLiteral("details"), QStringLiteral("unknown-serial.json"),
        get(manager, QStringLiteral("/bsGetGroupTrackerInfo.php"), info));
    save(QStringLiteral("details"), QStringLiteral("expired.json"),
        get(anonymous, QStringLiteral("/bsGetGroupTrackerInfo.php"), info));

    QUrlQuery saveInfo;
    saveInfo.addQueryItem(QStringLiteral("fx"), QStringLiteral("saveInfo"));
    saveInfo.addQueryItem(QStringLiteral("groupId"), firstGroupText);
    // The serial number comes from the details reply rather than from the tracker list. That reply
    // was fetched before the rename is requested, so its seed shows the tracker as it was.
    saveInfo.addQueryItem(
        QStringLiteral("SN"), QJsonDocument::fromJson(details).object().value("SN").toString());
    saveInfo.addQueryItem(QStringLiteral("name"), QStringLiteral("Renamed"));
    save(QStringLiteral("save"), QStringLiteral("saved.json"),
        get(manager, QStringLiteral("/bsGetGroupTrackerInfo.php"), saveInfo));
    save(QStringLiteral("save"), QStringLiteral("expired.json"),
        get(anonymous, QStringLiteral("/bsGetGroupTrackerInfo.php"), saveInfo));

    // Written in the layout of QJsonDocument's indented output: four spaces per level, keys in
    // alphabetical order and a line break at the end.
    const QString document
        = QStringLiteral("[\n    {\n        \"days\": \"7\",\n        \"deviceSn\": \"%1\",\n"
                         "        \"start\": \"2027-01-01\"\n    }\n]\n")
              .arg(firstSerial);
    QUrlQuery activate;
    activate.addQueryItem(QStringLiteral("posted"), document);
    save(QStringLiteral("done"), QStringLiteral("activate.json"),
        post(manager, QStringLiteral("/activateTrackers.php"), activate));
    // The same field is sent again, now with text that does not parse as JSON.
    activate.removeAllQueryItems(QStringLiteral("posted"));
    activate.addQueryItem(QStringLiteral("posted"), QStringLiteral("not json"));
    save(QStringLiteral("done"), QStringLiteral("activate-refused.json"),
        post(manager, QStringLiteral("/activateTrackers.php"), activate));
    QUrlQuery extend;
    extend.addQueryItem(QStringLiteral("extend"), QStringLiteral("Y"));
    extend.addQueryItem(QStringLiteral("posted"),
        QStringLiteral("[\n    {\n        \"deviceSn\": \"%1\"\n    }\n]\n").arg(firstSerial));
    save(QStringLiteral("done"), QStringLiteral("extend.json"),
        post(manager, QStringLiteral("/extendTrackers.php"), extend));
    // This id was collected before the activation request above, so it belongs to an activation
    // that existed earlier. The replies to activate, extend and remove share one folder.
    QUrlQuery remove;
    remove.addQueryItem(QStringLiteral("activationId"), QString::number(pendingActivation));
    save(QStringLiteral("done"), QStringLiteral("remove.json"),
        get(manager, QStringLiteral("/removeActivation.php"), remove));
    save(QStringLiteral("done"), QStringLiteral("expired.json"),
        get(anonymous, QStringLiteral("/removeActivation.php"), remove));

    // Scanner output: valid frames whole and in pieces, two frames at once,
    // a wrong check digit, a serial number with leading zeros, no digits.
    save(QStringLiteral("barcode"), QStringLiteral("frame"), chunk("12345670\r"));
    // The target keeps bytes until a chunk ends in a carriage return, so these 8 + 1 bytes join
    // into one valid 9-byte frame.
    save(QStringLiteral("barcode"), QStringLiteral("split-frame"), chunk("12345670") + chunk("\r"));
    save(QStringLiteral("barcode"), QStringLiteral("three-pieces"),
        chunk("123") + chunk("4567") + chunk("0\r"));
    // Both frames arrive in one chunk, so the target's rules see 18 bytes ending in a carriage
    // return. That is not the 9 a frame needs, and neither is counted.
    save(QStringLiteral("barcode"), QStringLiteral("two-frames"), chunk("12345670\r12345670\r"));
    // For 1234567 the digits at odd places weigh 3 and the others 1: 3 * 16 + 12 = 60, so the
    // check digit is 0 and the 1 here is refused.
    save(QStringLiteral("barcode"), QStringLiteral("wrong-check"), chunk("12345671\r"));
    // The single 1 weighs 3, so the check digit is 10 - 3 = 7 and the frame is valid. Its value is
    // 1, which ticks the rows "1" and "0000001" alike.
    save(QStringLiteral("barcode"), QStringLiteral("leading-zeros"), chunk("00000017\r"));
    // Three chunks that are valid frames by themselves. For 9999999 the sum is 9 * 15 = 135, which
    // gives the check digit 5.
    save(QStringLiteral("barcode"), QStringLiteral("frames-in-a-row"),
        chunk("12345670\r") + chunk("76543210\r") + chunk("99999995\r"));
    // The right length, but the letters sum to 300 and call for check digit 0, while H counts as
    // 24.
    save(QStringLiteral("barcode"), QStringLiteral("not-digits"), chunk("ABCDEFGH\r"));
    // The first chunk ends in 0, so its inner carriage return ends nothing. The second brings the
    // buffer to 10 bytes, one too many for a frame.
    save(QStringLiteral("barcode"), QStringLiteral("cr-inside"), chunk("1234\r5670") + chunk("\r"));
    return 0;
}
