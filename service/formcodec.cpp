/*
 * Turns text sent by a browser into names, values and numbers. Form text is split first and
 * decoded afterwards, cookies are split and trimmed but not percent-decoded, and ids are read by
 * one overflow-checked digit reader that both id parsers share. Malformed input does not throw: it
 * is kept literally, skipped or answered with an empty optional, depending on the function.
 */
#include "formcodec.h"

#include <limits>

namespace standin {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string trimBlanks(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Reads the first end characters, which the caller must have checked to be digits, as digitPrefix
// does. No digits gives no value instead of 0.
std::optional<std::int64_t> digitsValue(const std::string& text, std::size_t end)
{
    if (end == 0)
        return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const int d = text[i] - '0';
        // Tests before multiplying, as signed overflow is undefined. With 922337203685477580 read
        // so far, a next digit 7 gives exactly the largest value and passes, while 8 lowers the
        // limit to 922337203685477579 and is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::size_t digitPrefix(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    return i;
}

} // namespace

std::string formDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // Decoding is a single pass, so its output is not decoded again: "%2B" gives a plus
            // sign and "%2541" gives "%41".
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0
            && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseForm(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            // Cut before decoding, so an escaped "%26" or "%3D" stays part of its name or value.
            // "a=1&&b" gives a with "1" and b with an empty value.
            const std::string part = text.substr(start, end - start);
            const auto eq = part.find('=');
            if (eq == std::string::npos)
                out.emplace_back(formDecode(part), std::string());
            else
                out.emplace_back(formDecode(part.substr(0, eq)), formDecode(part.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

void parseCookies(const std::string& header, std::map<std::string, std::string>& out)
{
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        const std::string part = trimBlanks(header.substr(start, end - start));
        const auto eq = part.find('=');
        // A part without '=' or with nothing before it is dropped. emplace leaves an existing name
        // alone, also one from an earlier call with the same map.
        if (eq != std::string::npos && eq > 0)
            out.emplace(trimBlanks(part.substr(0, eq)), trimBlanks(part.substr(eq + 1)));
        start = end + 1;
    }
}

std::optional<std::int64_t> parseId(const std::string& text)
{
    const std::size_t n = digitPrefix(text);
    // Empty text passes this test with n equal to 0 and is then refused by digitsValue.
    if (n != text.size())
        return std::nullopt;
    return digitsValue(text, n);
}

std::optional<std::int64_t> parseLeadingId(const std::string& text)
{
    return digitsValue(text, digitPrefix(text));
}

} // namespace standin
