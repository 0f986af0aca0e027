// Trees nest as deep as the parser lets them and no deeper: whatever a peer
// sends, the records it yields can be written, copied and deleted.
#include <gtest/gtest.h>

#include <string>

#include "controlcenter/schema/ObjectTreeRecords.gen.h"
#include "controlcenter/schema/TemplateRecords.gen.h"
#include "controlcenter/schema/TreeRecords.gen.h"
#include "controlcenter/tests/CcTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using cctest::compose;
using cctest::parseAll;
using cctest::raised;

// `levels` nested `inner` elements inside `outer`, written as records write
// them.
std::string nested(const std::string& outer, const std::string& inner, int levels) {
  std::string text = "<" + outer + " Name='t'>";
  for (int i = 0; i < levels; ++i) text += "<" + inner + " Name='n'>";
  for (int i = 0; i < levels; ++i) text += "</" + inner + ">";
  return text + "</" + outer + ">";
}
std::string nestedTree(int levels) { return nested("Tree", "Node", levels); }

// Every record that nests itself: tree nodes in lists, object-tree nodes and
// template pages as stored calls.
TEST(DeepTree, RecordsAtTheNestingLimitAreWrittenCopiedAndDeleted) {
  const std::pair<XtagSchemaGetter, std::string> shapes[] = {
      {&Com_TreeRec_Impl::getSchema, "Tree/Node"},
      {&TvObjectRec_Impl::getSchema, "TvObject/Node"},
      {&TvObjectRec_Impl::getSchema, "TvObject/Page"},
      {&ConfigureTemplateEngineRec_Impl::getSchema, "ConfigureTemplateEngine/Page"},
  };
  for (const auto& [schema, shape] : shapes) {
    const std::string outer = shape.substr(0, shape.find('/'));
    const std::string inner = shape.substr(shape.find('/') + 1);
    // The stream's own element and the outer record take two of the
    // parser's levels.
    const std::string text = nested(outer, inner, 998);
    auto recs = parseAll(schema, text);
    ASSERT_EQ(recs.size(), 1u) << shape;
    auto copy = recs[0]->cloneHandler();
    recs.clear();
    EXPECT_EQ(compose(*copy), text) << shape;
  }
}

TEST(DeepTree, DeeperInputIsAnXmlErrorNotACrash) {
  test::LogCapture log;
  EXPECT_EQ(raised([] { parseAll(&Com_TreeRec_Impl::getSchema, nestedTree(2000)); }),
            "parser->parse(buf, len, 0) && \"parse error!\"");
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "element nesting deeper than 1000 levels"));
  EXPECT_EQ(raised([] { parseAll(&Com_TreeRec_Impl::getSchema, nestedTree(999)); }),
            "parser->parse(buf, len, 0) && \"parse error!\"");
}

}  // namespace
}  // namespace ks
