// Pure rules for the data the window exchanges with the service and the
// barcode reader: how request fields are encoded, how reply values are read
// and an exchange judged, the texts shown in the tracker table, the
// documents sent, the scan frames.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <qnamespace.h>

#include <functional>

namespace ventorix {

// Request fields, in the order they are sent.
using FormFields = QList<QPair<QString, QString>>;

// application/x-www-form-urlencoded text of the fields. Everything but the
// unreserved characters is percent-encoded (UTF-8), so '+', '%', '&', '=',
// '#', ';', blanks, line feeds and non-ASCII text reach a standard form
// decoder exactly as typed.
QByteArray encodeFormFields(const FormFields& fields);

// The service origin followed by `path`, with `query` (if any) as its query.
QUrl serviceUrl(const QString& path, const FormFields& query = {});

// Reading rules for reply values: anything of another type, or an absent
// key, reads as empty text, 0 or no elements.
QString readText(const QJsonValue& value);
// readText(object.value(key)).
inline QString readText(const QJsonObject& object, QLatin1String key)
{
    return readText(object.value(key));
}
int readInt(const QJsonValue& value);
QJsonArray readArray(const QJsonValue& value);
// The reply body as a JSON object; empty for an empty, non-JSON or array body.
// `isObject`, when given, tells whether the body was a JSON object.
QJsonObject readReplyObject(const QByteArray& body, bool* isObject = nullptr);
// Whether a reply slot reads a JSON object from the body, or only logs it.
enum class ReplyBody { Object, Unread };

// Whether a request may have reached the service: a write that failed after
// it was sent may have been carried out all the same.
enum class Delivery {
    Unsent, // it cannot have reached the service (refused, TLS refused, never sent whole)
    Sent, // it was sent whole, or it cannot be told that it was not
};

// What decides whether an exchange with the service failed.
struct ExchangeFacts {
    bool networkFailed = false; // the transfer ended in an error, an HTTP one included
    QString networkReason; // why, in the user's words (Qt's text or the bound that ended it)
    int httpStatus = 0; // 0 when no status arrived
    QString httpReason; // the status line's reason phrase
    bool bodyIsObject = false; // the body parsed as a JSON object
    Delivery delivery = Delivery::Unsent;
};

// What the window tells of an exchange.
struct ExchangeResult {
    bool failed = false;
    QString reason; // when failed: why, in words a user understands
    QString message; // the service's "msg", when it is a non-empty string, as shownText() gives it
    bool refusedOnly = false; // failed on its "rcode" alone
    // When failed: the request was sent and no answer of the service's own
    // came back (a timeout, a connection reset or closed before the reply, a
    // reply cut short, a gateway's status, a page that is not the service's,
    // a redirect), so a write may have been carried out all the same.
    bool uncertain = false;
    bool statusFailed = false; // failed on its HTTP status
};

// An exchange failed on a network error, an HTTP status outside 200-299, a
// body that is no JSON object where the slot reads one, or a numeric "rcode"
// other than 0. The reason is the service's "msg" if it sent one, else the
// HTTP status, else the network error's text. `object` is the parsed body.
// A failure after the request was sent is uncertain unless the reply is the
// service's own refusal: a 4xx or a 5xx other than 502, 503 and 504 whose
// body is the service's JSON (an object with a numeric "rcode" or a string
// "msg"), or a non-zero "rcode" in a 2xx reply that arrived whole. Anything
// else (no reply, a cut one, a gateway's status, another body, a 3xx) shows
// nothing of whether the service acted on it.
// What comes from outside (the "msg", the reason phrase, the network's text)
// is in the result as shownText() gives it.
ExchangeResult judgeExchange(const ExchangeFacts& facts, const QJsonObject& object, ReplyBody use);
// A reply that carries what was asked for (the login's "id", a list's array)
// is its answer whatever its "rcode": one that failed on its "rcode" alone is
// then accepted, and its "msg" is a note beside the result.
void acceptCarriedResult(ExchangeResult* result, bool carriesResult);

// Text from outside the program (the service, the network, a certificate) as
// the window may show it: without C0 and C1 control characters and without
// the format characters (Unicode category Cf: the direction marks,
// embeddings, overrides and isolates, the zero-width characters, the byte
// order mark, the tag characters, the soft hyphen), but for a joiner that a
// real text needs: U+200D inside an emoji sequence, and U+200C or U+200D
// between two characters of an Arabic or Indic script, which they shape.
// Tabs become blanks and every kind of line break a line feed; at most
// `lines` lines and `length` characters, cut at a word where one ends near
// the limit, with "\u2026" where it was cut. With `lines` 1 the text is one
// line, its line breaks shown as blanks. On more lines a run of more than
// shownRunLength characters in which no line may break gets a U+200B after
// every shownRunLength of them (not counted in `length`), so that a box or
// tooltip can wrap it. Only as much of `outside` is read as the result needs.
constexpr int shownTextLength = 300;
constexpr int shownTextLines = 6;
constexpr int shownRunLength = 40;
QString shownText(const QString& outside, int length = shownTextLength, int lines = shownTextLines);
// The bounds of the one-line places: the balance beside its label, and the
// id and the name in a group's entry of the combo box.
constexpr int shownBalanceLength = 40;
constexpr int shownGroupLength = 80;

// The failures told together in one box: whole, in order, as many as fit in
// boxTextLength characters and as `fits` takes (the first one always), then
// "N more actions failed as well." ("1 more action …") in place of the rest.
// `fits` is asked about the whole text of the box; the window's takes at most
// boxTextLines lines as laid out, and no more than its screen shows.
constexpr int boxTextLength = 1500;
constexpr int boxTextLines = 24;
QString boxText(const QStringList& failures, const std::function<bool(const QString&)>& fits);

// Plain text as a tooltip that Qt always shows as plain text: escaped and
// wrapped in a paragraph that keeps its line breaks. Qt decides by itself
// whether a tooltip is rich text, so plain text that looks like markup
// would be rendered otherwise. Empty for empty text (no tooltip).
QString plainToolTip(const QString& text);

// Decimal text as an integer; 0 when it is not a valid integer.
int decimalOrZero(const QString& text);

// A group's "id" as its combo box entry keeps it: "7" -> QString "7",
// 12 -> double 12; any other JSON type as QJsonValue::toVariant() gives it.
QVariant groupIdData(const QJsonValue& id);
// That kept id as request text: a string unchanged, a number in its shortest
// decimal form without an exponent (12 -> "12", 12.5 -> "12.5", 1e6 -> "1000000").
QString groupIdText(const QVariant& id);

// "205" -> "2.05", "7" -> "7.", "" -> " ." (a point after the first character).
QString firmwareText(const QString& version);
// "other groups:4,9" from the "id" values of a tracker's "groups", or "".
QString otherGroupsText(const QJsonArray& groups);

// A JSON array in the service's indented form: 4 blanks before braces,
// 8 before members, members sorted by key, a final line feed.
QByteArray indentedJson(const QJsonArray& array);
// The activation document: one {"days", "deviceSn", "start"} object per serial.
QByteArray activationDocument(
    const QStringList& serials, const QString& start, const QString& days);
// The profile document: one {"deviceSn"} object per serial.
QByteArray profileDocument(const QStringList& serials);

// The text `qInfo() << bytes` writes for a byte array, built without the
// stream: in double quotes; printable ASCII as it is but '"' and '\\' escaped;
// \b \f \n \r \t; every other byte as \xHH, followed by "" when a hex digit
// comes next. Cheap enough for a reply body of many megabytes.
QByteArray debugQuoted(const QByteArray& bytes);
// The same text as a string, for qInfo().noquote() << text: escaped straight
// into the string the message handler gets, with no second pass.
QString debugQuotedText(const QByteArray& bytes);

// What a scan frame is: a serial number, or why it could not be read.
enum class BarcodeFrame { Valid, WrongLength, WrongCheckDigit };

// Judges a scan buffer as one nine-byte frame: seven serial characters, the
// GS1 mod-10 check digit and a carriage return. For a valid frame, stores the
// serial number (up to a NUL byte).
BarcodeFrame judgeBarcodeFrame(const QByteArray& frame, QString* serial);

// One frame taken from the scan buffer, judged.
struct BarcodeScan {
    BarcodeFrame frame = BarcodeFrame::WrongLength;
    QString serial; // when valid
};

// Takes from `buffer` every frame that a carriage return ends, in order, and
// judges each alone: bytes that came before a frame's own (noise, a cut
// frame) make it longer than a frame, so it is never read as one. The bytes
// after the last carriage return stay for the next chunk, their last `limit`
// at most: a buffer kept at the bound is longer than a frame, and so is the
// frame that it starts.
QList<BarcodeScan> takeBarcodeScans(QByteArray* buffer, int limit);

} // namespace ventorix
