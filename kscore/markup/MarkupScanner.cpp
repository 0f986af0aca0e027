/*
 * Runs a state machine over the bytes whose state outlives each call, so markup split between
 * pieces is taken up where the last piece stopped. next returns at the first boundary and the
 * caller goes on from the returned position. Comments, CDATA sections and processing instructions
 * share closing, which carries an unfinished run of closers to the next piece in closers_.
 */
#include "kscore/markup/MarkupScanner.h"

#include <cstddef>
#include <cstring>

namespace ks {
namespace {

// The nearer of two bytes in [p, end), or end; memchr keeps long runs of
// text and values at library speed.
const char* findEither(const char* p, const char* end, char a, char b) {
  const char* x = static_cast<const char*>(std::memchr(p, a, static_cast<std::size_t>(end - p)));
  const char* limit = x ? x : end;
  // The second search ends at the first hit, so it never runs past the nearer byte, and whatever
  // it finds is the answer.
  const char* y = static_cast<const char*>(std::memchr(p, b, static_cast<std::size_t>(limit - p)));
  return y ? y : limit;
}

}  // namespace

const char* MarkupScanner::next(const char* p, const char* end, Boundary* boundary) {
  *boundary = Boundary::kNone;
  while (p < end) {
    switch (state_) {
      case State::kContent: {
        p = findEither(p, end, '<', '&');
        if (p == end) return end;
        state_ = *p == '<' ? State::kLt : State::kReference;
        *boundary = Boundary::kBegins;
        return p + 1;
      }
      case State::kLt:
        if (*p == '!') {
          state_ = State::kBang;
          ++p;
        } else if (*p == '?') {
          state_ = State::kPi;
          closers_ = 0;
          ++p;
        } else {
          // p stays where it is, so kTag looks at this byte again: in "<>" the '>' still ends the
          // markup.
          state_ = State::kTag;
        }
        break;
      case State::kBang:
        if (*p == '-') {
          state_ = State::kBangDash;
          ++p;
        } else if (*p == '[') {
          state_ = State::kCdata;
          closers_ = 0;
          ++p;
        } else {
          state_ = State::kTag;
        }
        break;
      case State::kBangDash:
        if (*p == '-') {
          state_ = State::kComment;
          // The dashes that open the comment do not count as closers, so "<!-->" leaves it open.
          closers_ = 0;
          ++p;
        } else {
          state_ = State::kTag;
        }
        break;
      case State::kTag:
        for (; p < end; ++p) {
          const char c = *p;
          if (c == '>' || c == '<') {
            state_ = State::kContent;
            *boundary = Boundary::kEnds;
            return p + 1;
          }
          if (c == '\'' || c == '"') {
            quote_ = c;
            state_ = State::kQuote;
            ++p;
            break;
          }
        }
        break;
      case State::kQuote: {
        p = findEither(p, end, quote_, '<');
        if (p == end) return end;
        if (*p == '<') {
          state_ = State::kContent;
          *boundary = Boundary::kEnds;
          return p + 1;
        }
        state_ = State::kTag;
        ++p;
        break;
      }
      case State::kReference:
        for (; p < end; ++p) {
          if (*p == ';' || *p == '<') {
            state_ = State::kContent;
            *boundary = Boundary::kEnds;
            return p + 1;
          }
        }
        return end;
      case State::kComment: return closing(p, end, '-', 2, boundary);
      case State::kCdata: return closing(p, end, ']', 2, boundary);
      case State::kPi: return closing(p, end, '?', 1, boundary);
    }
  }
  return end;
}

const char* MarkupScanner::closing(const char* p, const char* end, char closer, int need, Boundary* boundary) {
  while (p < end) {
    const char* gt = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
    const char* stop = gt ? gt : end;
    // Closers right before `stop`, joined to those before `p` when the run
    // from `p` is made of closers only.
    int run = 0;
    // For a comment cut as "-" and "->", the first piece leaves closers_ at 1; in the second the
    // run of 1 reaches back to p, so the two add up to 2 and the '>' ends it. In "x->" the run
    // stops short of p and nothing is added.
    for (const char* q = stop; q > p && q[-1] == closer && run < 2; --q) ++run;
    if (run == stop - p) run = run + closers_ > 2 ? 2 : run + closers_;
    if (!gt) {
      closers_ = run;
      return end;
    }
    if (run >= need) {
      state_ = State::kContent;
      closers_ = 0;
      *boundary = Boundary::kEnds;
      return gt + 1;
    }
    // This '>' is itself no closer, so a run before it cannot count towards the next one.
    closers_ = 0;
    p = gt + 1;
  }
  return end;
}

}  // namespace ks
