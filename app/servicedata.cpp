#include "servicedata.h"

#include "platform.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QStringList>

#include <cmath>
#include <limits>

namespace ventorix {

QByteArray encodeFormFields(const FormFields& fields)
{
    QByteArray encoded;
    for (const auto& field : fields) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(field.first);
        encoded += '=';
        encoded += QUrl::toPercentEncoding(field.second);
    }
    return encoded;
}

QUrl serviceUrl(const QString& path, const FormFields& query)
{
    QUrl url(serviceOrigin() + path, QUrl::TolerantMode);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(encodeFormFields(query)), QUrl::StrictMode);
    return url;
}

QString readText(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

int readInt(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return 0;
    return int(number);
}

QJsonArray readArray(const QJsonValue& value)
{
    return value.isArray() ? value.toArray() : QJsonArray();
}

QJsonObject readReplyObject(const QByteArray& body, bool* isObject)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (isObject)
        *isObject = document.isObject();
    return document.object();
}

ExchangeResult judgeExchange(const ExchangeFacts& facts, const QJsonObject& object, ReplyBody use)
{
    ExchangeResult result;
    // Outside text: only ever shown, as a box, a note or a passing message.
    result.message = shownText(readText(object.value(QLatin1String("msg"))));
    const QJsonValue rcode = object.value(QLatin1String("rcode"));
    const bool refused = rcode.isDouble() && rcode.toDouble() != 0;
    const bool httpFailed
        = facts.httpStatus != 0 && (facts.httpStatus < 200 || facts.httpStatus > 299);
    const bool unreadable = use == ReplyBody::Object && !facts.bodyIsObject;
    result.failed = facts.networkFailed || httpFailed || unreadable || refused;
    result.refusedOnly = refused && !facts.networkFailed && !httpFailed && !unreadable;
    if (!result.failed)
        return result;
    // Only the service's own refusal shows that it did not act: a 4xx or a
    // 5xx with its JSON, or its non-zero "rcode" under a 2xx that came whole.
    // A gateway's 502, 503 or 504, a page that is not the service's, a
    // redirect and a reply cut short show nothing of what the service did.
    const bool servicesOwn
        = facts.bodyIsObject && (rcode.isDouble() || object.value(QLatin1String("msg")).isString());
    const bool gateway
        = facts.httpStatus == 502 || facts.httpStatus == 503 || facts.httpStatus == 504;
    const bool refusal = httpFailed
        ? facts.httpStatus >= 400 && facts.httpStatus <= 599 && !gateway && servicesOwn
        : !facts.networkFailed;
    result.uncertain = facts.delivery == Delivery::Sent && !refusal;
    result.statusFailed = httpFailed;

    if (!result.message.isEmpty()) {
        result.reason = result.message;
    } else if (httpFailed) {
        result.reason = facts.httpReason.isEmpty()
            ? QCoreApplication::translate("MainWindow", "The service answered %1")
                  .arg(facts.httpStatus)
            : QCoreApplication::translate("MainWindow", "The service answered %1 %2")
                  .arg(facts.httpStatus)
                  .arg(shownText(facts.httpReason));
    } else if (facts.networkFailed) {
        // Qt leaves some texts with an empty detail ("Decompression failed: ").
        QString networkReason = facts.networkReason.trimmed();
        if (networkReason.endsWith(QLatin1Char(':')))
            networkReason = networkReason.chopped(1).trimmed();
        result.reason = networkReason.isEmpty()
            ? QCoreApplication::translate("MainWindow", "The transfer failed")
            : shownText(networkReason);
    } else if (refused) {
        result.reason
            = QCoreApplication::translate("MainWindow", "The service refused it (result code %1)")
                  .arg(rcode.toDouble());
    } else {
        result.reason
            = QCoreApplication::translate("MainWindow", "The service's answer could not be read");
    }
    return result;
}

namespace {

// Characters that change how the rest of a text is shown, or are not meant
// to be shown at all: C0 and C1 controls, and the bidirectional embeddings,
// overrides and isolates.
bool notShown(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069);
}

bool isLineBreak(char16_t c)
{
    return c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || c == 0x85 || c == 0x2028
        || c == 0x2029;
}

