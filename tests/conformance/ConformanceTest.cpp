// Every XML 1.0 case of the W3C conformance suite that needs no external entity, through the
// library's open path: valid and invalid documents load, not-well-formed ones raise
// EDOMParseError. Each document that loads is saved unchanged (to the same bytes), then saved
// after a one-attribute write and loaded again with nothing else changed; each save passes the
// check that the saved bytes hold the document's content.
#include "FileCanonicalForm.h"
#include "TempDir.h"
#include "basicxml/BasicXML.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>

using namespace basicxml;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// An entry of the catalogue that passed the scope filter. The id keys the result maps, and the
// file path is both what gets loaded and what the unchanged save writes back to.
struct Case {
    std::string id;
    // "not-wf" must be refused, "error" is skipped, and any other type must load.
    std::string type;
    std::string file;
};

// Cases we get wrong, each with the reason; a new failure or a newly fixed case fails the test.
const std::map<std::string, std::string> kKnownWrong{
    {"hst-bh-005", "the catalogue places it in eduni/namespaces/misc/, the file is in eduni/misc/"},
    {"hst-bh-006", "the catalogue places it in eduni/namespaces/misc/, the file is in eduni/misc/"},
    {"rmt-ns10-011", "two attributes share a namespace only once &tilde; is expanded in a "
                     "namespace name; libxml2 compares the names unexpanded"},
};

// Documents whose round trip differs, with the reason.
const std::string kEntityLineBreakInAttribute =
    "a line break that an entity brings into an attribute value is a space once the value is "
    "normalised, as in the suite's own expected output; the second opinion (libxml2's canonical "
    "form of the file) keeps it as a line break";
// rmt-ns10-011 is in both lists because a document that loads goes on to the round trip even when
// loading it was the wrong answer.
const std::map<std::string, std::string> kKnownRoundTripFailures{
    {"rmt-e3e-13", "refers to an entity that is never declared, so it has no canonical form"},
    {"rmt-ns10-011", "a namespace name holding an entity reference: libxml2's canonical form "
                     "writes its '&' unescaped, ours as &amp;"},
    {"valid-sa-108", kEntityLineBreakInAttribute},
    {"valid-sa-110", kEntityLineBreakInAttribute},
};

// Walks depth first: an element not named TEST counts as a container and is searched in turn, so
// groups may nest to any depth. A TEST is not searched further.
void CollectTests(const IXMLNode& node, const std::filesystem::path& base,
                  std::vector<Case>& cases) {
    const IXMLNodeList children = node.ChildNodes();
    const std::size_t count = children.Count();
    for (std::size_t i = 0; i < count; ++i) {
        const IXMLNode child = children[i];
        if (child.NodeType() != xmldoc::TNodeType::Element)
            continue;
        if (child.NodeName() != "TEST") {
            CollectTests(child, base, cases);
            continue;
        }
        // Stands in the default only for an absent attribute; one written as empty stays empty.
        const auto attribute = [&](const char* name, const char* otherwise) {
            return child.GetAttribute(name).value_or(otherwise);
        };
        // EDITION may list several editions, hence the search for a '5' in it: "1 2 3 4" is left
        // out, while "5" or an absent attribute is kept.
        const std::string edition = attribute("EDITION", "5");
        const std::string recommendation = attribute("RECOMMENDATION", "XML1.0");
        // The recommendation is compared by prefix, so any name beginning with "XML1.1" or "NS1.1"
        // drops out, while "XML1.0" and names that extend it stay.
        const bool inScope =
            attribute("ENTITIES", "none") == "none" && attribute("VERSION", "1.0") == "1.0" &&
            !recommendation.starts_with("XML1.1") && !recommendation.starts_with("NS1.1") &&
            edition.find('5') != std::string::npos && attribute("NAMESPACE", "yes") != "no";
        if (inScope)
            cases.push_back({attribute("ID", ""), attribute("TYPE", ""),
                             (base / attribute("URI", "")).lexically_normal().string()});
    }
}

