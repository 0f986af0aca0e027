// Control flow and diagnostic tags: Select, Iterate, Expression, Echo,
// SetBreakOnKeywords, ProtectThread and MkDir.
#include <cctype>
#include <sstream>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/CoreFileSystemUtil.h"
#include "kscore/logging/KsLog.h"
#include "kscore/conversation/KsFile.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "kscore/execution/Apartment.h"
#include "qcfloader/apartments/Ldr_ApartmentThread.h"
#include "qcfloader/interpreter/ES_BreakOnKeyword.h"
#include "qcfloader/interpreter/LoaderFlow.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/interpreter/ScriptStoppedException.h"
#include "qcfloader/protocols/LogRecords.gen.h"

namespace ks {
namespace {

std::string position(const XtagHandler& rec) {
  std::ostringstream os;
  rec.xtagInfo().writeTagPosition(os);
  return os.str();
}

// Script arithmetic is 32-bit and wraps; done unsigned so that it is defined.
std::int32_t wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }
// For example, 2147483647 plus 1 gives -2147483648.
std::int32_t add(std::int32_t a, std::int32_t b) {
  return wrap(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t subtract(std::int32_t a, std::int32_t b) {
  return wrap(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t multiply(std::int32_t a, std::int32_t b) {
  return wrap(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// A null operand counts as empty text, which scriptNumber reads as 0; in a Product it therefore
// makes the whole result 0.
std::string operandValue(QcfLoaderCtrl& ctrl, const ExprRec* operand) {
  return operand ? evaluateExpr(ctrl, *operand) : std::string();
}

}  // namespace

// Never fails: it skips leading white space, takes one optional sign and reads digits up to the
// first other character. "12abc" gives 12, "abc" and an empty text give 0, and "4294967295" wraps
// to -1. The cast to unsigned char is needed because isspace is undefined for negative values.
std::int32_t scriptNumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    n = n * 10u + static_cast<std::uint32_t>(text[i] - '0');
  return wrap(negative ? 0u - n : n);
}

// The conditions are alternatives, so one that holds is enough: GT 10 together with LT 5 matches
// 12 and 3 but not 7. A case without any condition matches every value and so acts as the default.
bool caseMatches(const std::string& value, const CaseRec& c) {
  if (c.Contains.empty() && c.EqualsTo.empty() && c.GT.empty() && c.GTE.empty() && c.LT.empty() && c.LTE.empty())
    return true;
  if (!c.Contains.empty() && value.find(c.Contains) != std::string::npos) return true;
  if (!c.EqualsTo.empty() && value == c.EqualsTo) return true;
  // From here on the comparison is numeric, whereas the two tests above compare text: 05 does not
  // match EqualsTo 5 but does match GTE 5. A value that is not a number takes part as 0.
  const std::int32_t v = scriptNumber(value);
  if (!c.GT.empty() && v > scriptNumber(c.GT)) return true;
  if (!c.GTE.empty() && v >= scriptNumber(c.GTE)) return true;
  if (!c.LT.empty() && v < scriptNumber(c.LT)) return true;
  if (!c.LTE.empty() && v <= scriptNumber(c.LTE)) return true;
  return false;
}

// Evaluates the tree from the leaves up. Results travel between levels as text and are parsed
// again where a number is needed: a Sum of the Literal 2 and a Product of 3 and 4 returns "14".
// Each operation checks its own operand count, and an unknown operation raises.
std::string evaluateExpr(QcfLoaderCtrl& ctrl, const ExprRec& node) {
  const std::string& op = node.operation;
  const std::size_t n = node.OperandList.size();
  if (op == "AssignTo") {
    if (node.Variable.empty())
      KS_FAIL_LOG(loaderLogger(), "expr.Variable.size() > 0",
                  position(node) << ": requires @Variable to be specified: " << node);
    if (n != 1) KS_FAIL_LOG(loaderLogger(), "N == 1", position(node) << ": requires one and the only one child.");
    std::unique_ptr<VariableRec> assigned = newVariableRec();
    assigned->Name = node.Variable;
    assigned->Value = operandValue(ctrl, node.OperandList[0]);
    ctrl.currentContext()->assignVariable(*assigned);
    // The value is returned as well as stored, so an AssignTo can itself be an operand and one
    // value can go to several variables.
    return assigned->Value;
  }
  if (op == "Sum" || op == "Product") {
    const bool sum = op == "Sum";
    // Starts at the neutral value, so without operands a Sum gives 0 and a Product gives 1.
    std::int32_t result = sum ? 0 : 1;
    for (const ExprRec* operand : node.OperandList) {
      const std::int32_t v = scriptNumber(operandValue(ctrl, operand));
      result = sum ? add(result, v) : multiply(result, v);
    }
    return std::to_string(result);
  }
  if (op == "Subtract") {
    if (n == 0) KS_FAIL_LOG(loaderLogger(), "N >= 1", position(node) << ": requires at least one child.");
    // The first operand is the starting value and the rest are taken from it in order: 10, 3 and 2
    // give 5. A single operand comes back unchanged, not negated.
    std::int32_t result = scriptNumber(operandValue(ctrl, node.OperandList[0]));
    for (std::size_t i = 1; i < n; ++i)
      result = subtract(result, scriptNumber(operandValue(ctrl, node.OperandList[i])));
    return std::to_string(result);
  }
  if (op == "Literal") {
    if (n != 0) KS_FAIL_LOG(loaderLogger(), "N == 0", position(node) << ": cannot have any children.");
    return node.Value;
  }
  KS_FAIL_LOG(loaderLogger(), "0", position(node) << ": unhandled operation: " << node);
}

void QcfLoaderCtrl::Select(std::unique_ptr<SelectRec> rec) {
  LOG4CPLUS_INFO(loaderLogger(), position(*rec) << ", @Value:" << rec->Value);
  // The first matching case wins and the rest are not tried, so a case without conditions hides
  // those after it. If none matches, the tag does nothing.
  for (const CaseRec* c : rec->CaseList) {
    if (!c || !caseMatches(rec->Value, *c)) continue;
    runBody(*c);
    return;
  }
}

void QcfLoaderCtrl::Iterate(std::unique_ptr<IterateRec> rec) {
  auto define = [&](std::int32_t value) {
    std::unique_ptr<VariableRec> v = newVariableRec();
    v->Name = rec->Var;
    v->Value = std::to_string(value);
    current_->setVariable(std::move(v));
  };
  std::int32_t counter = rec->Initial;
  // Defined once before the loop and again after each pass. Initial 5, Step 2 and Count 3 run the
  // body with 5, 7 and 9 and leave 11 behind; a Count of zero or less runs no pass but still
  // defines the variable.
  define(counter);
  // The passes are counted by i and not by the script's counter, so a Step of 0 or a counter that
  // wraps does not change how often the body runs.
  for (std::int32_t i = 0; i < rec->Count; ++i) {
    // A loop of millions of passes must not hold off a stop for minutes.
    if (processStopRequested())
      throw ScriptStoppedException(XtagInfo("!processStopRequested()", KS_ASSERT_SOURCE, __LINE__),
                                   processStopReason());
    runBody(*rec);
    counter = add(counter, rec->Step);
    define(counter);
  }
}

void QcfLoaderCtrl::Expression(std::unique_ptr<ExpressionRec> rec) {
  // The returned values are dropped; what remains of an expression is the variables it assigned.
  // They are evaluated in list order, so a later assignment to the same variable wins.
  for (const ExprRec* node : rec->AssignToList)
    if (node) evaluateExpr(*this, *node);
}

void QcfLoaderCtrl::Echo(std::unique_ptr<EchoRec> rec) {
  LOG4CPLUS_INFO(loaderLogger(), position(*rec) << ": " << *rec);
}

void QcfLoaderCtrl::SetBreakOnKeywords(std::unique_ptr<SetBreakOnKeywordsRec> rec) {
  current_->pushBreakRules(std::move(rec));
}

void QcfLoaderCtrl::ProtectThread(std::unique_ptr<ProtectThreadRec> rec) {
  // Logged first, because the next line gives the record away.
  LOG4CPLUS_INFO(loaderLogger(), "[tpr] " << *rec);
  setThreadProtection(std::move(rec));
}

void QcfLoaderCtrl::MkDir(std::unique_ptr<MkDirRec> rec) {
  // A folder that already exists is what the script wanted; a missing parent
  // is logged by the file-system helper.
  newCoreFileSystemUtil()->createDirectory(rec->Dir);
}

void ExecutionContextImpl::pushBreakRules(std::unique_ptr<SetBreakOnKeywordsRec> rec) {
  auto scope = std::make_unique<ES_BreakOnKeyword>(std::move(rec));
  // The address is taken before the move empties the pointer. It is noted only after the push, so
  // a push that raises leaves no note of a scope that was already destroyed.
  const ExceptionScope* raw = scope.get();
  pushExceptionScope(std::move(scope));
  notePushedScope(raw);
}

}  // namespace ks
