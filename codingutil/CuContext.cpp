/*
 * Resolves class names to stages and names to variables for one thread. Definitions, variables and
 * ready-made stages share one table under separate prefixes, and what is not found locally is
 * asked of the parent. Child contexts add entries visible only to the stages configured with them.
 * RunCrypt builds a whole chain through createCrypt, runs its head and drops it.
 */
#include "codingutil/CuContext.h"

#include "codingutil/CryptBase.h"
#include "kscore/base/AssertionException.h"
#include "kscore/base/ProcessContext.h"
#include "kscore/conversation/QcfComposerImpl.h"

namespace ks {
namespace {

// The prefixes keep the three kinds apart: a class and a variable both named "A" are stored as
// "UserCrypt::A" and "CryptVar::A".
constexpr const char kUserCrypt[] = "UserCrypt::";
constexpr const char kCryptVar[] = "CryptVar::";
constexpr const char kPreCreated[] = "PreCreCrypt::";

template <typename T>
std::unique_ptr<VABase> owned(std::unique_ptr<T> object) {
  return std::make_unique<VariantAttributeT<T>>(std::move(object));
}

// A stream into a user-defined chain; the chain ends in a stage that passes
// the result to the caller's output.
class Cu_RootCryptStream final : public CryptStream {
 public:
  Cu_RootCryptStream(std::unique_ptr<Cu_Context> child, std::unique_ptr<Cu_CryptBase> first)
      : child_(std::move(child)), first_(std::move(first)) {}
  ~Cu_RootCryptStream() override {
    // The stages hold a plain pointer to the child context, so they must go first.
    first_.reset();
    child_.reset();
  }
  void inputData(const CryptInput& ci) override { first_->inputData(ci); }

 private:
  std::unique_ptr<Cu_Context> child_;
  std::unique_ptr<Cu_CryptBase> first_;
};

}  // namespace

Cu_Context::~Cu_Context() = default;

void Cu_Context::init(CryptContext* parent) {
  // The provider's algorithms need no acquiring here; a child shares
  // whatever its parent has by reaching it through parent_.
  parent_ = parent;
  // A thread's context has depth 0, its child 1, and that one's child 2.
  depth_ = parent ? parent->context().depth() + 1 : 0;
}

// The caller's output is registered in the child under a class name, which lets the chain reach it
// by an ordinary OutputCrypt record. If the parent defines className, it makes the stage but
// configures it with the child, so "UserCryptOutput" is still found there.
std::unique_ptr<CryptStream> Cu_Context::openCryptStream(const std::string& className, CryptStream* outputStage) {
  auto child = std::make_unique<Cu_Context>();
  child->init(this);
  child->registerPreCreated("UserCryptOutput", newInternalOutputCrypt(outputStage));
  auto rec = newOpenCryptRec();
  rec->Class = className;
  auto output = newOpenCryptRec();
  output->Class = "UserCryptOutput";
  rec->Body->OutputCrypt(std::move(output));
  Cu_Context* inner = child.get();
  std::unique_ptr<Cu_CryptBase> first = inner->createCrypt(std::move(rec), nullptr);
  return std::make_unique<Cu_RootCryptStream>(std::move(child), std::move(first));
}

void Cu_Context::setVariable(const std::string& name, const std::string& value) {
  auto rec = newCU_SetVariableRec();
  rec->Var = name;
  rec->Value = value;
  CU_SetVariable(std::move(rec));
}

std::unique_ptr<Cu_CryptBase> Cu_Context::createCrypt(std::unique_ptr<OpenCryptRec> rec,
                                                      CryptContext* configureContext) {
  // Fixed before the search climbs: whichever context finds the class, variables and nested stages
  // are resolved from the one that asked. Built-in names are tried first, so a user class cannot
  // replace them.
  if (!configureContext) configureContext = this;
  std::unique_ptr<Cu_CryptBase> stage = newBuiltinCrypt(rec->Class);
  if (!stage) {
    if (auto* def = table_.findObject<DefineUserCryptRec>(kUserCrypt + rec->Class)) {
      // A clone, because the stage owns its definition while the table keeps its own for later
      // requests.
      stage = newUserCrypt(def->clone());
    }
  }
  if (!stage) {
    // take removes the entry, so the stage is handed out once. It is returned as it was
    // registered: configure is not called and the record is dropped.
    if (std::unique_ptr<VABase> ready = table_.take(kPreCreated + rec->Class)) {
      if (std::unique_ptr<Cu_CryptBase> s = VariantAttributeT<Cu_CryptBase>::unwrap(std::move(ready))) return s;
    }
  }
  if (!stage) {
    if (parent_) return parent_->createCrypt(std::move(rec), configureContext);
    KS_FAIL_LOG(codingUtilLogger(), "0 && \"Undefined crypt class\"", *rec);
  }
  stage->configure(std::move(rec), configureContext);
  return stage;
}

void Cu_Context::RunCrypt(std::unique_ptr<OpenCryptRec> rec) {
  // Logged before createCrypt takes the record.
  LOG4CPLUS_INFO(codingUtilLogger(), *rec);
  std::unique_ptr<Cu_CryptBase> stage = createCrypt(std::move(rec), nullptr);
  stage->run();
}

void Cu_Context::DefineUserCrypt(std::unique_ptr<DefineUserCryptRec> rec) {
  // The key is built first, as the next line moves the record away. A second definition of the
  // same class replaces the first.
  const std::string key = kUserCrypt + rec->Class;
  table_.replace(key, owned(std::move(rec)));
}

void Cu_Context::CU_SetVariable(std::unique_ptr<CU_SetVariableRec> rec) {
  const std::string key = kCryptVar + rec->Var;
  table_.replace(key, owned(std::move(rec)));
}

// The nearest definition hides those further up. The search fails only at the context without a
// parent.
std::string Cu_Context::getVariable(const std::string& name) {
  if (auto* var = table_.findObject<CU_SetVariableRec>(kCryptVar + name)) return var->Value;
  if (parent_) return parent_->context().getVariable(name);
  KS_FAIL_LOG(codingUtilLogger(), "obj && \"Undefined variable\"", name);
}

void Cu_Context::registerPreCreated(const std::string& name, std::unique_ptr<Cu_CryptBase> stage) {
  table_.replace(kPreCreated + name, owned(std::move(stage)));
}

CryptContext& cryptContext() {
  VariantAttributeMap& attributes = currentThreadContext().attributes();
  if (auto* existing = attributes.findObject<CryptContext>("Cu_CryptContext")) return *existing;
  auto fresh = std::make_unique<Cu_Context>();
  fresh->init(nullptr);
  // The reference stays valid after the move, which passes on ownership but leaves the object
  // where it is.
  CryptContext& result = *fresh;
  // Stored as CryptContext, the type the lookup above asks for, and not as Cu_Context.
  attributes.replace("Cu_CryptContext", owned<CryptContext>(std::move(fresh)));
  return result;
}

}  // namespace ks
