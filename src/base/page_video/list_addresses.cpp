/*
 * Finds the addresses a stream list mentions and works out which request details go along when one
 * of them is fetched. AddressesInList searches the text for known marks instead of parsing it
 * fully, and tells HLS from DASH by content, not by name or type. It returns addresses as written,
 * so a caller has to resolve relative ones before SentAlongWith can compare their origins with the
 * list's.
 */
#include "page_video/list_addresses.h"

#include "text/web_address.h"

namespace xm {
namespace {

std::string_view Trimmed(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// XML's own escapes in an attribute or element text; "&amp;" is the one addresses hold.
std::string Unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 5, "&amp;") == 0) {
      out += '&';
      // Together with the loop's own step this passes all five characters, and the '&' just
      // written is not looked at again: "&amp;lt;" becomes "&lt;", not "<".
      i += 4;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every value of `name="..."` in `text`, where `name` starts an attribute.
void AddQuoted(std::string_view text, std::string_view name, bool xml,
               std::vector<std::string>& out) {
  const std::string key = std::string(name) + "=\"";
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    // The character before must be a separator, so that "media" is not found at the end of a
    // longer attribute name. The colon admits the first attribute of an HLS tag, as in
    // #EXT-X-MAP:URI="init.mp4".
    const bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == ',' ||
                        text[at - 1] == ':' || text[at - 1] == '\t' || text[at - 1] == '\n';
    const size_t from = at + key.size();
    const size_t to = text.find('"', from);
    if (!starts || to == std::string_view::npos) continue;
    const std::string_view value = text.substr(from, to - from);
    if (!value.empty()) out.push_back(xml ? Unescaped(value) : std::string(value));
  }
}

}  // namespace

std::vector<std::string> AddressesInList(std::string_view text) {
  std::vector<std::string> addresses;
  const std::string_view body = Trimmed(text);
  // The tag has to open the text, apart from white space; "<MPD" below may stand anywhere, since
  // an XML declaration can precede it.
  if (body.rfind("#EXTM3U", 0) == 0) {
    size_t start = 0;
    while (start < body.size()) {
      size_t end = body.find('\n', start);
      if (end == std::string_view::npos) end = body.size();
      // Trimming also removes the '\r' of a CRLF line end, which would otherwise become part of
      // the address.
      const std::string_view line = Trimmed(body.substr(start, end - start));
      if (!line.empty() && line.front() == '#') {
        AddQuoted(line, "URI", false, addresses);
      } else if (!line.empty()) {
        addresses.emplace_back(line);
      }
      start = end + 1;
    }
    return addresses;
  }
  if (body.find("<MPD") == std::string_view::npos) return addresses;
  for (size_t at = body.find("<BaseURL"); at != std::string_view::npos;
       at = body.find("<BaseURL", at + 1)) {
    // The search for '>' skips any attributes of the start tag.
    const size_t open = body.find('>', at);
    const size_t close = body.find("</BaseURL", at);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    const std::string_view value = Trimmed(body.substr(open + 1, close - open - 1));
    if (!value.empty()) addresses.push_back(Unescaped(value));
  }
  // Results are grouped by attribute name after the BaseURL values, so their order is not that of
  // the manifest.
  for (std::string_view name : {"media", "initialization", "sourceURL"}) {
    AddQuoted(body, name, true, addresses);
  }
  return addresses;
}

PageRequest SentAlongWith(const PageRequest& list_sent, std::string_view list,
                          std::string_view piece) {
  const std::string server = OriginOf(piece);
  if (server == OriginOf(list)) return list_sent;
  PageRequest sent;
  const std::string frame = OriginOf(list_sent.referer);
  sent.referer = list_sent.referer.empty() || frame.empty() ? list_sent.referer
                 : frame == server                          ? list_sent.referer
                                                            : frame + "/";
  sent.fetch_mode = list_sent.fetch_mode;
  sent.destination = "empty";  // the page's player asks for the pieces: a script
  if (!frame.empty() && frame == server) {
    sent.fetch_site = "same-origin";
  } else {
    sent.fetch_site = "cross-site";
    // Origin goes only with a "cors" request. The list's own request may have carried none, having
    // gone to the frame's own server, and then the frame's origin fills in.
    if (sent.fetch_mode == "cors")
      sent.origin = list_sent.origin.empty() ? frame : list_sent.origin;
  }
  return sent;
}

}  // namespace xm
