// The pure rules: form encoding, reading rules, texts of the tracker table,
// text from outside as shown and the failures told in one box, the documents
// sent to the service, the judging of scan frames and of failed exchanges.
#include "serviceclient.h"
#include "servicedata.h"
#include "testsupport.h"
#include "trackerrows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTest>
#include <QUrlQuery>

#include <functional>

using namespace ventorix;

namespace {

// Builds the long inputs and expected texts of the tables below, such as seven runs of forty
// letters joined by a break. A count of 0 gives an empty list.
QStringList copies(int count, const QString& text)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(text);
    return list;
}

} // namespace

// Qt Test runs the private slots in the order declared here and pairs a test with its table by
// name: the rows of readX_data() feed readX(), which runs once for each row and takes the values
// with QFETCH. Renaming one of a pair without the other cuts the test off from its rows.
class tst_ServiceData : public QObject {
    Q_OBJECT

private slots:
    void formEncodingKeepsEveryValue_data();
    void formEncodingKeepsEveryValue();
    void queryOnUrlIsSentAsEncoded();
    void readingRules();
    void firmwareText_data();
    void firmwareText();
    void otherGroupsText_data();
    void otherGroupsText();
    void shownTextDropsFormatCharacters_data();
    void shownTextDropsFormatCharacters();
    void shownTextKeepsTheJoinersARealTextNeeds_data();
    void shownTextKeepsTheJoinersARealTextNeeds();
    void shownTextOnOneLine_data();
    void shownTextOnOneLine();
    void shownTextBreaksLongRuns_data();
    void shownTextBreaksLongRuns();
    void boxTextKeepsWholeFailuresAndCountsTheRest_data();
    void boxTextKeepsWholeFailuresAndCountsTheRest();
    void activationDocumentIsIndentedSortedAndTerminated();
    void profileDocument();
    void quotedBytesAreWhatTheStreamWrites_data();
    void quotedBytesAreWhatTheStreamWrites();
    void barcodeFrames_data();
    void barcodeFrames();
    void barcodeScans_data();
    void barcodeScans();
    void failedExchanges_data();
    void failedExchanges();
    void uncertainFailures_data();
    void uncertainFailures();
    void deliveryOfARequest_data();
    void deliveryOfARequest();
    void trackerListReplies_data();
    void trackerListReplies();
};

namespace {

// Lies outside any function because a Qt message handler is a plain function pointer and cannot
// capture a local list. handledLines() empties it before each use.
QStringList handled;

// The type goes in first, then category and message together in one arg() call. Replaced in one
// pass, a "%1" or "%3" inside a logged message stays as it is and is not taken for a place to
// fill.
void keepLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    handled << QStringLiteral("type %1, category %2: %3")
                   .arg(int(type))
                   .arg(QString::fromLatin1(context.category), message);
}

// Each line that `log` writes as the message handler gets it: its type, its
// category and its text.
QStringList handledLines(const std::function<void()>& log)
{
    // Lines of an earlier call would otherwise be counted with this one's, and the caller reads
    // them by index.
    handled.clear();
    // The previous handler is Qt Test's own while a test runs. It is put back right after the
    // call, so that test results are reported again and do not end up in the list.
    const QtMessageHandler previous = qInstallMessageHandler(keepLine);
    log();
    qInstallMessageHandler(previous);
    return handled;
}

// What a standard application/x-www-form-urlencoded decoder (a PHP service's,
// for one) makes of a value: '+' is a blank, %XX a byte, the bytes are UTF-8.
QString formDecode(const QByteArray& encoded)
{
    // The order matters: '+' becomes a blank before the percent signs are decoded. "a%2Bb+c" turns
    // into "a%2Bb c" and then "a+b c"; the other way round the real plus would be lost as a blank
    // too.
    QByteArray bytes = encoded;
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// Splits the raw bytes first and decodes the pieces afterwards, so an encoded '&' or '=' inside a
// name or value does not divide anything.
QList<QPair<QString, QString>> decodeForm(const QByteArray& body)
{
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& pair : body.split('&')) {
        // The first '=' ends the name; later ones belong to the value. A name that contains '='
        // therefore comes back whole only if the encoder escaped it.
        const int equals = pair.indexOf('=');
        fields.append({ formDecode(pair.left(equals)), formDecode(pair.mid(equals + 1)) });
    }
    return fields;
}

} // namespace

// Each value holds something that form encoding or a URL gives a meaning of its own, or that is
// easily changed on the way, such as blanks at the ends and line ends.
void tst_ServiceData::formEncodingKeepsEveryValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plus") << QStringLiteral("pass+word");
    QTest::newRow("percent") << QStringLiteral("100%");
    // Looks encoded already. The percent signs must be escaped once more, or the decoder would
    // return "A+" instead of the six characters.
    QTest::newRow("percent-hex") << QStringLiteral("%41%2B");
    QTest::newRow("ampersand-equals") << QStringLiteral("a&b=c");
    QTest::newRow("hash") << QStringLiteral("#frag");
    QTest::newRow("semicolon") << QStringLiteral("semi;colon");
    QTest::newRow("blanks") << QStringLiteral(" two  words ");
    QTest::newRow("line-feed") << QStringLiteral("line\nfeed\r\n");
    QTest::newRow("non-ascii") << QStringLiteral("Ünïcødé € 日本 😀");
    // A field without a value must still be sent, as the test expects two fields back.
    QTest::newRow("empty") << QString();
    // An indented document like those that profileDocument() builds, sent as one field: line
    // feeds, quotes, runs of blanks and the plus must all survive.
    QTest::newRow("json") << QStringLiteral("[\n    {\n        \"deviceSn\": \"1+2\"\n    }\n]\n");
}

// Encodes a pair of fields and reads them back with the independent decoder above, so the test
// fixes what a service receives and not how the encoder spells it.
void tst_ServiceData::formEncodingKeepsEveryValue()
{
    QFETCH(QString, value);
    // The value stands in both fields so that a stray separator shows in the count: "a&b=c" sent
    // as it is would give four pieces, not two. The second name has an '=' to prove that names are
    // escaped as well.
    const QByteArray encoded = encodeFormFields(
        { { QStringLiteral("first"), value }, { QStringLiteral("se=cond"), value } });
    const auto fields = decodeForm(encoded);
    // QCOMPARE leaves the function when it fails, so at(0) and at(1) below are reached only with
    // two fields present.
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(0).first, QStringLiteral("first"));
    QCOMPARE(fields.at(0).second, value);
    QCOMPARE(fields.at(1).first, QStringLiteral("se=cond"));
    QCOMPARE(fields.at(1).second, value);
    // Only ASCII travels: the encoded text is its own UTF-8.
    for (char c : encoded)
        QVERIFY(uchar(c) < 0x80);
}