// How far back from the cut a word's end is looked for.
constexpr int wordSearch = 40;

} // namespace

QString shownText(const QString& outside)
{
    QString shown;
    shown.reserve(qMin(int(outside.size()), shownTextLength) + 1);
    const int size = int(outside.size());
    int lines = 1;
    bool cut = false;
    bool atLength = false;
    int i = 0;
    for (; i < size; ++i) {
        const char16_t c = outside.at(i).unicode();
        if (isLineBreak(c)) {
            if (c == '\r' && i + 1 < size && outside.at(i + 1) == QLatin1Char('\n'))
                ++i;
            // Empty lines say nothing; a run of breaks is one.
            if (shown.isEmpty() || shown.endsWith(QLatin1Char('\n')))
                continue;
            if (lines == shownTextLines) {
                cut = true;
                break;
            }
            ++lines;
            shown += QLatin1Char('\n');
            continue;
        }
        if (c == '\t') {
            shown += QLatin1Char(' ');
            continue;
        }
        if (notShown(c))
            continue;
        const bool pair
            = QChar::isHighSurrogate(c) && i + 1 < size && outside.at(i + 1).isLowSurrogate();
        if (!pair && QChar::isSurrogate(c))
            continue; // half a character
        if (shown.size() + (pair ? 2 : 1) > shownTextLength) {
            cut = atLength = true;
            break;
        }
        shown += outside.at(i);
        if (pair)
            shown += outside.at(++i);
    }
    // Only what would have been shown counts as cut off.
    if (cut) {
        cut = false;
        for (; i < size && !cut; ++i) {
            const QChar c = outside.at(i);
            cut = !c.isSpace() && !notShown(c.unicode());
        }
    }
    if (cut && atLength) {
        const int blank
            = int(qMax(shown.lastIndexOf(QLatin1Char(' ')), shown.lastIndexOf(QLatin1Char('\n'))));
        if (blank > 0 && blank >= shown.size() - wordSearch)
            shown.truncate(blank);
    }
    while (!shown.isEmpty() && shown.at(shown.size() - 1).isSpace())
        shown.chop(1);
    if (cut)
        shown += QChar(0x2026);
    return shown;
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return QString();
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped()
        + QStringLiteral("</p>");
}

void acceptCarriedResult(ExchangeResult* result, bool carriesResult)
{
    if (!carriesResult || !result->refusedOnly)
        return;
    result->failed = false;
    result->refusedOnly = false;
    result->reason.clear();
}

int decimalOrZero(const QString& text)
{
    return text.toInt(nullptr, 10);
}

QVariant groupIdData(const QJsonValue& id)
{
    // toVariant() would give whole numbers as qlonglong.
    if (id.isDouble())
        return QVariant(id.toDouble());
    return id.toVariant();
}

QString groupIdText(const QVariant& id)
{
    // QVariant's own text of a double switches to an exponent for round
    // numbers (1e+06), which the service does not read as the id.
    if (id.userType() == QMetaType::Double)
        return QString::number(id.toDouble(), 'f', QLocale::FloatingPointShortest);
    return id.toString();
}

QString firmwareText(const QString& version)
{
    QString text = version;
    if (text.isEmpty())
        return QStringLiteral(" .");
    return text.insert(1, QLatin1Char('.'));
}

QString otherGroupsText(const QJsonArray& groups)
{
    QString text;
    for (const QJsonValue& group : groups) {
        if (text.isEmpty())
            text = QStringLiteral("other groups:");
        else
            text += QLatin1Char(',');
        text += readText(group.toObject(), QLatin1String("id"));
    }
    return text;
}

