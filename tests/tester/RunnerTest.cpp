// The runner in-process: its lines, the files it writes and its exit statuses.
#include "Runner.h"

#include "CaseName.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sstream>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The two streams stay apart, so that a test can tell a message of the run itself, which goes to
// out, from an error, which goes to err.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// String streams stand in for the terminal. The arguments hold just the actions or an option, with
// no program name in front as argv would have.
RunResult RunWith(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = tester::RunTester(arguments, out, err);
    return {status, out.str(), err.str()};
}

} // namespace

// The file does not exist at first. The read comes before the write and finds nothing, yet the run
// goes on; the copy then takes N1 as the same run left it, so the last read gives "v 1".
TEST(Runner, RunsActionsInOrderAndSavesAtTheEnd) {
    TempDir dir;
    const std::string file = dir.File("t.xml");
    const RunResult run = RunWith({"create", file, "read", "N1", "Attrib1", "write", "N1",
                                   "Attrib1", "v 1", "copy", "N1", "NX", "read", "NX", "Attrib1"});
    // The later read that succeeds does not reset the status: one miss is enough for 3.
    EXPECT_EQ(run.status, 3) << "the first read found nothing: " << run.err;
    // \xC3\xA9 is "é" in UTF-8. A hex escape takes in every hex digit after it, so the space that
    // follows is what ends it here.
    EXPECT_EQ(run.out, "Noeud ou Attribut non existant dans ce fichier\n"
                       "Valeur Ecrite : root.N1[Attrib1] = v 1\n"
                       "Noeud \"root.N1\" copi\xC3\xA9 dans le noeud : \"root.NX\"\n"
                       "v 1\n");
    EXPECT_EQ(run.err, "");
    // No save action was given, so this also shows the save at the end. The bytes are compared
    // whole: a changed line end, CR LF here, would fail.
    EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n"
                              "<N1 Attrib1=\"v 1\"/>\r\n<NX Attrib1=\"v 1\"/>\r\n</root>\r\n");
}

TEST(Runner, ARefusedWriteGoesOnButFails) {
    TempDir dir;
    const RunResult run =
        RunWith({"create", dir.File("t.xml"), "write", "bad name", "a", "v", "read", "N1", "a"});
    // The read after the refused write still runs and finds nothing, but the 1 of the refusal
    // outranks the 3 of the miss.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Erreur: Utilisez des noms de noeud/attribue valide\n"
                       "Noeud ou Attribut non existant dans ce fichier\n");
}

TEST(Runner, AFailureStopsTheRunAndStillSavesTheChange) {
    TempDir dir;
    const std::string file = dir.File("t.xml");
    const RunResult run = RunWith({"create", file, "write", "N1", "a", "1", "copy", "N1",
                                   "bad target", "write", "N2", "a", "2"});
    EXPECT_EQ(run.status, 1);
    // Position 0 means that err begins with this text; more may follow it. Characters count from
    // 1: in "bad target" the space comes fourth.
    EXPECT_EQ(
        run.err.find("error: Invalid element name: \"bad target\": it holds a space (character 4)"),
        0u)
        << run.err;
    // No line for N2: the write after the failed copy never ran.
    EXPECT_EQ(run.out, "Valeur Ecrite : root.N1[a] = 1\n");
    // The root closes right after N1, so neither the failed copy nor the second write left an
    // element.
    EXPECT_NE(ReadFile(file).find("<root>\r\n<N1 a=\"1\"/>\r\n</root>"), std::string::npos);
}

