// The GTK-free half of finding a page's video: what an address serves, which server a request went
// to, the headers sent on a page's behalf, and which of the page's media is its main video.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "page_video/find_answer.h"
#include "text/json_string.h"
#include "page_video/list_addresses.h"
#include "page_video/media_kind.h"
#include "page_video/page_request.h"
#include "page_video/page_video_label.h"
#include "page_video/video_choice.h"
#include "page_video/video_picker.h"
#include "text/web_address.h"

namespace xm {
namespace {

// The type wins when it says something definite: text/html turns clip.mp4 into None, and
// application/dash+xml needs no name at all. An empty or general type such as text/plain or
// application/octet-stream leaves the choice to the file name. A name is matched by its ending in
// either case, after the query and fragment are cut off, and needs both a dot and something before
// it, so "/mp4" and "/.mp4" name nothing.
TEST(ClassifyMediaTest, TypeDecidesWhereItCanElseTheName) {
  const struct {
    const char* address;
    const char* mime;
    MediaKind kind;
  } kCases[] = {
      {"https://v.example/a/index.m3u8?token=1#t", "", MediaKind::HlsList},
      {"https://v.example/a/INDEX.M3U8", "text/plain", MediaKind::HlsList},
      {"https://v.example/play?id=7", "application/x-mpegURL; charset=utf-8", MediaKind::HlsList},
      {"https://v.example/play?id=7", "", MediaKind::None},
      {"https://v.example/m.mpd", "application/octet-stream", MediaKind::DashManifest},
      {"https://v.example/get", "application/dash+xml", MediaKind::DashManifest},
      {"https://v.example/a/seg-12.ts", "video/mp2t", MediaKind::Segment},
      {"https://v.example/a/seg-12.ts", "", MediaKind::Segment},
      // fMP4 pieces come as video/mp4: the name tells them from whole files.
      {"https://v.example/a/chunk-3.m4s", "video/mp4", MediaKind::Segment},
      {"https://v.example/a/clip.mp4", "", MediaKind::File},
      {"https://v.example/a/clip.flv", "video/x-flv", MediaKind::File},
      {"https://v.example/a/song.mp3?x=.m3u8", "", MediaKind::File},  // the query is no name
      {"https://v.example/stream?id=1", "video/webm", MediaKind::File},
      {"https://v.example/a/clip.mp4", "text/html; charset=utf-8",
       MediaKind::None},  // an error page
      {"https://v.example/a/player.js", "application/javascript", MediaKind::None},
      {"https://v.example/a/.mp4", "", MediaKind::None},
      {"https://v.example/mp4", "", MediaKind::None},
  };
  for (const auto& c : kCases) {
    // Some addresses stand in the table twice with different types, so the address alone would not
    // tell which row failed.
    SCOPED_TRACE(std::string(c.address) + " " + c.mime);
    EXPECT_EQ(ClassifyMedia(c.address, c.mime), c.kind);
  }
}

// The origin serves as a key for comparing servers, so different spellings of one server must give
// the same text: the host is put in lower case, user and password are dropped, and so is a port
// that is the scheme's default. Port 38471 stays, and an IPv6 host keeps its brackets. An address
// without an http or https server, with an empty host or with a malformed port gives "".
TEST(OriginOfTest, SchemeHostAndOnlyAnOddPort) {
  const struct {
    const char* address;
    const char* origin;
  } kCases[] = {
      {"https://CDN.Example.com/a/b.ts?x=1", "https://cdn.example.com"},
      {"http://cdn.example.com:80/a", "http://cdn.example.com"},
      {"https://cdn.example.com:443", "https://cdn.example.com"},
      {"http://127.84.73.2:38471/hls/i.m3u8", "http://127.84.73.2:38471"},
      {"http://user:pw@cdn.example.com:8080/", "http://cdn.example.com:8080"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://[::1]/x", "http://[::1]"},
      {"http://cdn.example.com:8x/", ""},
      {"blob:https://v.example/123", ""},
      {"xingmu://relay/ckplayer/play.html", ""},
      {"data:video/mp4,abc", ""},
      {"https:///path", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(OriginOf(c.address), c.origin);
  }
}

// Referer and Origin are passed on as the page sent them, and left out when empty. The cookies
// depend on three things: the fetch mode, how the target's site relates to the sender's, and
// whether an element or a script asked. CORS to another origin gets none, even from an element.
// Without CORS an element's request gets cookies by their SameSite rule, while a script's gets
// them just for its own origin.
TEST(HeadersOnBehalfOfTest, RefererAlwaysCookiesOnlyWhereThePageSentThem) {
  // One cookie for each SameSite level, with distinct values, so the expected Cookie header shows
  // exactly which levels were let through. The header joins them in jar order with "; ".
  const std::vector<JarCookie> jar = {{"sid", "1", SameSite::Lax},
                                      {"open", "2", SameSite::Unrestricted},
                                      {"s", "3", SameSite::Strict}};
  const struct {
    const char* case_name;
    // By position: Referer, Origin, fetch mode, fetch site, then the destination, which is "empty"
    // for a script's fetch and the element's name for a media element.
    PageRequest sent;
    // False when the frame that asked belongs to another site than the page. Lax and Strict
    // cookies are then held back even from a same-origin request, because SameSite is judged
    // against the top page: the jar above shrinks from three cookies to "open=2".
    bool page_site;
    HeaderList headers;
  } kCases[] = {
      {"a script's request to its own server",
       {"https://v.example/watch/1", "", "cors", "same-origin"},
       true,
       {{"Referer", "https://v.example/watch/1"}, {"Cookie", "sid=1; open=2; s=3"}}},
      {"a script's request to another server carries no cookies",
       {"https://v.example/", "https://v.example", "cors", "cross-site"},
       true,
       {{"Referer", "https://v.example/"}, {"Origin", "https://v.example"}}},
      {"a script's no-cors request to another server: its credentials are unknown, none sent",
       {"https://v.example/watch/1", "", "no-cors", "cross-site", "empty"},
       true,
       {{"Referer", "https://v.example/watch/1"}}},
      {"the same from a frame",
       {"https://player.example/embed", "", "no-cors", "same-site", "empty"},
       true,
       {{"Referer", "https://player.example/embed"}}},
      {"an element's request to another site: unrestricted cookies only",
       {"https://v.example/watch/1", "", "no-cors", "cross-site", "video"},
       true,
       {{"Referer", "https://v.example/watch/1"}, {"Cookie", "open=2"}}},
      {"an element's request to a sibling host",
       {"https://v.example/watch/1", "", "no-cors", "same-site", "audio"},
       true,
       {{"Referer", "https://v.example/watch/1"}, {"Cookie", "sid=1; open=2; s=3"}}},
      {"an element with crossorigin, to another server",
       {"https://v.example/watch/1", "https://v.example", "cors", "cross-site", "video"},
       true,
       {{"Referer", "https://v.example/watch/1"}, {"Origin", "https://v.example"}}},
      {"a frame of another site than the page's",
       {"https://player.example/embed", "", "no-cors", "same-origin", "video"},
       false,
       {{"Referer", "https://player.example/embed"}, {"Cookie", "open=2"}}},
      {"nothing sent, no header to tell: taken as another site's", {}, true, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.case_name);
    EXPECT_EQ(HeadersOnBehalfOf(c.sent, c.page_site, jar), c.headers);
  }
}

// Entries are kept by origin. The second address names port 443 openly, which is the default for
// https, so it lands on the first one's entry and replaces it; that is why the Referer found later
// ends in /2. The blob address has no origin and adds nothing.
TEST(MediaServersTest, EachServerKeepsWhatThePageSentItLast) {
  MediaServers servers;
  servers.Add("https://cdn.example/a/1.ts", {"https://v.example/1", "", "cors", "cross-site"});
  servers.Add("https://cdn.example:443/a/2.ts", {"https://v.example/2", "", "cors", "cross-site"});
  servers.Add("blob:https://v.example/x", {"https://v.example/3", "", "", ""});
  // The host differs in case and the path was not asked for before; both must still reach the
  // entry. The next line dereferences the result, so a null has to end the test here.
  ASSERT_NE(servers.Find("https://CDN.example/b/9.ts"), nullptr);
  EXPECT_EQ(servers.Find("https://CDN.example/b/9.ts")->referer, "https://v.example/2");
  EXPECT_EQ(servers.Find("http://cdn.example/a/1.ts"), nullptr);  // another scheme
  // The stored origin is a prefix of this address's origin. The match must be on the whole origin,
  // or one server's headers would go to another whose name merely begins alike.
  EXPECT_EQ(servers.Find("https://cdn.example.evil/a/1.ts"), nullptr);
  // The origin of a blob address is empty, and an empty origin must not act as a key: all
  // addresses without a server would otherwise share one entry.
  EXPECT_EQ(servers.Find("blob:https://v.example/x"), nullptr);
}

// ---- What a list names, and what a player sends with it
// ------------------------------------------

TEST(AddressesInListTest, HlsAndDashNameTheirPieces) {
  // Addresses come back as the list writes them; relative ones are not resolved and $Number$ is
  // not filled in. The list must start with #EXTM3U, with leading blanks allowed, so the same word
  // inside an HTML body yields nothing. In a manifest the entity &amp; becomes &, blanks around a
  // BaseURL are trimmed, and mediaRange is not mistaken for media.
  const struct {
    const char* case_name;
    const char* list;
    // The order is compared too. In an HLS list it is the order of the lines, with tags' URI
    // values and plain lines mixed. In a manifest the BaseURL texts come first and the template
    // attributes after them, although the second BaseURL stands behind the template in the text.
    std::vector<std::string> addresses;
  } kCases[] = {
      {"a master list",
       "#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=800000\r\n720p/index.m3u8\r\n"
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"https://cdn.example/a/index.m3u8\"\r\n",
       {"720p/index.m3u8", "https://cdn.example/a/index.m3u8"}},
      {"a media list with a key and an init section",
       "  #EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/key?id=1\",IV=0x1\n"
       "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2.0,\nseg-1.ts\n\n#EXTINF:2.0,\n"
       "https://cdn2.example/seg-2.ts?t=a&b\n",
       {"/key?id=1", "init.mp4", "seg-1.ts", "https://cdn2.example/seg-2.ts?t=a&b"}},
      {"a manifest",
       "<?xml version=\"1.0\"?><MPD><BaseURL> https://cdn.example/v/ </BaseURL><Period>"
       "<SegmentTemplate media=\"$RepresentationID$/$Number$.m4s?a=1&amp;b=2\" "
       "initialization=\"$RepresentationID$/init.mp4\"/><Representation>"
       "<BaseURL serviceLocation=\"b\">https://cdn3.example/</BaseURL>"
       "<SegmentURL mediaRange=\"1-2\"/></Representation></Period></MPD>",
       {"https://cdn.example/v/", "https://cdn3.example/",
        "$RepresentationID$/$Number$.m4s?a=1&b=2", "$RepresentationID$/init.mp4"}},
      {"neither", "<html><body>#EXTM3U</body></html>", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.case_name);
    EXPECT_EQ(AddressesInList(c.list), c.addresses);
  }
}

TEST(SentAlongWithTest, PiecesOnAnotherServerGetTheFramesOriginAndNoCookies) {
  // On its own server the page sends the whole Referer and no Origin, so the Origin for a piece
  // elsewhere has to be derived from this Referer.
  const PageRequest same_origin_list{"https://v.example/watch/1", "", "cors", "same-origin"};
  // To another server the Referer is already cut to the origin, and the Origin header is present
  // because the mode is cors.
  const PageRequest cross_origin_list{"https://v.example/", "https://v.example", "cors",
                                      "cross-site"};
  const char* page_list = "https://v.example/hls/i.m3u8";
  const char* cdn_list = "https://lists.example/main.m3u8";
  const struct {
    const char* case_name;
    PageRequest list_sent;
    const char* list;
    const char* piece;
    PageRequest sent;
  } kCases[] = {
      {"the list's own server", same_origin_list, page_list, "https://v.example/hls/1.ts",
       same_origin_list},
      {"a CDN, the list on the page's server",
       same_origin_list,
       page_list,
       "https://cdn.example/1.ts",
       {"https://v.example/", "https://v.example", "cors", "cross-site", "empty"}},
      {"a CDN, the list on another CDN",
       cross_origin_list,
       cdn_list,
       "https://cdn2.example/1.ts",
       {"https://v.example/", "https://v.example", "cors", "cross-site", "empty"}},
      {"a CDN, the list asked for without CORS",
       {"https://v.example/", "", "no-cors", "cross-site", "empty"},
       cdn_list,
       "https://cdn2.example/1.ts",
       {"https://v.example/", "", "no-cors", "cross-site", "empty"}},
      {"a CDN, the list read by an element",
       {"https://v.example/watch/1", "", "no-cors", "cross-site", "video"},
       cdn_list,
       "https://cdn2.example/1.ts",
       {"https://v.example/", "", "no-cors", "cross-site", "empty"}},
      {"back on the page's server",
       cross_origin_list,
       cdn_list,
       "https://v.example/1.ts",
       {"https://v.example/", "", "cors", "same-origin", "empty"}},
      {"no Referer sent",
       {"", "", "cors", "cross-site"},
       cdn_list,
       "https://cdn2.example/1.ts",
       {"", "", "cors", "cross-site", "empty"}},
  };
  // The most widely sent kind of cookie. It makes the check below strict about the destination:
  // had a piece kept "video" from a list read by an element, HeadersOnBehalfOf would send this
  // cookie across sites. With "empty" it sends none.
  const std::vector<JarCookie> jar = {{"open", "1", SameSite::Unrestricted}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.case_name);
    EXPECT_EQ(SentAlongWith(c.list_sent, c.list, c.piece), c.sent);
    // A server the page never asked gets none of the user's cookies; only the frame's own does.
    const HeaderList headers = HeadersOnBehalfOf(c.sent, true, jar);
    // The header list holds name and value pairs and leaves Cookie out altogether when no cookie
    // applies, so its presence is the whole answer.
    const bool cookies = std::any_of(headers.begin(), headers.end(),
                                     [](const auto& header) { return header.first == "Cookie"; });
    // This runs on the expected request, not on the computed one, so it stays a separate check of
    // the two functions' agreement even when the line above fails.
    EXPECT_EQ(cookies, c.sent.fetch_site == "same-origin");
  }
}

// ---- Picking the main video ---------------------------------------------------------------------

constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
// A media element reports an infinite duration for a stream without an end, and NaN while it does
// not know its length. The two lead to different verdicts: infinite counts as long at once, NaN
// has to be waited for.
constexpr double kLive = std::numeric_limits<double>::infinity();
// Story::Ask sends each request with these same headers, as the choice of a video is tested here
// apart from what is sent for it.
const PageRequest kSent{"https://v.example/watch/1", "", "cors", "same-origin"};

// One page's story, told to a picker in time order.
class Story {
 public:
  // The page starts at time 0, so kLimitMs, a length of time, can also be used as the moment at
  // which the search must end.
  Story() : picker_(0) {}
  // by_element tells a media element's own fetch from a script's. A plain file counts as played
  // through its element, while a script's byte ranges (ranged) are the sign of a file streamed
  // into a blob.
  Story& Ask(Milliseconds at, const std::string& address, bool by_element = false,
             bool ranged = false) {
    picker_.Requested(at, {address, kSent, by_element, ranged});
    return *this;
  }
  // Besides the usual 200 the tests use 206 for byte ranges and 403 for a refusal. A request
  // without this call stays unanswered, which some cases rely on.
  Story& Answer(Milliseconds at, const std::string& address, const char* mime, int status = 200) {
    picker_.Answered(at, address, mime, status);
    return *this;
  }
  // The source ties the element to an earlier request, so it has to be the same address as given
  // to Ask, or a blob address when a script feeds the element. The flag ended is passed on twice
  // because an element that has run to its end also reports itself paused.
  Story& Element(Milliseconds at, const std::string& source, double duration, double position,
                 bool ended = false, bool encrypted = false) {
    picker_.ElementChanged(at, {source, duration, position, ended, ended, encrypted});
    return *this;
  }
  // An element as the page set it up and as it sits on the screen.
  Story& Seen(Milliseconds at, const std::string& source, double duration, double position,
              const MediaElementState& look, bool paused = false) {
    // Looks are shared between cases, so the event's values go into a copy. The flag ended is not
    // touched here; a case that needs it together with a look must set it itself.
    MediaElementState state = look;
    state.source = source;
    state.duration = duration;
    state.position = position;
    state.paused = paused;
    picker_.ElementChanged(at, state);
    return *this;
  }
  // Until this is told, a paused player does not count as waiting for a click.
  Story& Loaded(Milliseconds at) {
    picker_.PageLoaded(at);
    return *this;
  }
  // For the events without a shorthand here, such as PageFailed, and for reading Played and
  // servers.
  VideoPicker& picker() { return picker_; }
  // Decide changes nothing in the picker, so one story can be asked about several moments, and
  // later events may still be told after a question about a later time.
  Verdict At(Milliseconds now) const { return picker_.Decide(now); }

 private:
  VideoPicker picker_;
};

// The endings of these names matter: ClassifyMedia reads file, list or segment from them without a
// type, so a request counts before its answer has come.
const std::string kAd = "https://ads.example/pre/5s.mp4";
const std::string kList = "https://v.example/hls/main.m3u8";
const std::string kSegment = "https://cdn.example/hls/main0.ts";
const std::string kMain = "https://v.example/media/main.mp4";

// What a verdict holds for a plain file: no second address, and the duration its element reported.
PageVideo File(const std::string& address, double duration) {
  return {VideoForm::File, address, {}, duration};
}

// A list's own length is unknown. An advertisement that played before it must not lend it its five
// seconds.
PageVideo Hls(const std::string& address) {
  return {VideoForm::HlsList, address, {}, kUnknown};
}

// The position is left out of the comparison, as are choices. A failed ASSERT leaves just this
// helper and not the calling test, but it does keep the lines below from dereferencing an empty
// optional.
void ExpectVideo(const Verdict& verdict, const PageVideo& video) {
  ASSERT_TRUE(verdict.video.has_value()) << "no video; waiting until " << verdict.look_again_at;
  EXPECT_EQ(verdict.video->form, video.form);
  EXPECT_EQ(verdict.video->address, video.address);
  EXPECT_EQ(verdict.video->second_address, video.second_address);
  // NaN is not equal to itself, so EXPECT_EQ would fail for two unknown durations.
  if (std::isnan(video.duration)) {
    EXPECT_TRUE(std::isnan(verdict.video->duration));
  } else {
    EXPECT_EQ(verdict.video->duration, video.duration);
  }
}

// Waiting means neither a video nor a reason to give up, together with the absolute time of the
// next look. The text after << is evaluated just when the check fails, which is when there is a
// video to dereference.
void ExpectWaiting(const Verdict& verdict, Milliseconds until) {
  EXPECT_FALSE(verdict.video.has_value()) << verdict.video->address;
  EXPECT_FALSE(verdict.none.has_value());
  EXPECT_EQ(verdict.look_again_at, until);
}

// The advertisement is an ordinary short file with its own element and a good answer. Its length
// of five seconds is what holds the verdict back, and the list asked for after its end settles it
// in the same millisecond.
TEST(VideoPickerTest, AnAdThatPlaysFirstLosesToTheListThatFollows) {
  Story story;
  story.Ask(300, kAd, true).Answer(320, kAd, "video/mp4").Element(400, kAd, 5, 0.1);
  ExpectWaiting(story.At(500), VideoPicker::kLimitMs);  // a short file may be an advertisement
  story.Element(900, kAd, 5, 5, true);                  // run through, it ends
  story.Ask(950, kList);  // its player is ready: no need to wait for the list
  ExpectVideo(story.At(950), Hls(kList));
}

// The advertisement is at second 1 of 5 here. A list need not wait for its end, unlike a long file
// in the later cases, which does wait for a pre-roll beside it.
TEST(VideoPickerTest, AListFetchedWhileTheAdPlaysWins) {
  Story story;
  story.Ask(300, kAd, true).Element(400, kAd, 5, 1);
  story.Ask(420, kList);
  ExpectVideo(story.At(420), Hls(kList));
}

TEST(VideoPickerTest, AListItsServerRefusedIsNotPlayed) {
  Story story;
  // The 403 withdraws the list as a candidate. The segment asked for afterwards neither brings it
  // back nor stands in for it, since a piece alone is not a video to hand on; so the search runs
  // to its limit and finds nothing.
  story.Ask(100, kList).Answer(120, kList, "text/html", 403).Ask(130, kSegment);
  // (Asked for, it was the video until its server refused it.)
  ExpectWaiting(story.At(2000), VideoPicker::kLimitMs);
  EXPECT_EQ(story.At(VideoPicker::kLimitMs).none, NoVideo::NotFound);
}

// Length is the test for an advertisement. In this file 70 seconds already win at once, while 5
// and 30 do not.
TEST(VideoPickerTest, AFileWinsAtOnceWhenItIsLongOrLive) {
  for (double duration : {600.0, kLive}) {
    SCOPED_TRACE(duration);
    Story story;
    // With a duration of NaN the file might still be short, so it is not chosen yet, although its
    // element already has it as source.
    story.Ask(100, kMain, true).Element(200, kMain, kUnknown, 0);
    ExpectWaiting(story.At(200), VideoPicker::kLimitMs);
    story.Element(300, kMain, duration, 0);  // known before it plays
    ExpectVideo(story.At(300), File(kMain, duration));
  }
}

// When short files are all there is, two conditions come before the longest is taken: none still
// plays, and kAfterEndMs has passed since the last end, which leaves a player time to ask for its
// main video.
TEST(VideoPickerTest, OfShortFilesTheLongestOnceAllHaveEndedAndNothingFollows) {
  Story story;
  story.Ask(100, kAd, true).Element(200, kAd, 5, 1).Element(700, kAd, 5, 5, true);
  story.Ask(800, kMain, true).Element(900, kMain, 30, 1);
  ExpectWaiting(story.At(2000), VideoPicker::kLimitMs);  // the second one still plays
  // The end is told with an earlier time than the question above. Waits are counted from event
  // times, so the order of the calls does not matter here.
  story.Element(1500, kMain, 30, 30, true);
  // The wait starts at 1500, the later of the two ends, and not at 700 when the first file ended.
  // At 2000 it is still running, so kAfterEndMs has to be more than 500.
  ExpectWaiting(story.At(2000), 1500 + VideoPicker::kAfterEndMs);
  // The moment itself already counts as passed, and 30 seconds beat 5.
  ExpectVideo(story.At(1500 + VideoPicker::kAfterEndMs), File(kMain, 30));
}

TEST(VideoPickerTest, ASourceTheEngineNeverSawAskedForIsNotPlayed) {
  Story story;
  // An element that claims to play what the engine never fetched for the page.
  story.Ask(100, kAd, true).Element(200, "https://elsewhere.example/x.mp4", 600, 3);
  // At 600 seconds and playing, the element would win at once if its source had been requested.
  // The file that was requested has no element playing it, so it is no fallback at the limit
  // either.
  ExpectWaiting(story.At(300), VideoPicker::kLimitMs);
  EXPECT_EQ(story.At(VideoPicker::kLimitMs).none, NoVideo::NotFound);
}

TEST(VideoPickerTest, EncryptedMediaOrAFailedPageEndTheSearchAtOnce) {
  {
    Story story;
    story.Ask(100, kList).Answer(110, kList, "application/vnd.apple.mpegurl");
    // At 110 the answered list was ready to be the video; encrypted media overrides it. The other
    // two blocks give the remaining ways: an encrypted flag on the element of a 600-second file,
    // and a page that failed to load with no media told at all.
    story.picker().EncryptedMediaAsked();
    EXPECT_EQ(story.At(120).none, NoVideo::Protected);
  }
  {
    Story story;
    story.Ask(100, kMain, true).Element(200, kMain, 600, 1, false, true);
    EXPECT_EQ(story.At(200).none, NoVideo::Protected);
  }
  {
    Story story;
    story.picker().PageFailed();
    EXPECT_EQ(story.At(10).none, NoVideo::PageFailed);
  }
}

// The address is classed as a file by its name, but by_element is false and no element reports it.
// One millisecond before the limit the picker still waits; at the limit it gives up.
TEST(VideoPickerTest, NothingPlayedMeansNotFoundAtTheLimit) {
  Story story;
  story.Ask(100, "https://v.example/poster.mp4");  // fetched by a script, never played
  ExpectWaiting(story.At(VideoPicker::kLimitMs - 1), VideoPicker::kLimitMs);
  EXPECT_EQ(story.At(VideoPicker::kLimitMs).none, NoVideo::NotFound);
}

// Without the limit this story would wait for an end that does not come. At the limit a file that
// has played is better than no answer, even if it is short and still running.
TEST(VideoPickerTest, AtTheLimitTheBestThereIs) {
  Story story;  // an ad that never ends
  story.Ask(100, kAd, true).Element(200, kAd, 5, 1);
  ExpectVideo(story.At(VideoPicker::kLimitMs), File(kAd, 5));
}

// How elements look, as pages set them up: {width, height, muted, loop} on top of the defaults.
MediaElementState Look(double width, double height, bool muted, bool loop) {
  // Source, duration, position and the pause are filled in by Story::Seen, so one look can serve
  // several videos at several moments.
  MediaElementState look;
  look.width = width;
  look.height = height;
  look.muted = muted;
  look.loop = loop;
  return look;
}

// The search works out which elements look like a player and which like a clip beside it. Looks
// decide before length does: the sidebar clip of 90 seconds would be long enough to win as a
// player, yet it holds nothing up and is taken just when the limit leaves no other.
TEST(VideoPickerTest, TheMainVideoAsAViewerSeesItNotAClipBesideIt) {
  const MediaElementState player = Look(854, 480, false, false);
  // Being muted does not make a clip of it: at this size and without looping it is treated as the
  // player and wins with a long file.
  const MediaElementState muted_player = Look(1280, 720, true, false);  // starts muted, as allowed
  const MediaElementState sidebar = Look(320, 180, true, true);         // "相关推荐"
  // Muted but not looping, like the muted player above; the small size makes the difference.
  const MediaElementState preview = Look(240, 135, true, false);
  // The same size and sound as the muted player. Looping is the one difference, and it is enough
  // to deny a 600-second file the immediate win.
  const MediaElementState backdrop = Look(1280, 720, true, true);
  const std::string clip = "https://cdn.example/related/clip.mp4";
  const struct {
    const char* case_name;
    // The stories capture the looks above by reference. They are run in the loop below, while
    // those are still in scope.
    std::function<void(Story&)> story;
    Milliseconds at;
    std::optional<PageVideo> video;  // none: still looking
  } kCases[] = {
      {"a sidebar clip plays first, the player's pre-roll after it: no verdict yet",
       [&](Story& s) {
         s.Ask(100, clip, true).Seen(200, clip, 90, 0.5, sidebar);
         s.Ask(300, kAd, true).Seen(400, kAd, 10, 0.2, player);
       },
       500, std::nullopt},
      {"then the pre-roll ends and the player asks for its list",
       [&](Story& s) {
         s.Ask(100, clip, true).Seen(200, clip, 90, 0.5, sidebar);
         s.Ask(300, kAd, true).Seen(400, kAd, 10, 0.2, player);
         // The pre-roll has reached 10 of 10, but no ended flag is told. The list decides without
         // it.
         s.Seen(900, kAd, 10, 10, player).Ask(1000, kList);
       },
       1000, Hls(kList)},
      {"a long file in a player that starts muted wins at once",
       [&](Story& s) { s.Ask(100, kMain, true).Seen(200, kMain, 600, 0.1, muted_player); }, 200,
       File(kMain, 600)},
      {"a long looping backdrop the size of the page does not",
       [&](Story& s) { s.Ask(100, clip, true).Seen(200, clip, 600, 0.1, backdrop); }, 200,
       std::nullopt},
      {"a pre-roll ended and nothing follows: the pre-roll, never the preview beside it",
       [&](Story& s) {
         // The preview still plays and, with 30 seconds, is longer than the pre-roll. It must
         // neither delay the verdict nor win it by length.
         s.Ask(100, clip, true).Seen(200, clip, 30, 1, preview);
         s.Ask(300, kAd, true).Seen(400, kAd, 5, 1, player).Seen(800, kAd, 5, 5, player);
         // Seen cannot set ended, so the state is built in place by a lambda called at once. From
         // this end at 800 the wait of kAfterEndMs is counted, as the expected moment shows.
         s.picker().ElementChanged(800, [&] {
           MediaElementState ended = player;
           ended.source = kAd;
           ended.duration = 5;
           ended.position = 5;
           ended.ended = true;
           return ended;
         }());
       },
       800 + VideoPicker::kAfterEndMs, File(kAd, 5)},
      {"at the limit, a clip beside nothing else is the best there is",
       [&](Story& s) { s.Ask(100, clip, true).Seen(200, clip, 90, 3, sidebar); },
       VideoPicker::kLimitMs, File(clip, 90)},
      {"at the limit, the player's file over the clip",
       [&](Story& s) {
         s.Ask(100, clip, true).Seen(200, clip, 90, 3, sidebar);
         // Paused at 0 with an unknown length, so it has not played at all. Its look as a player
         // and the good answer below still put it before the clip that is playing when the limit
         // comes.
         s.Ask(300, kMain, true).Seen(400, kMain, kUnknown, 0, player, true);
         s.Answer(420, kMain, "video/mp4");
       },
       VideoPicker::kLimitMs, File(kMain, kUnknown)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.case_name);
    Story story;
    c.story(story);
    const Verdict verdict = story.At(c.at);
    if (c.video) {
      ExpectVideo(verdict, *c.video);
    } else {
      EXPECT_FALSE(verdict.video.has_value()) << verdict.video->address;
      EXPECT_FALSE(verdict.none.has_value());
    }
  }
}

// Several long videos on one page: the one a viewer would watch, or the user's choice.
TEST(VideoPickerTest, OfSeveralLongVideosTheOneAViewerWatchesOrTheUsersChoice) {
  // All long files here last 600 seconds, so length cannot decide between them; what is left is
  // size, sound, controls, the user's gesture and the order of requests.
  const std::string other = "https://v.example/media/other.mp4";
  const MediaElementState player = Look(854, 480, false, false);
  const MediaElementState large = Look(1280, 720, false, false);
  const MediaElementState large_muted = Look(1280, 720, true, false);
  // These three looks differ from the plain player in one property each, so a changed result can
  // be put down to that property.
  MediaElementState started = player;  // the user pressed its play button
  started.after_gesture = true;
  MediaElementState with_controls = player;
  with_controls.controls = true;
  MediaElementState set_to_play = player;
  set_to_play.autoplay = true;
  const struct {
    const char* case_name;
    std::function<void(Story&)> story;
    Milliseconds at;
    // One address means the picker decided, several mean the user is asked, in this order, and an
    // empty list means it still waits.
    std::vector<std::string> picked;  // one: the video; more: the choices in order; none: not yet
  } kCases[] = {
      {"two alike: the user is asked, the one asked first first",
       [&](Story& s) {
         // Requests and element reports come in opposite orders on purpose: the choices follow the
         // requests, so kMain is first although its element was reported last.
         s.Ask(100, kMain, true).Ask(110, other, true);
         s.Seen(300, other, 600, 0.1, player).Seen(320, kMain, 600, 0.1, player);
       },
       320,
       {kMain, other}},
      {"the larger one",
       [&](Story& s) {
         s.Ask(100, kMain, true).Seen(200, kMain, 600, 0.1, player);
         // 1280×720 is 921600 pixels against 409920 for 854×480, about 2.25 times as many. With
         // sound on, that is enough to decide without asking.
         s.Ask(110, other, true).Seen(210, other, 600, 0.1, large);
       },
       210,
       {other}},
      {"muted, twice as large: no telling which, the larger first",
       [&](Story& s) {
         s.Ask(100, kMain, true).Seen(200, kMain, 600, 0.1, player);
         // The same 2.25 times, but muted. The size then gives this one just the first place in
         // the question and no longer settles it.
         s.Ask(110, other, true).Seen(210, other, 600, 0.1, large_muted);
       },
       210,
       {other, kMain}},
      {"alike but for the engine's controls: the one with them first",
       [&](Story& s) {
         s.Ask(100, kMain, true).Seen(200, kMain, 600, 0.1, player);
         // Controls on an otherwise equal element change the order of the choices and do not
         // decide. They outweigh the order of requests, in which kMain is first.
         s.Ask(110, other, true).Seen(210, other, 600, 0.1, with_controls);
       },
       210, {other, kMain}},
      {"the one the user started",
       [&](Story& s) {
         s.Ask(100, kMain, true).Seen(200, kMain, 600, 0.1, player);
         // A gesture decides outright: both have the same size, yet no question is asked.
         s.Ask(110, other, true).Seen(210, other, 600, 0.1, started);
       },
       210,
       {other}},
      {"a pre-roll that plays beside a long video is waited for",
       [&](Story& s) {
         s.Ask(100, other, true).Seen(200, other, 600, 0.1, player);
         // The short file still plays in something that looks like a player, so a video may follow
         // it. The long file beside it, which alone would win at once, has to wait.
         s.Ask(100, kAd, true).Seen(200, kAd, 5, 1, player);
       },
       300,
       {}},
      {"the one a pre-roll that ended led to",
       [&](Story& s) {
         s.Ask(100, other, true).Seen(200, other, 600, 0.1, player);
         s.Ask(100, kAd, true).Seen(200, kAd, 5, 1, player);
         s.Element(700, kAd, 5, 5, true);
         // Requested after the pre-roll ended at 700, while the other long file was there from the
         // start. This order in time singles it out between two players that look alike.
         s.Ask(800, kMain, true).Seen(900, kMain, 600, 0.1, player);
       },
       900,
       {kMain}},
      {"an element whose file is coming still is waited for",
       [&](Story& s) {
         // An element has asked for the second file but none reports it yet, so a rival may still
         // appear. The wait runs kSettleMs from 200, when the first long file was seen: one
         // millisecond less still waits, the full time decides.
         s.Ask(100, kMain, true).Ask(150, other, true).Seen(200, kMain, 600, 0.1, player);
       },
       200 + VideoPicker::kSettleMs - 1,
       {}},
      {"but only so long",
       [&](Story& s) {
         s.Ask(100, kMain, true).Ask(150, other, true).Seen(200, kMain, 600, 0.1, player);
       },
       200 + VideoPicker::kSettleMs,
       {kMain}},
      {"a long file that sits paused, not set to play, is no player that plays",
       [&](Story& s) { s.Ask(100, kMain, true).Seen(200, kMain, 600, 0, player, true); },
       300,
       {}},
      {"one set to play by itself is about to",
       [&](Story& s) { s.Ask(100, kMain, true).Seen(200, kMain, 600, 0, set_to_play, true); },
       300,
       {kMain}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.case_name);
    Story story;
    c.story(story);
    const Verdict verdict = story.At(c.at);
    std::vector<std::string> picked;
    // A single video and the choices go into one list, so a verdict that set both at once would
    // show up as too many addresses.
    if (verdict.video) picked.push_back(verdict.video->address);
    for (const VideoCandidate& choice : verdict.choices) picked.push_back(choice.video.address);
    EXPECT_EQ(picked, c.picked);
    EXPECT_FALSE(verdict.none.has_value());
  }
}

TEST(VideoChoiceTest, APageOfManyAlikeAsksAboutTheFirstFive) {
  std::vector<VideoCandidate> alike;
  for (int i = 0; i < 7; ++i) {
    // Candidates differ in their query alone; length and size are the same. Nothing can rank them,
    // so they must come back in the order given, cut to five.
    alike.push_back({File(kMain + "?n=" + std::to_string(i), 600), {.width = 480, .height = 270}});
  }
  const std::vector<VideoCandidate> asked = LikeliestVideos(alike);
  // Fewer or more than five ends the test. It also keeps the index into the seven candidates below
  // in range.
  ASSERT_EQ(asked.size(), 5u);
  for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i].video, alike[i].video);
}

// How the list that asks the user names each video: enough to tell them apart.
TEST(VideoChoiceTest, EachEntryNamesFileLengthSizeAndSound) {
  // Sizes are rounded to whole pixels, 853.6 to 854, and left out when the look has none. The
  // length is written as minutes and seconds, 90 as 1:30, and dropped when unknown. The sound is
  // mentioned just when it is off.
  const struct {
    VideoLook look;
    double duration;
    const char* label;
  } kCases[] = {
      {{.width = 853.6, .height = 480}, 90, "2. main.mp4（1:30） 854×480"},
      {{.width = 320, .height = 180, .muted = true}, 600, "2. main.mp4（10:00） 320×180 静音"},
      {{}, kUnknown, "2. main.mp4"},  // an <audio>: nothing to see
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ChoiceLabel({File(kMain, c.duration), c.look}, 2), c.label);
  }
}

