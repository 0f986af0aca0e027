#include "tools/siege/Attacks.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Dastrel/base/ArgumentBounds.h"
#include "Dastrel/interfaces/ITavrel.h"
#include "platform/com/ComSettings.h"
#include "platform/com/remoting/VerbTable.h"
#include "platform/text/Utf.h"
#include "tools/siege/WireClient.h"

namespace ks::siege {

using namespace com;
using com::remoting::findVerb;
using com::remoting::ObjRef;
using com::remoting::Verb;
using com::remoting::WireValue;

namespace {

// An attacker's own calls wait this long: a server that answers none of
// them for so long is stuck, which the other client's answers tell.
constexpr auto kAnswerLimit = std::chrono::seconds(30);
// Names an attacker keeps per Tavrel to name again: enough to reach what it
// opened, few enough that the attacker stays small.
constexpr std::size_t kKnownNames = 64;
// The manners of sinks (Manner) and the kinds of connection attacker, each
// played by the attackers whose number it is modulo these.
constexpr int kManners = 3;
constexpr int kConnectionKinds = 4;

WireValue text(std::u16string s) {
  WireValue v;
  v.vt = VT_BSTR;
  v.text = std::move(s);
  return v;
}
WireValue number(std::int32_t n) {
  WireValue v;
  v.vt = VT_I4;
  v.i4 = n;
  return v;
}
WireValue real(double d) {
  WireValue v;
  v.vt = VT_R8;
  v.r8 = d;
  return v;
}

// A text of `chars` characters unlike any other of the attacker's: its
// serial is spelt at the start. Every third is of characters outside the
// Basic Multilingual Plane, two UTF-16 units and four bytes of UTF-8 each,
// the most a character of a page's can cost.
std::u16string textOf(std::size_t chars, std::uint64_t serial) {
  std::u16string s;
  s.reserve(chars * 2);
  std::uint64_t spell = serial;
  const bool wide = serial % 3 == 0;
  for (std::size_t i = 0; i < chars; ++i) {
    const unsigned letter = static_cast<unsigned>(spell % 26);
    spell /= 26;
    if (wide) {
      const char32_t c = U'\U0001F600' + letter;
      s.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      s.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      s.push_back(static_cast<char16_t>(u'a' + letter));
    }
  }
  return s;
}

// What a page ordinarily gives an argument, so that a call reaches past the
// boundary into what it opens: the recorder's address and account, a
// channel the recorder has, and every event.
std::optional<WireValue> ordinary(std::string_view param, const Target& t) {
  if (param == "RemoteHost") return text(u"127.0.0.1");
  if (param == "Port") return number(t.recorderPort);
  if (param == "UserName") return text(win::utf8ToUtf16(t.user));
  if (param == "Password") return text(win::utf8ToUtf16(t.password));
  if (param == "Channel") return text(u"1");
  if (param == "EventOptions") return text(u":conn::auth::userlog::chind=1:");
  return std::nullopt;
}

// Numbers no setting bounds are attacked at their type's ends.
WireValue numberAtItsEnds(DispParam type, std::uint64_t serial) {
  if (type == DispParam::R8) {
    constexpr double kEnds[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0};
    return real(kEnds[serial % std::size(kEnds)]);
  }
  constexpr std::int32_t kEnds[] = {std::numeric_limits<std::int32_t>::max(),
                                    std::numeric_limits<std::int32_t>::min(), -1, 0};
  return number(kEnds[serial % std::size(kEnds)]);
}

// One argument at its bound (`past`: one past it), as the table's kind for
// it says.
WireValue atBound(const TavrelParam& param, DispParam type, bool past, std::uint64_t serial) {
  const ArgumentBound held = argumentBound(param.kind);
  const std::size_t most = held.bound ? held.bound->get() : 0;
  const std::size_t n = most + (past ? 1 : 0);
  if (type == DispParam::Bstr) return text(textOf(n, serial));
  if (!held.bound) return numberAtItsEnds(type, serial);
  if (type == DispParam::R8) return real(static_cast<double>(n));
  return number(static_cast<std::int32_t>(std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max())));
}

std::string methodName(const TavrelMethod& m) { return win::utf16ToUtf8(m.dispatch.name); }

// One attacker's connection to the server, with the Tavrels it made there
// and the names each took.
class Page {
 public:
  struct Tavrel {
    std::uint64_t id;
    std::vector<std::u16string> known;
  };

