// xingmu-filter-convert DIR LIST.json...: converts filter lists of declarative network request
// rules into one list of the web engine's content-blocker rules, DIR/ads.json. What it converted,
// translated and dropped goes to standard output, one "key value" a line, so that
// scripts/update-filters can record it. Exit status 1 when a list cannot be read or written, or
// when the converted list holds more rules than the engine takes.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "filters/dnr_rules.h"
#include "filters/filter_rules.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR LIST.json...\n", argv[0]);
    return 2;
  }
  xm::FilterListBuilder builder;
  for (int i = 2; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
    const std::string error = xm::AddDeclarativeRules(text.str(), builder);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[i], error.c_str());
      return 1;
    }
  }
  const xm::FilterListBuilder::Counts& counts = builder.counts();
  std::printf("converted %zu\ntranslated %zu\ndropped %zu\n", counts.converted, counts.translated,
              counts.dropped);
  for (const auto& [reason, count] : counts.dropped_by_reason) {
    std::printf("dropped for %s: %zu\n", reason.c_str(), count);
  }
  const std::size_t size = builder.size();
  std::printf("engine rules in ads.json %zu\n", size);
  if (size > xm::kMaxEngineRules) {
    std::fprintf(stderr, "%s: ads.json: %zu rules, more than the engine takes\n", argv[0], size);
    return 1;
  }
  const std::string path = std::string(argv[1]) + "/ads.json";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << builder.Build();
  if (!out.flush()) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
    return 1;
  }
  return 0;
}
