// Helpers for the control protocol's tests: tables of records that parse,
// compose and clone to an expected text, and the texts of failing parses.
#pragma once

#include <gtest/gtest.h>

#include <string>

// The round-trip helpers compose through a connection configuration record.
#include "kscore/KsCoreProtocols.gen.h"
#include "testsupport/RoundTripSupport.h"

namespace ks::cctest {

using rtest::compose;
using rtest::logForm;
using rtest::parseAll;
using rtest::parseAs;
using rtest::raised;

// A text read as a record of `schema` and what that record writes; `out`
// null means the text comes back unchanged.
struct Case {
  XtagSchemaGetter schema;
  const char* in;
  const char* out = nullptr;
};

// Parsed whole and in pieces of 1 and 7 bytes, the record writes `out`; so
// does a clone after the original is reset (a copy that shared a child, a
// list, a base part or a storage would lose it); `out` read again is stable.
inline void expectCase(const Case& c) {
  const std::string want = c.out ? c.out : c.in;
  for (std::size_t chunk : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
    auto recs = parseAll(c.schema, c.in, chunk);
    ASSERT_EQ(recs.size(), 1u) << c.in;
    EXPECT_EQ(compose(*recs[0]), want) << c.in << " (chunk " << chunk << ")";
    auto copy = recs[0]->cloneHandler();
    recs[0]->reset();
    EXPECT_EQ(compose(*copy), want) << c.in << " (clone)";
  }
  if (c.out) {
    auto again = parseAll(c.schema, want);
    ASSERT_EQ(again.size(), 1u) << want;
    EXPECT_EQ(compose(*again[0]), want) << "written form read again";
  }
}

// The assertion text parsing `text` as a record of `schema` raises.
inline std::string parseFailure(XtagSchemaGetter schema, const std::string& text) {
  return raised([&] { parseAll(schema, text); });
}

}  // namespace ks::cctest
