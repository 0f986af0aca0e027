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
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Dastrel/base/ArgumentBounds.h"
#include "Dastrel/base/OptionWords.h"
#include "Dastrel/interfaces/ITavrel.h"
#include "platform/com/ComSettings.h"
#include "platform/com/remoting/VerbTable.h"
#include "platform/text/Utf.h"
#include "platform/files/PrivateFile.h"
#include "testpeer/recorder/HostileAnswer.h"
#include "tools/siege/Child.h"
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
constexpr auto kAnswerLimit = std::chrono::seconds(10);
// A call whose object arguments the server takes as they are, never asking
// the object, is answered within what the issues promise a client.
constexpr auto kObjectCallMs = std::chrono::milliseconds(2000);
// How long a connection the server stopped reading for want of room waits
// for it to read on once the round's other attackers have gone: as long as
// a sanitized server on a loaded machine may take to let go of what they
// held.
constexpr auto kRoomBackLimit = std::chrono::seconds(60);
// Names an attacker keeps per Tavrel to name again: enough to reach what it
// opened, few enough that the attacker stays small.
constexpr std::size_t kKnownNames = 64;
// The manners of sinks (Manner) and the kinds of connection attacker, each
// played by the attackers whose number it is modulo these.
constexpr int kManners = 3;
constexpr int kConnectionKinds = 4;
// The attacks an attacker process plays in turn (processAttack).
constexpr int kProcessAttacks = 5;
// How long the attackers hold each option text's players or consoles
// before the next: long enough for a stream to reach its pictures and for
// the siege to read the server's heap more than once meanwhile.
constexpr auto kPlayerHold = std::chrono::milliseconds(1500);
constexpr auto kConsoleHold = std::chrono::milliseconds(2000);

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

  // A moment in a call's wait (`at` after it was sent): whether it was
  // answered by then and, if not, how much of what this connection sent
  // the server had not yet read.
  struct Mark {
    std::chrono::milliseconds at;
    bool answered = false;
    std::size_t unreadBytes = 0;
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
    return counted(client_->call(std::move(request), kAnswerLimit));
  }
  // As `call`, looking at the connection at `mark.at`.
  std::optional<WireMessage> callMarked(WireMessage request, Mark& mark) {
    const std::vector<std::uint32_t> ids = client_->sendBatch({std::move(request)});
    if (ids.empty()) return counted(std::nullopt);
    std::optional<WireMessage> reply = client_->replyTo(ids.front(), mark.at);
    mark.answered = reply.has_value();
    if (!reply) {
      mark.unreadBytes = client_->unreadByServer();
      reply = client_->replyTo(ids.front(), kAnswerLimit - mark.at);
    }
    return counted(std::move(reply));
  }
  std::optional<WireMessage> counted(std::optional<WireMessage> reply) {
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
  // parameters; `mark`, when given, is filled in as its wait passes it.
  std::optional<WireMessage> invoke(std::uint64_t id, const TavrelMethod& m, const std::vector<WireValue>& args,
                                    Mark* mark = nullptr) {
    WireMessage r;
    r.verb = Verb::Invoke;
    r.target = id;
    r.dispid = m.dispatch.dispid;
    r.flags = DISPATCH_METHOD;
    r.wantResult = m.dispatch.retval;
    r.args.assign(args.rbegin(), args.rend());
    const auto asked = std::chrono::steady_clock::now();
    std::optional<WireMessage> reply = mark ? callMarked(std::move(r), *mark) : call(std::move(r));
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


// A property of a server's object found by name (made, when the object
// makes properties a page names): its DISPID, or none.
std::optional<DISPID> idOf(Page& page, std::uint64_t object, std::u16string name) {
  WireMessage r;
  r.verb = Verb::GetIDsOfNames;
  r.target = object;
  r.iid = IDispatch::kIid;
  r.names = {std::move(name)};
  const std::optional<WireMessage> reply = page.call(std::move(r));
  if (!reply || FAILED(reply->hr) || reply->ids.empty()) return std::nullopt;
  return reply->ids.front();
}

// Invoke of `dispid` on the server's object `object` with `flags`; a put
// names its value as a page's put does.
std::optional<WireMessage> invokeOn(Page& page, std::uint64_t object, DISPID dispid, WORD flags,
                                    std::vector<WireValue> args = {}) {
  WireMessage r;
  r.verb = Verb::Invoke;
  r.target = object;
  r.dispid = dispid;
  r.flags = flags;
  r.args = std::move(args);
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) r.namedArgs = {DISPID_PROPERTYPUT};
  r.wantResult = (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0;
  std::optional<WireMessage> reply = page.call(std::move(r));
  if (reply) page.findings().count("calls answered");
  return reply;
}

WireValue objectOf(ObjRef::Owner owner, std::uint64_t id) {
  WireValue v;
  v.vt = VT_DISPATCH;
  v.object = {owner, id, remoting::kCapDispatch};
  return v;
}

WireValue nothing(VARTYPE vt) {
  WireValue v;
  v.vt = vt;
  return v;
}

WireValue byReference(WireValue v) {
  v.byRef = true;
  return v;
}

std::optional<std::uint64_t> anyTavrel(Page& page) {
  if (!page.open()) page.connect();
  if (page.tavrels().empty() && !page.createTavrel()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::nullopt;
  }
  return page.tavrels().front().id;
}

// A control on `port` logged in with every event, under `name`; its
// answer.
HRESULT openControlOn(Page& page, std::uint64_t tavrel, const std::u16string& name, int port, std::u16string host = u"127.0.0.1",
                      std::u16string options = u"") {
  const TavrelMethod& m = described(u"OpenControl");
  std::vector<WireValue> args;
  for (std::size_t p = 0; p < m.dispatch.paramCount; ++p) {
    const std::string_view param = m.params[p].name;
    if (param == "Control") args.push_back(text(name));
    else if (param == "RemoteHost") args.push_back(text(host));
    else if (param == "Port") args.push_back(number(port));
    else if (param == "Options") args.push_back(text(options));
    // Events flow to the sinks only for a control with a function.
    else if (param == "CallbackFunc") args.push_back(text(u"onEvent"));
    else if (const std::optional<WireValue> usual = ordinary(param, page.target())) args.push_back(*usual);
    else args.push_back(text(u""));
  }
  const std::optional<WireMessage> reply = page.invoke(tavrel, m, args);
  return reply ? reply->hr : E_FAIL;
}

// Calls that each make something the account pays for, many in one write
// without waiting for their answers, until the account and the total are
// full and past them: the calls past them are refused, and the client is
// never dropped for what it sent.
void attackPipelined(int index, const std::atomic<bool>& stop, Page& page) {
  constexpr std::size_t kBatch = 64;
  constexpr std::size_t kTavrels = 4;
  std::mt19937 rng(static_cast<unsigned>(index) * 104729u + 3);
  std::uint64_t serial = static_cast<std::uint64_t>(index) << 40;
  while (!stop) {
    if (!page.open()) page.connect();
    while (page.tavrels().size() < kTavrels && page.open() && page.createTavrel()) {
    }
    if (page.tavrels().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::vector<WireMessage> batch;
    std::vector<std::pair<std::size_t, std::vector<std::u16string>>> made;
    for (std::size_t i = 0; i < kBatch; ++i) {
      const std::size_t which = rng() % page.tavrels().size();
      Page::Tavrel& tavrel = page.tavrels()[which];
      const TavrelMethod& m = kTavrelMethodDescriptions[rng() % kTavrelMethodDescriptions.size()];
      std::vector<std::u16string> fresh;
      const std::vector<WireValue> args = pageArguments(m, tavrel, page.target(), rng, serial, fresh);
      WireMessage r;
      r.verb = Verb::Invoke;
      r.target = tavrel.id;
      r.dispid = m.dispatch.dispid;
      r.flags = DISPATCH_METHOD;
      r.wantResult = m.dispatch.retval;
      r.args.assign(args.rbegin(), args.rend());
      batch.push_back(std::move(r));
      made.emplace_back(which, std::move(fresh));
    }
    const std::vector<std::uint32_t> ids = page.client().sendBatch(std::move(batch));
    page.findings().count("batches of " + std::to_string(kBatch) + " calls sent in one write");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::optional<WireMessage> reply = page.client().replyTo(ids[i], kAnswerLimit);
      if (!reply) {
        page.findings().count(page.open() ? "calls unanswered" : "calls on a connection the server closed");
        break;
      }
      page.findings().count("calls answered");
      if (reply->hr == E_OUTOFMEMORY) page.findings().count("calls refused with E_OUTOFMEMORY");
      if (reply->hr == S_OK && made[i].first < page.tavrels().size())
        Page::learn(page.tavrels()[made[i].first], made[i].second);
    }
    if (page.client().gaveUp())
      page.findings().count("connections closed by their attacker, the server taking nothing of a write for 10 s");
    else if (!page.open())
      page.findings().fault("a client that pipelined its calls was dropped, not refused",
                            "after " + std::to_string(ids.size()) + " calls in one write");
  }
}

// The event objects the server lends the page's sinks, kept: each one's
// properties read, a property of the page's own made and given a text,
// one of its names called as a method, and the object put in the next one
// lent, in a chain held by its newest link alone; a chain is let go of at
// its head once a put is refused or it is long, and every few chains one
// is closed into a ring that only the client's going can end.
void attackLent(int index, const std::atomic<bool>& stop, Page& page) {
  constexpr int kSinks = 8;
  constexpr std::size_t kChain = 5000;
  constexpr std::size_t kKeptAtMost = 4096;
  constexpr int kRingsBeforeGoing = 4;
  std::uint64_t serial = static_cast<std::uint64_t>(index) << 40;
  const int port = page.target().hostilePort ? page.target().hostilePort : page.target().recorderPort;
  std::uint64_t head = 0, tail = 0;
  std::size_t length = 0;
  int rings = 0, chains = 0;
  const auto letGoOfChain = [&](bool ring) {
    if (ring && tail && head && tail != head) {
      if (const std::optional<DISPID> next = idOf(page, tail, u"next"))
        invokeOn(page, tail, *next, DISPATCH_PROPERTYPUT, {objectOf(ObjRef::Owner::Receiver, head)});
      page.findings().count("rings of lent objects let go of");
      ++rings;
    } else if (head) {
      page.findings().count("chains of lent objects let go of at the head");
    }
    if (head) page.client().release(head);
    if (tail && tail != head) page.client().release(tail);
    head = tail = 0;
    length = 0;
    ++chains;
  };
  while (!stop) {
    if (!page.open() || page.tavrels().empty()) {
      if (!page.open()) page.connect();
      head = tail = 0;
      length = 0;
      const std::optional<std::uint64_t> tavrel = page.createTavrel();
      if (!tavrel) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      openControlOn(page, *tavrel, u"Lent", port);
      for (int i = 0; i < kSinks; ++i)
        advise(page, *tavrel, {ObjRef::Owner::Sender, page.client().newObjectId(), remoting::kCapDispatch});
    }
    std::vector<std::uint64_t> lent = page.client().takeLent();
    if (lent.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    page.findings().count("event objects lent and kept", lent.size());
    // More than the attacker gets through are given back at once.
    if (lent.size() > kKeptAtMost) {
      for (std::size_t i = kKeptAtMost; i < lent.size(); ++i) page.client().release(lent[i]);
      lent.resize(kKeptAtMost);
    }
    for (const std::uint64_t id : lent) {
      if (stop || !page.open()) {
        page.client().release(id);
        continue;
      }
      ++serial;
      if (const std::optional<DISPID> type = idOf(page, id, u"Type"))
        invokeOn(page, id, *type, serial % 2 ? DISPATCH_PROPERTYGET : DISPATCH_METHOD);
      // Once the account is full, the chain goes and gives its room back.
      bool full = false;
      if (const std::optional<DISPID> own = idOf(page, id, textOf(64, serial))) {
        const std::optional<WireMessage> put =
            invokeOn(page, id, *own, DISPATCH_PROPERTYPUT, {text(textOf(1000, serial))});
        full = put && put->hr == E_OUTOFMEMORY;
        if (full) page.findings().count("puts on lent objects refused with E_OUTOFMEMORY");
      } else {
        full = true;
      }
      if (!head) {
        head = tail = id;
        // The tail is kept by its own reference, for a ring.
        continue;
      }
      const std::optional<DISPID> next = idOf(page, id, u"next");
      const std::optional<WireMessage> put =
          next ? invokeOn(page, id, *next, DISPATCH_PROPERTYPUT, {objectOf(ObjRef::Owner::Receiver, head)})
               : std::nullopt;
      const bool linked = put && put->hr == S_OK;
      if (linked) {
        if (head != tail) page.client().release(head);
        head = id;
        ++length;
        page.findings().count("links put in chains of lent objects");
      } else {
        page.client().release(id);
      }
      if (!linked || full || length >= kChain) letGoOfChain(chains % 3 == 2);
      // What the rings hold goes when the client goes.
      if (rings >= kRingsBeforeGoing) {
        page.connect();
        rings = 0;
        head = tail = 0;
        length = 0;
        page.findings().count("clients that went holding rings of lent objects");
        break;
      }
    }
  }
  page.findings().count("event objects lent to the attackers' sinks", page.client().callsIn());
}

// Property puts and gets on the Tavrel: by each method's DISPID and by
// DISPIDs and names it lacks, each with a text at its bound and past it,
// an object of the page's, the Tavrel itself and a value by reference.
void attackProperties(int index, const std::atomic<bool>& stop, Page& page) {
  std::uint64_t serial = static_cast<std::uint64_t>(index) << 40;
  const std::size_t most = static_cast<std::size_t>(bounds::kPageTextChars.get());
  while (!stop) {
    const std::optional<std::uint64_t> tavrel = anyTavrel(page);
    if (!tavrel) continue;
    std::vector<DISPID> ids = {0, -1, DISPID_PROPERTYPUT, 1000, std::numeric_limits<DISPID>::max(),
                               std::numeric_limits<DISPID>::min()};
    for (const TavrelMethod& m : kTavrelMethodDescriptions) ids.push_back(m.dispatch.dispid);
    // Names the Tavrel lacks, one at a time and many at once.
    WireMessage names;
    names.verb = Verb::GetIDsOfNames;
    names.target = *tavrel;
    names.iid = IDispatch::kIid;
    for (int i = 0; i < 64; ++i) names.names.push_back(textOf(1024, ++serial));
    if (const std::optional<WireMessage> reply = page.call(std::move(names)); reply && SUCCEEDED(reply->hr))
      ids.insert(ids.end(), reply->ids.begin(), reply->ids.end());
    if (const std::optional<DISPID> one = idOf(page, *tavrel, textOf(1024, ++serial))) ids.push_back(*one);
    for (const DISPID id : ids) {
      for (const WORD flags : {DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF, DISPATCH_PROPERTYGET,
                               static_cast<WORD>(DISPATCH_PROPERTYPUT | DISPATCH_METHOD)}) {
        const std::vector<WireValue> values = {
            text(textOf(most, ++serial)), text(textOf(most + 1, ++serial)),
            objectOf(ObjRef::Owner::Sender, page.client().newObjectId()), objectOf(ObjRef::Owner::Receiver, *tavrel),
            byReference(text(textOf(most, ++serial)))};
        for (const WireValue& v : values) {
          if (stop || !page.open()) break;
          std::vector<WireValue> args;
          if (flags != DISPATCH_PROPERTYGET) args.push_back(v);
          const std::optional<WireMessage> reply = invokeOn(page, *tavrel, id, flags, args);
          if (reply) page.findings().count("property calls on the Tavrel answered " + hresultName(reply->hr));
          if (flags == DISPATCH_PROPERTYGET) break;
        }
      }
    }
  }
}

// Every argument of every method given as an object (one of the page's,
// which never answers a call, the Tavrel itself) or by reference (a text,
// an object), the others as a page gives them: taken as a type mismatch or
// read through, never a call out to the object to ask for its value.
void attackObjects(int index, const std::atomic<bool>& stop, Page& page) {
  std::uint64_t serial = static_cast<std::uint64_t>(index) << 40;
  bool waited = false;
  while (!stop) {
    const std::optional<std::uint64_t> tavrel = anyTavrel(page);
    if (!tavrel) continue;
    for (const TavrelMethod& m : kTavrelMethodDescriptions) {
      for (std::size_t p = 0; p < m.dispatch.paramCount && !stop && page.open(); ++p) {
        const std::pair<const char*, WireValue> odd[] = {
            {"an object of the page's", objectOf(ObjRef::Owner::Sender, page.client().newObjectId())},
            {"the Tavrel", objectOf(ObjRef::Owner::Receiver, *tavrel)},
            {"an object of the page's by reference",
             byReference(objectOf(ObjRef::Owner::Sender, page.client().newObjectId()))},
            {"a value by reference",
             byReference(m.dispatch.params[p] == DispParam::Bstr ? text(textOf(64, ++serial)) : number(64))},
            {"a value past its bound by reference",
             byReference(atBound(m.params[p], m.dispatch.params[p], true, ++serial))},
            {"null", nothing(VT_NULL)}};
        for (const auto& [kind, v] : odd) {
          std::vector<WireValue> args;
          for (std::size_t q = 0; q < m.dispatch.paramCount; ++q) {
            const std::optional<WireValue> usual = ordinary(m.params[q].name, page.target());
            if (q == p) args.push_back(v);
            else if (usual) args.push_back(*usual);
            else if (m.dispatch.params[q] == DispParam::Bstr) args.push_back(text(textOf(8, ++serial)));
            else args.push_back(m.dispatch.params[q] == DispParam::R8 ? real(0) : number(64));
          }
          const std::uint64_t asked = page.client().callsIn();
          Page::Mark mark{kObjectCallMs};
          const std::optional<WireMessage> reply = page.invoke(*tavrel, m, args, &mark);
          if (reply) page.findings().count("calls with objects or references answered " + hresultName(reply->hr));
          const std::string where = methodName(m) + "(" + m.params[p].name + ": " + kind + ")";
          if (page.client().callsIn() > asked)
            page.findings().fault("the server called an object given as an argument", where);
          // A call not answered at the mark waited as it should: the
          // server stops reading a connection whose read-ahead its account
          // cannot pay for (the process's other attackers filled it), and
          // holds what it read for its process's turn, which the siege's
          // many attackers of one process share. What would make it wait
          // on the object, a call out to it, is the fault above.
          if (!mark.answered) {
            waited = true;
            page.findings().count(std::string("calls with objects or references the server had ") +
                                  (mark.unreadBytes > 0 ? "not yet read whole" : "read whole but not answered") +
                                  " after " + std::to_string(kObjectCallMs.count()) + " ms");
          }
        }
      }
    }
  }
  // Calls that waited for room or for their turn were not left: once the
  // round's other attackers have gone, and what they held with them, the
  // server reads this connection again and answers it.
  if (waited && page.open() && !page.tavrels().empty()) {
    WireMessage r;
    r.verb = Verb::GetIDsOfNames;
    r.target = page.tavrels().front().id;
    r.iid = IDispatch::kIid;
    r.names = {u"SetLanguage"};
    if (!page.client().call(std::move(r), kRoomBackLimit) && page.open())
      page.findings().fault("a connection whose calls had waited was not answered again once the others had gone",
                            "no answer within " + std::to_string(kRoomBackLimit.count()) + " s");
  }
}

// Controls on the hostile recorder, and on each live players of small
// windows on its channels (its first of pictures far larger than the
// windows, its second a record that runs on) and query queues with
// queries, opened under new names until the account refuses them, then
// again on a new Tavrel.
void attackHostile(int index, const std::atomic<bool>& stop, Page& page) {
  const int port = page.target().hostilePort;
  if (!port) {
    page.findings().fault("no hostile recorder to attack", "");
    return;
  }
  const TavrelMethod& player = described(u"OpenLivePlayer");
  const TavrelMethod& queue = described(u"OpenQueryQueue");
  const TavrelMethod& query = described(u"QueryEvent");
  std::uint64_t serial = static_cast<std::uint64_t>(index) << 40;
  int refusals = 0;
  while (!stop) {
    if (!page.open()) page.connect();
    if (page.tavrels().empty() || refusals > 4) {
      refusals = 0;
      if (page.tavrels().size() >= 4) page.connect();
      if (!page.createTavrel()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      openControlOn(page, page.tavrels().back().id, u"H", port);
    }
    const std::uint64_t tavrel = page.tavrels().back().id;
    const std::u16string name = win::utf8ToUtf16("p" + std::to_string(++serial));
    HRESULT hr = E_FAIL;
    if (serial % 4 != 3) {
      std::vector<WireValue> args = {text(u"H"), text(name), text(serial % 2 ? u"1" : u"2"), number(0), number(0),
                                     number(64), number(48), text(u"")};
      const std::optional<WireMessage> reply = page.invoke(tavrel, player, args);
      hr = reply ? reply->hr : E_FAIL;
      page.findings().count(std::string("players on the hostile recorder ") + (hr == S_OK ? "opened" : "refused"));
    } else {
      const std::optional<WireMessage> reply =
          page.invoke(tavrel, queue, {text(u"H"), text(name), text(u""), text(u"")});
      hr = reply ? reply->hr : E_FAIL;
      if (hr == S_OK)
        for (int i = 0; i < 8; ++i)
          page.invoke(tavrel, query, {text(name), text(textOf(1024, ++serial)), text(u"1"), real(0), real(1e18)});
      page.findings().count(std::string("query queues on the hostile recorder ") + (hr == S_OK ? "opened" : "refused"));
    }
    if (hr != S_OK) ++refusals;
  }
}

// OpenSimpleConsole and OpenControl with `:resolve:` of host names whose
// lookup never answers, each name new.
void attackResolve(int index, const std::atomic<bool>& stop, Page& page) {
  const TavrelMethod& console = described(u"OpenSimpleConsole");
  std::uint64_t serial = static_cast<std::uint64_t>(index) << 40;
  while (!stop) {
    const std::optional<std::uint64_t> tavrel = anyTavrel(page);
    if (!tavrel) continue;
    const std::u16string host = neverAnsweredHost(++serial);
    HRESULT hr;
    const char* what;
    if (serial % 2) {
      what = "OpenSimpleConsole of a name never answered";
      std::vector<WireValue> args;
      for (std::size_t p = 0; p < console.dispatch.paramCount; ++p) {
        const std::string_view param = console.params[p].name;
        if (param == "RemoteHost") args.push_back(text(host));
        else if (param == "Options") args.push_back(text(u":resolve:"));
        else if (const std::optional<WireValue> usual = ordinary(param, page.target())) args.push_back(*usual);
        else args.push_back(text(u""));
      }
      const std::optional<WireMessage> reply = page.invoke(*tavrel, console, args);
      hr = reply ? reply->hr : E_FAIL;
    } else {
      what = "OpenControl of a name never answered";
      hr = openControlOn(page, *tavrel, win::utf8ToUtf16("r" + std::to_string(serial)), page.target().recorderPort,
                         host, u":resolve:");
    }
    page.findings().count(std::string(what) + ": " + hresultName(hr));
  }
}

// Holds for `hold`, or until `stop`.
void holdFor(std::chrono::milliseconds hold, const std::atomic<bool>& stop) {
  const auto until = std::chrono::steady_clock::now() + hold;
  while (!stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The turns and the recorders an attack of option words plays, or a fault
// when the siege gave it none.
WordTurns* turnsOf(Page& page) {
  const Target& t = page.target();
  if (t.turns && !t.answers.empty()) return t.turns.get();
  page.findings().fault("no recorders of media answers to attack", "");
  if (t.turns) t.turns->leave();
  return nullptr;
}

// Live players of 64 x 48 on the recorders of this attacker's media
// answers (the answers dealt out among the attackers, every one to one of
// them), a control logged in on each: every option text in turn, the
// players of one text open together, each under its answer's name, so
// that the next text's player takes its place.
void attackPlayers(int index, const std::atomic<bool>& stop, Page& page) {
  WordTurns* turns = turnsOf(page);
  if (!turns) return;
  const std::vector<AnswerRecorder>& answers = page.target().answers;
  const TavrelMethod& player = described(u"OpenLivePlayer");
  std::vector<std::size_t> mine;
  for (std::size_t k = 0; k < answers.size(); ++k)
    if (static_cast<int>(k) % turns->attackers() == index) mine.push_back(k);
  if (mine.empty()) mine.push_back(static_cast<std::size_t>(index) % answers.size());
  const auto name = [](char kind, std::size_t k) { return win::utf8ToUtf16(kind + std::to_string(k)); };
  std::size_t at = 0;
  for (std::optional<WordTurns::Turn> turn; !stop && (turn = turns->turn(&at));) {
    std::string held;
    if (!page.open()) page.connect();
    if (page.tavrels().empty())
      if (const std::optional<std::uint64_t> id = page.createTavrel())
        for (const std::size_t k : mine) openControlOn(page, *id, name('A', k), answers[k].port);
    for (const std::size_t k : mine) {
      if (stop || page.tavrels().empty()) break;
      const std::vector<WireValue> args = {text(name('A', k)), text(name('P', k)), text(u"1"), number(0), number(0),
                                           number(64), number(48), text(win::utf8ToUtf16(turn->text))};
      const std::optional<WireMessage> reply = page.invoke(page.tavrels().front().id, player, args);
      const bool opened = reply && reply->hr == S_OK;
      page.findings().count(std::string("players on media answers ") + (opened ? "opened" : "refused"));
      if (opened) held += (held.empty() ? "" : ", ") + answers[k].answer;
    }
    turns->holding(index, at, held);
    holdFor(kPlayerHold, stop);
    turns->done(at, stop);
  }
}

// Simple consoles on the recorders of the media answers, a turn's answer
// and option text for every attacker: each turn on a new connection, so
// that the last turn's console goes and gives its room back, and opened
// again until the purse the siege's attackers share takes it (one
// attacker's at a time), then held.
void attackConsoles(int index, const std::atomic<bool>& stop, Page& page) {
  WordTurns* turns = turnsOf(page);
  if (!turns) return;
  const std::vector<AnswerRecorder>& answers = page.target().answers;
  const TavrelMethod& console = described(u"OpenSimpleConsole");
  std::size_t at = 0;
  for (std::optional<WordTurns::Turn> turn; !stop && (turn = turns->turn(&at));) {
    const AnswerRecorder& on = answers[turn->answer.value_or(0) % answers.size()];
    page.connect();
    std::string held;
    const auto trying = std::chrono::steady_clock::now() + kConsoleHold;
    while (!stop && held.empty() && std::chrono::steady_clock::now() < trying) {
      const std::optional<std::uint64_t> tavrel = anyTavrel(page);
      if (!tavrel) continue;
      std::vector<WireValue> args;
      for (std::size_t p = 0; p < console.dispatch.paramCount; ++p) {
        const std::string_view param = console.params[p].name;
        if (param == "Port") args.push_back(number(on.port));
        else if (param == "Options") args.push_back(text(win::utf8ToUtf16(turn->text)));
        else if (const std::optional<WireValue> usual = ordinary(param, page.target())) args.push_back(*usual);
        else args.push_back(text(u""));
      }
      const std::optional<WireMessage> reply = page.invoke(*tavrel, console, args);
      const bool opened = reply && reply->hr == S_OK;
      page.findings().count(std::string("consoles on media answers ") + (opened ? "opened" : "refused"));
      if (opened) held = on.answer;
      else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    turns->holding(index, at, held);
    if (!held.empty()) holdFor(kConsoleHold, stop);
    turns->done(at, stop);
  }
}

// An attacker of its own process, as another program of the user's would
// be: it plays its attack until told to stop, then hands its findings back.
void attackFromAProcess(int index, const std::atomic<bool>& stop, const Target& target, Findings& findings) {
  static std::atomic<int> started{0};
  const std::string n = std::to_string(index) + "-" + std::to_string(++started);
  const std::string out = target.folder + "/attacker-" + n + ".out";
  const std::string stopFile = target.folder + "/attacker-" + n + ".stop";
  Child child(target.attackerProgram,
              {"--attacker", attackName(processAttack(index)), "--index", std::to_string(index), "--recorder-port",
               std::to_string(target.recorderPort), "--hostile-port", std::to_string(target.hostilePort),
               "--stop-file", stopFile},
              out);
  if (!child.started()) {
    findings.fault("an attacker process did not start", target.attackerProgram);
    return;
  }
  findings.count("attacker processes started");
  while (!stop && child.running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string error;
  win::writePrivateFile(stopFile, [](std::FILE*) { return true; }, error);
  const int status = child.waitExit(60000);
  const std::string said = child.output();
  const auto json = said.rfind("\n{");
  if (status == 0 && (json != std::string::npos || said.rfind('{', 0) == 0))
    findings.add(said.substr(json == std::string::npos ? 0 : json + 1));
  else
    findings.fault("an attacker process failed", "status " + std::to_string(status) + ": " +
                                                   said.substr(said.size() > 300 ? said.size() - 300 : 0));
}

}  // namespace

const std::vector<Attack>& allAttacks() {
  static const std::vector<Attack> all{Attack::Arguments, Attack::Collections, Attack::Advise,
                                       Attack::Connections, Attack::Pipelined, Attack::Lent,
                                       Attack::Properties, Attack::Objects, Attack::Hostile,
                                       Attack::Resolve, Attack::Players, Attack::Consoles,
                                       Attack::Processes};
  return all;
}

std::vector<std::string> optionTexts(const std::string& method) {
  std::vector<std::string> texts{""};
  for (const OptionWord& w : kTavrelOptionWords) {
    if (method != w.method || std::string_view(w.param) != "Options") continue;
    std::string t = std::string(w.with ? w.with : "") + w.word;
    if (std::find(texts.begin(), texts.end(), t) == texts.end()) texts.push_back(std::move(t));
  }
  return texts;
}

const std::vector<std::string>& mediaAnswers() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> media;
    for (const std::string& name : peer::hostileNames())
      if (peer::isMediaHostile(*peer::hostileFromName(name))) media.push_back(name);
    return media;
  }();
  return names;
}

std::shared_ptr<WordTurns> WordTurns::of(Attack a, int attackers, std::size_t answers) {
  if ((a != Attack::Players && a != Attack::Consoles) || answers == 0) return nullptr;
  const std::string method = a == Attack::Players ? "OpenLivePlayer" : "OpenSimpleConsole";
  const std::vector<std::string> texts = optionTexts(method);
  std::vector<Turn> turns;
  if (a == Attack::Players)
    for (const std::string& t : texts) turns.push_back({t, std::nullopt});
  else
    for (std::size_t n = 0; n < std::max(texts.size(), answers); ++n) turns.push_back({texts[n % texts.size()], n % answers});
  return std::make_shared<WordTurns>(method, std::move(turns), attackers);
}

WordTurns::WordTurns(std::string method, std::vector<Turn> turns, int attackers)
    : method_(std::move(method)), turns_(std::move(turns)), attackers_(attackers) {}

int WordTurns::attackers() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return attackers_;
}

std::optional<WordTurns::Turn> WordTurns::turn(std::size_t* number) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (turn_ >= turns_.size()) return std::nullopt;
  if (number) *number = turn_;
  return turns_[turn_];
}

std::size_t WordTurns::played() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::min(turn_, turns_.size());
}

void WordTurns::holding(int index, std::size_t turn, std::string what) {
  const std::lock_guard<std::mutex> lock(mutex_);
  holding_[index] = {turn, std::move(what)};
}

void WordTurns::done(std::size_t turn, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (turn != turn_) return;
  if (++arrived_ >= attackers_) {
    arrived_ = 0;
    ++turn_;
    turned_.notify_all();
    return;
  }
  // Told to stop, an attacker does not wait for the others.
  while (turn_ == turn && !stop) turned_.wait_for(lock, std::chrono::milliseconds(20));
}

void WordTurns::leave() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (--attackers_ > 0 && arrived_ < attackers_) return;
  arrived_ = 0;
  ++turn_;
  turned_.notify_all();
}

std::vector<std::pair<std::string, std::string>> WordTurns::held() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::size_t, std::string> on;
  for (const auto& [index, held] : holding_) {
    // What an attacker held in an earlier turn goes as the next one opens.
    if (held.second.empty() || held.first + 1 < std::min(turn_, turns_.size())) continue;
    std::string& answers = on[held.first];
    if (answers.find(held.second) == std::string::npos) answers += (answers.empty() ? "" : ", ") + held.second;
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [turn, answers] : on) {
    const std::string& t = turns_[turn].text;
    out.emplace_back(method_ + " with " + (t.empty() ? std::string("no option") : "\"" + t + "\""), answers);
  }
  return out;
}