void tst_ServiceData::queryOnUrlIsSentAsEncoded()
{
    // Must come before serviceUrl(), whose result starts with this origin. The URLs are merely
    // built here; nothing is sent.
    testsupport::setServiceOriginForTests(QStringLiteral("https://127.0.0.1:8443"));
    // Characters that QUrl could take for its own syntax: "%41" as an escape already made, '#' as
    // the start of a fragment, '&' and ';' as separators, and a '?' that must not appear a second
    // time.
    const QString value = QStringLiteral("a+b %41&c=d#e;f\n€?q=1");
    const QUrl url = serviceUrl(QStringLiteral("/x.php"), { { QStringLiteral("k"), value } });
    // The encoded form is compared because QUrl's readable forms may decode some escapes and so
    // hide a wrong one.
    const QByteArray wire = url.toEncoded();
    QVERIFY(wire.startsWith("https://127.0.0.1:8443/x.php?k="));
    // A second '?' in the target is refused by common servers.
    QCOMPARE(wire.count('?'), 1);
    // Drops everything up to the '?', so the decoder gets the bare query. One field must come
    // back, which shows that neither '&' nor '#' cut the value short.
    const auto fields = decodeForm(wire.mid(wire.indexOf('?') + 1));
    QCOMPARE(fields.size(), 1);
    QCOMPARE(fields.at(0).second, value);
    // Without fields the address ends at the path, with no '?' left hanging.
    QCOMPARE(serviceUrl(QStringLiteral("/bsGetMyGroups.php")).toEncoded(),
        QByteArray("https://127.0.0.1:8443/bsGetMyGroups.php"));
}

void tst_ServiceData::readingRules()
{
    // One member of each JSON type, plus numbers that are no plain int, so that each reader can be
    // tried on the types it must turn down.
    const QJsonObject object = QJsonDocument::fromJson(R"({
        "s": "text", "n": 12, "f": 1.5, "neg": -99, "big": 1e12, "b": true, "z": null,
        "a": [1, 2], "o": {"k": 1}, "ns": "12"
    })")
                                   .object();
    QCOMPARE(readText(object.value("s")), QStringLiteral("text"));
    // Nothing is converted: the number 12 reads as an empty text, not as "12". "absent" gives an
    // undefined value, which is a different case from the null of "z".
    for (const char* key : { "n", "b", "z", "a", "o", "absent" })
        QCOMPARE(readText(object.value(key)), QString());
    QCOMPARE(readInt(object.value("n")), 12);
    QCOMPARE(readInt(object.value("neg")), -99);
    // A number that is not a whole int reads as 0 and is neither rounded nor cut: 1.5 does not
    // become 1, and 1e12 is beyond the range of an int. The text "12" is not parsed here, unlike
    // in decimalOrZero() below.
    for (const char* key : { "f", "big", "ns", "b", "z", "a", "absent" })
        QCOMPARE(readInt(object.value(key)), 0);
    QCOMPARE(readArray(object.value("a")).size(), 2);
    // A lone text or object is not wrapped into a list of one; it reads as an empty array.
    for (const char* key : { "s", "o", "z", "absent" })
        QVERIFY(readArray(object.value(key)).isEmpty());
    // No body, a page of HTML, an array at the top and a document that breaks off all give an
    // empty object, so callers can look up members without a check. Telling these from a real "{}"
    // takes the second argument, which the later tests use.
    for (const QByteArray& body : { QByteArray(), QByteArray("<html>500</html>"),
             QByteArray("[1,2]"), QByteArray("{\"id\":") })
        QVERIFY(readReplyObject(body).isEmpty());
    QCOMPARE(decimalOrZero(QStringLiteral("57")), 57);
    QCOMPARE(decimalOrZero(QStringLiteral("-3")), -3);
    // The whole text must be a number: "1.5" gives 0, not 1.
    for (const QString& text : { QString(), QStringLiteral("x1"), QStringLiteral("1.5") })
        QCOMPARE(decimalOrZero(text), 0);
}

// The first character, a point, then the rest: "205" is "2" + "." + "05". Nothing is padded or
// checked, so a single digit leaves the point at the end.
void tst_ServiceData::firmwareText_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("shown");
    QTest::newRow("three digits") << QString("205") << QString("2.05");
    QTest::newRow("312") << QString("312") << QString("3.12");
    QTest::newRow("one digit") << QString("7") << QString("7.");
    // With no first character a blank takes its place. The same " ." appears in the tracker rows
    // further down that come without a version.
    QTest::newRow("empty") << QString("") << QString(" .");
}

void tst_ServiceData::firmwareText()
{
    QFETCH(QString, version);
    QFETCH(QString, shown);
    // The namespace is written out because inside this member function the plain name would find
    // the test slot, which hides the function under test.
    QCOMPARE(ventorix::firmwareText(version), shown);
}

void tst_ServiceData::otherGroupsText_data()
{
    QTest::addColumn<QByteArray>("groups");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("two") << QByteArray(R"([{"id":"4"},{"id":"9"}])") << QString("other groups:4,9");
    // An empty list gives no tooltip at all, not the heading with nothing after it.
    QTest::newRow("none") << QByteArray("[]") << QString("");
    // An id that is a number and an entry that is no object both read as an empty text but keep
    // their place: "" + "," + "" + "," + "9" gives ",,9".
    QTest::newRow("number id and non-object")
        << QByteArray(R"([{"id":4}, 7, {"id":"9"}])") << QString("other groups:,,9");
}

void tst_ServiceData::otherGroupsText()
{
    QFETCH(QByteArray, groups);
    QFETCH(QString, tooltip);
    QCOMPARE(ventorix::otherGroupsText(QJsonDocument::fromJson(groups).array()), tooltip);
}

void tst_ServiceData::shownTextDropsFormatCharacters_data()
{
    QTest::addColumn<uint>("character");
    // The last three lie above 0xffff and take two QChars each in a QString, so a check of single
    // QChars would not recognise them. The joiners 0x200c and 0x200d are here too, since between
    // these neighbours they have no use; the next test shows where they stay.
    const QList<QPair<const char*, uint>> characters {
        { "soft hyphen", 0x00ad },
        { "Arabic letter mark", 0x061c },
        { "zero width space", 0x200b },
        { "zero width non-joiner", 0x200c },
        { "zero width joiner", 0x200d },
        { "left-to-right mark", 0x200e },
        { "right-to-left mark", 0x200f },
        { "left-to-right embedding", 0x202a },
        { "right-to-left override", 0x202e },
        { "word joiner", 0x2060 },
        { "invisible times", 0x2062 },
        { "first strong isolate", 0x2068 },
        { "inhibit symmetric swapping", 0x206a },
        { "nominal digit shapes", 0x206f },
        { "byte order mark", 0xfeff },
        { "interlinear annotation anchor", 0xfff9 },
        { "language tag", 0xe0001 },
        { "tag latin small letter a", 0xe0061 },
        { "cancel tag", 0xe007f },
    };
    for (const auto& character : characters)
        QTest::newRow(character.first) << character.second;
}

