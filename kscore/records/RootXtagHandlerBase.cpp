/*
 * Allocates the dispatch array on first use, sized by the schema's level count, and has the
 * protocol refill it on each call. The handler keeps ownership, so a later call overwrites what an
 * earlier one returned.
 */
#include "kscore/records/RootXtagHandlerBase.h"

#include "kscore/records/ParseFrame.h"
#include "kscore/records/QcfProtocol.h"
#include "kscore/records/XtagSchema.h"

namespace ks {

RootXtagHandlerBase::~RootXtagHandlerBase() = default;

DispatchEntry* RootXtagHandlerBase::dispatchEntries(ParseContext& ctx) {
  if (!dispatch_) {
    size_ = schema()->levelCount();
    if (size_ <= 0) failEmptyDispatch(ctx.frame ? ctx.frame->tag : std::string());
    dispatch_.reset(new DispatchEntry[size_]);
  }
  int count = 0;
  protocol_->collectDispatchTarget(*ctx.frame, dispatch_.get(), count, true);
  return dispatch_.get();
}

}  // namespace ks