std::u16string neverAnsweredHost(std::uint64_t serial) {
  return win::utf8ToUtf16("h" + std::to_string(serial) + ".never.invalid");
}

Attack processAttack(int index) {
  static const Attack kinds[] = {Attack::Collections, Attack::Pipelined, Attack::Lent, Attack::Advise,
                                 Attack::Arguments};
  return kinds[static_cast<std::size_t>(index) % std::size(kinds)];
}

const char* attackName(Attack a) {
  switch (a) {
    case Attack::Arguments: return "arguments";
    case Attack::Collections: return "collections";
    case Attack::Advise: return "advise";
    case Attack::Connections: return "connections";
    case Attack::Pipelined: return "pipelined";
    case Attack::Lent: return "lent";
    case Attack::Properties: return "properties";
    case Attack::Objects: return "objects";
    case Attack::Hostile: return "hostile";
    case Attack::Resolve: return "resolve";
    case Attack::Players: return "players";
    case Attack::Consoles: return "consoles";
    case Attack::Processes: return "processes";
  }
  return "?";
}

int attackersFor(Attack a, std::size_t answers) {
  switch (a) {
    case Attack::Connections: return std::max(kManners, kConnectionKinds);
    // Many processes, each attack an attacker process plays at least once.
    case Attack::Processes: return 2 * kProcessAttacks;
    // A player on every answer at once.
    case Attack::Players: return static_cast<int>(std::max<std::size_t>(answers, 1));
    default: return kManners;
  }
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

std::string Findings::toJson() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json j;
  for (const auto& [kind, found] : faults_) j["faults"][kind] = {{"n", found.first}, {"examples", found.second}};
  for (const auto& [what, n] : counts_) j["counts"][what] = n;
  for (const auto& [what, ms] : slowest_) j["slowest"][what] = ms;
  return j.dump();
}

