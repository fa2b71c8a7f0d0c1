// qlp_text.h: the small text helpers of the QLP stand-in: splitting a line of
// the state file or of a control command into tokens, quoting a token back,
// escaping bytes for the request trace, and the XML text of replies.
//
// Thread-safety: pure functions.

#ifndef STANDINS_QLP_QLP_TEXT_H_
#define STANDINS_QLP_QLP_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlp {

// Splits a line into blank-separated tokens. A token may be written in double
// quotes, inside which \" and \\ stand for " and \. A '#' outside quotes
// starts a comment. Returns false (and sets *error) for an unterminated quote.
bool SplitTokens(std::string_view line, std::vector<std::string> *tokens, std::string *error);

// The token as SplitTokens reads it back: bare when it has no blank, quote,
// backslash or '#', else quoted.
std::string QuoteToken(std::string_view token);

// The bytes in double quotes for the trace: printable ASCII as is, quote and
// backslash escaped with a backslash, every other byte as \xNN.
std::string TraceQuote(std::string_view bytes);

// Parses an unsigned 32-bit number in C notation (0x hexadecimal, leading 0
// octal, else decimal). The whole text must be the number.
bool ParseU32(std::string_view text, uint32_t *value);

// Text for an XML element's content. With cdata, or when the text holds
// '<', '&' or '>', it goes into CDATA sections (a "]]>" inside is split
// across two sections), so that a reader that does not decode entities still
// gets the bytes unchanged.
std::string XmlText(std::string_view text, bool cdata);

// The decoded content of the first <tag>...</tag> in xml (no attributes on
// the start tag): CDATA sections verbatim, the five predefined entities and
// numeric character references below 128 decoded. Returns false when there
// is no such element or its end tag is missing.
bool XmlChildText(std::string_view xml, std::string_view tag, std::string *text);

// True when <tag> or <tag/> (or <tag with attributes>) occurs in xml.
bool XmlHasElement(std::string_view xml, std::string_view tag);

}  // namespace qlp

#endif  // STANDINS_QLP_QLP_TEXT_H_
