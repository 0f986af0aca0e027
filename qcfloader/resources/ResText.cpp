#include "qcfloader/resources/ResText.h"

#include "qcfloader/resources/ResManager.h"

namespace ks {

// A rid without a text answers the rid itself, so a token always resolves.
std::string resTextByRid(const std::string& rid) { return resManager().textByRid(rid); }

}  // namespace ks
