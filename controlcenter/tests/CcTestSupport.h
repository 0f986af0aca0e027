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

using Case = rtest::Sample;
using rtest::expectRoundTrips;

// The assertion text parsing `text` as a record of `schema` raises.
inline std::string parseFailure(XtagSchemaGetter schema, const std::string& text) {
  return raised([&] { parseAll(schema, text); });
}

}  // namespace ks::cctest