// Between Latin letters and digits, at the start and at the end, where no
// script needs one.
void tst_ServiceData::shownTextDropsFormatCharacters()
{
    QFETCH(uint, character);
    // The count of 1 is needed: the value is a single number, not a text ended by a zero, which
    // fromUcs4() would look for by default.
    const QString mark = QString::fromUcs4(reinterpret_cast<const char32_t*>(&character), 1);
    // Each '#' only marks the place where the character goes, here between a blank and a digit.
    QCOMPARE(shownText(QStringLiteral("Codes #1 #2 #3").replace(QLatin1Char('#'), mark)),
        QStringLiteral("Codes 1 2 3"));
    QCOMPARE(shownText(mark + QStringLiteral("Pay") + mark + QStringLiteral("pal") + mark),
        QStringLiteral("Paypal"));
    // A text of nothing else ends up empty, without an ellipsis. In the check after it, 300
    // letters fill the default length exactly and get a break after each full forty, 300 / 40 = 7
    // of them. The five marks were gone before the length was counted; had they counted, an
    // ellipsis would make the size 308.
    QCOMPARE(shownText(mark.repeated(1000)), QString());
    // Not counted as cut off: nothing of it would have been seen.
    QCOMPARE(shownText(QStringLiteral("x").repeated(300) + mark.repeated(5)).size(), 300 + 7);
}

// Columns: the text as it arrives and the text as shown. In the first five rows both are equal,
// because the joiner has a job between its neighbours; in the others it must go.
void tst_ServiceData::shownTextKeepsTheJoinersARealTextNeeds_data()
{
    QTest::addColumn<QString>("outside");
    QTest::addColumn<QString>("shown");
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QTest::newRow("family emoji") << QStringLiteral("Team ") + family
                                  << QStringLiteral("Team ") + family;
    // The character right before the joiner is U+FE0F, not the flag. The rule has to look past the
    // selector to find the emoji.
    QTest::newRow("rainbow flag, after a presentation selector") << QStringLiteral(
        "\U0001F3F3\uFE0F\u200D\U0001F308") << QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308");
    // Here a skin tone stands before the joiner, and the sign after it, U+2695, comes from the
    // basic plane and not from the emoji blocks.
    QTest::newRow("health worker, skin tone, sign")
        << QStringLiteral("\U0001F9D1\U0001F3FD\u200D\u2695\uFE0F")
        << QStringLiteral("\U0001F9D1\U0001F3FD\u200D\u2695\uFE0F");
    // "mi-ravam": the non-joiner keeps the Persian prefix apart.
    QTest::newRow("Persian non-joiner") << QStringLiteral("\u0645\u06CC\u200C\u0631\u0648\u0645")
                                        << QStringLiteral("\u0645\u06CC\u200C\u0631\u0648\u0645");
    // The joiner follows U+094D, a combining mark and not a letter, so a test for letters on both
    // sides would drop it wrongly.
    QTest::newRow("Devanagari half form")
        << QStringLiteral("\u0915\u094D\u200D\u0937") << QStringLiteral("\u0915\u094D\u200D\u0937");
    // One fitting neighbour is not enough; both sides must call for the joiner.
    QTest::newRow("joiner between an emoji and a letter")
        << QStringLiteral("\U0001F468\u200Da") << QStringLiteral("\U0001F468a");
    // Emoji sequences are built with the joiner alone. A non-joiner does nothing between them, so
    // it goes although its neighbours are emoji on both sides.
    QTest::newRow("non-joiner between emoji")
        << QStringLiteral("\U0001F468\u200C\U0001F469") << QStringLiteral("\U0001F468\U0001F469");
    QTest::newRow("joiner between Arabic and Latin")
        << QStringLiteral("\u0645\u200Da") << QStringLiteral("\u0645a");
    // Nothing follows that could be joined.
    QTest::newRow("joiner at the end")
        << QStringLiteral("\U0001F468\u200D") << QStringLiteral("\U0001F468");
    // A direction mark is no joiner. It is dropped even inside the script that the two joiners are
    // kept for.
    QTest::newRow("right-to-left mark between Arabic letters")
        << QStringLiteral("\u0645\u200F\u0631") << QStringLiteral("\u0645\u0631");
}

void tst_ServiceData::shownTextKeepsTheJoinersARealTextNeeds()
{
    QFETCH(QString, outside);
    QFETCH(QString, shown);
    QCOMPARE(shownText(outside), shown);
}

// The length column is the most characters taken from the text; the ellipsis U+2026 for a cut
// comes on top of it.
void tst_ServiceData::shownTextOnOneLine_data()
{
    QTest::addColumn<QString>("outside");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("shown");
    QTest::newRow("line feed") << QStringLiteral("12 - Club\nB") << 100
                               << QStringLiteral("12 - Club B");
    // Blank, carriage return, line feeds and the line separator U+2028 in a row shrink to one
    // blank, and the feed at the end leaves nothing behind.
    QTest::newRow("breaks and blanks, one blank")
        << QStringLiteral("Club \r\n\n\u2028B\n") << 100 << QStringLiteral("Club B");
    // The override goes, the tags stay as plain characters: shownText() neither strips nor escapes
    // markup, so how the result is displayed is up to the caller.
    QTest::newRow("override and markup")
        << QStringLiteral("\u202E<b>9.99</b>") << 40 << QStringLiteral("<b>9.99</b>");
    // About a million characters. Forty of them are eight times "word "; the cut falls at the end
    // of a word and the blank before the ellipsis goes, which leaves 39 characters and the
    // ellipsis.
    QTest::newRow("a megabyte, cut at a word") << QStringLiteral("word ").repeated(
        200 * 1024) << 40 << QStringLiteral("word ").repeated(8).trimmed() + QChar(0x2026);
    // With no blank to cut at, the text ends after exactly 40 characters. The result has 41 with
    // the ellipsis and still gets no zero width space.
    QTest::newRow("a long run, cut and not broken") << QStringLiteral("x").repeated(
        1000) << 40 << QStringLiteral("x").repeated(40) + QChar(0x2026);
    // The feeds have become blanks, so the cut works as between words: 100 characters are twenty
    // times "line ", the last blank dropped.
    QTest::newRow("many lines") << QStringLiteral("line\n").repeated(10000) << 100
                                << QStringLiteral("line ").repeated(20).trimmed() + QChar(0x2026);
}

void tst_ServiceData::shownTextOnOneLine()
{
    QFETCH(QString, outside);
    QFETCH(int, length);
    QFETCH(QString, shown);
    // The last argument holds the text to one line. The other tests leave length and lines at
    // their defaults, and the 300 seen there is the default length.
    QCOMPARE(shownText(outside, length, 1), shown);
}

