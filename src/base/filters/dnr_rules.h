#pragma once

#include <string>
#include <string_view>

#include "filters/filter_rules.h"

namespace xm {

struct DeclarativeOptions {
  // Leaves out the rules that block the images of a bare host name and nothing else: the
  // tracker list's mail-tracking pixels, one rule for each of tens of thousands of mailing hosts,
  // which a mail reader loads and a page of a video site never does.
  bool without_mail_pixels = false;
};

// Reads a list of declarative network request rules (the JSON array browser extensions load,
// as the filter lists' maintainers publish them) into `builder`. Rules the web engine has no
// counterpart for (redirects, header changes, conditions on the request's own domain or method)
// are counted as dropped, and so are those `options` leave out. Returns an error message when
// `json` is not such a list.
std::string AddDeclarativeRules(std::string_view json, FilterListBuilder& builder,
                                const DeclarativeOptions& options = {});

}  // namespace xm
