// Each library operation on large documents, in-process:
//   open, find the last of 1,000,000 root children, read, write, copy a 10 MB subtree, save,
//   release (repeated on one open document, so later runs may profit from what the first
//   built), a save over a file unchanged, touched or saved before (what telling another
//   program's changes costs), the first read, write and copy on a freshly opened document, as
//   the tester does them (goal: under 20 ms each, the search included), and a save of the
//   "mixed" document after one Write, its read-back check included.
// The documents are generated into a temporary folder on first use.
#include "basicxml/BasicXML.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "basicxml-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// A root with 1,000,000 children, all named "item" but the last, "last" (about 100 MB).
const std::string& LargeDocument() {
    static const std::string path = [] {
        const std::string file = (Folder() / "large.xml").string();
        const std::string command = std::string(GENERATOR) + " repeat '" + file + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
        std::string bytes;
        {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const auto lastItem = bytes.rfind("<item ");
        bytes.replace(bytes.find("</item>", lastItem), 7, "</last>");
        bytes.replace(lastItem, 5, "<last");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }();
    return path;
}

// Nested, namespaced, with comments, CDATA, entity references and non-ASCII text (about 100 MB).
const std::string& MixedDocument() {
    static const std::string path = [] {
        const std::string file = (Folder() / "mixed.xml").string();
        const std::string command = std::string(GENERATOR) + " mixed '" + file + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
        return file;
    }();
    return path;
}

// A root whose first child holds about 10 MB of content, followed by an empty target.
const std::string& CopyDocument() {
    static const std::string path = [] {
        const std::string file = (Folder() / "copy.xml").string();
        std::ofstream out(file);
        out << "<root><big>";
        for (int i = 0; i < 100'000; ++i)
            out << "<row n=\"" << i << "\" text=\"some attribute text\">row text number " << i
                << " <b>bold</b></row>";
        out << "</big><target/></root>";
        return file;
    }();
    return path;
}

void Open(benchmark::State& state) {
    basicxml::InitializeLibrary();
    for (auto _ : state) {
        auto file = std::make_unique<basicxml::TCustomXMLFile>(LargeDocument());
        state.PauseTiming();
        file.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(LargeDocument())));
}

class Opened : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        basicxml::InitializeLibrary();
        std::filesystem::copy_file(LargeDocument(), Folder() / "work.xml",
                                   std::filesystem::copy_options::overwrite_existing);
        file = std::make_unique<basicxml::TCustomXMLFile>((Folder() / "work.xml").string());
    }
    void TearDown(const benchmark::State&) override { file.reset(); }
    std::unique_ptr<basicxml::TCustomXMLFile> file;
};

BENCHMARK_DEFINE_F(Opened, FindLast)(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(file->FindRootChild("last"));
}

BENCHMARK_DEFINE_F(Opened, ReadLast)(benchmark::State& state) {
    for (auto _ : state) {
        basicxml::OleVariant value;
        benchmark::DoNotOptimize(
            basicxml::ReadAttribute(file->FindRootChild("last"), "note", value));
    }
}

BENCHMARK_DEFINE_F(Opened, WriteLast)(benchmark::State& state) {
    for (auto _ : state)
        file->FindRootChild("last").SetAttribute("note", "new value");
}

BENCHMARK_DEFINE_F(Opened, Save)(benchmark::State& state) {
    for (auto _ : state)
        file->Save();
}

BENCHMARK_DEFINE_F(Opened, Release)(benchmark::State& state) {
    for (auto _ : state) {
        file->Release();
        state.PauseTiming();
        file = std::make_unique<basicxml::TCustomXMLFile>((Folder() / "work.xml").string());
        state.ResumeTiming();
    }
}

// A save of the large document, opened afresh (untimed) for each: unchanged, last written an
// hour before it was opened (one stat tells that no other program wrote it); touched after it
// was opened (the file is read again and compared with the bytes the document keeps); saved
// once before (untimed: the file is read again and hashed, its stamp being too fresh to
// trust); and overwriting (no look at the file at all, the baseline the others add to).
enum class TSaveCase { Unchanged, Touched, SavedBefore, Overwriting };

