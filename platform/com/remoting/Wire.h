// The remoting wire: frames of a 4-byte little-endian length and a body,
// and the messages in them (requests, replies, releases of object
// references). A request's body is its header and then the fields its verb
// names in the verb table (`VerbTable.h`), a reply's the same; each kind of
// field is read and written one way, here. `FrameReader` cuts a byte stream
// into frames and refuses a frame longer than its limit before anything is
// allocated for it; `decodeMessage` reads one body and never trusts a count
// or a length it has not checked against what is left, nor makes the items
// of its lists take more memory than the body's own bytes (or 64 KiB for a
// small body). Values with object
// references are kept as ids here; the connection turns them into objects.
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Dispatch.h"

namespace ks::com::remoting {

enum class FrameKind : std::uint8_t { Request = 1, Reply = 2, Release = 3 };

enum class Verb : std::uint8_t {
  CreateInstance = 1,
  LockServer,
  QueryInterface,
  GetIDsOfNames,
  Invoke,
  FindConnectionPoint,
  Advise,
  Unadvise,
  SetClientSite,
  GetClientSite,
  GetWindow,
};
// "Invoke"; "unknown" for a code no verb has.
const char* verbName(Verb v);

// What a request or a reply carries after its header, in the order its verb
// lists them.
enum class Field : std::uint8_t {
  Clsid,    // CreateInstance's class
  Iid,      // an interface
  Lock,     // LockServer's direction
  Names,    // GetIDsOfNames's names
  Call,     // Invoke's DISPID, flags, arguments, named arguments, result wanted
  Object,   // an object reference
  Cookie,   // a connection's cookie
  Ids,      // the DISPIDs of names
  Outcome,  // Invoke's result, argument error, exception and by-reference outs
  Window,   // a window handle
  Error,    // what a failed call said of its failure (its error information)
};

// What an exported object answers, so the other side's proxy can say so
// without asking.
constexpr std::uint8_t kCapDispatch = 0x1;
constexpr std::uint8_t kCapConnectionPoints = 0x2;
constexpr std::uint8_t kCapOleObject = 0x4;
constexpr std::uint8_t kCapOleWindow = 0x8;

// A reference to an object: one the sender exports (it counts one
// reference for the receiver per reference sent), or one the receiver
// exported earlier (counted nowhere).
struct ObjRef {
  enum class Owner : std::uint8_t { None = 0, Sender = 1, Receiver = 2 };
  Owner owner = Owner::None;
  std::uint64_t id = 0;
  std::uint8_t caps = 0;
};

// A VARIANT on the wire. `byRef` marks a VT_BYREF | VT_VARIANT whose target
// is `vt` and the rest; a target is never itself by reference.
struct WireValue {
  VARTYPE vt = VT_EMPTY;
  bool byRef = false;
  std::int32_t i4 = 0;
  double r8 = 0;
  std::int16_t boolean = 0;
  std::u16string text;
  ObjRef object;
};

struct WireExcepInfo {
  bool present = false;
  std::int32_t scode = 0;
  std::u16string source, description, helpFile;
  std::uint32_t helpContext = 0;
};

// One message; which fields count depends on the kind and verb.
struct WireMessage {
  FrameKind kind = FrameKind::Request;
  std::uint32_t callId = 0;
  Verb verb = Verb::Invoke;
  std::uint64_t target = 0;  // the receiver's object; 0: its class object
  // Requests.
  GUID clsid, iid;
  bool lock = false;
  std::vector<std::u16string> names;
  DISPID dispid = 0;
  WORD flags = 0;
  std::vector<WireValue> args;  // as rgvarg holds them, last parameter first
  std::vector<DISPID> namedArgs;
  bool wantResult = false;
  ObjRef object;  // CreateInstance and GetClientSite replies, Advise sink, SetClientSite site
  std::uint32_t cookie = 0;
  // Replies.
  std::int32_t hr = 0;
  std::vector<DISPID> ids;
  WireValue result;
  std::uint32_t argErr = 0;
  std::uint32_t window = 0;  // GetWindow
  WireExcepInfo excep;  // Invoke's exception; another verb's error information
  std::vector<std::pair<std::uint32_t, WireValue>> byRefOut;  // rgvarg index, new value
  // Releases.
  std::uint32_t count = 0;
};

// Appends the frame (length and body) of `m` to `out`.
void encodeMessage(const WireMessage& m, std::string& out);

enum class DecodeResult {
  Ok,
  // The body is malformed after a readable request header: the request can
  // be answered with an error and the stream goes on.
  BadRequest,
  // Nothing in the frame can be trusted (header, reply, release, unknown
  // kind): the connection must be dropped.
  Untrusted,
};
// Reads one frame body. With BadRequest, `m.callId` and `m.verb` are set
// and the object references read so far are in `m` where they were found.
DecodeResult decodeMessage(std::span<const std::uint8_t> body, WireMessage& m);

class FrameReader {
 public:
  // What the buffer takes at first, and keeps charged once it has.
  static constexpr std::size_t kFirstCapacity = 4 * 1024;

  explicit FrameReader(std::size_t limit) : limit_(limit) {}

  // What the buffer holds allocated once `size` more bytes are appended:
  // powers of two, so a large frame is copied a few times and not once a
  // read, and never grows past one whole frame of the limit.
  std::size_t capacityFor(std::size_t size) const;
  void append(const std::uint8_t* data, std::size_t size);
  std::size_t capacity() const { return buffer_.capacity(); }
  // Forgets what is buffered and gives its memory back.
  void clear();
  enum class Status { Frame, NeedMore, TooLarge };
  // The next whole frame's body, taken out of the buffer.
  Status next(std::vector<std::uint8_t>& body);
  std::size_t buffered() const { return buffer_.size() - start_; }
  // Bytes of a frame that has begun but not ended (0 when the buffer is
  // empty or starts with a whole frame).
  std::size_t partial() const;
  // The length the next frame announces, when its header is in.
  std::optional<std::uint32_t> announced() const;
  // What is buffered: the whole frames, then the bytes of a frame begun
  // after them (0: none) and the length it announces, when its header is in.
  struct Contents {
    std::size_t frames = 0;
    std::size_t partBytes = 0;
    std::optional<std::uint32_t> partLength;
  };
  Contents contents() const;

 private:
  std::size_t limit_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
};

}  // namespace ks::com::remoting
