#include "kscore/logging/AlikeLineThrottle.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

#include "kscore/logging/LogText.h"
#include "kscore/logging/LogThrottle.h"
#include "platform/base/LogSource.h"

namespace ks {
namespace {

constexpr std::chrono::seconds kSecond{1};
// What a pattern adds to a message, charged with it: a time, a thread, a
// level, a place in the code.
constexpr std::uint64_t kPatternBytes = 64;
// How much of a message its kind is read from; what a line is about comes
// first, and the key stays small however long the line.
constexpr std::size_t kKindScan = 160;
// How often the sources whose second is over are let go, at most: those
// left are the sources writing now, among which the budget is shared.
constexpr std::chrono::milliseconds kSourcesSweep{100};
// Words after which a number names a process: the remoting names each
// peer "client 4242 (tavrel-cli)".
constexpr std::string_view kProcessWords[] = {"client", "server", "pid"};

// Every line is read: no locale asked.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

std::size_t endOfDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && isDigit(text[at])) ++at;
  return at;
}

// The end of a dotted IPv4 address at `at`, its port with it ("127.0.0.2:554"),
// or `at` when there is none.
std::size_t endOfAddress(std::string_view text, std::size_t at) {
  std::size_t end = at;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (end >= text.size() || text[end] != '.') return at;
      ++end;
    }
    const std::size_t digits = endOfDigits(text, end);
    if (digits == end || digits - end > 3) return at;
    end = digits;
  }
  if (end + 1 < text.size() && text[end] == ':' && isDigit(text[end + 1])) end = endOfDigits(text, end + 1);
  // A version ("1.2.3.4.5") or a number glued on is no address.
  if (end < text.size() &&
      (isWordChar(text[end]) || (text[end] == '.' && end + 1 < text.size() && isDigit(text[end + 1]))))
    return at;
  return end;
}

bool afterProcessWord(std::string_view key) {
  if (key.empty() || key.back() != ' ') return false;
  key.remove_suffix(1);
  for (const std::string_view word : kProcessWords)
    if (key.ends_with(word) && (key.size() == word.size() || !isWordChar(key[key.size() - word.size() - 1])))
      return true;
  return false;
}

// What a line that passes, or is written late, tells of the lines of its
// kind left out before it.
std::string noteOf(std::uint64_t leftOut, bool others) {
  if (leftOut == 0 || !others) return LogThrottle::note(leftOut);
  return " (" + std::to_string(leftOut) + " other lines left out)";
}

}  // namespace

std::string AlikeLineThrottle::kindOf(std::string_view message) {
  std::string key;
  kindOf(message, &key);
  return key;
}

void AlikeLineThrottle::kindOf(std::string_view message, std::string* out) {
  const std::string_view text = message.substr(0, kKindScan);
  std::string& key = *out;
  key.clear();
  for (std::size_t i = 0; i < text.size();) {
    if (!isWordChar(text[i])) {
      key += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && isWordChar(text[end])) ++end;
    // A word keeps its digits: "cam12", "q1" name something.
    if (!isDigit(text[i])) {
      key.append(text, i, end - i);
      i = end;
      continue;
    }
    // A number names whom the line is about when it is an address or a
    // process; else it is left out with what is glued to it ("0x7f3a2c10",
    // an object's address, "12ms", hex bytes).
    std::size_t named = i > 0 && text[i - 1] == '.' ? i : endOfAddress(text, i);
    if (named == i && end == endOfDigits(text, i) && afterProcessWord(key)) named = end;
    key.append(text, i, named - i);
    i = std::max(named, end);
  }
}

std::string AlikeLineThrottle::familyOf(const std::string& key) {
  // Marked, so that no kind's key is a family's.
  std::string family = "\x01";
  for (std::size_t i = 0; i < key.size();) {
    if (!isWordChar(key[i])) {
      family += key[i++];
      continue;
    }
    family += '_';
    while (i < key.size() && isWordChar(key[i])) ++i;
  }
  return family;
}