// The search may end early when the page has loaded, an element sits paused, no media request is
// unanswered, and nothing has happened for kClickWaitMs. The cases take these conditions away one
// by one; without them the wait goes on to the limit, since a video could still start by itself.
TEST(VideoPickerTest, APlayerThatWaitsForAClickEndsTheSearchOnceAllIsQuiet) {
  const MediaElementState player = Look(854, 480, false, false);
  constexpr Milliseconds kWait = VideoPicker::kClickWaitMs;
  const struct {
    const char* case_name;
    std::function<void(Story&)> story;
    Milliseconds at;
    // Otherwise the time at which the picker wants to look again. The cases asked at 5000 expect
    // kLimitMs, so the limit has to lie beyond that.
    Milliseconds look_again;  // 0: the search ends, the page waits for a click
  } kCases[] = {
      {"loaded, its player a poster over an empty video",
       [&](Story& s) { s.Loaded(500).Seen(600, "", kUnknown, 0, player, true); }, 600 + kWait, 0},
      {"the same a moment before",
       [&](Story& s) { s.Loaded(500).Seen(600, "", kUnknown, 0, player, true); }, 600 + kWait - 1,
       600 + kWait},
      {"its video's head read, the video paused",
       [&](Story& s) {
         // The answer at 900 is told before the load at 500 and the element at 600. The quiet is
         // counted from the latest time, not from the last call, hence 900 + kWait.
         s.Ask(100, kMain, true).Answer(900, kMain, "video/mp4").Loaded(500);
         s.Seen(600, kMain, kUnknown, 0, player, true);
       },
       900 + kWait, 0},
      {"the page asked on after it loaded (a player's script)",
       [&](Story& s) {
         s.Loaded(500).Seen(600, "", kUnknown, 0, player, true);
         // A request that is not for media also breaks the quiet, as a script may be building the
         // player. The count restarts at 2000; at 2600 it is still running, so kWait must be above
         // 600.
         s.picker().PageAsked(2000);
       },
       2600, 2000 + kWait},
      {"its media still coming",
       [&](Story& s) {
         // No answer is told for the file. While it is on its way the paused element may still
         // begin to play, so quiet alone does not end the search.
         s.Ask(100, kMain, true).Loaded(500).Seen(600, kMain, kUnknown, 0, player, true);
       },
       5000, VideoPicker::kLimitMs},
      {"its video about to play (autoplay, not paused)",
       [&](Story& s) {
         s.Ask(100, kMain, true).Answer(150, kMain, "video/mp4").Loaded(500);
         // Not paused and at position 0: it is about to start. With 30 seconds it is too short to
         // win at once, so the picker neither decides nor reports a wait for a click.
         s.Seen(600, kMain, 30, 0, player);
       },
       5000, VideoPicker::kLimitMs},
      {"no media elements: a player may still come", [&](Story& s) { s.Loaded(500); }, 5000,
       VideoPicker::kLimitMs},
      {"not loaded yet", [&](Story& s) { s.Seen(600, "", kUnknown, 0, player, true); }, 5000,
       VideoPicker::kLimitMs},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.case_name);
    Story story;
    c.story(story);
    const Verdict verdict = story.At(c.at);
    if (c.look_again == 0) {
      EXPECT_EQ(verdict.none, NoVideo::WaitsForClick);
    } else {
      ExpectWaiting(verdict, c.look_again);
    }
  }
}

