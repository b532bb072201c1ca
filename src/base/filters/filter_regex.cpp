/*
 * Rewrites a JavaScript regular expression into one or more simpler ones that together stand for
 * it, without alternation, class escapes or counted repeats. Parser turns the text into a tree of
 * Alternative and Term, Expander multiplies that tree out into flat strings, and PlaceAnchors
 * checks each string and puts the real anchors back. TranslateRegex runs the three in that order
 * and stops at the first that fails, passing on its reason. Parser and Expander each keep the
 * first error they meet and serve for one expression only.
 */
#include "filters/filter_regex.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace xm {
namespace {

// Stand-ins for '^' and '$' while the alternatives are written out, so that a '^' inside a bracket
// set is never taken for an anchor; each must end up first or last.
constexpr char kStartMark = '\x01';
// Neither mark can come from the expression itself, because the parser refuses every character
// outside printable ASCII, written plainly or as an escape.
constexpr char kEndMark = '\x02';
// More copies than this of one counted repeat make an expression too large to be worth keeping.
constexpr int kMaxCopies = 64;

// The classes the engine lacks, as the bracket sets they stand for: alone, and inside a set (a
// negated one has no place there).
struct ClassEscape {
  char letter;
  const char* alone;
  // Null where the class is a negated one, which makes ParseSet give up.
  const char* in_set;
};
constexpr ClassEscape kClasses[] = {
    {'d', "[0-9]", "0-9"},
    {'D', "[^0-9]", nullptr},
    {'w', "[a-zA-Z0-9_]", "a-zA-Z0-9_"},
    {'W', "[^a-zA-Z0-9_]", nullptr},
};

const ClassEscape* FindClass(char letter) {
  for (const ClassEscape& escape : kClasses) {
    if (escape.letter == letter) return &escape;
  }
  return nullptr;
}

// Escapes of white space (\s, \n, ...), which an address never holds.
constexpr std::string_view kNeverInAddress = "snrtfv";

// Declared ahead because the two types contain each other: a group is a Term that holds
// alternatives, which hold terms.
struct Alternative;

// One element of an alternative: a single-character atom (literal, escape, set, '.'), a group, an
// anchor, or an atom that no address can match (a white-space class, an empty set).
struct Term {
  enum class Kind { Atom, Group, Start, End, Never };
  Kind kind = Kind::Atom;
  std::string atom;
  std::vector<Alternative> group;
  // The repeat that follows the term, once if there is none: "{2,5}" gives 2 and 5, "*" gives 0
  // and -1.
  int min = 1;
  int max = 1;  // -1: no bound
};

// With no terms it matches the empty string, as the second half of "(a|)" does.
struct Alternative {
  std::vector<Term> terms;
};

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsAsciiPrintable(char c) {
  return c >= 0x20 && c < 0x7f;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<std::vector<Alternative>> ParseAll() {
    std::vector<Alternative> alternatives = ParseAlternatives();
    // The error is looked at first, since ParseAlternatives returns what it had so far when it
    // fails. Without an error it stops only at the end or at a ')', and a ')' at this level has no
    // partner.
    if (!error_.empty()) return std::nullopt;
    if (pos_ < text_.size()) return Fail("unbalanced ')'");
    return alternatives;
  }
  const std::string& error() const { return error_; }

 private:
  // Keeps the first reason, the one nearest the cause. Its result converts to any optional, so a
  // parsing method can record the error and return in one statement.
  std::nullopt_t Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return std::nullopt;
  }
  // An error counts as the end, so the enclosing loops stop as well.
  bool AtEnd() const { return pos_ >= text_.size() || !error_.empty(); }
  // Gives a null character past the end, so callers can look ahead without checking the length.
  char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  std::vector<Alternative> ParseAlternatives() {
    // Starts with one empty alternative, and each '|' opens another: "a|" gives two, the second
    // empty. A ')' is left unread for ParseGroup or ParseAll to judge.
    std::vector<Alternative> alternatives(1);
    while (!AtEnd() && Peek() != ')') {
      if (Peek() == '|') {
        ++pos_;
        alternatives.emplace_back();
        continue;
      }
      std::optional<Term> term = ParseTerm();
      if (!term) break;
      if (!ParseQuantifier(*term)) break;
      alternatives.back().terms.push_back(std::move(*term));
    }
    return alternatives;
  }

