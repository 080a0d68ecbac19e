// The runner in-process: its lines, the files it writes and its exit statuses.
#include "Runner.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <sstream>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

RunResult RunWith(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = tester::RunTester(arguments, out, err);
    return {status, out.str(), err.str()};
}

} // namespace

TEST(Runner, RunsActionsInOrderAndSavesAtTheEnd) {
    TempDir dir;
    const std::string file = dir.File("t.xml");
    const RunResult run = RunWith({"create", file, "read", "N1", "Attrib1", "write", "N1",
                                   "Attrib1", "v 1", "copy", "N1", "NX", "read", "NX", "Attrib1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Noeud ou Attribut non existant dans ce fichier\n"
                       "Valeur Ecrite : root.N1[Attrib1] = v 1\n"
                       "Noeud \"root.N1\" copi\xC3\xA9 dans le noeud : \"root.NX\"\n"
                       "v 1\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n"
                              "<N1 Attrib1=\"v 1\"/>\r\n<NX Attrib1=\"v 1\"/>\r\n</root>\r\n");
}

TEST(Runner, ARefusedWriteGoesOnButFails) {
    TempDir dir;
    const RunResult run =
        RunWith({"create", dir.File("t.xml"), "write", "bad name", "a", "v", "read", "N1", "a"});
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
    EXPECT_EQ(run.err, "error: Invalid element name: \"bad target\"\n");
    EXPECT_EQ(run.out, "Valeur Ecrite : root.N1[a] = 1\n");
    EXPECT_NE(ReadFile(file).find("<root>\r\n<N1 a=\"1\"/>\r\n</root>"), std::string::npos);
}

TEST(Runner, ParseErrorsAndMissingFilesAreReported) {
    TempDir dir;
    WriteFile(dir.File("bad.xml"), "<root>\n<a></b>\n</root>");
    const RunResult bad = RunWith({"create", dir.File("bad.xml")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("error: "), std::string::npos);
    EXPECT_NE(bad.err.find("\r\nLine: 2\r\n<a></b>"), std::string::npos) << bad.err;
    const RunResult none = RunWith({"save"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "error: No file is open.\n");
}

TEST(Runner, BadArgumentsPrintTheUsage) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                      {"frobnicate"},
                                                      {"create"},
                                                      {"write", "N1", "a"},
                                                      {"create", "x", "read", "N1"},
                                                      {"--version", "save"}}) {
        const RunResult run = RunWith(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("Usage: basicxml-run"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    const RunResult help = RunWith({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: basicxml-run"), std::string::npos);
    const RunResult version = RunWith({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "basicxml-run " BASICXML_VERSION "\n");
    EXPECT_EQ(version.err, "");
}