TEST(VideoPickerTest, ALiveStreamIsHandedOnAsLive) {
  Story story;
  // The list is played by a script, so the element shows a blob address that cannot be matched to
  // it. Its infinite duration must still reach the list's entry, which otherwise has no length.
  story.Ask(100, kList)
      .Seen(400, "blob:https://v.example/1", kLive, 1, Look(854, 480, false, false));
  const Verdict verdict = story.At(400);
  ASSERT_TRUE(verdict.video.has_value());
  EXPECT_TRUE(std::isinf(verdict.video->duration));
  // JSON has no infinity: the duration is written as null there, and this separate flag is what
  // tells a live stream from one of unknown length.
  EXPECT_NE(FindAnswerJson(*verdict.video, "").find("\"live\":true"), std::string::npos);
}

// By its name an .m4s is a piece of a stream. Repeated byte-range requests for one address show
// that it is a whole file read bit by bit, and two such files beside one blob element are taken as
// picture and sound.
TEST(VideoPickerTest, FilesAScriptStreamsInByteRangesArePlayedTogether) {
  const std::string video = "https://cdn.example/v/30080.m4s?sig=1";
  const std::string audio = "https://cdn.example/v/30280.m4s?sig=1";
  const struct {
    const char* case_name;
    const char* audio_type;
    bool with_audio;
    // Where the types tell, the video comes first and the audio second. Where both say video/mp4,
    // the pair is expected the other way round, the one asked for later first. Without a second
    // file the form is File, despite the .m4s name.
    PageVideo expected;
  } kCases[] = {
      {"types tell", "audio/mp4", true, {VideoForm::TwoStreams, video, audio, kUnknown}},
      {"types do not tell", "video/mp4", true, {VideoForm::TwoStreams, audio, video, kUnknown}},
      {"one file holds both", "", false, {VideoForm::File, video, {}, kUnknown}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.case_name);
    Story story;
    story.Ask(100, video, false, true).Answer(110, video, "video/mp4", 206);
    // A second range of the same address. Each file is asked for twice in these stories, as a
    // script that streams it would do.
    story.Ask(120, video, false, true);
    if (c.with_audio) {
      story.Ask(130, audio, false, true).Answer(140, audio, c.audio_type, 206);
      story.Ask(150, audio, false, true);
    }
    // The element exists but stands at 0 with an unknown length, so the ranges seen so far might
    // be mere preloading.
    story.Element(160, "blob:https://v.example/4e1c", kUnknown, 0);
    ExpectWaiting(story.At(200), VideoPicker::kLimitMs);  // not playing yet
    // Having moved to 0.5, the stream counts as playing. Its length of 1200 is not passed on: the
    // expected videos all have an unknown duration.
    story.Element(300, "blob:https://v.example/4e1c", 1200, 0.5);
    ExpectVideo(story.At(300), c.expected);
  }
}