TEST(Runner, ParseErrorsAndMissingFilesAreReported) {
    TempDir dir;
    // The end tag that does not match is on the second line, which is the line number and the
    // quoted text expected below.
    WriteFile(dir.File("bad.xml"), "<root>\n<a></b>\n</root>");
    const RunResult bad = RunWith({"create", dir.File("bad.xml")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("error: "), std::string::npos);
    // The quoted line as the file has it: no full stop after it, as a message box adds.
    EXPECT_TRUE(bad.err.ends_with("\nLine: 2\n<a></b>\n")) << bad.err;
    EXPECT_EQ(bad.err.find('\r'), std::string::npos) << "the terminal gets line feeds alone";
    // With no create before it, save has no document to work on.
    const RunResult none = RunWith({"save"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "error: No file is open\n");
}

namespace {

struct StatusCase {
    const char* name;
    std::vector<std::string> actions; // after "create FILE"
    int status;
    std::string out;
};

// The fixture holds nothing: each case makes its own folder and file in the test body.
class RunnerStatus : public testing::TestWithParam<StatusCase> {};

} // namespace

// What was not found is logged and the run goes on, ending in 3; a failure or a refused write
// ends in 1 all the same.
TEST_P(RunnerStatus, TellsWhatWasNotFoundApartFromFailures) {
    const StatusCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.File("t.xml");
    // Of the names the cases use, just N1 and its attribute a exist at the start. The create that
    // follows keeps this content, which is why allFound reads 1.
    WriteFile(file, "<root>\n<N1 a=\"1\"/>\n</root>\n");
    std::vector<std::string> arguments{"create", file};
    arguments.insert(arguments.end(), c.actions.begin(), c.actions.end());
    const RunResult run = RunWith(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
}

// In missingSource the copy makes no N2, so the read after it misses too and logs a second line.
// In missingThenFailure the bad target adds nothing to the expected output, as its error goes to
// err. The last argument builds the test names, which GoogleTest needs to be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerStatus,
    testing::Values(StatusCase{"allFound",
                               {"read", "N1", "a", "copy", "N1", "N2"},
                               0,
                               "1\nNoeud \"root.N1\" copi\xC3\xA9 dans le noeud : \"root.N2\"\n"},
                    StatusCase{"missingNode",
                               {"read", "N9", "a", "read", "N1", "a"},
                               3,
                               "Noeud ou Attribut non existant dans ce fichier\n1\n"},
                    StatusCase{"missingAttribute",
                               {"read", "N1", "b"},
                               3,
                               "Noeud ou Attribut non existant dans ce fichier\n"},
                    StatusCase{"missingSource",
                               {"copy", "N9", "N2", "read", "N2", "a"},
                               3,
                               "Noeud source non existant dans ce fichier\n"
                               "Noeud ou Attribut non existant dans ce fichier\n"},
                    StatusCase{"missingThenRefusedWrite",
                               {"read", "N9", "a", "write", "bad name", "a", "v"},
                               1,
                               "Noeud ou Attribut non existant dans ce fichier\n"
                               "Erreur: Utilisez des noms de noeud/attribue valide\n"},
                    StatusCase{"missingThenFailure",
                               {"copy", "N9", "N2", "copy", "N1", "bad target"},
                               1,
                               "Noeud source non existant dans ce fichier\n"}),
    testsupport::CaseName());

TEST(Runner, BadArgumentsPrintTheUsage) {
    // The first element spells out its type because the compiler cannot deduce one for the list
    // from nested braces alone. The cases are no arguments, an unknown word, actions short of
    // arguments, the last of them after a complete create, and an option mixed with an action.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                      {"frobnicate"},
                                                      {"create"},
                                                      {"write", "N1", "a"},
                                                      {"create", "x", "read", "N1"},
                                                      {"--version", "save"}}) {
        const RunResult run = RunWith(arguments);
        // 2 is kept for wrong arguments, apart from 1 for a failure and 3 for a miss.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("Usage: basicxml-run"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    // Help that was asked for is a success and goes to out, while the usage after wrong arguments
    // goes to err.
    const RunResult help = RunWith({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: basicxml-run"), std::string::npos);
    EXPECT_NE(help.out.find("3 when a read or copy found no"), std::string::npos) << help.out;
    const RunResult version = RunWith({"--version"});
    EXPECT_EQ(version.status, 0);
    // The macro must expand to a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, "basicxml-run " BASICXML_VERSION "\n");
    EXPECT_EQ(version.err, "");
}