bool AlikeLineThrottle::Second::overBy(Clock::time_point now) const { return now - start >= kSecond; }

bool AlikeLineThrottle::Second::roomAt(Clock::time_point now, std::uint32_t mostLines, std::uint64_t mostBytes) {
  if (overBy(now)) {
    start = now;
    lines = 0;
    bytes = 0;
  }
  return lines < mostLines && bytes < mostBytes;
}

std::uint64_t AlikeLineThrottle::bytesOf(const Event& event) const {
  const LineWidth width = budget_.width ? budget_.width : &printableWidth;
  return std::min(width(event.getMessage()), kLogLineLimit) + kPatternBytes;
}

bool AlikeLineThrottle::admit(const Event& event, Clock::time_point now, std::string* note) {
  const std::string& source = event.getMDC(win::kLogSourceKey);
  const bool warning = event.getLogLevel() >= log4cplus::WARN_LOG_LEVEL;
  Share& share = shareOf(source, now);
  // What a source asks to write, written or not, tells whether it floods:
  // its lines left out for the total spent by others do not.
  const std::uint64_t bytes = bytesOf(event);
  if (!shareHasRoom(source, share.asked, now, false, true)) share.floodsNow = true;
  share.asked.spend(bytes);
  const bool little = warning && hasWrittenLittle(source, share);
  // A newcomer's first warnings are written past its share too: among many
  // sources a share is one line, which its lines about what it tried (an
  // address, a connect that failed) would spend before the warning.
  const bool ownRoom = shareHasRoom(source, share.second, now, false, warning) || (little && share.first);
  const bool allRoom = all_.roomAt(now, liveLines(), liveBytes());
  kindOf(event.getMessage(), &kind_);
  Kind& kind = follow(source, kind_, !ownRoom || !allRoom, now);
  // A source that has not spent its share has its warnings written however
  // many lines the others took, even when its kind cannot be followed. The
  // shares shrink as sources come, so those that came first in a second
  // took more than theirs will be: past the total, the room is kept for the
  // sources that have written little, and the total that warnings may take
  // holds whatever their number. A source that floods, however little,
  // has only the total: many of them, each with its first lines of a
  // second, would take that room from a source that writes one warning.
  const bool warningRoom = little && warningsHaveRoom(share.first);
  const bool alikeRoom = kind.second.roomAt(now, budget_.alike, std::numeric_limits<std::uint64_t>::max()) ||
                         (&kind == &others_ && warning);
  if (!ownRoom || !alikeRoom || !(allRoom || warningRoom)) {
    leaveOut(kind, event);
    return false;
  }
  kind.second.spend(0);
  share.second.spend(bytes);
  all_.spend(bytes);
  *note = noteOf(kind.leftOut, &kind == &others_);
  kind.leftOut = 0;
  return true;
}

AlikeLineThrottle::Share& AlikeLineThrottle::shareOf(const std::string& source, Clock::time_point now) {
  const auto current = [&](Share& share) -> Share& {
    if (share.second.overBy(now)) {
      // Its flood of the second just over still counts; one before it, not.
      share.flooded = share.floodsNow && now - share.second.start < 2 * kSecond;
      share.floodsNow = false;
      share.first = false;
      share.second = Second{now, 0, 0};
      share.asked = Second{now, 0, 0};
    }
    return share;
  };
  if (source.empty()) return current(own_);
  // Those followed are the sources writing now, whose number sizes each
  // share, and those that flooded in the second just over.
  if (now >= nextSourceRoom_) forgetQuietSources(now);
  if (const auto it = sources_.find(source); it != sources_.end()) return current(it->second);
  if (sources_.size() >= kSourcesFollowed) return current(otherSources_);
  Share& share = sources_[source];
  share.second.start = share.asked.start = now;
  share.first = isNewcomer(source);
  return share;
}

