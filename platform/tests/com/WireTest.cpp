// The remoting wire: messages read back as written, whatever pieces the
// stream arrives in; a frame over the limit is refused from its length
// alone; a truncated or malformed body is never read past its end, and
// what it is read into takes no more memory than the frame's own bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/remoting/Wire.h"

namespace ks::com::remoting {
namespace {

WireMessage sampleInvoke() {
  WireMessage m;
  m.kind = FrameKind::Request;
  m.callId = 7;
  m.verb = Verb::Invoke;
  m.target = 3;
  m.dispid = 5;
  m.flags = DISPATCH_METHOD;
  m.wantResult = true;
  WireValue text;
  text.vt = VT_BSTR;
  text.text = u"h\u00e9llo";
  WireValue object;
  object.vt = VT_DISPATCH;
  object.byRef = true;
  object.object = {ObjRef::Owner::Sender, 9, kCapDispatch};
  WireValue number;
  number.vt = VT_R8;
  number.r8 = -1.5;
  m.args = {text, object, number};
  m.namedArgs = {DISPID_PROPERTYPUT};
  return m;
}

TEST(Wire, MessagesReadBackWhateverPiecesTheStreamArrivesIn) {
  std::string stream;
  encodeMessage(sampleInvoke(), stream);
  WireMessage reply;
  reply.kind = FrameKind::Reply;
  reply.callId = 7;
  reply.verb = Verb::Invoke;
  reply.hr = DISP_E_TYPEMISMATCH;
  reply.argErr = 2;
  reply.excep = {true, DISP_E_TYPEMISMATCH, u"src", u"desc", u"", 4};
  reply.byRefOut.push_back({1, sampleInvoke().args[0]});
  encodeMessage(reply, stream);

  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{17}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameReader reader(1024);
    std::vector<WireMessage> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t n = std::min(piece, stream.size() - at);
      reader.append(reinterpret_cast<const std::uint8_t*>(stream.data() + at), n);
      std::vector<std::uint8_t> body;
      while (reader.next(body) == FrameReader::Status::Frame) {
        WireMessage m;
        ASSERT_EQ(decodeMessage(body, m), DecodeResult::Ok);
        got.push_back(std::move(m));
      }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].args.size(), 3u);
    EXPECT_EQ(got[0].args[0].text, u"h\u00e9llo");
    EXPECT_TRUE(got[0].args[1].byRef);
    EXPECT_EQ(got[0].args[1].object.id, 9u);
    EXPECT_EQ(got[0].args[2].r8, -1.5);
    EXPECT_EQ(got[0].namedArgs, std::vector<DISPID>{DISPID_PROPERTYPUT});
    EXPECT_EQ(got[1].hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(got[1].excep.description, u"desc");
    EXPECT_EQ(got[1].byRefOut.at(0).first, 1u);
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(Wire, AFrameOverTheLimitIsRefusedFromItsLength) {
  FrameReader reader(100);
  const std::uint8_t header[] = {101, 0, 0, 0};
  reader.append(header, 4);
  std::vector<std::uint8_t> body;
  EXPECT_EQ(reader.next(body), FrameReader::Status::TooLarge);
  EXPECT_TRUE(body.empty());
}

// What a frame is charged is what its buffer holds: the same for one length
// however the network cut it (reads of 64 KiB after a first short piece
// once left a 469 KiB frame in 544 KiB, where whole reads leave 512).
TEST(Wire, AFramesBufferHoldsTheSameWhateverPiecesItCameIn) {
  constexpr std::size_t kLength = 480 * 1000;
  const std::vector<std::uint8_t> stream(kLength + 4, 0);
  for (const std::vector<std::size_t>& pieces :
       {std::vector<std::size_t>{64 * 1024}, {4096, 64 * 1024}, {5000, 64 * 1024}, {1, 7, 65521}, {kLength + 4}}) {
    FrameReader reader(1024 * 1024);
    std::size_t at = 0;
    for (std::size_t k = 0; at < stream.size(); ++k) {
      const std::size_t n = std::min(pieces[std::min(k, pieces.size() - 1)], stream.size() - at);
      reader.append(stream.data() + at, n);
      at += n;
    }
    EXPECT_EQ(reader.capacity(), 512u * 1024) << "first pieces of " << pieces.front();
  }
}

TEST(Wire, EveryTruncationOfABodyIsRefused) {
  std::string frame;
  encodeMessage(sampleInvoke(), frame);
  const std::string body = frame.substr(4);
  for (std::size_t n = 0; n < body.size(); ++n) {
    WireMessage m;
    const auto r = decodeMessage(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), n), m);
    EXPECT_NE(r, DecodeResult::Ok) << n;
    if (n >= 10) {
      EXPECT_EQ(r, DecodeResult::BadRequest) << "a request with its header can be answered";
    }
  }
}