// A run of more than forty characters gets a zero width space after each full forty, which gives a
// display a place to wrap. Text from outside loses that same character, so dropping has to come
// before breaking.
void tst_ServiceData::shownTextBreaksLongRuns_data()
{
    QTest::addColumn<QString>("outside");
    QTest::addColumn<QString>("shown");
    const QString zwsp(QChar(0x200b));
    const QString forty = QStringLiteral("x").repeated(40);
    QTest::newRow("forty, as it is") << forty << forty;
    // The break appears only when a 41st character follows; the row before shows that a run of
    // exactly forty has none at its end.
    QTest::newRow("forty-one") << forty + QStringLiteral("y") << forty + zwsp + QStringLiteral("y");
    // Of the 1000 letters 300 stay: 7 * 40 = 280, then 20 more and the ellipsis. The seven breaks
    // do not count towards the 300.
    QTest::newRow("a run of 300, cut")
        << QStringLiteral("x").repeated(1000)
        << (copies(7, forty).join(zwsp) + zwsp + QStringLiteral("x").repeated(20) + QChar(0x2026));
    // 5 * 40 letters and 4 blanks make 204 characters, under the default length, and each blank
    // starts the count anew.
    QTest::newRow("words of forty, as they are")
        << copies(5, forty).join(QLatin1Char(' ')) << copies(5, forty).join(QLatin1Char(' '));
    // The count starts after the blank. Were "ab " included, the break would come three letters
    // earlier.
    QTest::newRow("the run after a blank counts alone") << QStringLiteral("ab ") + forty
            + QStringLiteral("yz") << QStringLiteral("ab ") + forty + zwsp + QStringLiteral("yz");
    // A break between ideographs is allowed anyway.
    const QString ideographs = QString(QChar(0x4e2d)).repeated(60);
    // Sixty in a row, well above forty, and still unchanged.
    QTest::newRow("ideographs") << ideographs << ideographs;
    // Whole characters: a letter and its accent stay together.
    QTest::newRow("a letter with its accent")
        << QStringLiteral("a").repeated(39) + QStringLiteral("e\u0301e")
        << QStringLiteral("a").repeated(39) + QStringLiteral("e\u0301") + zwsp
            + QStringLiteral("e");
}

void tst_ServiceData::shownTextBreaksLongRuns()
{
    QFETCH(QString, outside);
    QFETCH(QString, shown);
    QCOMPARE(shownText(outside), shown);
}

// The lengths decide these rows: a has 17 characters, b has 23 and c has 74. Two line feeds go
// between parts, and the closing count takes 29 characters for one action and 30 for more.
void tst_ServiceData::boxTextKeepsWholeFailuresAndCountsTheRest_data()
{
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<int>("room"); // the characters `fits` takes
    QTest::addColumn<QString>("text");
    const QString a = QStringLiteral("A failed: refused");
    const QString b = QStringLiteral("B failed: refused\nagain");
    const QString c = QStringLiteral("C failed: ") + QStringLiteral("refused ").repeated(8);
    // 100 * 5 characters less the trimmed blank at the end: 499.
    const QString long500 = QStringLiteral("word ").repeated(100).trimmed();
    QTest::newRow("one") << QStringList { a } << 1000 << a;
    QTest::newRow("three that fit")
        << QStringList { a, b, c } << 1000 << a + "\n\n" + b + "\n\n" + c;
    // All three would need 17 + 2 + 23 + 2 + 74 = 118 characters, over the 100 allowed. The first
    // two with the count take 42 + 2 + 29 = 73.
    QTest::newRow("the third would not fit")
        << QStringList { a, b, c } << 100 << a + "\n\n" + b + "\n\n1 more action failed as well.";
    // The first two alone are 42 characters and would fit in 60, but with their count they come to
    // 73. So b is left out as well: 17 + 2 + 30 = 49.
    QTest::newRow("the second would not fit, with the count")
        << QStringList { a, b, c } << 60 << a + "\n\n2 more actions failed as well.";
    // With room for a single character the first failure is still given whole, so a box never
    // opens with a bare count.
    QTest::newRow("the first always")
        << QStringList { b, c } << 1 << b + "\n\n1 more action failed as well.";
    // Here the fixed bound decides, not the room: three failures are 3 * 499 + 2 * 2 = 1501
    // characters, one too many, while two with the count take 1032.
    QTest::newRow("five of 500 characters, at most 1,500") << copies(
        5, long500) << 100000 << long500 + "\n\n" + long500 + "\n\n3 more actions failed as well.";
}

void tst_ServiceData::boxTextKeepsWholeFailuresAndCountsTheRest()
{
    QFETCH(QStringList, failures);
    QFETCH(int, room);
    QFETCH(QString, text);
    // The callback is asked about the complete text, separators and count included, which is why
    // the room column measures the whole and not a single failure.
    QCOMPARE(
        boxText(failures, [room](const QString& whole) { return whole.size() <= room; }), text);
}

void tst_ServiceData::activationDocumentIsIndentedSortedAndTerminated()
{
    // The second serial has a letter outside ASCII and a quote, so the expected bytes show both
    // the UTF-8 and the JSON escape. The names come out in alphabetical order because QJsonObject
    // keeps its members sorted, not in the order of the arguments. The days travel as text, "14"
    // and not 14.
    const QByteArray document
        = activationDocument({ QStringLiteral("1234567"), QStringLiteral("Ü\"2") },
            QStringLiteral("2024-05-01"), QStringLiteral("14"));
    QCOMPARE(document,
        QByteArray("[\n"
                   "    {\n"
                   "        \"days\": \"14\",\n"
                   "        \"deviceSn\": \"1234567\",\n"
                   "        \"start\": \"2024-05-01\"\n"
                   "    },\n"
                   "    {\n"
                   "        \"days\": \"14\",\n"
                   "        \"deviceSn\": \"\xC3\x9C\\\"2\",\n"
                   "        \"start\": \"2024-05-01\"\n"
                   "    }\n"
                   "]\n"));
}

void tst_ServiceData::profileDocument()
{
    // The same serial given twice is written twice: the document follows the list and merges
    // nothing.
    QCOMPARE(ventorix::profileDocument({ QStringLiteral("1"), QStringLiteral("1") }),
        QByteArray("[\n    {\n        \"deviceSn\": \"1\"\n    },\n"
                   "    {\n        \"deviceSn\": \"1\"\n    }\n]\n"));
}

// Samples around the rules by which QDebug quotes bytes: which ones it names, which it writes in
// hex, and what it does about the byte that follows a hex escape.
void tst_ServiceData::quotedBytesAreWhatTheStreamWrites_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("plain") << QByteArray("{\"rcode\":0,\"balance\":\"25.40\"}");
    QTest::newRow("backslash and quote") << QByteArray("a\\\"b\\\\");
    QTest::newRow("named escapes") << QByteArray("\b\f\n\r\t");
    // QDebug puts two quotes between a hex escape and a following hex digit, so that the digit is
    // not read as part of the escape. 'A', 'f' and '9' cover both cases of letters and the digits.
    // The literals are split for the same reason: in C++ "\x01A" would be one escape.
    QTest::newRow("hex escape then hex digit") << QByteArray("\x01"
                                                             "A\x02"
                                                             "f\x03"
                                                             "9");
    // After a hex escape come a letter that is no hex digit, another escape, a blank and a quote:
    // none of these calls for the separating quotes.
    QTest::newRow("hex escape then other") << QByteArray("\x01g\x02\x03 \x04\"");
    // The size of 5 is given because a QByteArray made from a bare pointer would end at the
    // leading NUL.
    QTest::newRow("NUL, DEL, high bytes") << QByteArray("\x00\x7f\x80\xff"
                                                        "e",
        5);
    QTest::newRow("UTF-8") << QByteArray("Z\xc3\xbcrich \xe2\x80\xa8 \xf0\x9f\x9a\x80");
    // No byte follows the escape, so looking ahead must stop at the end.
    QTest::newRow("ends in an escape") << QByteArray("x\x1b");
    QByteArray everyByte;
    // The counter is an int, as a char could never reach 256 and the loop would not end.
    for (int c = 0; c < 256; ++c)
        everyByte += char(c);
    // Doubled so that the last byte, 0xff, has a follower too and each value is met both early and
    // late in the text.
    QTest::newRow("every byte") << everyByte + everyByte;
}

