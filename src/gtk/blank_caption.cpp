/*
 * Names each window by a run of fillers whose length no other live caption shares; the constructor
 * takes the length and the destructor frees it for reuse.
 */
#include "blank_caption.h"

#include <set>

namespace xm {
namespace {

constexpr const char* kHangulFiller = "\u3164";

std::set<int>& CountsInUse() {
  static std::set<int> counts;
  return counts;
}

// With 1 and 3 in use, returns 2.
int TakeSmallestFreeCount() {
  std::set<int>& used = CountsInUse();
  int count = 1;
  while (used.contains(count)) ++count;
  used.insert(count);
  return count;
}

}  // namespace

BlankCaption::BlankCaption() : count_(TakeSmallestFreeCount()) {
  for (int i = 0; i < count_; ++i) text_ += kHangulFiller;
}

BlankCaption::~BlankCaption() {
  CountsInUse().erase(count_);
}

}  // namespace xm