// A file gets in when its element played it, so the one requested without any element report is
// left out. Lists get in here by being asked for and answered, with no element told.
TEST(VideoPickerTest, PlayedListsEachVideoOnceInTheOrderAsked) {
  Story story;
  story.Ask(100, kAd, true).Element(200, kAd, 5, 5, true);
  story.Ask(300, "https://v.example/hls/never-played.mp4", true);
  story.Ask(400, kList).Answer(410, kList, "application/vnd.apple.mpegurl");
  // This list follows the first one by 50 ms and counts as a quality of the same video, not as
  // another entry. The one asked for at 9000, long after, is a video of its own.
  story.Ask(450, "https://v.example/hls/720p.m3u8")
      .Answer(460, "https://v.example/hls/720p.m3u8", "");
  story.Ask(9000, "https://v.example/hls/next.m3u8")
      .Answer(9010, "https://v.example/hls/next.m3u8", "");
  const std::vector<PageVideo> played = story.picker().Played();
  // The entries are read by index below, so a wrong count has to end the test first.
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0].address, kAd);
  EXPECT_EQ(played[0].duration, 5);
  EXPECT_EQ(played[1].address, kList);
  EXPECT_EQ(played[2].address, "https://v.example/hls/next.m3u8");
}

// "播放本页视频" takes over where the page's own player was; what the page reports is checked.
TEST(VideoPickerTest, PlayedVideosTellWhereThePageWasInThem) {
  const std::string stream = "blob:https://v.example/9f2";
  // Positions are kept at zero or above, so -1 cannot be mistaken for an expected place.
  const double kNone = -1;  // no position at all
  const struct {
    const char* case_name;
    std::function<void(Story&)> story;
    std::string address;
    double expected;
  } kCases[] = {
      {"a file: where it is now, not the furthest it got",
       [](Story& s) {
         // The element goes back from 50 to 42.5, as after a seek. The latest report counts.
         s.Ask(100, kMain, true).Element(200, kMain, 70, 50).Element(300, kMain, 70, 42.5);
       },
       kMain, 42.5},
      {"a list: where the script's stream is",
       [&](Story& s) { s.Ask(100, kList).Element(200, stream, 70, 31); }, kList, 31},
      {"a clip beside it does not move the list's place",
       [&](Story& s) {
         // The muted, looping clip is also a blob and reports later than the stream. Its look
         // keeps its 2 seconds from replacing the list's 31.
         s.Ask(100, kList)
             .Element(200, stream, 70, 31)
             .Seen(300, "blob:https://v.example/clip", 90, 2, Look(320, 180, true, true));
       },
       kList, 31},
      {"past its end: its end",
       [](Story& s) { s.Ask(100, kMain, true).Element(200, kMain, 70, 1e300); }, kMain, 70},
      {"nonsense: its start",
       [](Story& s) {
         // A valid 9 comes first, so the expected 0 shows that the bad value was turned into the
         // start and that the older position was not kept.
         s.Ask(100, kMain, true).Element(200, kMain, 70, 9).Element(300, kMain, 70, -kLive);
       },
       kMain, 0},
      {"not a number: its start",
       [](Story& s) {
         s.Ask(100, kMain, true).Element(200, kMain, 70, 9).Element(300, kMain, 70, kUnknown);
       },
       kMain, 0},
      {"a live list: none", [&](Story& s) { s.Ask(100, kList).Element(200, stream, kLive, 600); },
       kList, kNone},
      {"a live file: none",
       [](Story& s) { s.Ask(100, kMain, true).Element(200, kMain, kLive, 600); }, kMain, kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.case_name);
    Story story;
    c.story(story);
    const std::vector<PageVideo> played = story.picker().Played();
    // The entry is looked up by address, so the cases do not depend on how many videos Played
    // returns.
    const auto video = std::find_if(played.begin(), played.end(),
                                    [&](const PageVideo& v) { return v.address == c.address; });
    ASSERT_NE(video, played.end());
    if (c.expected == kNone) {
      EXPECT_FALSE(video->position.has_value()) << *video->position;
    } else {
      ASSERT_TRUE(video->position.has_value());
      EXPECT_EQ(*video->position, c.expected);
    }
  }
  // A video found out of sight was not watched: the relay page starts it as it would anyway.
  Story found;
  // 70 seconds are enough for an immediate verdict. The element is at 12, which Played would
  // report as the position, but a verdict from Decide must leave it empty.
  found.Ask(100, kMain, true).Element(200, kMain, 70, 12);
  ASSERT_TRUE(found.At(200).video.has_value());
  EXPECT_FALSE(found.At(200).video->position.has_value());
}