void SaveOverTheFile(benchmark::State& state, TSaveCase saveCase) {
    basicxml::InitializeLibrary();
    const std::filesystem::path work = Folder() / "saved.xml";
    std::filesystem::copy_file(LargeDocument(), work,
                               std::filesystem::copy_options::overwrite_existing);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::last_write_time(work, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(1));
        auto file = std::make_unique<basicxml::TCustomXMLFile>(work.string());
        if (saveCase == TSaveCase::Touched)
            std::filesystem::last_write_time(work, std::filesystem::file_time_type::clock::now());
        if (saveCase == TSaveCase::SavedBefore)
            file->Save();
        state.ResumeTiming();
        if (saveCase == TSaveCase::Overwriting)
            file->SaveOverwriting();
        else
            file->Save();
        state.PauseTiming();
        file.reset();
        state.ResumeTiming();
    }
}

// Times Operation alone, once per iteration, on a document opened just before (untimed) and
// dropped unsaved after (untimed). Only the Time column is Operation's: the CPU column counts
// the opening too.
template <typename Operation>
void FirstOnFreshDocument(benchmark::State& state, Operation operation) {
    basicxml::InitializeLibrary();
    const std::string work = (Folder() / "first.xml").string();
    std::filesystem::copy_file(LargeDocument(), work,
                               std::filesystem::copy_options::overwrite_existing);
    for (auto _ : state) {
        basicxml::TCustomXMLFile file(work);
        file.SetAutoSave(false);
        const auto start = std::chrono::steady_clock::now();
        operation(file);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The tester's Read: find the root child, read its attribute.
void FirstReadLast(benchmark::State& state) {
    FirstOnFreshDocument(state, [](basicxml::TCustomXMLFile& file) {
        basicxml::OleVariant value;
        benchmark::DoNotOptimize(
            basicxml::ReadAttribute(file.FindRootChild("last"), "note", value));
    });
}

// The tester's Write: find the root child, set its attribute, name its path.
void FirstWriteLast(benchmark::State& state) {
    FirstOnFreshDocument(state, [](basicxml::TCustomXMLFile& file) {
        basicxml::IXMLNode node = file.FindRootChild("last");
        node.SetAttribute("note", "new value");
        benchmark::DoNotOptimize(basicxml::NodePath(node, '.'));
    });
}

// The tester's Copy node: the last child into a new root child "copy", appended after the
// 1,000,000 others, then found again for the report.
void FirstCopyLast(benchmark::State& state) {
    FirstOnFreshDocument(state, [](basicxml::TCustomXMLFile& file) {
        const basicxml::IXMLNode source = file.FindRootChild("last");
        benchmark::DoNotOptimize(basicxml::NodePath(source, '.'));
        file.CopyNodeTo("copy", source);
        benchmark::DoNotOptimize(basicxml::NodePath(file.FindRootChild("copy"), '.'));
    });
}

// One Write, then Save: the whole file is written and checked again, as the tester's Save does
// after a Write. The file was last written an hour before it is opened, so that one stat tells
// the save that no other program wrote it.
void SaveMixedAfterWrite(benchmark::State& state) {
    basicxml::InitializeLibrary();
    const std::string work = (Folder() / "mixed-work.xml").string();
    std::filesystem::copy_file(MixedDocument(), work,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(work, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::hours(1));
    basicxml::TCustomXMLFile file(work);
    int round = 0;
    for (auto _ : state) {
        file.FindRootChild("meta").SetAttribute("version", std::to_string(++round));
        file.Save();
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(work)));
}

void CopyTenMegabytes(benchmark::State& state) {
    basicxml::InitializeLibrary();
    basicxml::TCustomXMLFile file(CopyDocument());
    const basicxml::IXMLNode source = file.FindRootChild("big");
    for (auto _ : state)
        file.CopyNodeTo("target", source);
}

BENCHMARK(Open)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_REGISTER_F(Opened, FindLast)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(Opened, ReadLast)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(Opened, WriteLast)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstReadLast)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(FirstWriteLast)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(FirstCopyLast)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(CopyTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_REGISTER_F(Opened, Save)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_REGISTER_F(Opened, Release)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(SaveOverTheFile, Unchanged, TSaveCase::Unchanged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(SaveOverTheFile, Touched, TSaveCase::Touched)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(SaveOverTheFile, SavedBefore, TSaveCase::SavedBefore)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(SaveOverTheFile, Overwriting, TSaveCase::Overwriting)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(SaveMixedAfterWrite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    return 0;
}
