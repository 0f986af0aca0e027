/*
 * Turns text into records and records back into text for the tests. Both parse functions set a
 * CollectingRoot under a new parser, open a Conversation element and then feed the input; for each
 * child the root finds the schema by tag and makes a new record, and the records gather in the
 * vector the caller receives. The two differ in whether the input is read as a stream, with its
 * tilde codes, or as plain XML.
 */
#include "kscore/tests/records/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/tests/KsTestRecords.gen.h"

namespace ks::test {
namespace {

// Built once, on first use, and keyed by each schema's typeName, which is then looked up by
// element tag. A record type missing from this list cannot be parsed at the top level by these
// helpers.
const std::map<std::string, XtagSchemaGetter>& schemasByType() {
  static const std::map<std::string, XtagSchemaGetter> m = [] {
    std::map<std::string, XtagSchemaGetter> r;
    for (XtagSchemaGetter g :
         {&CreateShellRec_Impl::getSchema, &CreateServiceRec_Impl::getSchema, &SetRecordingRec_Impl::getSchema,
          &QcfComposerConfigRec_Impl::getSchema, &OpenFileRec_Impl::getSchema,
          &QcfConnectionConfigRec_Impl::getSchema, &RectangleRec_Impl::getSchema, &PropertyRec_Impl::getSchema,
          &VariableRec_Impl::getSchema, &SendtoRec_Impl::getSchema, &DefineMacroRec_Impl::getSchema,
          &InvokeMacroRec_Impl::getSchema, &InheritMacroRec_Impl::getSchema,
          &InheritMacroListRec_Impl::getSchema, &SS_ArgRec_Impl::getSchema, &InvokeProcessRec_Impl::getSchema,
          &SS_ConnectionCredsRec_Impl::getSchema, &SystemTimeRec_Impl::getSchema,
          &SystemTimeValueRec_Impl::getSchema, &LogDataRec_Impl::getSchema, &ApartmentConfigRec_Impl::getSchema,
          &InvokeExternalMacroRec_Impl::getSchema, &ProtectThreadRec_Impl::getSchema,
          &InvokeLoaderRec_Impl::getSchema, &KindsRec_Impl::getSchema, &DefaultsRec_Impl::getSchema,
          &WriteAllRec_Impl::getSchema, &RequiredRec_Impl::getSchema, &ItemRec_Impl::getSchema,
          &PartRec_Impl::getSchema, &WrappedRec_Impl::getSchema, &BagRec_Impl::getSchema,
          &BlobRec_Impl::getSchema, &ScriptRec_Impl::getSchema, &HolderRec_Impl::getSchema,
          &CatchAllRec_Impl::getSchema, &TextsRec_Impl::getSchema})
      r[g()->impl()->traits()->typeName] = g;
    return r;
  }();
  return m;
}

}  // namespace

std::unique_ptr<XtagHandler> CollectingRoot::createChildHandler(ParseContext& ctx) {
  const auto& m = schemasByType();
  auto it = m.find(ctx.frame->tag);
  return it == m.end() ? nullptr : it->second()->newRecord();
}

std::vector<std::unique_ptr<XtagHandler>> parseStreamRecords(const std::string& stream, std::size_t chunk) {
  std::vector<std::unique_ptr<XtagHandler>> out;
  // The root keeps a pointer to out, so out is declared before the parser and outlives it.
  auto parser = newQcfParser(std::make_unique<CollectingRoot>(&out), nullptr);
  parser->parseText("<Conversation>");
  // Zero means the whole stream at once. The step must never be zero, or the loop would not
  // advance; a stream of 10 bytes with chunk 7 gives buffers of 7 and 3.
  if (chunk == 0) chunk = stream.size() ? stream.size() : 1;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    ParseBuffer b;
    // The buffer points into the stream without copying it.
    b.data = stream.data() + at;
    b.length = static_cast<std::int32_t>(std::min(chunk, stream.size() - at));
    parser->parseStream(b);
  }
  return out;
}

std::vector<std::unique_ptr<XtagHandler>> parseXmlRecords(const std::string& xml) {
  std::vector<std::unique_ptr<XtagHandler>> out;
  auto parser = newQcfParser(std::make_unique<CollectingRoot>(&out), nullptr);
  parser->parseText("<Conversation>");
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not compile
  // in this function.
  EXPECT_TRUE(parser->parse(xml.data(), xml.size(), false)) << xml;
  return out;
}

// A wrong number of records fails the test but does not stop it, and the result may be null, so
// callers should check it.
std::unique_ptr<XtagHandler> parseOne(const std::string& xml) {
  auto recs = parseXmlRecords(xml);
  EXPECT_EQ(recs.size(), 1u) << xml;
  return recs.empty() ? nullptr : std::move(recs.front());
}

std::string composeStream(XtagHandler& rec) {
  StringSink sink;
  auto composer = newQcfComposer(nullptr, &sink);
  rec.compose(*composer);
  // Flush before reading the sink, as the composer may still hold text.
  composer->flush();
  return sink.text;
}

// Goes through the stream operator, which masks secrets and appends the length, unlike
// composeStream.
std::string logForm(const XtagHandler& rec) {
  std::ostringstream os;
  os << rec;
  return os.str();
}

}  // namespace ks::test
