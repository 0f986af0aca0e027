// Configuration templates, Cx conversations and the object tree: records
// whose bases put several records' attributes and children on one element,
// and pages and nodes that nest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controlcenter/schema/CxRecords.gen.h"
#include "controlcenter/schema/ObjectTreeRecords.gen.h"
#include "controlcenter/schema/TemplateRecords.gen.h"
#include "controlcenter/tests/CcTestSupport.h"

namespace ks {
namespace {

using namespace cctest;

// These wrappers share the signature of the records' own static getSchema, so a Case row can take
// either by address, as the BindDeviceInfo and Option rows do.
XtagSchema* engine() { return ConfigureTemplateEngineRec_Impl::getSchema(); }
XtagSchema* conversation() { return CxConversationRec_Impl::getSchema(); }
XtagSchema* object() { return TvObjectRec_Impl::getSchema(); }

// Attributes and children from a control's base records are written as if declared on the control
// itself, with the bases' share first: an Option read as Key then Text comes back as Text then
// Key.
TEST(TemplateRecords, ControlsCarryTheirBasesOnOneElement) {
  // A row with two strings gives the input and the form it is written in, and a row with one
  // string expects its input back. Elements that can hold children are written with a separate end
  // tag even when empty, while Res, Rule and BindDeviceInfo close themselves, so the two styles in
  // the expected text are not interchangeable.
  const Case cases[] = {
      {&engine, "<ConfigureTemplateEngine Name='t'/>", "<ConfigureTemplateEngine Name='t'></ConfigureTemplateEngine>"},
      // defaults are not written; Max='0' is
      {&engine,
       "<ConfigureTemplateEngine Name='t'><TrackBar Min='0' Max='100' Width='100' Tick='10'/><TrackBar "
       "Max='0'/><Text Width='100' Height='22'/><Integer Width='100'/><ExclusiveSelect/>"
       "</ConfigureTemplateEngine>",
       "<ConfigureTemplateEngine Name='t'><TrackBar></TrackBar><TrackBar Max='0'></TrackBar><Text></Text><Integer>"
       "</Integer><ExclusiveSelect></ExclusiveSelect></ConfigureTemplateEngine>"},
      // descriptors in document order before the control's own children
      {&engine,
       "<ConfigureTemplateEngine Name='t'><ExclusiveSelect Group='g' Name='mode' Required='Y' DefaultValue='a' "
       "DefOnly='Y' Options=':o:' Width='50'><Cond><Rule Op='=='/></Cond><Option Key='a' Text='A'/><Range Min='1' "
       "Max='5'/><Option Key='b' Rid='r.b' ForceText='Y'><Res Rid='r.b' En='B'/></Option><Description "
       "Text='d'/><PrettyName Text='Mode'/><BindDeviceInfo Param='p' ForNode='n'/></ExclusiveSelect>"
       "</ConfigureTemplateEngine>",
       "<ConfigureTemplateEngine Name='t'><ExclusiveSelect Group='g' Name='mode' Required='Y' DefaultValue='a' "
       "DefOnly='Y' Options=':o:' Width='50'><Option Text='A' Key='a'></Option><Range Min='1' Max='5'></Range>"
       "<Option Rid='r.b' ForceText='Y' Key='b'><Res Rid='r.b' En='B'/></Option><BindDeviceInfo Param='p' "
       "ForNode='n'/><PrettyName Text='Mode'></PrettyName><Description Text='d'></Description><Cond><Rule "
       "Op='=='/></Cond></ExclusiveSelect></ConfigureTemplateEngine>"},
      {&engine,
       "<ConfigureTemplateEngine Name='t'><CategoryBar Group='g' Name='n' Options='o' Rid='r' Text='x' "
       "ForceText='Y'><Res Rid='r'/><Cond/><Option Key='k'/></CategoryBar><Text Type='password' Width='9' "
       "Height='1'/></ConfigureTemplateEngine>",
       "<ConfigureTemplateEngine Name='t'><CategoryBar Group='g' Name='n' Options='o' Rid='r' Text='x' "
       "ForceText='Y'><Option Key='k'></Option><Cond></Cond><Res Rid='r'/></CategoryBar><Text Type='password' "
       "Width='9' Height='1'></Text></ConfigureTemplateEngine>"},
      // a page: label before name, items, then Cond, then Res
      {&engine,
       "<ConfigureTemplateEngine Name='t'><Page Name='P1' Text='Video'><Res Rid='x'/><Cond/><Integer Name='i'/>"
       "<Page Name='P2'><TrackBar Name='tb'/></Page></Page></ConfigureTemplateEngine>",
       "<ConfigureTemplateEngine Name='t'><Page Text='Video' Name='P1'><Integer Name='i'></Integer><Page "
       "Name='P2'><TrackBar Name='tb'></TrackBar></Page><Cond></Cond><Res Rid='x'/></Page>"
       "</ConfigureTemplateEngine>"},
      {&TE_BindDeviceInfoRec_Impl::getSchema, "<BindDeviceInfo/>"},
      {&TE_OptionRec_Impl::getSchema, "<Option/>", "<Option></Option>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);
  // An empty Name is refused while parsing, and the reported text is the failed condition together
  // with its message, so rewording the check in the schema breaks this line.
  EXPECT_EQ(parseFailure(&engine, "<ConfigureTemplateEngine Name=''/>"), "Name.size() > 0 && \"Unspecified @Name\"");

  // Controls made in code keep their type names until a storage takes them.
  auto t = newConfigureTemplateEngineRec();
  // Name is set because the parser refuses a template without one.
  t->Name = "t";
  auto select = newTE_ExclusiveSelectRec();
  EXPECT_EQ(select->tag(), "TE_ExclusiveSelect");
  // The call takes ownership and leaves select null, so the look at its tag has to come first.
  // Storing it is also what turns TE_ExclusiveSelect into the ExclusiveSelect element expected
  // below.
  t->Items->ExclusiveSelect(std::move(select));
  t->Items->Integer(newTE_IntegerRec());
  t->Items->CategoryBar(newTE_CategoryBarRec());
  t->Items->Text(newTE_TextRec());
  t->Items->TrackBar(newTE_TrackBarRec());
  t->Items->Page(newTE_PageRec());
  // Controls appear in the order of the calls above and not grouped by kind, and untouched records
  // write no attributes because their fields still hold the defaults.
  EXPECT_EQ(compose(*t),
            "<ConfigureTemplateEngine Name='t'><ExclusiveSelect></ExclusiveSelect><Integer></Integer><CategoryBar>"
            "</CategoryBar><Text></Text><TrackBar></TrackBar><Page></Page></ConfigureTemplateEngine>");
}

// Walks a template the way a page renderer would: every control with the
// names of the pages around it, pages opened in place.
struct Expander : TemplateEngineProtocol {
  // Names of the pages open at the moment, outermost first. Each Page call removes what it added,
  // so the path is empty again after a delivery and one Expander can take several.
  std::vector<std::string> path;
  // One entry for each control that is not a page, such as "Video/Advanced/Integer:gop". Entries
  // pile up over deliveries, and a page without controls, like Audio below, leaves no trace.
  std::vector<std::string> controls;
  // Takes the attribute part shared by the five control kinds, so one helper serves them all; the
  // kind has to be passed along because that part is a common base. The strings are copied, so the
  // record may be destroyed as soon as the handler returns.
  void add(const char* kind, const TE_AttributeRec& a) {
    std::string at;
    for (const std::string& p : path) at += p + "/";
    controls.push_back(at + kind + ":" + a.Name);
  }
  void ExclusiveSelect(std::unique_ptr<TE_ExclusiveSelectRec> r) override {
    add("ExclusiveSelect", *r->TE_AttributePart);
  }
  void Integer(std::unique_ptr<TE_IntegerRec> r) override { add("Integer", *r->TE_AttributePart); }
  void CategoryBar(std::unique_ptr<TE_CategoryBarRec> r) override { add("CategoryBar", *r->TE_AttributePart); }
  void Text(std::unique_ptr<TE_TextRec> r) override { add("Text", *r->TE_AttributePart); }
  void TrackBar(std::unique_ptr<TE_TrackBarRec> r) override { add("TrackBar", *r->TE_AttributePart); }
  void Page(std::unique_ptr<TE_PageRec> r) override {
    // The name goes on the path before the page's items are delivered, so they see it as their
    // innermost page, and comes off afterwards so that later siblings do not.
    path.push_back(r->Name);
    // Delivers back into this same object, which is how a page within a page recurses. The page
    // record is owned by this call, so emptying its items affects the template only if the record
    // was moved out of it and not copied.
    r->Items->deliverAllTo(*this);
    path.pop_back();
  }
};

// The input puts a control after a nested page at two levels (bar after Expert, contrast after
// Advanced), so a walk that left inner pages until last, or forgot to pop a name, would give a
// different list.
TEST(TemplateRecords, AReceiverWalksNestedPagesInDocumentOrder) {
  auto t = parseAs<ConfigureTemplateEngineRec>(
      &engine,
      "<ConfigureTemplateEngine Name='cam'><Text Name='title'/><Page Name='Video'><TrackBar Name='bright'/><Page "
      "Name='Advanced'><Integer Name='gop'/><Page Name='Expert'><ExclusiveSelect Name='profile'/></Page>"
      "<CategoryBar Name='bar'/></Page><TrackBar Name='contrast'/></Page><Page "
      "Name='Audio'/></ConfigureTemplateEngine>");
  ASSERT_TRUE(t);
  const std::string before = compose(*t);
  Expander walk;
  // Expander empties each page it receives, so the copies must reach down through nested pages. A
  // copy that shared its inner items with the template would fail the comparison with the earlier
  // text.
  t->Items->deliverCopiesTo(walk);
  EXPECT_EQ(walk.controls,
            (std::vector<std::string>{"Text:title", "Video/TrackBar:bright", "Video/Advanced/Integer:gop",
                                      "Video/Advanced/Expert/ExclusiveSelect:profile", "Video/Advanced/CategoryBar:bar",
                                      "Video/TrackBar:contrast"}));
  EXPECT_EQ(compose(*t), before) << "copies leave the template whole";
  t->Items->deliverAllTo(walk);
  // The second walk adds its six controls to the six already collected, which makes twelve.
  EXPECT_EQ(walk.controls.size(), 12u);
  // Delivering the originals drains the item list but leaves the template's own attributes in
  // place.
  EXPECT_EQ(compose(*t), "<ConfigureTemplateEngine Name='cam'></ConfigureTemplateEngine>");
}

TEST(CxConversation, ItemsKeepTheirOrderAndBodies) {
  // The two CxExecute items stay apart and in order. The attachment's body arrives in two pieces
  // and is written as one, so the piece boundaries of the input are not kept, only the joined
  // content.
  expectRoundTrips({&conversation,
              "<CxConversation Name='n' Cookie='c' Type='t' Class='k'><CxExecute Command='a'>~Bx~2y~X</CxExecute>"
              "<CxExecute Command='b'/><CxTimeSync ClientTime='1500ms' Time='15000001' Options='o'/><CxAttachment "
              "Name='f' Type='bin'>~Bab~X~Bcd~X</CxAttachment></CxConversation>",
              "<CxConversation Name='n' Cookie='c' Type='t' Class='k'><CxExecute Command='a'>~Bx~2y~X</CxExecute>"
              "<CxExecute Command='b'/><CxTimeSync ClientTime='1500ms' Time='15000001' Options='o'/><CxAttachment "
              "Name='f' Type='bin'>~Babcd~X</CxAttachment></CxConversation>"});
  // Every item kind, each written as its schema orders it.
  const char* every =
      "<CxConversation><CxTimeSync ClientTime='0'/><CxConnectionItem Id='1' NumLive='0' NumPB='2'/><CxListItem "
      "Name='n' Key='k' Rid='r'/><CxChannelItem Id='c'><Status Text='up'/><Description Text='d'/></CxChannelItem>"
      "<CxDiscoveryItem IPPort='80a' MAC='m'><UPnPDevice friendlyName='cam' UDN='u'/></CxDiscoveryItem>"
      "<CxTemplateItem Id='t'><ConfigureTemplateEngine Name='x'/></CxTemplateItem><MediaQueryDirect Type='Live'/>"
      "<QueryResult/></CxConversation>";
  auto c = parseAs<CxConversationRec>(&conversation, every);
  ASSERT_TRUE(c);
  const std::string written = compose(*c);
  // Zero values of ClientTime and NumLive are dropped while NumPB='2' stays. Attributes and
  // children follow schema order, so MAC moves ahead of IPPort and Description ahead of Status.
  // The last entry stops before the end of its tag and so accepts whatever attributes follow Type.
  for (const char* part :
       {"<CxTimeSync/>", "<CxConnectionItem Id='1' NumPB='2'/>", "<CxListItem Rid='r' Name='n' Key='k'></CxListItem>",
        "<CxChannelItem Id='c'><Description Text='d'></Description><Status Text='up'></Status></CxChannelItem>",
        "<CxDiscoveryItem MAC='m' IPPort='80a'><UPnPDevice friendlyName='cam' UDN='u'/></CxDiscoveryItem>",
        "<CxTemplateItem Id='t'><ConfigureTemplateEngine Name='x'></ConfigureTemplateEngine></CxTemplateItem>",
        "<MediaQueryDirect Type='Live'"})
    EXPECT_NE(written.find(part), std::string::npos) << part << " in " << written;
  EXPECT_LT(written.find("<MediaQueryDirect"), written.find("<QueryResult"));
  EXPECT_EQ(compose(*newCxExecuteRec()), "<CxExecute/>");
  // The rule on Name also holds for a template nested in a conversation item, and its failure
  // surfaces from the outer parse with the same text.
  EXPECT_EQ(parseFailure(&conversation,
                         "<CxConversation><CxTemplateItem><ConfigureTemplateEngine/></CxTemplateItem>"
                         "</CxConversation>"),
            "Name.size() > 0 && \"Unspecified @Name\"");
}

TEST(ObjectTree, NodesPagesAndInsertions) {
  // An empty SystemConfig gains LocalHost and SystemBcFolder on writing, since it holds those two
  // records from the start. Other children keep their document order. A page instead writes its
  // tree items first, then the template's controls, Cond and Res, whatever order they were read
  // in.
  const Case cases[] = {
      {&object, "<TvObject/>", "<TvObject></TvObject>"},
      {&object,
       "<TvObject Name='root' Class='c' Options='o'><ClassDef Name='cd'/><Node Name='a'><Node Name='b'><Node "
       "Name='c'/></Node></Node><Node Name='d'/><SystemConfig/><UIOption/><ClassOption/><Description Text='x'/>"
       "<InsertNode Parent='p'/><InsertNode Parent='q'><Node Name='n'/></InsertNode><ScheduleConfig/>"
       "<LocalConsoleConfig/><StorageConfig/></TvObject>",
       "<TvObject Name='root' Class='c' Options='o'><ClassDef Name='cd'></ClassDef><Node Name='a'><Node Name='b'>"
       "<Node Name='c'></Node></Node></Node><Node Name='d'></Node><SystemConfig><LocalHost></LocalHost>"
       "<SystemBcFolder></SystemBcFolder></SystemConfig><UIOption></UIOption><ClassOption></ClassOption>"
       "<Description Text='x'></Description><InsertNode Parent='p'></InsertNode><InsertNode Parent='q'><Node "
       "Name='n'></Node></InsertNode><ScheduleConfig></ScheduleConfig><LocalConsoleConfig></LocalConsoleConfig>"
       "<StorageConfig></StorageConfig></TvObject>"},
      // in a page, "Page" is a tree page and the controls are the template's
      {&object,
       "<TvObject><Page Text='l' Name='p'><Res Rid='r'/><TrackBar Name='t'/><Cond/><Page Name='inner'><Integer/>"
       "</Page><Node Name='n'/></Page></TvObject>",
       "<TvObject><Page Text='l' Name='p'><Page Name='inner'><Integer></Integer></Page><Node Name='n'></Node>"
       "<TrackBar Name='t'></TrackBar><Cond></Cond><Res Rid='r'/></Page></TvObject>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);

  auto page = parseAs<TvObjectRec>(&object, "<TvObject><Page><Page/><TrackBar/></Page></TvObject>");
  ASSERT_TRUE(page);
  // The cast succeeds only if the element was stored as a tree page and not as a template page.
  // The pointer refers into the parsed object, so page must outlive it.
  auto* outer = dynamic_cast<TvObjectProtocolStgImpl_Impl::VTag_Page_TvPageRec*>(page->Items->storedCalls()[0].get());
  ASSERT_TRUE(outer);
  // One page and one track bar give a count of one in each list, so neither child was stored twice
  // or sent to the wrong list.
  EXPECT_EQ(outer->record()->Items->storedCount(), 1u) << "the inner page is the tree's";
  EXPECT_EQ(outer->record()->TE_PagePart->Items->storedCount(), 1u) << "the track bar is the template's";

  // The same record type is written as TvObject when it stands alone and as Node once stored
  // through the Node call: the element name comes from how it is held, not from its type.
  auto node = newTvObjectRec();
  EXPECT_EQ(compose(*node), "<TvObject></TvObject>");
  auto root = newTvObjectRec();
  root->Items->Node(std::move(node));
  EXPECT_EQ(compose(*root), "<TvObject><Node></Node></TvObject>");
}

}  // namespace
}  // namespace ks