// What the window logs for a reply body or a document, against the line
// qInfo() << bytes writes, all three as the message handler gets them.
void tst_ServiceData::quotedBytesAreWhatTheStreamWrites()
{
    QFETCH(QByteArray, bytes);
    // The lambda runs before handledLines() returns, so capturing by reference is fine.
    const QStringList lines = handledLines([&] {
        qInfo() << bytes;
        // Passed through "%s" because the quoted bytes may contain percent signs, which as a
        // format would be read as instructions.
        qInfo("%s", debugQuoted(bytes).constData());
        // noquote() is needed because the text brings its own quotes; the stream would otherwise
        // quote and escape it a second time.
        qInfo().noquote() << debugQuotedText(bytes);
    });
    QCOMPARE(lines.size(), 3);
    // Anchors the first line by type, category and opening quote. Comparing the three lines with
    // each other would also succeed if they were all equally wrong.
    QVERIFY(lines.at(0).startsWith(
        QStringLiteral("type %1, category default: \"").arg(int(QtInfoMsg))));
    QCOMPARE(lines.at(1), lines.at(0));
    QCOMPARE(lines.at(2), lines.at(0));
}

// A frame is nine bytes: seven for the serial, a check digit and a carriage return.
void tst_ServiceData::barcodeFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("serial");
    // The weights 3 and 1 alternate from the first digit: 3 + 2 + 9 + 4 + 15 + 6 + 21 = 60. The
    // check digit fills the sum up to a multiple of ten, here 0.
    QTest::newRow("1234567 check 0") << QByteArray("12345670\r") << true << QByteArray("1234567");
    // Only the last digit counts, 1 * 3 = 3, and 7 is missing to ten.
    QTest::newRow("0000001 check 7") << QByteArray("00000017\r") << true << QByteArray("0000001");
    QTest::newRow("wrong check digit") << QByteArray("12345671\r") << false << QByteArray();
    QTest::newRow("eight bytes") << QByteArray("1234567\r") << false << QByteArray();
    QTest::newRow("ten bytes") << QByteArray("123456700\r") << false << QByteArray();
    // Judging takes exactly one frame. Dividing a buffer into frames is the work of
    // takeBarcodeScans(), tested below.
    QTest::newRow("two frames") << QByteArray("12345670\r12345670\r") << false << QByteArray();
    // Non-digits count by their byte value minus '0': 'A' is 17, 3*17 = 51 -> 9.
    QTest::newRow("letter") << QByteArray("A0000009\r") << true << QByteArray("A000000");
    // A NUL byte ends the serial text; its value -48 still counts: 3*(-48) = -144 -> 4.
    QTest::newRow("nul") << QByteArray("\0"
                                       "0000004\r",
        9) << true << QByteArray();
    // Bytes above 127 are negative: 3*(0xC8 - 256 - 48) = -312 -> 2.
    QTest::newRow("high byte") << QByteArray("\xC8"
                                             "0000002\r")
                               << true
                               << QByteArray("\xC8"
                                             "000000");
}

void tst_ServiceData::barcodeFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, valid);
    QFETCH(QByteArray, serial);
    QString read;
    // This test asks only whether the frame is valid; barcodeScans() tells the two kinds of
    // rejection apart.
    QCOMPARE(judgeBarcodeFrame(frame, &read) == BarcodeFrame::Valid, valid);
    // The serial is compared for valid frames alone. Latin-1 maps each of its characters back to
    // one byte, which is how 0xC8 can be matched.
    if (valid)
        QCOMPARE(read.toLatin1(), serial);
}

void tst_ServiceData::barcodeScans_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QStringList>("scans"); // "valid 1234567", "check" or "length", in order
    QTest::addColumn<QByteArray>("rest");
    // Longer than the 64 bytes that the test allows to remain in the buffer.
    const QByteArray run(100, 'x');
    QTest::newRow("empty") << QByteArray() << QStringList {} << QByteArray();
    // Without a carriage return nothing is judged. The bytes stay in the buffer, so a frame that
    // arrives in parts can be completed by the next read.
    QTest::newRow("no carriage return")
        << QByteArray("1234567") << QStringList {} << QByteArray("1234567");
    QTest::newRow("one frame") << QByteArray("12345670\r") << QStringList { "valid 1234567" }
                               << QByteArray();
    // The second check digit: 2 * 3 + 3 * 3 = 15, and 5 is missing to twenty. The bytes after the
    // last carriage return wait for the rest of their frame.
    QTest::newRow("two frames and the start of a third")
        << QByteArray("12345670\r20000035\r765") << QStringList { "valid 1234567", "valid 2000003" }
        << QByteArray("765");
    // A rejected frame is used up like a good one and does not hold back the frame behind it.
    QTest::newRow("a bad frame, then a good one")
        << QByteArray("12345671\r20000035\r") << QStringList { "check", "valid 2000003" }
        << QByteArray();
    // Each carriage return closes a piece, even an empty one, and an empty piece has the wrong
    // length.
    QTest::newRow("carriage returns alone")
        << QByteArray("\r\r") << QStringList { "length", "length" } << QByteArray();
    // The piece is judged as a whole, from its start to the carriage return. The valid digits at
    // its end are not searched for.
    QTest::newRow("noise before a frame")
        << QByteArray("xx12345670\r") << QStringList { "length" } << QByteArray();
    QTest::newRow("a line feed after a frame")
        << QByteArray("12345670\r\n") << QStringList { "valid 1234567" } << QByteArray("\n");
    // Of the 100 bytes left over the last 64 stay; the oldest are given up.
    QTest::newRow("the rest kept to the bound")
        << QByteArray("12345670\r") + run << QStringList { "valid 1234567" } << run.right(64);
    // 108 bytes before the carriage return make one piece of the wrong length, although its last
    // eight would pass as a frame.
    QTest::newRow("a long run ending like a frame")
        << run + "12345670\r" << QStringList { "length" } << QByteArray();
    // What follows a full buffer of leftovers is still part of the same piece: the 64 zeros and
    // the new digits are rejected together.
    QTest::newRow("a buffer at the bound, then a frame")
        << QByteArray(64, '0') + "12345670\r" << QStringList { "length" } << QByteArray();
}

void tst_ServiceData::barcodeScans()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QStringList, scans);
    QFETCH(QByteArray, rest);
    QStringList judged;
    // The call also changes the buffer: it removes the pieces it returns and trims what is left to
    // 64 bytes. The buffer is compared after the loop for that reason.
    for (const BarcodeScan& scan : takeBarcodeScans(&buffer, 64)) {
        switch (scan.frame) {
        case BarcodeFrame::Valid:
            judged.append(QStringLiteral("valid ") + scan.serial);
            break;
        case BarcodeFrame::WrongCheckDigit:
            judged.append(QStringLiteral("check"));
            break;
        case BarcodeFrame::WrongLength:
            judged.append(QStringLiteral("length"));
            break;
        }
    }
    QCOMPARE(judged, scans);
    QCOMPARE(buffer, rest);
}