// The catalogue is one document made of external entities, one per contributor; each is read
// as a fragment of its own.
std::vector<Case> ReadCatalogue(const std::filesystem::path& root, const TempDir& scratch) {
    const std::string top = ReadFile((root / "xmlconf.xml").string());
    std::map<std::string, std::string> entities;
    // For <!ENTITY a SYSTEM "b/c.xml"> group 1 is a and group 2 is b/c.xml.
    const std::regex entity(R"re(<!ENTITY\s+(\S+)\s+SYSTEM\s+"([^"]+)")re");
    for (std::sregex_iterator it(top.begin(), top.end(), entity), end; it != end; ++it)
        entities[(*it)[1]] = (*it)[2];
    std::vector<Case> cases;
    // The lazy body stops at the first end tag, so two blocks are not taken as one; [\s\S] lets it
    // run over line breaks, which a dot would not match.
    const std::regex block(R"re(<TESTCASES[^>]*xml:base="([^"]*)"[^>]*>([\s\S]*?)</TESTCASES>)re");
    const std::regex reference(R"re(&([\w.-]+);)re");
    // An XML declaration or a DOCTYPE is not allowed inside an element, so both must go before a
    // fragment is wrapped in <X>.
    const std::regex prolog(R"re(<\?xml[^>]*\?>|<!DOCTYPE[^>]*>)re");
    for (std::sregex_iterator it(top.begin(), top.end(), block), end; it != end; ++it) {
        // Named copies, because the inner iterator points into body for as long as it runs.
        const std::string base = (*it)[1], body = (*it)[2];
        for (std::sregex_iterator ref(body.begin(), body.end(), reference); ref != end; ++ref) {
            // Fragment paths are relative to the root, test paths to the block's base. at() throws
            // for an undeclared name, so a contributor cannot be dropped silently.
            const std::string fragment = ReadFile((root / entities.at((*ref)[1])).string());
            const std::string wrapped = scratch.File("catalogue.xml");
            WriteFile(wrapped, "<X>" + std::regex_replace(fragment, prolog, "") + "</X>");
            const TCustomXMLFile catalogue(wrapped);
            CollectTests(catalogue.RootNode(), root / base, cases);
        }
    }
    return cases;
}

} // namespace

TEST(Conformance, XmlOneDotZeroCasesWithoutExternalEntities) {
    if (!std::filesystem::exists(XMLTS_ZIP))
        GTEST_SKIP() << "The conformance suite " << XMLTS_ZIP << " is not there";
    InitializeLibrary();
    TempDir dir;
    // The archive unpacks into the current directory, hence the cd. The quotes keep a path with
    // spaces one shell word.
    const std::string unpack = std::string("cd '") + dir.Path().string() + "' && '" +
                               CMAKE_COMMAND + "' -E tar xf '" + XMLTS_ZIP + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
    const std::vector<Case> cases = ReadCatalogue(dir.Path() / "xmlconf", dir);
    std::filesystem::create_directory(dir.Path() / "saved");

    std::map<std::string, std::pair<int, int>> rightByType; // type -> (right, all)
    std::map<std::string, std::string> wrong, roundTripFailures;
    std::vector<std::string> notKeptByteForByte;
    int roundTripped = 0, saved = 0;
    for (const Case& c : cases) {
        if (c.type == "error")
            continue; // a processor may or may not report these
        const bool shouldLoad = c.type != "not-wf";
        // Stays null when the constructor throws, which is how the code below tells a refusal from
        // a load.
        std::unique_ptr<TCustomXMLFile> file;
        std::string failure;
        try {
            file = std::make_unique<TCustomXMLFile>(c.file);
        } catch (const EDOMParseError& error) {
            failure = error.Reason();
        } catch (const std::exception& error) {
            // The prefix marks an exception of another type, so that it is not taken for a proper
            // refusal.
            failure = std::string("unexpected exception: ") + error.what();
        }
        auto& [right, all] = rightByType[c.type];
        ++all;
        // A not-wf case that raises EDOMParseError has a null file and shouldLoad false, so it is
        // right; with another exception the prefix makes it wrong.
        if ((file != nullptr) == shouldLoad && failure.rfind("unexpected", 0) != 0)
            ++right;
        else
            wrong[c.id] = file ? "loaded" : failure;
        if (!file)
            continue;

        // Saved unchanged: the same bytes. Saved under another name, loaded again: the same
        // canonical form, which is also that of the original file read on its own.
        try {
            const std::string original = ReadFile(c.file);
            file->Save();
            // Checks both the text built in memory and the file on disk. A difference is only
            // noted, and the round trip still runs.
            if (file->Document().SaveToString() != original || ReadFile(c.file) != original)
                notKeptByteForByte.push_back(c.id);
            // Must be taken before file is reset; it is compared further down.
            const std::string inMemory = file->Document().CanonicalForm();
            // The counter gives each copy its own name, which copy_file needs, since it throws
            // when the target exists.
            const std::string copy =
                (dir.Path() / "saved" / (std::to_string(++saved) + ".xml")).string();
            std::filesystem::copy_file(c.file, copy);
            file.reset();
            TCustomXMLFile changing(copy);
            changing.RootNode().SetAttribute("roundtrip", "1");
            changing.Save();
            // Taken from the edited document still in memory, so a loss in saving shows against
            // the fresh load. It cannot be compared with inMemory, which lacks the new attribute.
            const std::string changed = changing.Document().CanonicalForm();
            const TCustomXMLFile reloaded(copy);
            if (testsupport::CanonicalFormOfFile(c.file) != inMemory)
                roundTripFailures[c.id] = "loading changed the content";
            else if (reloaded.Document().CanonicalForm() != changed)
                roundTripFailures[c.id] = "saving changed the content";
            else
                ++roundTripped;
        } catch (const std::exception& error) {
            // An exception in any step counts as a failed round trip for this case alone, and the
            // loop goes on.
            roundTripFailures[c.id] = error.what();
        }
    }

    for (const auto& [type, counts] : rightByType)
        std::printf("%-8s %d of %d right\n", type.c_str(), counts.first, counts.second);
    std::printf("round-tripped %d documents\n", roundTripped);
    EXPECT_GT(cases.size(), 1500u) << "the catalogue was not read whole";
    for (const auto& [id, reason] : wrong)
        EXPECT_TRUE(kKnownWrong.contains(id)) << id << ": " << reason;
    for (const auto& [id, reason] : kKnownWrong)
        EXPECT_TRUE(wrong.contains(id)) << id << " is right now: take it off the list";
    for (const auto& [id, reason] : roundTripFailures)
        EXPECT_TRUE(kKnownRoundTripFailures.contains(id)) << id << ": " << reason;
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(notKeptByteForByte.empty())
        << notKeptByteForByte.size() << " unchanged documents saved other bytes, the first "
        << notKeptByteForByte.front();
    // A listed document that no longer loads fails here too, since it never reaches the round
    // trip.
    for (const auto& [id, reason] : kKnownRoundTripFailures)
        EXPECT_TRUE(roundTripFailures.contains(id))
            << id << " round-trips now: take it off the list";
}