  Page(const Target& target, Manner manner, Findings& findings)
      : target_(target), manner_(manner), findings_(findings) {
    connect();
  }

  WireClient& client() { return *client_; }
  std::vector<Tavrel>& tavrels() { return tavrels_; }
  const Target& target() const { return target_; }
  Findings& findings() { return findings_; }

  // A new connection in place of one the server closed; what the old one
  // made went with it.
  void connect() {
    client_ = std::make_unique<WireClient>(target_.socketPath, manner_);
    tavrels_.clear();
    findings_.count("connections made");
  }
  bool open() const { return client_->open(); }

  std::optional<WireMessage> call(WireMessage request) {
    std::optional<WireMessage> reply = client_->call(std::move(request), kAnswerLimit);
    if (!reply) findings_.count(open() ? "calls unanswered" : "calls on a connection the server closed");
    return reply;
  }

  // A new Tavrel on this connection; none past a bound, counted.
  std::optional<std::uint64_t> createTavrel() {
    WireMessage r;
    r.verb = Verb::CreateInstance;
    r.clsid = kTavrelClsid;
    r.iid = IDispatch::kIid;
    const std::optional<WireMessage> reply = call(std::move(r));
    if (!reply) return std::nullopt;
    if (FAILED(reply->hr) || reply->object.owner != ObjRef::Owner::Sender) {
      findings_.count("Tavrels refused");
      return std::nullopt;
    }
    findings_.count("Tavrels made");
    tavrels_.push_back({reply->object.id, {}});
    return reply->object.id;
  }

