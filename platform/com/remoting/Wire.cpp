/*
 * Turns remoting messages into framed bytes and back, and cuts a received byte stream into frames.
 * Encoding and decoding both walk the field list of the verb's table row, so writeField and
 * readField must agree on the order and width of what each field holds. The Reader remembers a
 * failed read and answers later ones with zeros or empty lists, so decodeMessage can read a run of
 * fields and check once at the end. FrameReader takes bytes through append and gives out bodies
 * through next; what it has given out stays in front of start_ until it is compacted away.
 */
#include "platform/com/remoting/Wire.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/com/remoting/VerbTable.h"

namespace ks::com::remoting {
namespace {

// Both ends are the same program on the same machine, but the layout is
// fixed little-endian anyway so that a dump reads the same everywhere.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { raw(v); }
  void u32(std::uint32_t v) { raw(v); }
  void u64(std::uint64_t v) { raw(v); }
  void i32(std::int32_t v) { raw(static_cast<std::uint32_t>(v)); }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    raw(bits);
  }
  void guid(const GUID& g) {
    u32(g.Data1);
    u16(g.Data2);
    u16(g.Data3);
    out_.append(reinterpret_cast<const char*>(g.Data4), 8);
  }
  // A text is the bulk of most frames (a page's texts run to megabytes):
  // written in one pass, not a character at a time.
  void text(const std::u16string& s) {
    // The count is in UTF-16 units, not bytes: "ab" becomes a count of 2 and four bytes of text,
    // eight bytes in all.
    u32(static_cast<std::uint32_t>(s.size()));
    const std::size_t at = out_.size();
    out_.resize(at + 2 * s.size());
    char* to = out_.data() + at;
    for (const char16_t c : s) {
      *to++ = static_cast<char>(c & 0xFF);
      *to++ = static_cast<char>(c >> 8);
    }
  }
  // No object takes one byte. Any other reference takes ten: the owner, eight bytes of id and the
  // capabilities. Reader::objRef stops early at the same point.
  void objRef(const ObjRef& r) {
    u8(static_cast<std::uint8_t>(r.owner));
    if (r.owner == ObjRef::Owner::None) return;
    u64(r.id);
    u8(r.caps);
  }
  void value(const WireValue& v) {
    // The by-reference flag travels inside the type word, while the switch goes by the plain type.
    // A type with no case is written as that word alone, which Reader::value accepts only for
    // VT_EMPTY and VT_NULL.
    u16(v.byRef ? static_cast<VARTYPE>(v.vt | VT_BYREF) : v.vt);
    switch (v.vt) {
      case VT_I4: i32(v.i4); break;
      case VT_R8: f64(v.r8); break;
      case VT_BOOL: u16(static_cast<std::uint16_t>(v.boolean)); break;
      case VT_BSTR: text(v.text); break;
      case VT_DISPATCH: objRef(v.object); break;
      default: break;
    }
  }

 private:
  template <typename T>
  void raw(T v) {
    // Shifting instead of copying memory fixes the byte order whatever the machine's own is:
    // 0x0102 as a u16 goes out as 02 01.
    for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string& out_;
};

// What the items of one message's lists may take in memory, however small
// its frame: a few hundred values, far more than any call has.
constexpr std::size_t kLeastItemBytes = 64 * 1024;

// Every read checks what is left; a failed read leaves the reader failed.
// The items of a message's lists (a value is 2 bytes on the wire and some 80
// in memory) may take no more memory than the frame's own bytes, so a frame
// cannot make its reader hold many times its size.
class Reader {
 public:
  // The budget is set once for the whole body, so several lists in one message share it instead of
  // getting one each.
  explicit Reader(std::span<const std::uint8_t> in) : in_(in), itemBytesLeft_(std::max(in.size(), kLeastItemBytes)) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ == in_.size(); }
  std::size_t left() const { return in_.size() - pos_; }