// The reason is what a failure is explained with and is empty on success; the message is the
// service's own msg, passed on in either case. bodyRead tells whether the caller needs a JSON
// object from the reply.
void tst_ServiceData::failedExchanges_data()
{
    QTest::addColumn<bool>("networkFailed");
    QTest::addColumn<QString>("networkReason");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("bodyRead");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");

    const QString none;
    const QString refused = QStringLiteral("Connection refused");
    // Accepted answers.
    QTest::newRow("read object, rcode 0")
        << false << none << 200 << QByteArray(R"({"rcode":0,"groups":[]})") << true << false << none
        << none;
    QTest::newRow("read object, no rcode")
        << false << none << 200 << QByteArray(R"({"id":3})") << true << false << none << none;
    // An endpoint whose answer nobody reads may reply with nothing. The same empty body is a
    // failure further down, where bodyRead is true.
    QTest::newRow("unread empty body")
        << false << none << 200 << QByteArray() << false << false << none << none;
    QTest::newRow("unread non-JSON body")
        << false << none << 204 << QByteArray("<html>ok</html>") << false << false << none << none;
    QTest::newRow("unread success keeps msg")
        << false << none << 200 << QByteArray(R"({"rcode":0,"msg":"3 activations scheduled."})")
        << false << false << none << QStringLiteral("3 activations scheduled.");
    // The code counts only as a number. As text it is treated like a missing one, so the exchange
    // succeeds, and the msg is still handed on.
    QTest::newRow("rcode as text is no rcode")
        << false << none << 200 << QByteArray(R"({"rcode":"-1","msg":"x"})") << true << false
        << none << QStringLiteral("x");
    // Failed answers, the reason by preference: msg, HTTP status, network error.
    QTest::newRow("rcode -1 with msg")
        << false << none << 200 << QByteArray(R"({"rcode":-1,"msg":"Insufficient balance"})")
        << false << true << QStringLiteral("Insufficient balance")
        << QStringLiteral("Insufficient balance");
    // The status is 200 and the network had no error, so the result code is the one thing left to
    // explain the failure.
    QTest::newRow("rcode 2 without msg")
        << false << none << 200 << QByteArray(R"({"rcode":2})") << true << true
        << QStringLiteral("The service refused it (result code 2)") << none;
    QTest::newRow("rcode -99 with msg")
        << false << none << 200 << QByteArray(R"({"rcode":-99,"msg":"Not logged in."})") << true
        << true << QStringLiteral("Not logged in.") << QStringLiteral("Not logged in.");
    // An empty msg would make an empty explanation, so the sentence with the result code is used
    // instead.
    QTest::newRow("empty msg is no msg")
        << false << none << 200 << QByteArray(R"({"rcode":1,"msg":""})") << true << true
        << QStringLiteral("The service refused it (result code 1)") << none;
    // Both a network error and a status are at hand. The status gives the clearer sentence and
    // wins over the transfer's text.
    QTest::newRow("HTTP 503, HTML page")
        << true << QStringLiteral("Error transferring - server replied: Service Unavailable") << 503
        << QByteArray("<html>down</html>") << false << true
        << QStringLiteral("The service answered 503 Service Unavailable") << none;
    // The service's msg comes before the status, also when the network layer reports a failure.
    QTest::newRow("HTTP 500 with a JSON msg")
        << true << none << 500 << QByteArray(R"({"msg":"Database is down"})") << true << true
        << QStringLiteral("Database is down") << QStringLiteral("Database is down");
    // No network error is set here: a status outside 200 to 299 is enough to fail.
    QTest::newRow("redirect") << false << none << 302 << QByteArray() << false << true
                              << QStringLiteral("The service answered 302 Found") << none;
    // Status 0 means that no HTTP answer arrived, so the network's own text is what remains. The
    // body that cannot be read is not mentioned.
    QTest::newRow("connection refused")
        << true << refused << 0 << QByteArray() << true << true << refused << none;
    // A status of 200 explains nothing, so the network error is given. It also goes before the
    // complaint about an unreadable body, as the cut is the cause of that.
    QTest::newRow("dropped mid-body after 200")
        << true << QStringLiteral("Connection closed") << 200 << QByteArray(R"({"rcode":0,"gr)")
        << true << true << QStringLiteral("Connection closed") << none;
    // Qt 6's text when its own check ends a compressed body, detail empty.
    QTest::newRow("network error whose text ends in a colon")
        << true << QStringLiteral("Decompression failed: ") << 200 << QByteArray() << true << true
        << QStringLiteral("Decompression failed") << none;
    // The last resort when neither a status nor a text is known, so that a failure is not left
    // without a reason.
    QTest::newRow("network error without text")
        << true << none << 0 << QByteArray() << false << true
        << QStringLiteral("The transfer failed") << none;
    // Nothing failed in the transfer and the status is good, but a caller that needs an object did
    // not get one.
    QTest::newRow("read endpoint, empty body")
        << false << none << 200 << QByteArray() << true << true
        << QStringLiteral("The service's answer could not be read") << none;
    QTest::newRow("read endpoint, JSON array")
        << false << none << 200 << QByteArray("[1,2]") << true << true
        << QStringLiteral("The service's answer could not be read") << none;
    QTest::newRow("read endpoint, truncated JSON")
        << false << none << 200 << QByteArray(R"({"rcode":0,"groups":[)") << true << true
        << QStringLiteral("The service's answer could not be read") << none;
}

void tst_ServiceData::failedExchanges()
{
    QFETCH(bool, networkFailed);
    QFETCH(QString, networkReason);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, bodyRead);
    QFETCH(bool, failed);
    QFETCH(QString, reason);
    QFETCH(QString, message);

    ExchangeFacts facts;
    facts.networkFailed = networkFailed;
    facts.networkReason = networkReason;
    facts.httpStatus = status;
    // judgeExchange() takes the phrase from the facts, as a reply would supply it. A status that
    // is not in the map, such as 0, gives an empty phrase.
    const QMap<int, QString> phrases { { 200, QStringLiteral("OK") },
        { 204, QStringLiteral("No Content") }, { 302, QStringLiteral("Found") },
        { 500, QStringLiteral("Internal Server Error") },
        { 503, QStringLiteral("Service Unavailable") } };
    facts.httpReason = phrases.value(status);
    // Must run before the judging: it also records in the facts whether the body was a JSON
    // object, which the empty object returned for a broken body would not reveal.
    const QJsonObject object = readReplyObject(body, &facts.bodyIsObject);

    const ExchangeResult result
        = judgeExchange(facts, object, bodyRead ? ReplyBody::Object : ReplyBody::Unread);
    QCOMPARE(result.failed, failed);
    QCOMPARE(result.reason, reason);
    QCOMPARE(result.message, message);
}