  std::optional<Term> ParseTerm() {
    // Needs at least one character left, which the loop in ParseAlternatives has checked.
    const char c = text_[pos_++];
    Term term;
    switch (c) {
      case '^':
        term.kind = Term::Kind::Start;
        return term;
      case '$':
        term.kind = Term::Kind::End;
        return term;
      case '.':
        term.atom = ".";
        return term;
      case '(':
        return ParseGroup();
      case '[':
        return ParseSet();
      case '\\':
        return ParseEscape();
      case '*':
      case '+':
      case '?':
        return Fail("a quantifier with nothing to repeat");
      case '{':
        // `pos_` is already past the brace, hence the step back. A brace that starts no count is
        // an ordinary character, as in "a{b", and is escaped so that it stays one in the output.
        if (CountedRepeatAt(pos_ - 1)) return Fail("a quantifier with nothing to repeat");
        term.atom = "\\{";
        return term;
      case '}':
      case ']':
        term.atom = std::string("\\") + c;
        return term;
      default:
        if (!IsAsciiPrintable(c)) return Fail("a character outside printable ASCII");
        term.atom = std::string(1, c);
        return term;
    }
  }

  std::optional<Term> ParseGroup() {
    if (Peek() == '?') {
      // Capturing and "(?:" groups are treated alike: only whether an address matches counts, and
      // back-references such as "\1" are refused as escapes.
      if (Peek(1) != ':') return Fail("look-around or a named group");
      pos_ += 2;
    }
    Term term;
    term.kind = Term::Kind::Group;
    term.group = ParseAlternatives();
    if (!error_.empty()) return std::nullopt;
    if (Peek() != ')') return Fail("unbalanced '('");
    ++pos_;
    return term;
  }

  // An escape outside a set: a class, an escaped character, or something the subset lacks.
  std::optional<Term> ParseEscape() {
    if (pos_ >= text_.size()) return Fail("a trailing '\\'");
    const char c = text_[pos_++];
    Term term;
    if (const ClassEscape* escape = FindClass(c)) {
      term.atom = escape->alone;
      return term;
    }
    // With no white space in an address, "not white space" is any character.
    if (c == 'S') {
      term.atom = ".";
      return term;
    }
    if (kNeverInAddress.find(c) != std::string_view::npos) {
      term.kind = Term::Kind::Never;
      return term;
    }
    if (c == 'b' || c == 'B') return Fail("a word boundary");
    std::optional<char> literal = EscapedCharacter(c);
    if (!literal) return std::nullopt;
    term.atom = LiteralAtom(*literal);
    return term;
  }

