// xingmu-filter-convert [--without-mail-pixels] OUT.json LIST.json...: converts filter lists of
// declarative network request rules into one list of the web engine's content-blocker rules,
// OUT.json. With --without-mail-pixels, the rules that block only the images of a bare host name
// (the tracker list's mail-tracking pixels) are left out. What it converted, translated and
// dropped goes to standard output, one "key value" a line, so that scripts/update-filters can
// record it. Exit status 1 when a list cannot be read or written, or when the converted list
// holds more rules than the engine takes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "filters/dnr_rules.h"
#include "filters/filter_rules.h"

int main(int argc, char** argv) {
  xm::DeclarativeOptions options;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--without-mail-pixels") == 0) {
    options.without_mail_pixels = true;
    ++first;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: %s [--without-mail-pixels] OUT.json LIST.json...\n", argv[0]);
    return 2;
  }
  const std::string path = argv[first];
  const std::string name = path.substr(path.find_last_of('/') + 1);
  xm::FilterListBuilder builder;
  for (int i = first + 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
    const std::string error = xm::AddDeclarativeRules(text.str(), builder, options);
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
  std::printf("engine rules in %s %zu\n", name.c_str(), size);
  if (size > xm::kMaxEngineRules) {
    std::fprintf(stderr, "%s: %s: %zu rules, more than the engine takes\n", argv[0], name.c_str(),
                 size);
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << builder.Build();
  if (!out.flush()) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
    return 1;
  }
  return 0;
}