TEST(Wire, CountsLargerThanTheBodyAreRefusedBeforeAllocating) {
  WireMessage m = sampleInvoke();
  m.args.clear();
  m.namedArgs.clear();
  std::string frame;
  encodeMessage(m, frame);
  std::string body = frame.substr(4);
  // The argument count sits after kind, call, verb, target, dispid and flags.
  const std::size_t at = 1 + 4 + 1 + 8 + 4 + 2;
  body[at] = '\xFF', body[at + 1] = '\xFF', body[at + 2] = '\xFF', body[at + 3] = '\x7F';
  WireMessage out;
  EXPECT_EQ(decodeMessage(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), out),
            DecodeResult::BadRequest);
  EXPECT_TRUE(out.args.empty());
}

// The body of a request with `count` as the count of its list (arguments,
// or names), followed by `rest`.
std::string bodyWithCount(Verb verb, std::uint32_t count, const std::string& rest) {
  WireMessage m = sampleInvoke();
  m.verb = verb;
  m.args.clear();
  m.namedArgs.clear();
  std::string frame;
  encodeMessage(m, frame);
  // After kind, call, verb and target: for Invoke the dispid and flags come
  // first, then the count; for GetIDsOfNames the count.
  const std::size_t at = 1 + 4 + 1 + 8 + (verb == Verb::Invoke ? 4 + 2 : 0);
  std::string body = frame.substr(4, at);
  body.append(reinterpret_cast<const char*>(&count), 4);
  return body + rest;
}

// The wire carries no value that holds values: an array (of values or of
// objects), a value in a value, a reference to a reference are refused as
// malformed before anything is read into them, so nothing a peer sends
// nests.
TEST(Wire, AValueOfAKindThatHoldsValuesIsRefused) {
  for (const std::uint16_t vt : {0x200C, 0x2009, 0x2008, 0x000C, 0x400C, 0x600C}) {
    SCOPED_TRACE(vt);
    std::string value(reinterpret_cast<const char*>(&vt), 2);
    value += std::string(64, '\x01');
    WireMessage out;
    const std::string body = bodyWithCount(Verb::Invoke, 1, value);
    EXPECT_EQ(decodeMessage(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), out),
              DecodeResult::BadRequest);
  }
}

std::size_t itemBytes(const WireMessage& m) {
  return m.args.capacity() * sizeof(WireValue) + m.names.capacity() * sizeof(std::u16string);
}

TEST(Wire, WhatAFrameIsReadIntoTakesNoMoreMemoryThanTheFrameHolds) {
  constexpr std::uint32_t kMany = 2 * 1024 * 1024;
  // Two bytes are a whole argument (VT_EMPTY) and four a whole name.
  const std::string emptyValues(2 * std::size_t{kMany}, '\0');
  const std::string emptyNames(4 * std::size_t{kMany}, '\0');
  struct Case {
    const char* name;
    std::string body;
    DecodeResult result;
  } cases[] = {
      {"many arguments announced and garbage after", bodyWithCount(Verb::Invoke, kMany, std::string(2 * kMany, '\xEE')),
       DecodeResult::BadRequest},
      {"many empty arguments", bodyWithCount(Verb::Invoke, kMany, emptyValues + std::string(5, '\0')),
       DecodeResult::BadRequest},
      {"many empty names", bodyWithCount(Verb::GetIDsOfNames, kMany, emptyNames), DecodeResult::BadRequest},
      {"a few hundred arguments in a small frame", bodyWithCount(Verb::Invoke, 500, std::string(1000 + 5, '\0')),
       DecodeResult::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireMessage m;
    EXPECT_EQ(decodeMessage(std::span(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size()), m),
              c.result);
    EXPECT_LE(itemBytes(m), std::max<std::size_t>(c.body.size(), 64 * 1024));
  }

  // The longest call of the wire's default limit still reads whole: eight
  // arguments of 64 KiB texts.
  WireMessage big = sampleInvoke();
  big.args.assign(8, WireValue{});
  for (WireValue& v : big.args) v.vt = VT_BSTR, v.text.assign(64 * 1024, u'x');
  std::string frame;
  encodeMessage(big, frame);
  WireMessage m;
  EXPECT_EQ(decodeMessage(std::span(reinterpret_cast<const std::uint8_t*>(frame.data() + 4), frame.size() - 4), m),
            DecodeResult::Ok);
  EXPECT_EQ(m.args.size(), 8u);
}

}  // namespace
}  // namespace ks::com::remoting