void Findings::add(const std::string& json) {
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return fault("an attacker process said what the siege cannot read", json.substr(0, 200));
  const std::lock_guard<std::mutex> lock(mutex_);
  if (j.contains("faults"))
    for (const auto& [kind, found] : j["faults"].items()) {
      auto& [n, examples] = faults_[kind];
      n += found.value("n", std::uint64_t{0});
      for (const auto& e : found.value("examples", nlohmann::json::array()))
        if (examples.size() < 3 && e.is_string()) examples.push_back(e.get<std::string>());
    }
  if (j.contains("counts"))
    for (const auto& [what, n] : j["counts"].items())
      if (n.is_number_unsigned()) counts_[what] += n.get<std::uint64_t>();
  if (j.contains("slowest"))
    for (const auto& [what, ms] : j["slowest"].items())
      if (ms.is_number()) slowest_[what] = std::max(slowest_[what], ms.get<double>());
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
  if (a == Attack::Processes) return attackFromAProcess(index, stop, target, findings);
  // Sinks of each manner on every attack: at once, late and never; a page
  // keeps what it is lent to use it, and one whose objects are given as
  // arguments never answers a call to them.
  const Manner manner = a == Attack::Lent      ? Manner::Keeps
                        : a == Attack::Objects ? Manner::Never
                                               : static_cast<Manner>(index % kManners);
  Page page(target, manner, findings);
  switch (a) {
    case Attack::Arguments: attackArguments(index, stop, page); break;
    case Attack::Collections: attackCollections(index, stop, page); break;
    case Attack::Advise: attackAdvise(index, stop, page); break;
    case Attack::Connections: attackConnections(index, stop, page); break;
    case Attack::Pipelined: attackPipelined(index, stop, page); break;
    case Attack::Lent: attackLent(index, stop, page); break;
    case Attack::Properties: attackProperties(index, stop, page); break;
    case Attack::Objects: attackObjects(index, stop, page); break;
    case Attack::Hostile: attackHostile(index, stop, page); break;
    case Attack::Resolve: attackResolve(index, stop, page); break;
    case Attack::Players: attackPlayers(index, stop, page); break;
    case Attack::Consoles: attackConsoles(index, stop, page); break;
    case Attack::Processes: break;
  }
}

}  // namespace ks::siege