bool AlikeLineThrottle::isNewcomer(const std::string& source) {
  // Hashes, not names: what is remembered stays small however long the
  // names. Sources are processes and peers the kernel or the program names,
  // so no client picks a name to fall on another's hash.
  const std::size_t hash = std::hash<std::string>{}(source);
  if (!seen_.insert(hash).second) return false;
  if (seenOrder_.size() < kSourcesRemembered) {
    seenOrder_.push_back(hash);
    return true;
  }
  seen_.erase(seenOrder_[seenNext_]);
  seenOrder_[seenNext_] = hash;
  seenNext_ = (seenNext_ + 1) % kSourcesRemembered;
  return true;
}

// Lines as they come leave a tenth of the second to the lines written late,
// so that a flood does not keep another kind's line from ever being
// written, while the two together stay within the budget.
std::uint32_t AlikeLineThrottle::liveLines() const { return budget_.total - budget_.total / kLateReserve; }
std::uint32_t AlikeLineThrottle::liveBytes() const { return budget_.bytes - budget_.bytes / kLateReserve; }

bool AlikeLineThrottle::shareHasRoom(const std::string& source, Second& share, Clock::time_point now, bool late,
                                     bool warning) const {
  // The program's own lines may spend the whole budget, which its own
  // warnings cannot take from its late lines either.
  if (source.empty())
    return late ? share.roomAt(now, budget_.total, budget_.bytes) : share.roomAt(now, liveLines(), liveBytes());
  // Many clients each writing a little are many shares: each is smaller,
  // so that together they spend no more than the budget. A source's first
  // line of a second is written, however many others write.
  const std::uint64_t sharing = std::max<std::uint64_t>(kSourceShare, sources_.size());
  std::uint64_t lines = std::max<std::uint64_t>(1, budget_.total / sharing);
  std::uint64_t bytes = std::max<std::uint64_t>(1, budget_.bytes / sharing);
  if (!warning) {
    lines -= lines / kSourceShare;
    bytes -= bytes / kSourceShare;
  }
  return share.roomAt(now, static_cast<std::uint32_t>(lines), bytes);
}

bool AlikeLineThrottle::hasWrittenLittle(const std::string& source, const Share& share) const {
  // The program's own lines are no flood of a client's.
  if (source.empty()) return true;
  // A newcomer that asks for a few lines at once is no flood yet: among
  // many sources its share is one line. It is told by its second second,
  // and has no more than a few lines written in its first all the same.
  return (share.first || (!share.floodsNow && !share.flooded)) && share.second.lines < kSourceShare &&
         share.second.bytes < budget_.bytes / (kSourceShare * kSourceShare);
}

bool AlikeLineThrottle::warningsHaveRoom(bool first) const {
  // The room past the total is one for every warning, so that no number of
  // sources grows the log past twice the total. Its last quarter of the
  // total is the newcomers' alone: sources writing a little every second,
  // however many, leave a client's first warning room. Newcomers together
  // can take it only in the second they come: each is new for that second
  // only and writes a few lines in it, and is then told by what it asked,
  // so a crowd of fresh sources does not keep the room from those after it.
  const std::uint64_t keptLines = first ? 0 : budget_.total / kSourceShare;
  const std::uint64_t keptBytes = first ? 0 : budget_.bytes / kSourceShare;
  return all_.lines + keptLines < std::uint64_t{kWarningsPastTotal} * budget_.total &&
         all_.bytes + keptBytes < std::uint64_t{kWarningsPastTotal} * budget_.bytes;
}

AlikeLineThrottle::Kind& AlikeLineThrottle::follow(const std::string& source, const std::string& kind, bool spent,
                                                   Clock::time_point now) {
  // A source's kinds are its own: another's flood of the same words spends
  // nothing of them.
  key_.assign(source).push_back('\x02');
  key_ += kind;
  if (const auto it = kinds_.find(key_); it != kinds_.end()) return it->second;
  // Once the budget is spent, a flood of ever new lines (a host each) is
  // counted as one family, and a line of another shape, about someone
  // else, as its own.
  if (spent) {
    key_.resize(source.size() + 1);
    key_ += familyOf(kind);
    if (const auto it = kinds_.find(key_); it != kinds_.end()) return it->second;
  }
  if (kinds_.size() >= kKindsFollowed && now >= nextRoom_) forgetQuiet(now);
  if (kinds_.size() >= kKindsFollowed) return others_;
  Kind& followed = kinds_[key_];
  followed.source = source;
  return followed;
}