QByteArray indentedJson(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray activationDocument(const QStringList& serials, const QString& start, const QString& days)
{
    QJsonArray document;
    for (const QString& serial : serials) {
        QJsonObject entry;
        entry.insert(QStringLiteral("deviceSn"), serial);
        entry.insert(QStringLiteral("start"), start);
        entry.insert(QStringLiteral("days"), days);
        document.append(entry);
    }
    return indentedJson(document);
}

QByteArray profileDocument(const QStringList& serials)
{
    QJsonArray document;
    for (const QString& serial : serials)
        document.append(QJsonObject { { QStringLiteral("deviceSn"), serial } });
    return indentedJson(document);
}

namespace {

// How QDebug writes each byte of a byte array: its width (1: as it is, 2: a
// backslash escape, 4: \xHH) and whether it is a hex digit.
struct ByteEscapes {
    uchar width[256];
    bool hexDigit[256];
    ByteEscapes()
    {
        for (int c = 0; c < 256; ++c) {
            if (c >= 0x20 && c < 0x7f)
                width[c] = c == '"' || c == '\\' ? 2 : 1;
            else
                width[c] = c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' ? 2 : 4;
            hexDigit[c]
                = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }
    }
};

// Writes the quoted text into a byte array or a string of `Char`s.
template <typename Text, typename Char> Text quoted(const QByteArray& bytes)
{
    static const ByteEscapes escapes;
    static const char hex[] = "0123456789ABCDEF";
    const auto* begin = reinterpret_cast<const uchar*>(bytes.constData());
    const auto* end = begin + bytes.size();

    // Measured first, then written into place: plain widths, then, only if a
    // \xHH escape occurs, the "" that a hex digit after one needs. A body
    // whose text would not fit in one byte array or string (far beyond what
    // the stream itself could write) is written as far as it fits.
    const qsizetype limit = std::numeric_limits<int>::max() / 2 / qsizetype(sizeof(Char));
    qsizetype length = 2;
    int widest = 1;
    for (const uchar* p = begin; p != end; ++p) {
        const int width = escapes.width[*p];
        length += width;
        widest |= width;
    }
    if (widest & 4 || length > limit) {
        length = 2;
        bool afterHex = false;
        for (const uchar* p = begin; p != end; ++p) {
            const int width = escapes.width[*p] + (afterHex && escapes.hexDigit[*p] ? 2 : 0);
            if (length + width > limit) {
                end = p;
                break;
            }
            length += width;
            afterHex = escapes.width[*p] == 4;
        }
    }

    Text text(int(length), Qt::Uninitialized);
    auto* out = reinterpret_cast<Char*>(text.data());
    *out++ = '"';
    bool afterHex = false;
    for (const uchar* p = begin; p != end; ++p) {
        const uchar c = *p;
        if (Q_LIKELY(escapes.width[c] == 1)) {
            if (Q_UNLIKELY(afterHex)) {
                if (escapes.hexDigit[c]) {
                    *out++ = '"';
                    *out++ = '"';
                }
                afterHex = false;
            }
            *out++ = Char(c);
            continue;
        }
        *out++ = '\\';
        afterHex = false;
        switch (c) {
        case '"':
        case '\\':
            *out++ = Char(c);
            break;
        case '\b':
            *out++ = 'b';
            break;
        case '\f':
            *out++ = 'f';
            break;
        case '\n':
            *out++ = 'n';
            break;
        case '\r':
            *out++ = 'r';
            break;
        case '\t':
            *out++ = 't';
            break;
        default:
            *out++ = 'x';
            *out++ = Char(hex[c >> 4]);
            *out++ = Char(hex[c & 0xf]);
            afterHex = true;
            break;
        }
    }
    *out = '"';
    return text;
}

} // namespace

QByteArray debugQuoted(const QByteArray& bytes)
{
    return quoted<QByteArray, char>(bytes);
}

QString debugQuotedText(const QByteArray& bytes)
{
    return quoted<QString, char16_t>(bytes);
}

bool readBarcodeFrame(const QByteArray& frame, QString* serial)
{
    if (frame.size() != 9)
        return false;
    int digit[8];
    for (int i = 0; i < 8; ++i)
        digit[i] = static_cast<signed char>(frame.at(i)) - '0';
    const int sum = 3 * digit[0] + digit[1] + 3 * digit[2] + digit[3] + 3 * digit[4] + digit[5]
        + 3 * digit[6];
    // Truncating remainders, as C++ gives them, for bytes that are not digits too.
    const int expected = (10 - (sum % 10)) % 10;
    if (digit[7] != expected)
        return false;
    if (serial)
        *serial = QString::fromLatin1(frame.constData(), int(qstrnlen(frame.constData(), 7)));
    return true;
}

} // namespace ventorix
