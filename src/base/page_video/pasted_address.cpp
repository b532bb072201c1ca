#include "page_video/pasted_address.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace xm {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower_prefix[i]) return false;
  }
  return true;
}

// Marks that end an address in running text: blanks and controls, quotes and angle brackets,
// and (UTF-8) the no-break space, the full-width space, CJK punctuation and full-width forms
// ("【", "】", "，", "。", "（" ...). Returns the length of the mark at `at`, 0 if there is none.
size_t EndMarkAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  const unsigned char c = byte(at);
  if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '`') return 1;
  if (c == 0xc2 && byte(at + 1) == 0xa0) return 2;                            // U+00A0
  if (c == 0xe3 && byte(at + 1) == 0x80) return 3;                            // U+3000..U+303F
  if (c == 0xef && (byte(at + 1) == 0xbc || byte(at + 1) == 0xbd)) return 3;  // U+FF00..U+FF7F
  return 0;
}

// Where the address that starts at `from` ends.
size_t AddressEnd(std::string_view text, size_t from) {
  size_t end = from;
  while (end < text.size() && EndMarkAt(text, end) == 0) ++end;
  // A stop or a closing mark of the sentence the address stands in is not part of it.
  while (end > from && std::string_view(".,;:!?)]}'").find(text[end - 1]) != std::string_view::npos)
    --end;
  return end;
}

std::string_view FirstWebAddress(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    const std::string_view rest = text.substr(at);
    const size_t scheme = StartsWithNoCase(rest, "https://")  ? 8
                          : StartsWithNoCase(rest, "http://") ? 7
                                                              : 0;
    if (scheme == 0) continue;
    const size_t end = AddressEnd(text, at);
    if (end > at + scheme) return text.substr(at, end - at);
  }
  return {};
}

bool IsLabelChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// "v.example.com", "localhost", "127.0.0.1", each with an optional port: a host as people type
// it. A name needs a dot and a last label of letters, so that "BV1xx" or "4.5" are no addresses.
bool IsTypedHost(std::string_view host_port) {
  std::string_view host = host_port;
  if (const size_t colon = host_port.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host_port.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        }))
      return false;
    host = host_port.substr(0, colon);
  }
  if (host == "localhost") return true;
  std::array<std::string_view, 8> labels{};
  size_t count = 0;
  for (size_t start = 0; start <= host.size();) {
    size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || count == labels.size() ||
        !std::all_of(label.begin(), label.end(), IsLabelChar) || label.front() == '-' ||
        label.back() == '-')
      return false;
    labels[count++] = label;
    start = dot + 1;
  }
  if (count < 2) return false;
  const auto digits = [](std::string_view label) {
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  if (count == 4 && std::all_of(labels.begin(), labels.begin() + 4, digits)) {
    return std::all_of(labels.begin(), labels.begin() + 4, [](std::string_view label) {
      return label.size() <= 3 && std::stoi(std::string(label)) <= 255;
    });
  }
  const std::string_view top = labels[count - 1];
  return top.size() >= 2 && std::all_of(top.begin(), top.end(), [](char c) {
           return std::isalpha(static_cast<unsigned char>(c));
         });
}

std::string_view FirstTypedAddress(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && EndMarkAt(text, at) != 0) at += EndMarkAt(text, at);
    if (at >= text.size()) break;
    const size_t end = AddressEnd(text, at);
    size_t word_end = at;
    while (word_end < text.size() && EndMarkAt(text, word_end) == 0) ++word_end;
    const std::string_view word = text.substr(at, end - at);
    const size_t host_end = word.find_first_of("/?#");
    const std::string_view host = word.substr(0, host_end);
    if (word.find('@') == std::string_view::npos && IsTypedHost(host)) return word;
    at = std::max(word_end, at + 1);
  }
  return {};
}

}  // namespace

std::vector<std::string> AddressesToTry(std::string_view pasted) {
  if (const std::string_view address = FirstWebAddress(pasted); !address.empty()) {
    return {std::string(address)};
  }
  if (const std::string_view typed = FirstTypedAddress(pasted); !typed.empty()) {
    return {"https://" + std::string(typed), "http://" + std::string(typed)};
  }
  return {};
}

}  // namespace xm
