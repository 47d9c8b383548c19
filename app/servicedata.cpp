#include "servicedata.h"

#include "platform.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <cmath>
#include <limits>

namespace ventorix {

QByteArray encodeFormFields(const FormFields& fields)
{
    QByteArray encoded;
    for (const auto& field : fields) {
        // Empty only before the first field: even a field with no name and no value leaves its '='
        // behind, so the separator is never missed.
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
    // The query is already percent-encoded, so it is parsed strictly: tolerant parsing is meant
    // for text that may still need correcting.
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
    // These tests must come before the cast, since converting a double outside the range of int is
    // undefined. 12.0 gives 12, while 12.5 and 3e9 both give 0.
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

// The code point at `i`, and in `width` how many UTF-16 units it takes; a
// lone surrogate is a code point of its own.
char32_t codePointAt(const QString& text, int i, int* width)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < int(text.size()) && text.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    *width = 1;
    return c.unicode();
}

// The last code point of `text`, 0 for empty text.
char32_t lastCodePoint(const QString& text)
{
    const int size = int(text.size());
    if (size == 0)
        return 0;
    if (size > 1 && text.at(size - 1).isLowSurrogate() && text.at(size - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(size - 2), text.at(size - 1));
    return text.at(size - 1).unicode();
}

// Characters that change how the rest of a text is shown, or are not meant
// to be shown at all: C0 and C1 controls, and the format characters.
bool notShown(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || QChar::category(uint(c)) == QChar::Other_Format;
}

// Pictographs that join into one emoji, with what may stand between them
// and a joiner: the emoji presentation selector and the keycap.
bool isEmojiPart(char32_t c)
{
    return (c >= 0x1f000 && c <= 0x1faff) || (c >= 0x2300 && c <= 0x23ff)
        || (c >= 0x2600 && c <= 0x27bf) || (c >= 0x2b00 && c <= 0x2bff) || c == 0xfe0f
        || c == 0x20e3;
}

// The scripts whose letters a joiner or non-joiner shapes (Persian words,
// Indic conjuncts).
bool joinsLetters(char32_t c)
{
    switch (QChar::script(uint(c))) {
    case QChar::Script_Arabic:
    case QChar::Script_Syriac:
    case QChar::Script_Devanagari:
    case QChar::Script_Bengali:
    case QChar::Script_Gurmukhi:
    case QChar::Script_Gujarati:
    case QChar::Script_Oriya:
    case QChar::Script_Tamil:
    case QChar::Script_Telugu:
    case QChar::Script_Kannada:
    case QChar::Script_Malayalam:
    case QChar::Script_Sinhala:
        return true;
    default:
        return false;
    }
}

// Whether the joiner `c` between `before` and `after` is part of a real text.
bool joinerKept(char32_t c, char32_t before, char32_t after)
{
    if (c == 0x200d && isEmojiPart(before) && isEmojiPart(after))
        return true;
    return (c == 0x200c || c == 0x200d) && joinsLetters(before) && joinsLetters(after)
        && QChar::script(uint(before)) == QChar::script(uint(after));
}

bool isLineBreak(char16_t c)
{
    return c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || c == 0x85 || c == 0x2028
        || c == 0x2029;
}

// How far back from the cut a word's end is looked for.
constexpr int wordSearch = 40;

// `text` with a U+200B after every shownRunLength characters (whole
// graphemes) of a run in which no line may break.
QString breakLongRuns(const QString& text)
{
    if (text.size() <= shownRunLength)
        return text;
    QTextBoundaryFinder lineBreaks(QTextBoundaryFinder::Line, text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    QString broken;
    broken.reserve(text.size() + text.size() / shownRunLength + 1);
    int run = 0;
    int from = 0;
    for (int to = int(graphemes.toNextBoundary()); to > 0; to = int(graphemes.toNextBoundary())) {
        lineBreaks.setPosition(from);
        if (from > 0 && lineBreaks.isAtBoundary())
            run = 0;
        else if (run == shownRunLength && !text.at(from).isSpace()) {
            broken += QChar(0x200b);
            run = 0;
        }
        broken += text.mid(from, to - from);
        // A line may break after a blank, never before it.
        run = text.at(from).isSpace() ? 0 : run + 1;
        from = to;
    }
    return broken;
}

} // namespace

QString shownText(const QString& outside, int length, int lines)
{
    const bool oneLine = lines <= 1;
    QString shown;
    shown.reserve(qMin(int(outside.size()), length) + 1);
    const int size = int(outside.size());
    int shownLines = 1;
    bool cut = false;
    bool atLength = false;
    int i = 0;
    for (; i < size; ++i) {
        char16_t c = outside.at(i).unicode();
        if (isLineBreak(c)) {
            if (c == '\r' && i + 1 < size && outside.at(i + 1) == QLatin1Char('\n'))
                ++i;
            // Empty lines say nothing; a run of breaks is one.
            if (shown.isEmpty() || shown.endsWith(QLatin1Char('\n'))
                || (oneLine && shown.endsWith(QLatin1Char(' '))))
                continue;
            if (oneLine) {
                c = ' ';
            } else {
                if (shownLines == lines) {
                    cut = true;
                    break;
                }
                ++shownLines;
                shown += QLatin1Char('\n');
                continue;
            }
        }
        if (c == '\t')
            c = ' ';
        int width = 1;
        const char32_t code = c == ' ' ? char32_t(' ') : codePointAt(outside, i, &width);
        if (width == 1 && QChar::isSurrogate(c))
            continue; // half a character
        if (notShown(code)) {
            int nextWidth = 0;
            const char32_t after
                = i + width < size ? codePointAt(outside, i + width, &nextWidth) : 0;
            if (!joinerKept(code, lastCodePoint(shown), after)) {
                i += width - 1;
                continue;
            }
        }
        if (shown.size() + width > length) {
            cut = atLength = true;
            break;
        }
        if (width == 1)
            shown += QChar(c);
        else
            shown += outside.mid(i, width);
        i += width - 1;
    }
    // Only what would have been shown counts as cut off.
    if (cut) {
        cut = false;
        while (i < size && !cut) {
            int width = 1;
            const char32_t code = codePointAt(outside, i, &width);
            cut = !QChar::isSpace(uint(code)) && !notShown(code) && !QChar::isSurrogate(uint(code));
            i += width;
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
    // A joiner kept for what followed it joins nothing once that is cut off.
    while (!shown.isEmpty() && notShown(shown.at(shown.size() - 1).unicode()))
        shown.chop(1);
    if (cut)
        shown += QChar(0x2026);
    return oneLine ? shown : breakLongRuns(shown);
}

QString boxText(const QStringList& failures, const std::function<bool(const QString&)>& fits)
{
    // Whole sentences: no translation is installed that would make "(s)" read well.
    const auto more = [](int count) {
        return count == 1
            ? QCoreApplication::translate("MainWindow", "1 more action failed as well.")
            : QCoreApplication::translate("MainWindow", "%1 more actions failed as well.")
                  .arg(count);
    };
    const int total = int(failures.size());
    QString text;
    for (int shown = 0; shown < total; ++shown) {
        QString candidate = text;
        if (shown > 0)
            candidate += QStringLiteral("\n\n");
        candidate += failures.at(shown);
        QString whole = candidate;
        if (shown + 1 < total)
            whole += QStringLiteral("\n\n") + more(total - shown - 1);
        if (shown > 0 && (whole.size() > boxTextLength || !fits(whole)))
            return text + QStringLiteral("\n\n") + more(total - shown);
        text = candidate;
    }
    return text;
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
    // Ids kept as text come through here untouched, so leading zeros survive: "007" stays "007".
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
        // Empty text marks the first group. An id that is not a string adds nothing but keeps its
        // place: ids 4 (a number) and "9" give "other groups:,9".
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
        // The days go out as a JSON string, so 30 is written in quotes.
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
    // The widths are separate bits, which lets debugQuoted() OR them together and test for 4 to
    // learn whether any \xHH escape occurs.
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

BarcodeFrame judgeBarcodeFrame(const QByteArray& frame, QString* serial)
{
    if (frame.size() != 9)
        return BarcodeFrame::WrongLength;
    int digit[8];
    for (int i = 0; i < 8; ++i)
        digit[i] = static_cast<signed char>(frame.at(i)) - '0';
    const int sum = 3 * digit[0] + digit[1] + 3 * digit[2] + digit[3] + 3 * digit[4] + digit[5]
        + 3 * digit[6];
    // Truncating remainders, as C++ gives them, for bytes that are not digits too.
    const int expected = (10 - (sum % 10)) % 10;
    if (digit[7] != expected)
        return BarcodeFrame::WrongCheckDigit;
    if (serial)
        *serial = QString::fromLatin1(frame.constData(), int(qstrnlen(frame.constData(), 7)));
    return BarcodeFrame::Valid;
}

QList<BarcodeScan> takeBarcodeScans(QByteArray* buffer, int limit)
{
    QList<BarcodeScan> scans;
    int start = 0;
    for (int end = int(buffer->indexOf('\r')); end >= 0;
         end = int(buffer->indexOf('\r', end + 1))) {
        BarcodeScan scan;
        // Only a frame's length is needed to drop a longer one: it is not copied.
        if (end + 1 - start == 9)
            scan.frame = judgeBarcodeFrame(buffer->mid(start, 9), &scan.serial);
        scans.append(scan);
        start = end + 1;
    }
    buffer->remove(0, qMax(start, int(buffer->size()) - limit));
    return scans;
}

} // namespace ventorix
