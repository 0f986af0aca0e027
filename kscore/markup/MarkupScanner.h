// Follows the XML text of a stream as it arrives, in pieces of any size, and
// tells where a piece of markup (a tag, comment, processing instruction,
// CDATA section or reference) begins and ends, so the conversation parser can
// hand each piece of markup to the XML reader whole: the reader goes through
// an unfinished token again from its start whenever more of it comes, which
// would cost the square of a long token's size. Every byte is looked at once.
// Owned by its parser; same thread.
#pragma once

#include <cstdint>

namespace ks {

class MarkupScanner {
 public:
  enum class Boundary { kNone, kBegins, kEnds };

  // Goes through [p, end) up to the first boundary and returns the position
  // just past the byte that made it (the '<' or '&' that begins markup, the
  // byte that ends it), or `end` with kNone. A byte that can only be an XML
  // error inside markup (a '<' in a tag or a value) ends it too, so the
  // reader sees the error at once.
  const char* next(const char* p, const char* end, Boundary* boundary);
  bool inMarkup() const { return state_ != State::kContent; }
  void reset() { *this = MarkupScanner(); }

 private:
  enum class State : std::uint8_t {
    kContent,
    kLt,         // after '<'
    kBang,       // after "<!"
    kBangDash,   // after "<!-"
    kTag,        // start or end tag, declaration
    kQuote,      // inside a quoted attribute value
    kReference,  // after '&' in text
    kComment,
    kCdata,
    kPi,
  };

  // Looks for the end of a comment, CDATA section or processing
  // instruction: a '>' after `need` bytes equal to `closer`.
  const char* closing(const char* p, const char* end, char closer, int need, Boundary* boundary);

  State state_ = State::kContent;
  char quote_ = 0;
  // How many bytes equal to the closer ('-', ']' or '?') came last, up to 2.
  int closers_ = 0;
};

}  // namespace ks