// The picker records the headers for segments as well, although a segment is not a candidate
// itself. The lookup is by server, so main9.ts finds what was sent with main0.ts, and a server not
// asked gives null.
TEST(VideoPickerTest, ServersKeepWhatThePageSentWithItsMedia) {
  VideoPicker picker(0);
  picker.Requested(
      10, {kSegment, {"https://v.example/watch/1", "https://v.example", "cors", "cross-site"}});
  ASSERT_NE(picker.servers().Find("https://cdn.example/hls/main9.ts"), nullptr);
  EXPECT_EQ(picker.servers().Find("https://cdn.example/hls/main9.ts")->origin, "https://v.example");
  EXPECT_EQ(picker.servers().Find("https://ads.example/x.mp4"), nullptr);
}

// ---- The answer to the relay page --------------------------------------------------------------

TEST(FindAnswerTest, EachFormAndReasonAsTheRelayPageReadsThem) {
  // FindAnswerJson takes one video, a list of choices or a reason for finding none. The address of
  // the program's own server goes out just with a plain file; the list row passes "unused" to show
  // that it is dropped. Choices each carry a label, while the title stands once beside them.
  const struct {
    const char* case_name;
    // Durations and starts have three decimals, and a length that is unknown or infinite becomes
    // null. A start of 1e300 is written as 0.000 and not cut to an end, for no end is known here.
    // A live stream gets no start even when a position is given.
    std::string json;
    const char* expected;
  } kCases[] = {
      {"a list", FindAnswerJson(Hls("https://v.example/a.m3u8?x=\"1\""), "unused"),
       R"({"video":{"form":"hls","address":"https://v.example/a.m3u8?x=\"1\"","duration":null}})"},
      {"a file: where the program serves it",
       FindAnswerJson(File("https://v.example/a.mp4", 75.5), "http://127.0.0.1:4000/ab"),
       R"({"video":{"form":"file","address":"https://v.example/a.mp4","duration":75.500,)"
       R"("files":"http://127.0.0.1:4000/ab"}})"},
      {"two files",
       FindAnswerJson({VideoForm::TwoStreams, "https://c.example/v", "https://c.example/a", kLive},
                      ""),
       R"({"video":{"form":"two-streams","address":"https://c.example/v",)"
       R"("second":"https://c.example/a","duration":null,"live":true}})"},
      {"a live list",
       FindAnswerJson({VideoForm::HlsList, "https://v.example/live.m3u8", "", kLive}, ""),
       R"({"video":{"form":"hls","address":"https://v.example/live.m3u8","duration":null,)"
       R"("live":true}})"},
      {"a manifest",
       FindAnswerJson({VideoForm::DashManifest, "https://v.example/m.mpd", "", kUnknown}, ""),
       R"({"video":{"form":"dash","address":"https://v.example/m.mpd","duration":null}})"},
      {"the page's title, for the player to show",
       FindAnswerJson(Hls("https://v.example/a.m3u8"), "", "第1集 \"预告\""),
       R"({"video":{"form":"hls","address":"https://v.example/a.m3u8","duration":null,)"
       R"("title":"第1集 \"预告\""}})"},
      {"videos for the user to choose from",
       FindAnswerJson({{File("https://v.example/a.mp4", 90), {.width = 640, .height = 360}},
                       {Hls("https://v.example/b.m3u8"), {.muted = true}}},
                      "http://127.0.0.1:4000/ab", "标题"),
       R"({"choices":[{"form":"file","address":"https://v.example/a.mp4","duration":90.000,)"
       R"("files":"http://127.0.0.1:4000/ab","label":"1. a.mp4（1:30） 640×360"},)"
       R"({"form":"hls","address":"https://v.example/b.m3u8","duration":null,)"
       R"("label":"2. b.m3u8 静音"}],"title":"标题"})"},
      {"where the page was in it",
       FindAnswerJson({VideoForm::HlsList, "https://v.example/a.m3u8", "", kUnknown, 754.25}, ""),
       R"({"video":{"form":"hls","address":"https://v.example/a.m3u8","duration":null,)"
       R"("start":754.250}})"},
      {"a place no video has: its start",
       FindAnswerJson({VideoForm::HlsList, "https://v.example/a.m3u8", "", kUnknown, 1e300}, ""),
       R"({"video":{"form":"hls","address":"https://v.example/a.m3u8","duration":null,)"
       R"("start":0.000}})"},
      {"a live stream has no place",
       FindAnswerJson({VideoForm::HlsList, "https://v.example/live.m3u8", "", kLive, 600}, ""),
       R"({"video":{"form":"hls","address":"https://v.example/live.m3u8","duration":null,)"
       R"("live":true}})"},
      {"none", FindAnswerJson(NoVideo::NotFound), R"({"none":"not-found"})"},
      {"protected", FindAnswerJson(NoVideo::Protected), R"({"none":"protected"})"},
      {"failed", FindAnswerJson(NoVideo::PageFailed), R"({"none":"page-failed"})"},
      {"a click awaited", FindAnswerJson(NoVideo::WaitsForClick), R"({"none":"waits-for-click"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.case_name);
    EXPECT_EQ(c.json, c.expected);
  }
}

TEST(FindAnswerTest, JsonStringEscapesWhatJsonMustAndMendsBrokenUtf8) {
  const struct {
    // A std::string with an explicit length, as the last case holds a zero byte at which a C
    // string would stop.
    std::string text;
    const char* json;
  } kCases[] = {
      {"a\\b\"c", R"("a\\b\"c")"},
      {"line\nfeed\t\x01\x7f", R"("line\u000afeed\u0009\u0001\u007f")"},
      {"视频", "\"视频\""},
      {"\xE8\xA7", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // cut short
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {std::string("a\0b", 3), R"("a\u0000b")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

// The page menu's names for a page's videos: told apart by file and length, never wider than a
// menu should be.
TEST(PageVideoLabelTest, NamesTheFileAndItsLength) {
  const double kUnknown = std::numeric_limits<double>::quiet_NaN();
  // The name is the last part of the path, without query or fragment; a closing slash is skipped,
  // and a bare server gives its host. Lengths are whole seconds: 725.4 is 12 minutes and 5
  // seconds, and 7322 is 2 hours, 2 minutes and 2 seconds, where minutes get two digits. Zero,
  // unknown and infinite lengths are left out. A long name is cut between characters, so its UTF-8
  // stays whole.
  const struct {
    const char* address;
    double duration;
    int number;
    const char* label;
  } kCases[] = {
      {"https://v.example/a/index.m3u8?token=1#t", 725.4, 2, "2. index.m3u8（12:05）"},
      {"https://v.example/ad.mp4", 5, 1, "1. ad.mp4（0:05）"},
      {"https://v.example/film.mp4", 7322, 1, "1. film.mp4（2:02:02）"},
      {"https://v.example/live/", kUnknown, 3, "3. live"},
      {"https://v.example", std::numeric_limits<double>::infinity(), 1, "1. v.example"},
      {"https://v.example/?q=1", 0, 1, "1. v.example"},
      {"https://v.example/"
       "视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频.mp4",
       kUnknown, 1,
       "1. 视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频视频…"},
      {"", kUnknown, 1, "1. 视频"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    PageVideo video;
    video.address = c.address;
    video.duration = c.duration;
    EXPECT_EQ(PageVideoLabel(video, c.number), c.label);
  }
}

}  // namespace
}  // namespace xm
