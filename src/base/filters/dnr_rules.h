#pragma once

#include <string>
#include <string_view>

#include "filters/filter_rules.h"

namespace xm {

// Reads a list of declarative network request rules (the JSON array browser extensions load,
// as the filter lists' maintainers publish them) into `builder`. Rules the web engine has no
// counterpart for (redirects, header changes, conditions on the request's own domain or method)
// are counted as dropped. Returns an error message when `json` is not such a list.
std::string AddDeclarativeRules(std::string_view json, FilterListBuilder& builder);

}  // namespace xm