// A failure is uncertain when the request was sent and the transfer failed
// without the service's own refusal: a write may have been carried out.
void tst_ServiceData::uncertainFailures_data()
{
    QTest::addColumn<bool>("networkFailed");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("uncertain");
    QTest::newRow("timed out after sending") << true << 0 << QByteArray() << true << true;
    // The request never left, so nothing can have been carried out and a repeat does no harm.
    QTest::newRow("timed out before sending") << true << 0 << QByteArray() << false << false;
    QTest::newRow("reset before the reply") << true << 0 << QByteArray() << true << true;
    QTest::newRow("cut after 200") << true << 200 << QByteArray(R"({"rcode":0,"m)") << true << true;
    // The body parses and even holds a refusal, yet the transfer broke under a 200, so the failure
    // stays uncertain.
    QTest::newRow("cut after 200, msg parsed")
        << true << 200 << QByteArray(R"({"rcode":2,"msg":"x"})") << true << true;
    // The reply arrived whole and says no: a clear failure, not an uncertain one.
    QTest::newRow("refused with rcode")
        << false << 200 << QByteArray(R"({"rcode":2,"msg":"no"})") << true << false;
    QTest::newRow("success") << false << 200 << QByteArray(R"({"rcode":0})") << true << false;
    // Only the service's own JSON under a 4xx or a 5xx is its refusal.
    const QByteArray own = R"({"rcode":-1,"msg":"No such tracker."})";
    const QByteArray page = "<html><body><h1>Bad Gateway</h1></body></html>";
    QTest::newRow("500 with the service's JSON") << true << 500 << own << true << false;
    // A msg or an rcode is enough to know the JSON for the service's own; this row has the one,
    // the 400 below the other.
    QTest::newRow("500 with its msg only")
        << true << 500 << QByteArray(R"({"msg":"Internal error."})") << true << false;
    QTest::newRow("404 with the service's JSON") << true << 404 << own << true << false;
    QTest::newRow("400 with the service's rcode only")
        << true << 400 << QByteArray(R"({"rcode":3})") << true << false;
    QTest::newRow("500, empty body") << true << 500 << QByteArray() << true << true;
    QTest::newRow("500, an HTML page") << true << 500 << page << true << true;
    QTest::newRow("404, an HTML page") << true << 404 << page << true << true;
    // An object with neither rcode nor msg may come from anything on the way and settles nothing.
    QTest::newRow("500, a JSON object of another kind")
        << true << 500 << QByteArray(R"({"error":"x"})") << true << true;
    QTest::newRow("500, a JSON array") << true << 500 << QByteArray("[1]") << true << true;
    QTest::newRow("502, empty body") << true << 502 << QByteArray() << true << true;
    // 502, 503 and 504 stay uncertain whatever the body says, in contrast to 500 with the same
    // JSON above.
    QTest::newRow("502 with JSON of its own") << true << 502 << own << true << true;
    QTest::newRow("503 with JSON of its own") << true << 503 << own << true << true;
    QTest::newRow("504, an HTML page") << true << 504 << page << true << true;
    QTest::newRow("504 with JSON of its own") << true << 504 << own << true << true;
    // A redirect says nothing about whether the write was done before it was sent, so it is
    // uncertain even without a network error.
    QTest::newRow("302 after a write") << false << 302 << QByteArray() << true << true;
    QTest::newRow("301 with the service's JSON") << false << 301 << own << true << true;
    QTest::newRow("307 as Qt reports it") << true << 307 << QByteArray() << true << true;
    // Being unsent outweighs the status: the row differs from the 504 page above in its delivery
    // and in the outcome.
    QTest::newRow("504 before sending") << true << 504 << page << false << false;
}

void tst_ServiceData::uncertainFailures()
{
    QFETCH(bool, networkFailed);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, sent);
    QFETCH(bool, uncertain);
    ExchangeFacts facts;
    facts.networkFailed = networkFailed;
    facts.networkReason = QStringLiteral("Connection closed");
    facts.httpStatus = status;
    // Delivery is set directly here; how it is worked out from a reply is tested in
    // deliveryOfARequest().
    facts.delivery = sent ? Delivery::Sent : Delivery::Unsent;
    const QJsonObject object = readReplyObject(body, &facts.bodyIsObject);
    // Judged as unread, so an empty or odd body is no failure in itself and the outcome rests on
    // network, status and refusal.
    const ExchangeResult result = judgeExchange(facts, object, ReplyBody::Unread);
    QCOMPARE(result.uncertain, uncertain);
    // An exchange that succeeded can never be uncertain, whatever the row says.
    QVERIFY(!uncertain || result.failed);
    // Status 0 is the lack of an answer and not a failed status: 302 and 500 give true, 200 and 0
    // give false.
    QCOMPARE(result.statusFailed, status != 0 && (status < 200 || status > 299));
}

// Where Qt cannot tell whether a request went out, only the errors that come
// before anything is sent show that it did not.
void tst_ServiceData::deliveryOfARequest_data()
{
    QTest::addColumn<bool>("sendSeen");
    QTest::addColumn<bool>("observable");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("sent");
    // A send that was seen settles it, whatever error came later.
    QTest::newRow("seen") << true << true << int(QNetworkReply::TimeoutError) << true;
    // Where sending can be observed, not having seen it is proof. The same error counts as sent in
    // the row "closed", where it cannot be observed.
    QTest::newRow("not seen where Qt tells")
        << false << true << int(QNetworkReply::RemoteHostClosedError) << false;
    QTest::newRow("refused") << false << false << int(QNetworkReply::ConnectionRefusedError)
                             << false;
    QTest::newRow("no such host") << false << false << int(QNetworkReply::HostNotFoundError)
                                  << false;
    // The TLS handshake comes before the request, so a failure there means that no byte of the
    // request went out.
    QTest::newRow("TLS refused") << false << false << int(QNetworkReply::SslHandshakeFailedError)
                                 << false;
    QTest::newRow("proxy refused")
        << false << false << int(QNetworkReply::ProxyConnectionRefusedError) << false;
    // The connection may have closed before or after the request was written. In doubt it counts
    // as sent, which keeps a write from being taken for one that never happened.
    QTest::newRow("closed") << false << false << int(QNetworkReply::RemoteHostClosedError) << true;
    QTest::newRow("aborted by a bound")
        << false << false << int(QNetworkReply::OperationCanceledError) << true;
    QTest::newRow("would be sent again")
        << false << false << int(QNetworkReply::ContentReSendError) << true;
}

void tst_ServiceData::deliveryOfARequest()
{
    QFETCH(bool, sendSeen);
    QFETCH(bool, observable);
    QFETCH(int, error);
    QFETCH(bool, sent);
    // The error travels through the table as an int and is turned back into the enum here.
    QCOMPARE(ventorix::deliveryOf(sendSeen, observable, QNetworkReply::NetworkError(error))
            == Delivery::Sent,
        sent);
}