void AlikeLineThrottle::forgetQuiet(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    const Kind& kind = it->second;
    if (kind.leftOut == 0 && kind.second.overBy(now)) {
      it = kinds_.erase(it);
      continue;
    }
    // A kind that owes is let go once its count is taken, and that looks
    // again itself.
    if (kind.leftOut == 0) next = std::min(next, kind.second.start + kSecond);
    ++it;
  }
  nextRoom_ = next;
}

void AlikeLineThrottle::forgetQuietSources(Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  for (auto it = sources_.begin(); it != sources_.end();) {
    const Share& share = it->second;
    // A source that flooded is kept a second more, so that its next
    // second knows it.
    const Clock::time_point end = share.second.start + (share.floodsNow ? 2 * kSecond : kSecond);
    if (now >= end) {
      it = sources_.erase(it);
      continue;
    }
    next = std::min(next, end);
    ++it;
  }
  // Sources whose second ends each moment are let go in batches; one that
  // comes after this has its second over a second from now at the soonest.
  nextSourceRoom_ = std::max(std::min(next, now + kSecond), now + kSourcesSweep);
}

void AlikeLineThrottle::leaveOut(Kind& kind, const Event& event) {
  ++kind.leftOut;
  // Written late, maybe on another thread: what a pattern shows of the
  // thread that logged it (its name, its diagnostic contexts) is taken now.
  // Swapped in, not copied: a flood leaves out nearly every line, and each
  // copy of a line kept would cost its bytes again.
  Event taken(event.getLoggerName(), event.getLogLevel(), event.getNDC(), event.getMDCCopy(),
              shortened(event.getMessage(), kLateLineBytes), event.getThread(), event.getThread2(),
              event.getTimestamp(), event.getFile(), event.getLine(), event.getFunction());
  kind.lastLeftOut.swap(taken);
}

void AlikeLineThrottle::takeLate(Kind& kind, bool others, std::vector<Late>* late) {
  // The last line left out is written itself and tells of the others.
  late->push_back({kind.lastLeftOut, noteOf(kind.leftOut - 1, others)});
  kind.leftOut = 0;
}

void AlikeLineThrottle::takeEnded(Clock::time_point now, bool all, std::vector<Late>* late) {
  std::vector<Kind*> ended;
  for (auto& [key, kind] : kinds_)
    if (kind.leftOut != 0 && (all || kind.second.overBy(now))) ended.push_back(&kind);
  // A flood's kinds owe the most; a line about someone else, the fewest.
  std::sort(ended.begin(), ended.end(), [](const Kind* a, const Kind* b) { return a->leftOut < b->leftOut; });
  for (Kind* kind : ended) {
    Second& share = shareOf(kind->source, now).second;
    const bool warning = kind->lastLeftOut.getLogLevel() >= log4cplus::WARN_LOG_LEVEL;
    // As the log ends, every count is told with its own kind, once.
    if (all || (all_.roomAt(now, budget_.total, budget_.bytes) &&
                shareHasRoom(kind->source, share, now, true, warning))) {
      const std::uint64_t bytes = bytesOf(kind->lastLeftOut);
      share.spend(bytes);
      all_.spend(bytes);
      takeLate(*kind, false, late);
      continue;
    }
    // Told with the other lines, in at most one line a second.
    if (others_.leftOut == 0 && others_.second.overBy(now)) others_.second = {now, 0, 0};
    others_.leftOut += kind->leftOut;
    others_.lastLeftOut = kind->lastLeftOut;
    kind->leftOut = 0;
  }
  if (others_.leftOut != 0 && (all || others_.second.overBy(now))) {
    all_.spend(bytesOf(others_.lastLeftOut));
    takeLate(others_, true, late);
  }
  forgetQuiet(now);
}

}  // namespace ks
