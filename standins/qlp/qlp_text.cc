// qlp_text.cc: tokens, quoting, trace escaping and XML text of the QLP
// stand-in.

#include "qlp_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qlp {

namespace {

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

// Position of the first start tag of `tag` at or after `from`, skipping CDATA
// sections; npos when there is none. *afterName is the position after the
// name.
size_t FindStartTag(std::string_view xml, std::string_view tag, size_t from, size_t *afterName) {
  size_t i = from;
  while (i < xml.size()) {
    // A CDATA section may hold text that looks like a tag, so it is jumped over whole. An unclosed
    // one hides everything after it and ends the search.
    if (xml.compare(i, kCdataOpen.size(), kCdataOpen) == 0) {
      size_t end = xml.find(kCdataClose, i + kCdataOpen.size());
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + kCdataClose.size();
      continue;
    }
    if (xml[i] == '<' && xml.compare(i + 1, tag.size(), tag) == 0) {
      size_t after = i + 1 + tag.size();
      if (after < xml.size()) {
        char c = xml[after];
        // The name has to end here, otherwise a search for "path" would also accept "pathName".
        if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
          *afterName = after;
          return i;
        }
      }
    }
    ++i;
  }
  return std::string_view::npos;
}

void DecodeEntities(std::string_view raw, std::string *out) {
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out->push_back(raw[i]);
      continue;
    }
    size_t semi = raw.find(';', i);
    // At most 7 characters may stand between '&' and ';'. Beyond that the '&' is taken as ordinary
    // text.
    if (semi == std::string_view::npos || semi - i > 8) {
      out->push_back('&');
      continue;
    }
    std::string_view ent = raw.substr(i + 1, semi - i - 1);
    char c = 0;
    if (ent == "amp") c = '&';
    else if (ent == "lt") c = '<';
    else if (ent == "gt") c = '>';
    else if (ent == "quot") c = '"';
    else if (ent == "apos") c = '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      uint32_t v = 0;
      std::string num(ent.substr(1));
      // Turns XML's hexadecimal form into C notation for ParseU32: "x41" becomes "0x41", which is
      // 65 or 'A'.
      if (num[0] == 'x') num = "0" + num;
      if (ParseU32(num, &v) && v > 0 && v < 128) c = static_cast<char>(v);
    }
    // Still 0 for an unknown name, a bad number, or a value of 0 or above 127. Only the '&' is
    // written here; the next rounds copy the rest, so the reference stays as it was.
    if (c == 0) {
      out->push_back('&');
      continue;
    }
    out->push_back(c);
    // Continues after the semicolon, so decoded output is not decoded a second time.
    i = semi;
  }
}

}  // namespace

bool SplitTokens(std::string_view line, std::vector<std::string> *tokens, std::string *error) {
  tokens->clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // Tested only where a token would start: "a #b" yields just "a", while "a#b" stays one token.
    if (c == '#') break;
    std::string tok;
    if (c == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        // The backslash is dropped and the next character is taken whatever it is, so an escaped
        // quote does not close the token.
        if (d == '\\' && i < line.size()) d = line[i++];
        tok.push_back(d);
      }
      if (!closed) {
        *error = "unterminated quote";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
             line[i] != '\n')
        tok.push_back(line[i++]);
    }
    // An empty pair of quotes also arrives here and gives an empty token, which lets callers tell
    // an empty value from a missing one.
    tokens->push_back(std::move(tok));
  }
  return true;
}

std::string QuoteToken(std::string_view token) {
  // An empty token has to be quoted, or it would vanish when the line is split again.
  bool bare = !token.empty();
  for (char c : token)
    if (c == ' ' || c == '\t' || c == '"' || c == '\\' || c == '#' || c == '\r' || c == '\n')
      bare = false;
  if (bare) return std::string(token);
  std::string out = "\"";
  for (char c : token) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string TraceQuote(std::string_view bytes) {
  std::string out = "\"";
  // Unsigned, so that byte 0xff prints as two digits instead of being sign-extended to eight.
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

bool ParseU32(std::string_view text, uint32_t *value) {
  // strtoull accepts a sign and would wrap "-1" to a huge value, so signs are refused beforehand.
  if (text.empty() || text.size() > 40 || text[0] == '-' || text[0] == '+' || text[0] == ' ')
    return false;
  std::string s(text);
  char *end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success. The end check rejects
  // leftovers such as "12x", and also "08", where octal parsing stops after the 0.
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || end != s.c_str() + s.size() || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

std::string XmlText(std::string_view text, bool cdata) {
  // Plain text without special characters is returned unwrapped. Otherwise "a]]>b" becomes two
  // sections holding "a]]" and ">b", which join to the same bytes when read.
  if (!cdata && text.find_first_of("<&>") == std::string_view::npos) return std::string(text);
  std::string out(kCdataOpen);
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(kCdataClose, pos);
    if (hit == std::string_view::npos) break;
    // "]]" ends this section, ">" starts the next one.
    out.append(text.substr(pos, hit + 2 - pos));
    out.append(kCdataClose);
    out.append(kCdataOpen);
    pos = hit + 2;
  }
  out.append(text.substr(pos));
  out.append(kCdataClose);
  return out;
}

// On false, *text may already hold part of the content, so callers should use it only on true.
bool XmlChildText(std::string_view xml, std::string_view tag, std::string *text) {
  text->clear();
  size_t afterName = 0;
  size_t start = FindStartTag(xml, tag, 0, &afterName);
  if (start == std::string_view::npos) return false;
  size_t gt = xml.find('>', afterName);
  if (gt == std::string_view::npos) return false;
  if (xml[gt - 1] == '/') return true;  // empty element
  std::string closeTag = "</" + std::string(tag) + ">";
  size_t i = gt + 1;
  size_t rawStart = i;
  while (i < xml.size()) {
    if (xml.compare(i, kCdataOpen.size(), kCdataOpen) == 0) {
      // Decodes the text gathered since rawStart before the section is appended, which keeps the
      // pieces in order and the section's bytes undecoded.
      DecodeEntities(xml.substr(rawStart, i - rawStart), text);
      size_t end = xml.find(kCdataClose, i + kCdataOpen.size());
      if (end == std::string_view::npos) return false;
      text->append(xml.substr(i + kCdataOpen.size(), end - i - kCdataOpen.size()));
      i = end + kCdataClose.size();
      rawStart = i;
      continue;
    }
    // The first matching end tag closes the element, so an element nested inside one of the same
    // name cuts the content short.
    if (xml.compare(i, closeTag.size(), closeTag) == 0) {
      DecodeEntities(xml.substr(rawStart, i - rawStart), text);
      return true;
    }
    ++i;
  }
  return false;
}

bool XmlHasElement(std::string_view xml, std::string_view tag) {
  size_t afterName = 0;
  return FindStartTag(xml, tag, 0, &afterName) != std::string_view::npos;
}

}  // namespace qlp