// What a tracker list reply gives the table, for the shapes a reply can take.
// A row reads "serial|name|compe id|firmware|imsi|tooltip|flags|activations",
// the flags o (extended profile), d (disabled) and a (active); an activation
// reads "text|done|id".
void tst_ServiceData::trackerListReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("rcode");
    QTest::addColumn<QString>("balance");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("activations");

    const QStringList none;
    // Traced through: "v" 205 becomes 2.05, the two group ids become the tooltip, "p" E gives the
    // flag o, "state" A gives a, and the one activation is counted in the row and listed on its
    // own.
    QTest::newRow("every value")
        << 200
        << QByteArray(
               R"({"rcode":0,"balance":"12.50","trackers":[{"deviceSn":"1234567",)"
               R"("TrackerName":"Kite","compe_id":"K1","v":"205","imsi":"234150","p":"E",)"
               R"("state":"A","groups":[{"id":"4"},{"id":"9"}],"activations":[)"
               R"({"startTime":"2031-01-01","endTime":"2031-01-08","done":"0","id":"17"}]}]})")
        << false << 0 << QStringLiteral("12.50")
        << QStringList { QStringLiteral("1234567|Kite|K1|2.05|234150|other groups:4,9|oa|1") }
        << QStringList { QStringLiteral("2031-01-01 -> 2031-01-08|0|17") };
    // A state that is null marks the tracker disabled, while a missing state does not. The reader
    // must therefore keep null and absent apart.
    QTest::newRow("states: null, inactive, absent")
        << 200
        << QByteArray(R"({"trackers":[{"deviceSn":"1","state":null},{"deviceSn":"2","state":"I"},)"
                      R"({"deviceSn":"3"}]})")
        << false << 0 << QString()
        << QStringList { QStringLiteral("1||| .|||d|0"), QStringLiteral("2||| .||||0"),
               QStringLiteral("3||| .||||0") }
        << none;
    // The activations of all trackers form one flat list, and the counts 2, 0 and 1 tell whose
    // they are: the first two belong to tracker 1, the third to tracker 3. Missing times leave the
    // bare arrow, a missing done reads as 0.
    QTest::newRow("activations in row order")
        << 200
        << QByteArray(
               R"({"trackers":[{"deviceSn":"1","activations":[{"id":"1","done":"1"},)"
               R"({"id":"2"}]},{"deviceSn":"2"},{"deviceSn":"3","activations":[{"id":"3"}]}]})")
        << false << 0 << QString()
        << QStringList { QStringLiteral("1||| .||||2"), QStringLiteral("2||| .||||0"),
               QStringLiteral("3||| .||||1") }
        << QStringList { QStringLiteral(" -> |1|1"), QStringLiteral(" -> |0|2"),
               QStringLiteral(" -> |0|3") };
    // Wrong types empty the value but not the row: even the entry "text" keeps a row of its own,
    // so rows match the entries of the reply by position. A lower-case "p" sets no flag, and done
    // as the number 1 reads as 0 because text is expected.
    QTest::newRow("values of other types read as empty")
        << 200
        << QByteArray(R"({"balance":12.5,"trackers":[{"deviceSn":1234567,"TrackerName":["x"],)"
                      R"("v":205,"p":"e","groups":{"id":"4"},"activations":{"id":"5"}},"text",)"
                      R"({"activations":[{"done":1,"id":"x","startTime":7}]}]})")
        << false << 0 << QString()
        << QStringList { QStringLiteral("||| .||||0"), QStringLiteral("||| .||||0"),
               QStringLiteral("||| .||||1") }
        << QStringList { QStringLiteral(" -> |0|0") };
    // judgeExchange() fails an answer with rcode 3. readTrackerList() takes that back through its
    // second argument because a list is there, and the code itself remains readable in the result.
    QTest::newRow("a list beside a refusal is the list")
        << 200 << QByteArray(R"({"rcode":3,"msg":"Balance low","trackers":[{"deviceSn":"8"}]})")
        << false << 3 << QString() << QStringList { QStringLiteral("8||| .||||0") } << none;
    // Without a list the refusal stands. The balance is read all the same.
    QTest::newRow("session ended")
        << 200 << QByteArray(R"({"rcode":-99,"msg":"Not logged in.","balance":"1.00"})") << true
        << -99 << QStringLiteral("1.00") << none << none;
    // Under a failed status the rows are dropped although the list parses; code and balance are
    // kept.
    QTest::newRow("error page with a list: no rows")
        << 500 << QByteArray(R"({"rcode":0,"balance":"2.00","trackers":[{"deviceSn":"8"}]})")
        << true << 0 << QStringLiteral("2.00") << none << none;
    // The answer is accepted and yields no rows: an object in place of the array is not taken for
    // a single tracker.
    QTest::newRow("trackers not an array")
        << 200 << QByteArray(R"({"rcode":0,"trackers":{"deviceSn":"8"}})") << false << 0
        << QString() << none << none;
    // The rcode reads as 0 because nothing could be parsed, so the code alone does not prove
    // success; failed has to be checked.
    QTest::newRow("cut body") << 200 << QByteArray(R"({"rcode":0,"trackers":[{"deviceSn":"8"})")
                              << true << 0 << QString() << none << none;
}

void tst_ServiceData::trackerListReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, failed);
    QFETCH(int, rcode);
    QFETCH(QString, balance);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, activations);

    ExchangeFacts facts;
    facts.httpStatus = status;
    // Follows Qt, which reports an error for a status such as 500. The rows use 200 and 500 alone.
    facts.networkFailed = status != 200;
    const QJsonObject object = readReplyObject(body, &facts.bodyIsObject);
    // Not const, since readTrackerList() may change the verdict. The order is fixed: read the
    // body, judge the exchange, then read the list.
    ExchangeResult result = judgeExchange(facts, object, ReplyBody::Object);
    const TrackerList list = readTrackerList(object, &result);

    QCOMPARE(result.failed, failed);
    QCOMPARE(list.rcode, rcode);
    QCOMPARE(list.balance, balance);
    QStringList readRows;
    int activationCount = 0;
    for (const TrackerValues& row : list.rows) {
        // The letters always come in the order o, d, a, so the expected texts can be compared as
        // they are.
        const QString flags = QString::fromLatin1(row.orange ? "o" : "")
            + QLatin1String(row.disabled ? "d" : "") + QLatin1String(row.active ? "a" : "");
        readRows.append(QStringList { row.deviceSn, row.name, row.compeId, row.firmware, row.imsi,
            row.otherGroups, flags, QString::number(row.activations) }
                            .join(QLatin1Char('|')));
        // Adds up the counts for the last check: they must cover the flat list exactly, or the
        // activations could not be matched to their rows by counting.
        activationCount += row.activations;
    }
    QCOMPARE(readRows, rows);
    QStringList readActivations;
    for (const ActivationValues& activation : list.activations)
        readActivations.append(QStringLiteral("%1|%2|%3")
                                   .arg(activation.text)
                                   .arg(activation.done)
                                   .arg(activation.id));
    QCOMPARE(readActivations, activations);
    QCOMPARE(int(list.activations.size()), activationCount);
}

// Starts a QCoreApplication without a GUI, so the tests run where there is no display. The moc
// output is included after it because a class with Q_OBJECT that is declared in a .cpp file needs
// its generated code in the same unit.
QTEST_GUILESS_MAIN(tst_ServiceData)
#include "tst_servicedata.moc"