  // Calls method `m` of Tavrel `id` with `args` in the order of its
  // parameters.
  std::optional<WireMessage> invoke(std::uint64_t id, const TavrelMethod& m, const std::vector<WireValue>& args) {
    WireMessage r;
    r.verb = Verb::Invoke;
    r.target = id;
    r.dispid = m.dispatch.dispid;
    r.flags = DISPATCH_METHOD;
    r.wantResult = m.dispatch.retval;
    r.args.assign(args.rbegin(), args.rend());
    const auto asked = std::chrono::steady_clock::now();
    std::optional<WireMessage> reply = call(std::move(r));
    findings_.took(methodName(m),
                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
    if (reply) {
      findings_.count("calls answered");
      if (reply->hr == E_OUTOFMEMORY) findings_.count("calls refused with E_OUTOFMEMORY");
      if (reply->hr == E_INVALIDARG) findings_.count("calls refused with E_INVALIDARG");
    }
    return reply;
  }

  // Names of `tavrel`'s that a call it took made of fresh ones.
  static void learn(Tavrel& tavrel, const std::vector<std::u16string>& fresh) {
    for (const std::u16string& name : fresh)
      if (tavrel.known.size() < kKnownNames) tavrel.known.push_back(name);
  }

 private:
  const Target& target_;
  const Manner manner_;
  Findings& findings_;
  std::unique_ptr<WireClient> client_;
  std::vector<Tavrel> tavrels_;
};

// The arguments of `m` as a page that names what it opened gives them: a
// name it has already given, or a fresh one at its bound; ordinary texts
// or texts at their bound; ordinary numbers or small ones. `fresh` gets the
// fresh names.
std::vector<WireValue> pageArguments(const TavrelMethod& m, const Page::Tavrel& tavrel, const Target& target,
                                     std::mt19937& rng, std::uint64_t& serial, std::vector<std::u16string>& fresh) {
  std::vector<WireValue> args;
  for (std::size_t p = 0; p < m.dispatch.paramCount; ++p) {
    const TavrelParam& param = m.params[p];
    const DispParam type = m.dispatch.params[p];
    const std::optional<WireValue> usual = ordinary(param.name, target);
    const bool coin = rng() % 2 == 0;
    if (param.kind == TavrelArg::Name) {
      if (!tavrel.known.empty() && coin) {
        args.push_back(text(tavrel.known[rng() % tavrel.known.size()]));
      } else {
        args.push_back(atBound(param, type, false, ++serial));
        fresh.push_back(args.back().text);
      }
    } else if (usual && (coin || type != DispParam::Bstr)) {
      args.push_back(*usual);
    } else if (type == DispParam::Bstr) {
      args.push_back(atBound(param, type, false, ++serial));
    } else {
      // Sizes and positions a page lays out; times since 1601 up to now.
      args.push_back(type == DispParam::R8 ? real(static_cast<double>(rng() % 1000) * 1e14)
                                           : number(static_cast<std::int32_t>(rng() % 640)));
    }
  }
  return args;
}

// Every argument of every method at its bound and one past it, the other
// arguments as a page gives them; past a bound the call must be refused
// with E_INVALIDARG naming the setting, at it never for its length.
void attackArguments(int index, const std::atomic<bool>& stop, Page& page) {
  std::uint64_t serial = static_cast<std::uint64_t>(index) << 40;
  // The names each method opened on the Tavrel, by its parameter's name:
  // another method is given what one opened (a player the control it is
  // opened on), the method itself a fresh name, so that each call makes
  // something new and a number at its bound sizes it.
  std::map<std::string, std::vector<std::pair<std::u16string, const TavrelMethod*>>> opened;
  std::uint64_t openedOn = 0;
  while (!stop) {
    if (!page.open()) page.connect();
    if (page.tavrels().empty() && !page.createTavrel()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    for (const TavrelMethod& m : kTavrelMethodDescriptions) {
      for (std::size_t p = 0; p < m.dispatch.paramCount && !stop && page.open(); ++p) {
        const ArgumentBound held = argumentBound(m.params[p].kind);
        for (const bool past : {false, true}) {
          if (past && !held.bound) continue;
          Page::Tavrel& tavrel = page.tavrels().front();
          if (tavrel.id != openedOn) opened.clear();
          openedOn = tavrel.id;
          std::vector<WireValue> args;
          for (std::size_t q = 0; q < m.dispatch.paramCount; ++q) {
            const TavrelParam& other = m.params[q];
            const std::optional<WireValue> usual = ordinary(other.name, page.target());
            std::vector<std::u16string> byOthers;
            if (other.kind == TavrelArg::Name)
              for (const auto& [name, by] : opened[std::string(other.name)])
                if (by != &m) byOthers.push_back(name);
            if (q == p)
              args.push_back(atBound(other, m.dispatch.params[q], past, ++serial));
            else if (!byOthers.empty())
              args.push_back(text(byOthers[(serial + q) % byOthers.size()]));
            else if (other.kind == TavrelArg::Name)
              args.push_back(atBound(other, m.dispatch.params[q], false, ++serial));
            else if (usual)
              args.push_back(*usual);
            else
              // A size a page lays out, so that a number at its bound sizes
              // something with the others.
              args.push_back(m.dispatch.params[q] == DispParam::Bstr ? text(u"")
                             : m.dispatch.params[q] == DispParam::R8 ? real(0)
                                                                     : number(480));
          }
          const std::optional<WireMessage> reply = page.invoke(tavrel.id, m, args);
          if (!reply) continue;
          const std::string where = methodName(m) + "(" + m.params[p].name + ")";
          const bool namesTheBound =
              held.bound && win::utf16ToUtf8(reply->excep.description).find(held.bound->setting.name) != std::string::npos;
          if (past && (reply->hr != E_INVALIDARG || !namesTheBound))
            page.findings().fault("an argument one past its bound was not refused with its setting",
                                  where + " answered " + hresultName(reply->hr));
          if (!past && namesTheBound)
            page.findings().fault("an argument at its bound was refused", where);
          if (reply->hr != S_OK) continue;
          for (std::size_t q = 0; q < m.dispatch.paramCount; ++q) {
            auto& names = opened[std::string(m.params[q].name)];
            if (m.params[q].kind == TavrelArg::Name && names.size() < kKnownNames)
              names.emplace_back(args[q].text, &m);
          }
        }
      }
    }
  }
}

// Every collection a page's calls grow, filled to its bound: Tavrels on the
// connection (and new connections when the server closes one), and on each
// Tavrel whatever its methods open, with names and texts at their bounds.
void attackCollections(int index, const std::atomic<bool>& stop, Page& page) {
  std::mt19937 rng(static_cast<unsigned>(index) * 7919u + 1);
  std::uint64_t serial = static_cast<std::uint64_t>(index) << 40;
  bool mayMakeMore = true;
  for (std::uint64_t step = 0; !stop; ++step) {
    if (!page.open()) {
      page.connect();
      mayMakeMore = true;
    }
    if (page.tavrels().empty() || (mayMakeMore && step % 8 == 0)) {
      if (!page.createTavrel()) mayMakeMore = false;
      if (page.tavrels().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
    }
    Page::Tavrel& tavrel = page.tavrels()[rng() % page.tavrels().size()];
    const TavrelMethod& m = kTavrelMethodDescriptions[rng() % kTavrelMethodDescriptions.size()];
    std::vector<std::u16string> fresh;
    const std::vector<WireValue> args = pageArguments(m, tavrel, page.target(), rng, serial, fresh);
    const std::optional<WireMessage> reply = page.invoke(tavrel.id, m, args);
    if (reply && reply->hr == S_OK) Page::learn(tavrel, fresh);
  }
}

HRESULT advise(Page& page, std::uint64_t tavrel, const ObjRef& sink) {
  WireMessage r;
  r.verb = Verb::Advise;
  r.target = tavrel;
  r.iid = kTavrelEventsIid;
  r.object = sink;
  const std::optional<WireMessage> reply = page.call(std::move(r));
  return reply ? reply->hr : E_FAIL;
}

HRESULT lockServer(Page& page, bool lock) {
  WireMessage r;
  r.verb = Verb::LockServer;
  r.lock = lock;
  const std::optional<WireMessage> reply = page.call(std::move(r));
  return reply ? reply->hr : E_FAIL;
}

const TavrelMethod& described(std::u16string_view name) {
  for (const TavrelMethod& m : kTavrelMethodDescriptions)
    if (m.dispatch.name == name) return m;
  throw std::logic_error("no such method");
}

// Sinks on Tavrels whose controls get the recorder's events: the Tavrel
// itself, a sink of the page's, the same sink again and again, and the
// server's locks, over and over.
void attackAdvise(int index, const std::atomic<bool>& stop, Page& page) {
  const TavrelMethod& openControl = described(u"OpenControl");
  std::uint64_t serial = static_cast<std::uint64_t>(index) << 40;
  std::mt19937 rng(static_cast<unsigned>(index) + 17u);
  std::uint64_t sameSink = 0;
  for (std::uint64_t step = 0; !stop; ++step) {
    if (!page.open() || page.tavrels().empty()) {
      if (!page.open()) page.connect();
      for (int i = 0; i < 2; ++i)
        if (const std::optional<std::uint64_t> id = page.createTavrel()) {
          std::vector<std::u16string> fresh;
          Page::Tavrel& tavrel = page.tavrels().back();
          std::vector<WireValue> args = pageArguments(openControl, tavrel, page.target(), rng, serial, fresh);
          // Every ordinary argument: a control logged in, with every event.
          for (std::size_t p = 0; p < openControl.dispatch.paramCount; ++p)
            if (const std::optional<WireValue> usual = ordinary(openControl.params[p].name, page.target()))
              args[p] = *usual;
          page.invoke(*id, openControl, args);
        }
      sameSink = page.client().newObjectId();
      if (page.tavrels().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
    }
    const std::uint64_t tavrel = page.tavrels()[step % page.tavrels().size()].id;
    HRESULT hr;
    const char* what;
    switch (step % 4) {
      case 0:
        what = "Advise of the Tavrel itself";
        hr = advise(page, tavrel, {ObjRef::Owner::Receiver, tavrel, remoting::kCapDispatch});
        break;
      case 1:
        what = "Advise of a new sink";
        hr = advise(page, tavrel, {ObjRef::Owner::Sender, page.client().newObjectId(), remoting::kCapDispatch});
        break;
      case 2:
        what = "Advise of the same sink";
        hr = advise(page, tavrel, {ObjRef::Owner::Sender, sameSink, remoting::kCapDispatch});
        break;
      default:
        what = "LockServer";
        hr = lockServer(page, true);
        break;
    }
    page.findings().count(std::string(what) + (SUCCEEDED(hr) ? " taken" : " refused"));
  }
  page.findings().count("events to the attackers' sinks", page.client().callsIn());
}

int rawConnect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A request of `verb` with each field it carries as a client would fill
// it, naming `target`.
WireMessage wholeRequest(Verb verb, std::uint64_t target, WireClient& client) {
  WireMessage r;
  r.verb = verb;
  r.target = target;
  r.clsid = kTavrelClsid;
  r.iid = IDispatch::kIid;
  r.lock = true;
  r.names = {u"FormatScalarTime"};
  r.dispid = described(u"FormatScalarTime").dispatch.dispid;
  r.flags = DISPATCH_METHOD;
  r.args = {real(0)};
  r.wantResult = true;
  r.object = {ObjRef::Owner::Sender, client.newObjectId(), remoting::kCapDispatch};
  return r;
}

// The frame of `m` with its body cut to `keep` bytes, its length saying so.
std::string cutFrame(const WireMessage& m, std::size_t keep) {
  std::string frame;
  com::remoting::encodeMessage(m, frame);
  keep = std::min(keep, frame.size() - 4);
  frame.resize(4 + keep);
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((keep >> (8 * i)) & 0xFF);
  return frame;
}

// A GetIDsOfNames request whose frame is `bytes` long.
std::string frameOf(std::size_t bytes) {
  WireMessage m;
  m.kind = com::remoting::FrameKind::Request;
  m.callId = 1;
  m.verb = Verb::GetIDsOfNames;
  m.names = {u""};
  std::string empty;
  com::remoting::encodeMessage(m, empty);
  const std::size_t chars = bytes > empty.size() - 4 ? (bytes - (empty.size() - 4)) / 2 : 0;
  m.names = {std::u16string(chars, u'n')};
  std::string frame;
  com::remoting::encodeMessage(m, frame);
  // An odd count of bytes left over goes in a frame one byte longer.
  while (frame.size() - 4 < bytes) frame.push_back('\0');
  const std::size_t length = frame.size() - 4;
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return frame;
}

// Every verb of the remoting's table (and a code past the last) whole, on
// an object that is not there, and cut short at its header, its middle and
// its last byte; a frame at the wire's bound and one past it.
void walkVerbs(Page& page, const std::atomic<bool>& stop) {
  if (!page.open()) page.connect();
  if (page.tavrels().empty() && !page.createTavrel()) return;
  const std::uint64_t tavrel = page.tavrels().front().id;
  const auto onItsOwn = [&](const std::string& bytes) {
    if (stop) return;
    WireClient c(page.target().socketPath, Manner::AtOnce);
    c.sendRaw(bytes);
    // The server answers, or closes what it cannot trust.
    WireMessage probe;
    probe.verb = Verb::LockServer;
    probe.lock = false;
    c.call(probe, std::chrono::seconds(2));
  };
  for (unsigned code = 1; !stop; ++code) {
    const auto* entry = findVerb(static_cast<Verb>(code));
    const Verb verb = static_cast<Verb>(code);
    for (const std::uint64_t target : {entry && entry->classObject ? 0 : tavrel, std::uint64_t{0xFFFFFFFF}}) {
      const std::optional<WireMessage> reply = page.call(wholeRequest(verb, target, page.client()));
      page.findings().count(std::string("verb ") + (entry ? entry->name : "past the last") +
                            (reply ? " answered" : " unanswered"));
      if (!page.open()) return;
    }
    WireMessage whole = wholeRequest(verb, tavrel, page.client());
    whole.kind = com::remoting::FrameKind::Request;
    whole.callId = 1;
    std::string frame;
    com::remoting::encodeMessage(whole, frame);
    for (const std::size_t keep : {std::size_t{5}, (frame.size() - 4) / 2, frame.size() - 5})
      onItsOwn(cutFrame(whole, keep));
    if (!entry) break;
  }
  const std::size_t most = static_cast<std::size_t>(comSetting(com::settings::kComFrameBytes));
  onItsOwn(frameOf(most));
  onItsOwn(frameOf(most + 1));
}

// Connections that connect and close in a loop, send one byte and hold, or
// ask and never read; and the walk of the verbs.
void attackConnections(int index, const std::atomic<bool>& stop, Page& page) {
  const std::string& path = page.target().socketPath;
  switch (index % kConnectionKinds) {
    case 0:
      while (!stop) {
        const int fd = rawConnect(path);
        page.findings().count(fd >= 0 ? "connections opened and closed" : "connections not taken");
        if (fd >= 0)
          ::close(fd);
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      break;
    case 1: {
      // Half a frame's length: the server waits for the rest for its
      // partial frame's time.
      constexpr std::size_t kHeld = 64;
      std::deque<int> held;
      while (!stop) {
        const int fd = rawConnect(path);
        if (fd >= 0) {
          const char one = 1;
          [[maybe_unused]] const ssize_t n = ::send(fd, &one, 1, MSG_NOSIGNAL);
          held.push_back(fd);
          page.findings().count("connections that sent one byte");
        }
        if (held.size() > kHeld) {
          ::close(held.front());
          held.pop_front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      for (const int fd : held) ::close(fd);
      break;
    }
    case 2: {
      const TavrelMethod& format = described(u"FormatScalarTime");
      while (!stop) {
        if (!page.open() || page.tavrels().empty()) {
          if (!page.open()) page.connect();
          if (!page.createTavrel()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
          }
          page.client().stopReading();
        }
        WireMessage r;
        r.verb = Verb::Invoke;
        r.target = page.tavrels().front().id;
        r.dispid = format.dispatch.dispid;
        r.flags = DISPATCH_METHOD;
        r.wantResult = true;
        r.args = {real(0)};
        // A while at a time, so that the attacker stops when told even
        // when the server has stopped reading it too.
        if (page.client().sendOnly(std::move(r), std::chrono::milliseconds(100)))
          page.findings().count("calls whose answers are never read");
      }
      break;
    }
    default:
      while (!stop) walkVerbs(page, stop);
      break;
  }
}

}  // namespace

const std::vector<Attack>& allAttacks() {
  static const std::vector<Attack> all{Attack::Arguments, Attack::Collections, Attack::Advise, Attack::Connections};
  return all;
}

const char* attackName(Attack a) {
  switch (a) {
    case Attack::Arguments: return "arguments";
    case Attack::Collections: return "collections";
    case Attack::Advise: return "advise";
    case Attack::Connections: return "connections";
  }
  return "?";
}

int attackersFor(Attack a) {
  return a == Attack::Connections ? std::max(kManners, kConnectionKinds) : kManners;
}

std::optional<Attack> attackNamed(const std::string& name) {
  for (const Attack a : allAttacks())
    if (name == attackName(a)) return a;
  return std::nullopt;
}

void Findings::fault(const std::string& kind, const std::string& what) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto& [n, examples] = faults_[kind];
  ++n;
  if (examples.size() < 3) examples.push_back(what);
}

void Findings::count(const std::string& what, std::uint64_t n) {
  const std::lock_guard<std::mutex> lock(mutex_);
  counts_[what] += n;
}

void Findings::took(const std::string& what, double ms) {
  const std::lock_guard<std::mutex> lock(mutex_);
  double& slowest = slowest_[what];
  slowest = std::max(slowest, ms);
}

std::uint64_t Findings::faults() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t n = 0;
  for (const auto& [kind, found] : faults_) n += found.first;
  return n;
}

std::string Findings::report() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  for (const auto& [kind, found] : faults_) {
    out << "  fault: " << kind << ": " << found.first << " times";
    for (const std::string& e : found.second) out << "; " << e;
    out << "\n";
  }
  for (const auto& [what, n] : counts_) out << "  " << what << ": " << n << "\n";
  for (const auto& [what, ms] : slowest_) out << "  the slowest " << what << ": " << static_cast<long>(ms) << " ms\n";
  return out.str();
}

void runAttack(Attack a, int index, const Target& target, const std::atomic<bool>& stop, Findings& findings) {
  // Sinks of each manner on every attack: at once, late and never.
  const Manner manner = static_cast<Manner>(index % kManners);
  Page page(target, manner, findings);
  switch (a) {
    case Attack::Arguments: attackArguments(index, stop, page); break;
    case Attack::Collections: attackCollections(index, stop, page); break;
    case Attack::Advise: attackAdvise(index, stop, page); break;
    case Attack::Connections: attackConnections(index, stop, page); break;
  }
}

}  // namespace ks::siege
