/*
 * Writes the outcome of a video search as JSON: an object describing the video, or one giving the
 * reason there is none. The two FindAnswerJson overloads cover these cases, and the strings taken
 * from the video or the caller go through JsonString. That function leans on Utf8Length to keep
 * its output valid UTF-8 whatever bytes come in.
 */
#include "find_answer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace xm {
namespace {

const char* FormName(VideoForm form) {
  switch (form) {
    case VideoForm::HlsList:
      return "hls";
    case VideoForm::DashManifest:
      return "dash";
    case VideoForm::TwoStreams:
      return "two-streams";
    case VideoForm::File:
      break;
  }
  return "file";
}

// The length of the UTF-8 sequence at `text[at]`, or 0 if none starts there.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned min = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits: for E2 82 AC it is 0x0F, giving 2, then 0x82,
  // then 0x20AC.
  unsigned code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates and values past the end of
  // Unicode.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = Utf8Length(text, i);
      if (length == 0) {
        // U+FFFD stands in for a single bad byte; reading resumes at the very next one, so valid
        // text after it survives.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string FindAnswerJson(const PageVideo& video, std::string_view files) {
  std::string json = "{\"video\":{\"form\":";
  json += JsonString(FormName(video.form));
  json += ",\"address\":" + JsonString(video.address);
  if (video.form == VideoForm::TwoStreams)
    json += ",\"second\":" + JsonString(video.second_address);
  json += ",\"duration\":";
  // JSON has no notation for NaN or infinity, so these become null.
  if (std::isfinite(video.duration)) {
    // Not through printf: the locale's decimal mark may be a comma.
    char number[32];
    // Three decimals are always written: 12.5 becomes 12.500.
    const auto written =
        std::to_chars(number, number + sizeof number, video.duration, std::chars_format::fixed, 3);
    json.append(number, written.ptr);
  } else {
    json += "null";
  }
  // `files` is embedded as one escaped string, not as nested JSON, and is ignored for the other
  // forms.
  if (video.form == VideoForm::File) json += ",\"files\":" + JsonString(files);
  json += "}}";
  return json;
}

std::string FindAnswerJson(NoVideo why) {
  switch (why) {
    case NoVideo::Protected:
      return R"({"none":"protected"})";
    case NoVideo::PageFailed:
      return R"({"none":"page-failed"})";
    case NoVideo::NotFound:
      break;
  }
  return R"({"none":"not-found"})";
}

}  // namespace xm
