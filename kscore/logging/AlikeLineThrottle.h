// Thins out a log's lines: so many a second of each kind of line pass, and
// so many lines and bytes a second of all kinds together; the lines left
// out are counted. Lines alike but for their numbers (a size, a count, an
// object's address in hex) are one kind, while whom a line is about (a
// name, a peer's address, a client's process) stays part of its kind, so
// that a flood about one client cannot hide a line about another.
//
// Each source of lines (the client, control or peer a line is about,
// platform/base/LogSource.h) spends only its own share of the budget: a
// quarter of it, and less as more sources write in the same second, so
// that many sources each writing a little spend no more than one flooding.
// A line at WARN or above from a source within its share is written
// whatever other sources spent; past the total, while the source has
// written little in its second and asked for no more than its share in it
// or the second before, up to twice the total. Sources that flood, however
// little each, have only the total together: a flood, alike or ever new,
// of one source or of many, hides no other source's warnings once its
// first second is over. In its first second a source is not yet told from
// one that writes a line: one that has written nothing before has its
// first few warnings written whatever it asked, past its share and the
// total, and the last quarter of the total past it is kept for such
// newcomers, so that no number of sources writing a little every second
// hides a client's first warning. A source's lines below WARN leave a
// quarter of its share to its warnings, so that its own flood hides no
// warning about it (it is dropped at a bound). The program's own lines (no
// source) may spend the whole budget. A line is charged the bytes the
// appender writes for it, its escapes counted.
//
// Once a source's share or the total is spent, a line of a kind not yet
// followed is counted under its family, the kind's shape within its
// source: ever new lines of one shape (a host each) make one count, and a
// line of another shape keeps its own. The count goes with the next line
// of the kind that passes; when none comes (the burst ended), the last
// line left out is written late, telling how many more were left out.
// Late lines spend the same budget, those that stand for the fewest lines
// first, and have a tenth of it to themselves; the rest are told in one
// line of other lines a second. So every line is written or counted.
// Owned by one appender and called under that appender's lock; any thread.
#pragma once

#include <log4cplus/spi/loggingevent.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ks {

// The bytes an appender writes for a message: the layout escapes control
// characters, a file of records escapes what XML escapes.
using LineWidth = std::size_t (*)(std::string_view message);

// What an appender writes a second: lines of one kind, and lines and bytes
// of every kind together; and how it counts a line's bytes (none: as a
// layout writes it).
struct LineBudget {
  std::uint32_t alike;
  std::uint32_t total;
  std::uint32_t bytes;
  LineWidth width = nullptr;
};

class AlikeLineThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Event = log4cplus::spi::InternalLoggingEvent;

  // A line left out, to be written late with `note` added to it.
  struct Late {
    Event event;
    std::string note;
  };

  // The part of the budget one source may spend: a client flooding a
  // second leaves three quarters to everyone else. With more sources
  // writing in a second, each has that part of the budget.
  static constexpr std::uint32_t kSourceShare = 4;
  // How far past the total the warnings of sources within their shares may
  // take a second: a bound on the log however many sources write.
  static constexpr std::uint32_t kWarningsPastTotal = 2;
  // The part of the budget that only lines written late may spend.
  static constexpr std::uint32_t kLateReserve = 10;
  // Kinds and families of line followed at once. A kind is followed while
  // its second goes on or while it owes a count; a line of a new kind past
  // this many is counted with the other lines until room is made, and no
  // kind's budget or count is given up for it.
  static constexpr std::size_t kKindsFollowed = 1024;
  // Sources followed at once, each while its second goes on (a second
  // more when it flooded); past this many, the new ones share one share.
  static constexpr std::size_t kSourcesFollowed = 1024;
  // Sources remembered as having written, the latest this many: a client
  // quiet for a while that comes back is no newcomer. Past it the oldest
  // is forgotten and would come back as new, with a few warnings at most.
  static constexpr std::size_t kSourcesRemembered = 4 * kSourcesFollowed;
  // How much of a line left out is kept to be written late: with every
  // kind followed holding one, a flood of long lines must not hold the
  // process's memory.
  static constexpr std::size_t kLateLineBytes = 4096;

  explicit AlikeLineThrottle(LineBudget budget) : budget_(budget) {}

  // Whether `event` may be written at `now`; when it may, `note` is to be
  // added to it. The event's source is its diagnostic context's.
  bool admit(const Event& event, Clock::time_point now, std::string* note);
  // Adds to `late` the last line left out of each burst whose second is
  // over by `now`; with `all`, of every burst, over or not (the log ends).
  // Late lines spend the budget as lines that pass do; those that do not
  // fit are told in one line of other lines, at most one a second. With
  // `all`, every one is written, once: the log ends.
  void takeEnded(Clock::time_point now, bool all, std::vector<Late>* late);

  // What a line is charged against the bytes of the budget: its message
  // as the appender writes it (no more than a line keeps of it) and what a
  // pattern adds.
  std::uint64_t bytesOf(const Event& event) const;
  // The key of the kind of a line `message`: its words with its numbers
  // left out, but for the numbers that name whom the line is about.
  static std::string kindOf(std::string_view message);
  // The key of the family of the kind `key`: its shape, each word one
  // place, so that lines alike but for their names are one family.
  static std::string familyOf(const std::string& key);

 private:
  // Lines and bytes of one second: the second starts with the first line
  // after the last one is over.
  struct Second {
    Clock::time_point start{};
    std::uint32_t lines = 0;
    std::uint64_t bytes = 0;
    // Whether a line may pass at `now` within `lines` and `bytes` a
    // second, the second started afresh when the last is over. A line
    // passes while the bytes are not spent: the one that spends them may
    // go past, by no more than one line.
    bool roomAt(Clock::time_point now, std::uint32_t mostLines, std::uint64_t mostBytes);
    bool overBy(Clock::time_point now) const;
    void spend(std::uint64_t lineBytes) {
      ++lines;
      bytes += lineBytes;
    }
  };
  // A source's part of the budget in its second.
  struct Share {
    Second second;
    // The lines it asked to write, written or not.
    Second asked;
    // Whether the source asked to write past its share in this second, or
    // in the one before: a source that floods spends no more than the
    // total, and leaves the room past it to the warnings of sources that
    // wrote little, however many sources flood.
    bool floodsNow = false;
    bool flooded = false;
    // Whether this is the first second of a source that has written
    // nothing before: what it asked does not tell yet whether it floods.
    bool first = false;
  };
  struct Kind {
    Second second;
    std::uint64_t leftOut = 0;
    Event lastLeftOut;
    // Whose share its late line spends.
    std::string source;
  };

  // The kind `key` names, followed from now on if there is room; the kind
  // of other lines when there is none. Once `spent`, a kind not followed
  // is counted under its family.
  Kind& follow(const std::string& source, const std::string& kind, bool spent, Clock::time_point now);
  // `source`'s share, its second started afresh once the last is over.
  Share& shareOf(const std::string& source, Clock::time_point now);
  // Whether `share` has room for a line of `source` at `now`, as it comes
  // or `late`, at or above WARN when `warning`.
  bool shareHasRoom(const std::string& source, Second& share, Clock::time_point now, bool late, bool warning) const;
  // Whether `source` has written little in the second of `share`: fewer
  // lines than kSourceShare, and less than a sixteenth of the bytes, and,
  // unless it is its first second, nothing past its share in this second or
  // the one before.
  bool hasWrittenLittle(const std::string& source, const Share& share) const;
  // Whether warnings of sources that have written little may still pass
  // the total in this second; a newcomer's `first` warnings, further.
  bool warningsHaveRoom(bool first) const;
  // Whether `source` has not written before; it is remembered from now on.
  bool isNewcomer(const std::string& source);
  // What lines as they come may spend of the budget.
  std::uint32_t liveLines() const;
  std::uint32_t liveBytes() const;
  // Lets go the kinds whose second is over and which owe nothing, and the
  // sources whose second is over: they hold nothing a next line would need,
  // and those left are the sources writing now.
  void forgetQuiet(Clock::time_point now);
  void forgetQuietSources(Clock::time_point now);
  void leaveOut(Kind& kind, const Event& event);
  static void takeLate(Kind& kind, bool others, std::vector<Late>* late);
  // The key of `message`'s kind into `key`, which keeps its room for the
  // next line.
  static void kindOf(std::string_view message, std::string* key);

  const LineBudget budget_;
  std::string kind_;
  std::string key_;
  std::unordered_map<std::string, Kind> kinds_;
  Kind others_;
  Second all_;
  Share own_;
  std::unordered_map<std::string, Share> sources_;
  Share otherSources_;
  // The sources remembered as having written, by their hashes, and the
  // order in which they are forgotten: a ring, the next to go at `seenNext_`.
  std::unordered_set<std::size_t> seen_;
  std::vector<std::size_t> seenOrder_;
  std::size_t seenNext_ = 0;
  // When a table is full, looking for quiet entries again before this
  // would find none.
  Clock::time_point nextRoom_{};
  Clock::time_point nextSourceRoom_{};
};

}  // namespace ks
