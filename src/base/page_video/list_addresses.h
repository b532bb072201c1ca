#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "page_video/page_request.h"

namespace xm {

// The addresses a stream list names, as written (often relative to the list's own address): an
// HLS playlist's URI lines and URI="..." attributes, a DASH manifest's BaseURL elements and its
// media, initialization and sourceURL attributes. Empty for anything else.
std::vector<std::string> AddressesInList(std::string_view text);

// What the page's player sends with a request for `piece`, an address its list named, given what
// it sent with the list itself (`list_sent`, for `list`): the same to the list's own server; to
// another server, the frame's address cut to its origin as Referer (the engine's default
// policy), the frame's origin as Origin for a script's request, and as made by a script (the
// page's player), so that no cookies go there except on the frame's own origin.
PageRequest SentAlongWith(const PageRequest& list_sent, std::string_view list,
                          std::string_view piece);

}  // namespace xm