  // The character that "\c" (c after the backslash) stands for, reading "\xHH" and "\uHHHH".
  std::optional<char> EscapedCharacter(char c) {
    if (c == 'x' || c == 'u') {
      // For "\x2F" the loop computes 2 * 16 + 15 = 47, the slash, which LiteralAtom then writes as
      // "\/".
      const std::size_t digits = c == 'x' ? 2 : 4;
      if (pos_ + digits > text_.size()) return Fail("a short hexadecimal escape");
      unsigned value = 0;
      for (std::size_t i = 0; i < digits; ++i) {
        const char h = text_[pos_ + i];
        if (!IsHexDigit(h)) return Fail("a bad hexadecimal escape");
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                       ? h - '0'
                                                       : std::tolower(h) - 'a' + 10);
      }
      pos_ += digits;
      if (value < 0x20 || value >= 0x7f) return Fail("a character outside printable ASCII");
      return static_cast<char>(value);
    }
    // A backslash before a letter or digit has a meaning of its own in JavaScript, so one not
    // handled by now is refused rather than read as that character.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      return Fail(std::string("the escape \\") + c);
    }
    if (!IsAsciiPrintable(c)) return Fail("a character outside printable ASCII");
    return c;
  }

  // Punctuation always keeps a backslash, so that a dot written as "\." or "\x2E" does not turn
  // into "any character". Letters and digits must not get one, as it would change their meaning.
  static std::string LiteralAtom(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) return std::string(1, c);
    return std::string("\\") + c;
  }

  std::optional<Term> ParseSet() {
    bool negated = false;
    if (Peek() == '^') {
      negated = true;
      ++pos_;
    }
    // The members are copied as text, so a range such as "a-z" passes through unchanged; only
    // class escapes and escaped characters are rewritten.
    std::string items;
    bool any = false;  // holds \S: every character of an address
    bool first = true;
    while (true) {
      if (pos_ >= text_.size()) return Fail("unbalanced '['");
      const char c = text_[pos_++];
      if (c == ']' && !first) break;
      if (c == ']' && first) {
        // "[]" matches nothing and "[^]" anything, as in JavaScript.
        Term term;
        if (negated) {
          term.atom = ".";
        } else {
          term.kind = Term::Kind::Never;
        }
        return term;
      }
      first = false;
      if (c != '\\') {
        if (!IsAsciiPrintable(c)) return Fail("a character outside printable ASCII");
        items += c;
        continue;
      }
      if (pos_ >= text_.size()) return Fail("a trailing '\\'");
      const char e = text_[pos_++];
      if (const ClassEscape* escape = FindClass(e)) {
        // "[\Wa]" would need the complement of one set joined to another, which a plain list of
        // members cannot say.
        if (escape->in_set == nullptr) return Fail("a negated class inside a set");
        items += escape->in_set;
        continue;
      }
      if (e == 'S') {
        any = true;
        continue;
      }
      // White space is simply left out: "[\sa]" becomes "[a]".
      if (kNeverInAddress.find(e) != std::string_view::npos) continue;
      if (e == 'b') return Fail("a backspace in a set");
      std::optional<char> literal = EscapedCharacter(e);
      if (!literal) return std::nullopt;
      items += LiteralAtom(*literal);
    }
    Term term;
    if (any || items.empty()) {
      // Every character, or none left once white space is gone.
      const bool matches_all = any != negated;
      if (matches_all) {
        term.atom = ".";
      } else {
        term.kind = Term::Kind::Never;
      }
      return term;
    }
    term.atom = std::string("[") + (negated ? "^" : "") + items + "]";
    return term;
  }

  // Whether text_[at] starts a counted repeat: "{n}", "{n,}" or "{n,m}".
  bool CountedRepeatAt(std::size_t at) const {
    if (at >= text_.size() || text_[at] != '{') return false;
    std::size_t p = at + 1;
    const std::size_t digits_from = p;
    while (p < text_.size() && std::isdigit(static_cast<unsigned char>(text_[p])) != 0) ++p;
    // At least one digit must follow the brace, so "{,5}" is literal text.
    if (p == digits_from) return false;
    if (p < text_.size() && text_[p] == ',') {
      ++p;
      while (p < text_.size() && std::isdigit(static_cast<unsigned char>(text_[p])) != 0) ++p;
    }
    return p < text_.size() && text_[p] == '}';
  }
  bool QuantifierAt(std::size_t at) const {
    const char c = at < text_.size() ? text_[at] : '\0';
    return c == '*' || c == '+' || c == '?' || CountedRepeatAt(at);
  }

  int ReadNumber() {
    int value = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) != 0) {
      // The cap keeps a long run of digits from overflowing: the largest value formed before it
      // applies is 100000 * 10 + 9.
      value = std::min(value * 10 + (text_[pos_] - '0'), 100000);
      ++pos_;
    }
    return value;
  }

  // Sets the bounds on `term` and returns true also when no quantifier follows, leaving them at 1
  // and 1. False means that an error has been recorded.
  bool ParseQuantifier(Term& term) {
    if (!QuantifierAt(pos_)) return true;
    if (term.kind == Term::Kind::Start || term.kind == Term::Kind::End) {
      Fail("a repeated anchor");
      return false;
    }
    const char c = text_[pos_++];
    if (c == '*') {
      term.min = 0;
      term.max = -1;
    } else if (c == '+') {
      term.max = -1;
    } else if (c == '?') {
      term.min = 0;
    } else {
      // QuantifierAt has seen the whole form up to its '}', so the direct reads of text_[pos_]
      // below stay inside the text.
      term.min = term.max = ReadNumber();
      if (text_[pos_] == ',') {
        ++pos_;
        term.max = text_[pos_] == '}' ? -1 : ReadNumber();
      }
      ++pos_;  // '}'
      if (term.max >= 0 && term.max < term.min) {
        Fail("a repeat range out of order");
        return false;
      }
    }
    if (Peek() == '?') ++pos_;  // lazy: the same for whether an address matches
    // A second quantifier is refused: "a+?" is a lazy repeat and passes, "a**" and "a{2}{3}" do
    // not.
    if (QuantifierAt(pos_)) {
      Fail("a quantifier with nothing to repeat");
      return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Writes the alternatives out as plain expressions of the subset.
class Expander {
 public:
  // Calls Sequence, which calls TermWays, which comes back here for groups. In all three, nullopt
  // is a failure with an error set, while an empty list is a valid answer: nothing can match.
  std::optional<std::vector<std::string>> Alternatives(const std::vector<Alternative>& alts) {
    std::vector<std::string> all;
    for (const Alternative& alternative : alts) {
      std::optional<std::vector<std::string>> some = Sequence(alternative);
      if (!some) return std::nullopt;
      for (std::string& s : *some) {
        if (!Add(all, std::move(s))) return std::nullopt;
      }
    }
    return all;
  }
  const std::string& error() const { return error_; }

 private:
  std::nullopt_t Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return std::nullopt;
  }

  bool Add(std::vector<std::string>& to, std::string s) {
    // Applied to every intermediate list too, so that nested groups stop growing early and not
    // only once the full product has been built.
    if (to.size() >= kMaxAlternatives) {
      Fail("too many alternatives");
      return false;
    }
    to.push_back(std::move(s));
    return true;
  }

  // Every way through one alternative: the product of its terms' ways.
  std::optional<std::vector<std::string>> Sequence(const Alternative& alternative) {
    // One empty way to begin with, not none, or the product would stay empty. "a(b|c)(d|e)" goes
    // from 1 way to 1, 2 and 4: abd, abe, acd, ace.
    std::vector<std::string> ways = {""};
    for (const Term& term : alternative.terms) {
      std::optional<std::vector<std::string>> options = TermWays(term);
      if (!options) return std::nullopt;
      std::vector<std::string> next;
      for (const std::string& head : ways) {
        for (const std::string& tail : *options) {
          if (!Add(next, head + tail)) return std::nullopt;
        }
      }
      ways = std::move(next);
      if (ways.empty()) break;  // an atom that matches nothing
    }
    return ways;
  }

  std::optional<std::vector<std::string>> TermWays(const Term& term) {
    switch (term.kind) {
      case Term::Kind::Start:
        return std::vector<std::string>{std::string(1, kStartMark)};
      case Term::Kind::End:
        return std::vector<std::string>{std::string(1, kEndMark)};
      case Term::Kind::Never:
        // An impossible atom that may be left out is left out: "\s*a" becomes "a". Where it is
        // required, the empty list ends the whole alternative.
        if (term.min == 0) return std::vector<std::string>{""};
        return std::vector<std::string>{};
      case Term::Kind::Atom: {
        std::optional<std::string> repeated = Repeat(term.atom, term.min, term.max);
        if (!repeated) return std::nullopt;
        return std::vector<std::string>{*repeated};
      }
      case Term::Kind::Group:
        break;
    }
    std::optional<std::vector<std::string>> inner = Alternatives(term.group);
    if (!inner) return std::nullopt;
    // The parentheses can go, because each inner way is a plain sequence that joins directly to
    // its neighbours.
    if (term.min == 1 && term.max == 1) return inner;
    if (inner->empty()) {
      if (term.min == 0) return std::vector<std::string>{""};
      return inner;
    }
    if (inner->size() == 1) {
      // Here they are needed, so that the repeat covers the whole way: "(ab)+" must not become
      // "ab+". An anchor inside then no longer stands at the edge, and PlaceAnchors refuses it.
      std::optional<std::string> repeated = Repeat("(" + inner->front() + ")", term.min, term.max);
      if (!repeated) return std::nullopt;
      return std::vector<std::string>{*repeated};
    }
    // "(a|b)*" has no finite list of ways to write out.
    if (term.max < 0) return Fail("alternatives under an unbounded repeat");
    // A few copies of a group with alternatives: each copy one of them; the optional ones may
    // also be left out.
    std::vector<std::string> ways = {""};
    for (int copy = 0; copy < term.max; ++copy) {
      std::vector<std::string> options = *inner;
      // The empty option stands for leaving the copy out. "(a|b){1,2}" has a and b for the first
      // copy, then a, b or nothing for the second: 6 ways. Some repeats give the same way twice,
      // which TranslateRegex removes.
      if (copy >= term.min) options.emplace_back();
      std::vector<std::string> next;
      for (const std::string& head : ways) {
        for (const std::string& tail : options) {
          if (!Add(next, head + tail)) return std::nullopt;
        }
      }
      ways = std::move(next);
    }
    return ways;
  }

  std::optional<std::string> Repeat(const std::string& atom, int min, int max) {
    if (min == 1 && max == 1) return atom;
    if (min == 0 && max == 1) return atom + "?";
    if (min == 0 && max < 0) return atom + "*";
    if (min == 1 && max < 0) return atom + "+";
    // Counts are written out as copies: "a{2,4}" becomes "aaa?a?" and "a{2,}" becomes "aaa*". A
    // count of zero, "a{0}", gives an empty string.
    const int copies = max < 0 ? min : max;
    if (copies > kMaxCopies) return Fail("a repeat count over " + std::to_string(kMaxCopies));
    std::string out;
    for (int i = 0; i < min; ++i) out += atom;
    if (max < 0) {
      out += atom + "*";
    } else {
      for (int i = min; i < max; ++i) out += atom + "?";
    }
    return out;
  }

  std::string error_;
};

// '^' may stand only first and '$' only last.
std::optional<std::string> PlaceAnchors(std::string way) {
  // Works on finished ways because position is only known then: in "(^|b)c" the anchor is first in
  // one way and absent from the other, so both pass, while "a^b" fails.
  for (std::size_t i = 0; i < way.size(); ++i) {
    if (way[i] == kStartMark) {
      if (i != 0) return std::nullopt;
      way[i] = '^';
    } else if (way[i] == kEndMark) {
      if (i + 1 != way.size()) return std::nullopt;
      way[i] = '$';
    }
  }
  return way;
}

}  // namespace

