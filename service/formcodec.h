// Decoding of application/x-www-form-urlencoded text and Cookie headers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// '+' is a blank, %XX one byte (either case of hex digit); a '%' that does not
// start a valid escape stays as it is. Bytes are kept, so UTF-8 passes through.
std::string formDecode(const std::string& text);

// Splits at '&', then at the first '=' of each part, and decodes both halves.
// Empty parts are skipped; a part without '=' is a name with an empty value.
// The order of the text is kept.
std::vector<std::pair<std::string, std::string>> parseForm(const std::string& text);

// Name/value pairs of one or more Cookie header values ("a=1; b=2"). The first
// occurrence of a name wins.
void parseCookies(const std::string& header, std::map<std::string, std::string>& out);

// A whole text of decimal digits (no sign, no blanks) that fits in 63 bits.
std::optional<std::int64_t> parseId(const std::string& text);
// The decimal digits at the start of the text, as in "12 - Club A".
std::optional<std::int64_t> parseLeadingId(const std::string& text);

} // namespace standin