  std::uint8_t u8() { return static_cast<std::uint8_t>(raw(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(raw(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(raw(4)); }
  std::uint64_t u64() { return raw(8); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  double f64() {
    const std::uint64_t bits = u64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  GUID guid() {
    GUID g;
    g.Data1 = u32();
    g.Data2 = u16();
    g.Data3 = u16();
    if (!need(8)) return g;
    std::memcpy(g.Data4, in_.data() + pos_, 8);
    pos_ += 8;
    return g;
  }
  std::u16string text() {
    const std::uint32_t n = u32();
    // Dividing what is left, rather than doubling n, cannot overflow, and the test comes before
    // the string is allocated. With 9 bytes left a count of 5 fails, since 9 / 2 is 4.
    if (!ok_ || n > left() / 2) return fail(), std::u16string();
    std::u16string s(n, u'\0');
    const std::uint8_t* from = in_.data() + pos_;
    for (char16_t& c : s) {
      c = static_cast<char16_t>(from[0] | (from[1] << 8));
      from += 2;
    }
    pos_ += 2 * std::size_t{n};
    return s;
  }
  // A count of items each at least `minBytes` long on the wire and
  // `itemBytes` in memory: refused, before anything is reserved, when the
  // rest of the body could not hold them or they would take more memory
  // than the message has left.
  std::uint32_t count(std::size_t minBytes, std::size_t itemBytes) {
    // Both limits are divisions, so no product is formed before it is known to fit. With 1000
    // bytes left and items of at least 2 bytes, a count of 600 fails against 500. A failed count
    // gives 0, so the caller's loop does not run.
    const std::uint32_t n = u32();
    if (ok_ && (n > left() / minBytes || n > itemBytesLeft_ / itemBytes)) fail();
    if (!ok_) return 0;
    itemBytesLeft_ -= n * itemBytes;
    return n;
  }
  ObjRef objRef() {
    ObjRef r;
    const std::uint8_t owner = u8();
    // Checked before the cast, because Owner has only the values 0 to 2.
    if (owner > 2) return fail(), r;
    r.owner = static_cast<ObjRef::Owner>(owner);
    if (r.owner == ObjRef::Owner::None) return r;
    r.id = u64();
    r.caps = u8();
    // A reference that has an owner must name an object, and 0 is the id an empty ObjRef holds.
    if (r.id == 0) fail();
    return r;
  }
  // Returns false when the type is not one the wire carries or when its payload ran short; v may
  // then be half filled, and callers must not keep it.
  bool value(WireValue& v) {
    const VARTYPE vt = u16();
    if (!ok_) return false;
    v.byRef = (vt & VT_BYREF) != 0;
    // 0x4003 splits into byRef and VT_I4. Other flag bits stay in vt, so an array type matches no
    // case below and is refused.
    v.vt = static_cast<VARTYPE>(vt & ~VT_BYREF);
    switch (v.vt) {
      case VT_EMPTY:
      case VT_NULL: break;
      case VT_I4: v.i4 = i32(); break;
      case VT_R8: v.r8 = f64(); break;
      case VT_BOOL: v.boolean = static_cast<std::int16_t>(u16()); break;
      case VT_BSTR: v.text = text(); break;
      case VT_DISPATCH: v.object = objRef(); break;
      default: fail(); return false;
    }
    return ok_;
  }
  void fail() { ok_ = false; }

 private:
  bool need(std::size_t n) {
    // n is compared with what is left instead of adding it to pos_, so a huge n cannot wrap round.
    // Once ok_ is false it stays false, even for a later read that would fit.
    if (!ok_ || n > left()) {
      ok_ = false;
      return false;
    }
    return true;
  }
  std::uint64_t raw(std::size_t n) {
    // A failed read gives 0 and does not move pos_, so callers may go on reading and look at ok()
    // later.
    if (!need(n)) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{in_[pos_ + i]} << (8 * i);
    pos_ += n;
    return v;
  }

  // A view only: the body must outlive the reader.
  std::span<const std::uint8_t> in_;
  // Never passes the end of in_, which keeps the subtraction in left() from wrapping.
  std::size_t pos_ = 0;
  bool ok_ = true;
  std::size_t itemBytesLeft_;
};

// A value with no payload, such as VT_EMPTY, is its type word alone.
constexpr std::size_t kMinValueBytes = 2;

void writeExcep(Writer& w, const WireExcepInfo& e) {
  w.u8(e.present ? 1 : 0);
  if (!e.present) return;
  w.i32(e.scode);
  w.text(e.source);
  w.text(e.description);
  w.text(e.helpFile);
  w.u32(e.helpContext);
}

// If the reader has already failed, the flag reads as 0 and the exception counts as absent, so
// nothing more is read.
void readExcep(Reader& r, WireExcepInfo& e) {
  e.present = r.u8() != 0;
  if (!e.present) return;
  e.scode = r.i32();
  e.source = r.text();
  e.description = r.text();
  e.helpFile = r.text();
  e.helpContext = r.u32();
}

// A change to what a case writes needs the same change in readField, as the bytes carry no field
// tags that would show a mismatch. Outcome and Error both use m.excep.
void writeField(Writer& w, Field f, const WireMessage& m) {
  switch (f) {
    case Field::Clsid: w.guid(m.clsid); break;
    case Field::Iid: w.guid(m.iid); break;
    case Field::Lock: w.u8(m.lock ? 1 : 0); break;
    case Field::Names:
      w.u32(static_cast<std::uint32_t>(m.names.size()));
      for (const auto& n : m.names) w.text(n);
      break;
    case Field::Call:
      w.i32(m.dispid);
      w.u16(m.flags);
      w.u32(static_cast<std::uint32_t>(m.args.size()));
      for (const auto& a : m.args) w.value(a);
      w.u32(static_cast<std::uint32_t>(m.namedArgs.size()));
      for (DISPID d : m.namedArgs) w.i32(d);
      w.u8(m.wantResult ? 1 : 0);
      break;
    case Field::Object: w.objRef(m.object); break;
    case Field::Cookie: w.u32(m.cookie); break;
    case Field::Ids:
      w.u32(static_cast<std::uint32_t>(m.ids.size()));
      for (DISPID d : m.ids) w.i32(d);
      break;
    case Field::Outcome:
      w.value(m.result);
      w.u32(m.argErr);
      writeExcep(w, m.excep);
      w.u32(static_cast<std::uint32_t>(m.byRefOut.size()));
      for (const auto& [index, v] : m.byRefOut) {
        w.u32(index);
        w.value(v);
      }
      break;
    case Field::Window: w.u32(m.window); break;
    case Field::Error: writeExcep(w, m.excep); break;
  }
}

void readField(Reader& r, Field f, WireMessage& m) {
  switch (f) {
    case Field::Clsid: m.clsid = r.guid(); break;
    case Field::Iid: m.iid = r.guid(); break;
    case Field::Lock: m.lock = r.u8() != 0; break;
    case Field::Names: {
      // Four bytes is the least a name takes, the count of an empty text. The characters are
      // checked later, by text().
      const std::uint32_t n = r.count(4, sizeof(std::u16string));
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) m.names.push_back(r.text());
      break;
    }
    case Field::Call: {
      m.dispid = r.i32();
      m.flags = r.u16();
      const std::uint32_t n = r.count(kMinValueBytes, sizeof(WireValue));
      // The count has already been held to what the body and the budget allow, so this cannot
      // reserve more than that.
      m.args.reserve(n);
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        m.args.emplace_back();
        // A value that failed partway is taken out again, so args holds whole values only, and the
        // object references in them can still be dealt with after a BadRequest.
        if (!r.value(m.args.back())) m.args.pop_back();
      }
      const std::uint32_t named = r.count(4, sizeof(DISPID));
      for (std::uint32_t i = 0; i < named && r.ok(); ++i) m.namedArgs.push_back(r.i32());
      m.wantResult = r.u8() != 0;
      break;
    }
    case Field::Object: m.object = r.objRef(); break;
    case Field::Cookie: m.cookie = r.u32(); break;
    case Field::Ids: {
      const std::uint32_t n = r.count(4, sizeof(DISPID));
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) m.ids.push_back(r.i32());
      break;
    }
    case Field::Outcome: {
      // The result can go unchecked here: a failure sticks in the reader, the count below then
      // gives 0, and decodeMessage refuses the reply.
      r.value(m.result);
      m.argErr = r.u32();
      readExcep(r, m.excep);
      // Each entry is at least six bytes, a four-byte index and the type word of its value.
      const std::uint32_t n = r.count(4 + kMinValueBytes, sizeof(std::pair<std::uint32_t, WireValue>));
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        std::pair<std::uint32_t, WireValue> out;
        out.first = r.u32();
        if (r.value(out.second)) m.byRefOut.push_back(std::move(out));
      }
      break;
    }
    case Field::Window: m.window = r.u32(); break;
    case Field::Error: readExcep(r, m.excep); break;
  }
}

}  // namespace

void encodeMessage(const WireMessage& m, std::string& out) {
  const std::size_t start = out.size();
  // Room for the length, filled in once the body's size is known. Since start is kept as an
  // offset, out may already hold other frames and may reallocate while the body is written.
  out.append(4, '\0');
  Writer w(out);
  w.u8(static_cast<std::uint8_t>(m.kind));
  w.u32(m.callId);
  // A release has no verb on the wire, so the lookup matters only to requests and replies. A verb
  // without a row gets its header and no fields.
  const VerbEntry* verb = findVerb(m.verb);
  switch (m.kind) {
    case FrameKind::Request:
      w.u8(static_cast<std::uint8_t>(m.verb));
      w.u64(m.target);
      if (verb)
        for (Field f : verb->request) writeField(w, f, m);
      break;
    case FrameKind::Reply:
      w.u8(static_cast<std::uint8_t>(m.verb));
      w.i32(m.hr);
      if (verb)
        for (Field f : verb->reply) writeField(w, f, m);
      break;
    case FrameKind::Release:
      w.u64(m.target);
      w.u32(m.count);
      break;
  }
  // The length does not count its own four bytes. A release has a body of 1 + 4 + 8 + 4 = 17
  // bytes, so 17 is stored and the frame is 21 bytes long.
  const std::uint32_t length = static_cast<std::uint32_t>(out.size() - start - 4);
  for (int i = 0; i < 4; ++i) out[start + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
}

// How bad a failure is depends on how far the reading got: a request with a readable header gives
// BadRequest, while a fault in a reply or a release gives Untrusted.
DecodeResult decodeMessage(std::span<const std::uint8_t> body, WireMessage& m) {
  Reader r(body);
  const std::uint8_t kind = r.u8();
  m.callId = r.u32();
  if (!r.ok()) return DecodeResult::Untrusted;
  switch (kind) {
    case static_cast<std::uint8_t>(FrameKind::Request): {
      m.kind = FrameKind::Request;
      const std::uint8_t code = r.u8();
      // A request with call id 0 is refused together with an unreadable header, before its verb is
      // looked up.
      if (!r.ok() || m.callId == 0) return DecodeResult::Untrusted;
      const VerbEntry* verb = findVerb(static_cast<Verb>(code));
      if (!verb) return DecodeResult::BadRequest;
      m.verb = verb->verb;
      m.target = r.u64();
      for (Field f : verb->request) readField(r, f, m);
      // Bytes left over count as malformed too, since they mean the two sides disagree about the
      // verb's fields.
      return r.ok() && r.atEnd() ? DecodeResult::Ok : DecodeResult::BadRequest;
    }
    case static_cast<std::uint8_t>(FrameKind::Reply): {
      m.kind = FrameKind::Reply;
      const VerbEntry* verb = findVerb(static_cast<Verb>(r.u8()));
      if (!r.ok() || !verb) return DecodeResult::Untrusted;
      m.verb = verb->verb;
      m.hr = r.i32();
      for (Field f : verb->reply) readField(r, f, m);
      return r.ok() && r.atEnd() ? DecodeResult::Ok : DecodeResult::Untrusted;
    }
    case static_cast<std::uint8_t>(FrameKind::Release):
      m.kind = FrameKind::Release;
      m.target = r.u64();
      m.count = r.u32();
      // Target 0 stands for the class object, which is not an exported reference that could be
      // released.
      return r.ok() && r.atEnd() && m.target != 0 ? DecodeResult::Ok : DecodeResult::Untrusted;
    default:
      return DecodeResult::Untrusted;
  }
}

namespace {
// What a reader keeps allocated once it is empty: the frames of ordinary
// calls; what a large frame took goes back.
constexpr std::size_t kKeptReadCapacity = 64 * 1024;
}  // namespace

std::size_t FrameReader::capacityFor(std::size_t size) const {
  const std::size_t capacity = buffer_.capacity();
  const std::size_t need = buffered() + size;
  // Appending in place, or after moving what is buffered to the front.
  if (buffer_.size() + size <= capacity || need <= capacity) return capacity;
  // Powers of two whatever sizes the reads come in, so that what a frame
  // is charged depends on its length alone and not on how the network
  // happened to cut it.
  const std::size_t most = limit_ + 4;
  // 5000 bytes into an empty new buffer give 8192. With a limit of 6000 the cap makes that 6004,
  // one frame and its length. The outer max lets need win over the cap, because one read may bring
  // more than a single frame and its bytes must still fit.
  return std::max(need, std::min(std::bit_ceil(std::max(need, kFirstCapacity)), most));
}

void FrameReader::append(const std::uint8_t* data, std::size_t size) {
  if (buffer_.size() + size > buffer_.capacity()) {
    const std::size_t capacity = capacityFor(size);
    // Dropping the consumed bytes first means that a reallocation copies only unread ones, and it
    // may free enough room to need none.
    if (start_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    buffer_.reserve(capacity);
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

void FrameReader::clear() {
  // vector::clear would keep the capacity; swapping with an empty vector gives it back.
  std::vector<std::uint8_t>().swap(buffer_);
  start_ = 0;
}

// Only peeks: nothing is consumed, and the length is not compared with the limit, which next does.
std::optional<std::uint32_t> FrameReader::announced() const {
  if (buffered() < 4) return std::nullopt;
  const std::uint8_t* p = buffer_.data() + start_;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

FrameReader::Contents FrameReader::contents() const {
  Contents c;
  const std::uint8_t* p = buffer_.data() + start_;
  std::size_t left = buffered();
  while (left >= 4) {
    const std::uint32_t length =
        std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    // left is at least 4 here, so the subtraction cannot wrap, whereas adding 4 to an announced
    // length near the 32-bit maximum could.
    if (left - 4 < length) {
      c.partLength = length;
      break;
    }
    ++c.frames;
    p += 4 + length;
    left -= 4 + length;
  }
  // Includes the header bytes of the unfinished frame. A whole frame of length 3 followed by two
  // more bytes gives one frame, partBytes 2 and no partLength.
  c.partBytes = left;
  return c;
}

std::size_t FrameReader::partial() const {
  const std::size_t avail = buffered();
  const std::optional<std::uint32_t> length = announced();
  // Looks at the first frame only. A present length implies at least four buffered bytes, so avail
  // - 4 does not wrap.
  return length && avail - 4 >= *length ? 0 : avail;
}

FrameReader::Status FrameReader::next(std::vector<std::uint8_t>& body) {
  const std::optional<std::uint32_t> announcedLength = announced();
  if (!announcedLength) return Status::NeedMore;
  const std::size_t avail = buffered();
  const std::uint8_t* p = buffer_.data() + start_;
  const std::uint32_t length = *announcedLength;
  // Tested before asking for more bytes, so an oversized frame is refused on its header alone.
  // Nothing is consumed, and calling again gives the same answer.
  if (length > limit_) return Status::TooLarge;
  if (avail - 4 < length) return Status::NeedMore;
  // The body is copied out, so it stays valid when the buffer is compacted below or grows later. A
  // length of 0 gives an empty body and still counts as a frame.
  body.assign(p + 4, p + 4 + length);
  start_ += 4 + length;
  // Compact once the consumed part dominates, so the buffer stays as large
  // as one frame and a little more.
  if (start_ == buffer_.size()) {
    if (buffer_.capacity() > kKeptReadCapacity)
      clear();
    else
      buffer_.clear();
    start_ = 0;
  } else if (start_ > buffer_.size() / 2) {
    // Fewer bytes are moved than were consumed, which keeps the cost in proportion to the data:
    // with 600 of 1000 consumed, 400 move.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return Status::Frame;
}

}  // namespace ks::com::remoting
