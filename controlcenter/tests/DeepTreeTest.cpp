// Trees nest as deep as the parser lets them and no deeper: whatever a peer
// sends, the records it yields can be written, copied and deleted.
#include <gtest/gtest.h>

#include <string>

#include "controlcenter/schema/TreeRecords.gen.h"
#include "controlcenter/tests/CcTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using cctest::compose;
using cctest::parseAll;
using cctest::raised;

// `levels` nested tree nodes inside a tree, written as a tree writes them.
std::string nestedTree(int levels) {
  std::string text = "<Tree Name='t'>";
  for (int i = 0; i < levels; ++i) text += "<Node Name='n'>";
  for (int i = 0; i < levels; ++i) text += "</Node>";
  return text + "</Tree>";
}

TEST(DeepTree, ATreeAtTheNestingLimitIsWrittenCopiedAndDeleted) {
  // The stream's own element and the tree take two of the parser's levels.
  const std::string text = nestedTree(998);
  auto recs = parseAll(&Com_TreeRec_Impl::getSchema, text);
  ASSERT_EQ(recs.size(), 1u);
  auto copy = recs[0]->cloneHandler();
  recs.clear();
  EXPECT_EQ(compose(*copy), text);
}

TEST(DeepTree, DeeperInputIsAnXmlErrorNotACrash) {
  test::LogCapture log;
  EXPECT_EQ(raised([] { parseAll(&Com_TreeRec_Impl::getSchema, nestedTree(2000)); }),
            "parser->parse(buf, len, 0) && \"parse error!\"");
  EXPECT_TRUE(log.contains(40000, "element nesting deeper than 1000 levels"));
  EXPECT_EQ(raised([] { parseAll(&Com_TreeRec_Impl::getSchema, nestedTree(999)); }),
            "parser->parse(buf, len, 0) && \"parse error!\"");
}

}  // namespace
}  // namespace ks
