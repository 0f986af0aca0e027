// The value rules of the loader's control tags: how Select compares a value
// with a Case and how an Expression node computes its value. Stateless; used
// on the thread of the control endpoint that runs the tag.
#pragma once

#include <cstdint>
#include <string>

namespace ks {

class CaseRec;
class ExprRec;
class QcfLoaderCtrl;

// A number as C's atoi reads it: leading blanks, an optional sign, decimal
// digits up to the first other character; no number reads as 0. Digits
// beyond the 32-bit range wrap instead of being undefined.
std::int32_t scriptNumber(const std::string& text);

// Whether the Case's tests accept the value: the first non-empty test of
// Contains, EqualsTo, GT, GTE, LT, LTE that holds; a Case without tests
// always matches.
bool caseMatches(const std::string& value, const CaseRec& c);

// The node's value as text; an AssignTo node also assigns it to the nearest
// existing variable of the endpoint's current scope. Failures are logged and
// raised with the node's position.
std::string evaluateExpr(QcfLoaderCtrl& ctrl, const ExprRec& node);

}  // namespace ks