// The result carries either patterns or an error. One way with a misplaced anchor rejects the
// whole expression, since keeping the rest would cover only part of what it matches.
RegexTranslation TranslateRegex(std::string_view regex) {
  RegexTranslation result;
  if (regex.empty()) {
    result.error = "an empty expression";
    return result;
  }
  Parser parser(regex);
  std::optional<std::vector<Alternative>> parsed = parser.ParseAll();
  if (!parsed) {
    result.error = parser.error();
    return result;
  }
  Expander expander;
  std::optional<std::vector<std::string>> ways = expander.Alternatives(*parsed);
  if (!ways) {
    result.error = expander.error();
    return result;
  }
  std::vector<std::string> patterns;
  for (std::string& way : *ways) {
    std::optional<std::string> placed = PlaceAnchors(std::move(way));
    if (!placed) {
      result.error = "an anchor inside the expression";
      return result;
    }
    // A repeated way (from "(a|a)") need not be there twice.
    bool seen = false;
    for (const std::string& p : patterns) seen = seen || p == *placed;
    if (!seen && !placed->empty()) patterns.push_back(std::move(*placed));
  }
  // Reached, for example, by "\s" alone, whose only atom can never match and leaves no way at all.
  if (patterns.empty()) {
    result.error = "an expression that matches no address";
    return result;
  }
  // Compares text, not meaning: "(?:ads)" comes out as "ads" and counts as rewritten, while "ads"
  // itself does not.
  result.rewritten = patterns.size() != 1 || patterns.front() != regex;
  result.patterns = std::move(patterns);
  return result;
}

}  // namespace xm
