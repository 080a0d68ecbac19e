// Writes the deterministic documents the benchmarks run on:
//   basicxml-generate repeat|unique|mixed|small|attrs FILE [ATTRIBUTES]
// repeat: a root with 1,000,000 children of one name, three attributes and a short text each
// (about 100 MB); unique: the same with every child name different; mixed: nested, namespaced,
// with comments, CDATA, entity references and non-ASCII text (about 100 MB); small: repeat
// with 10,000 children (about 1 MB); attrs: a root with one child "item" carrying 200,000
// attributes a0 to a199999 (about 2 MB), or ATTRIBUTES of them (the library's limit, and one
// past it). Every child's text is the same for the same kind.
// "unique" and "attrs" are the inputs Debian 12's libxml2 (2.9.14) parses in quadratic time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Output {
public:
    explicit Output(std::FILE* file) : FFile(file) { FBuffer.reserve(1 << 20); }
    Output& operator<<(const std::string& text) {
        FBuffer += text;
        if (FBuffer.size() >= (1 << 20))
            Flush();
        return *this;
    }
    Output& operator<<(long number) { return *this << std::to_string(number); }
    bool Flush() {
        const bool written =
            std::fwrite(FBuffer.data(), 1, FBuffer.size(), FFile) == FBuffer.size();
        FBuffer.clear();
        return written;
    }

private:
    std::FILE* FFile;
    std::string FBuffer;
};

void Flat(Output& out, long children, bool uniqueNames) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n";
    for (long i = 0; i < children; ++i) {
        const std::string name = uniqueNames ? "item" + std::to_string(i) : std::string("item");
        out << "  <" << name << " id=\"" << i << "\" kind=\"k" << i % 7
            << "\" note=\"lorem ipsum dolor sit amet consectetur\">short text number " << i << "</"
            << name << ">\n";
    }
    out << "</root>\n";
}

void Attributes(Output& out, long count) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <item";
    for (long i = 0; i < count; ++i)
        out << " a" << i << "=\"" << i % 10 << "\"";
    out << "/>\n</root>\n";
}

void Mixed(Output& out, long groups) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE root [\n<!ENTITY company \"Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale et "
           "Cie\">\n"
           "<!ENTITY sign \"\xE2\x82\xAC\">\n]>\n"
           "<root xmlns=\"urn:example:default\" xmlns:p=\"urn:example:p\" "
           "xmlns:q=\"urn:example:q\">\n"
           "  <meta version=\"1\"/>\n";
    for (long i = 0; i < groups; ++i) {
        out << "  <p:group id=\"g" << i << "\" p:rank=\"" << i % 100 << "\">\n"
            << "    <!-- group " << i << " of the sample -->\n"
            << "    <title xml:lang=\"fr\">Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
               "e n\xC2\xB0"
            << i << "</title>\n"
            << "    <q:price currency=\"&sign;\">" << (i * 37) % 1000 << ".99</q:price>\n"
            << "    <vendor>&company;</vendor>\n"
            << "    <notes><![CDATA[<raw markup> & unescaped text " << i << "]]></notes>\n"
            << "    <p:items>\n";
        for (int j = 0; j < 3; ++j)
            out << "      <item n=\"" << j << "\" note=\"quote &quot;" << j
                << "&quot; &amp; more\">"
                << "mixed <b>bold</b> and <i>italic \xE6\x97\xA5\xE6\x9C\xAC</i> text</item>\n";
        out << "    </p:items>\n  </p:group>\n";
    }
    out << "</root>\n";
}

} // namespace

int main(int argc, char** argv) {
    const bool counted = argc == 4 && std::strcmp(argv[1], "attrs") == 0;
    long attributes = 200'000;
    char* countEnd = nullptr;
    if (counted)
        attributes = std::strtol(argv[3], &countEnd, 10);
    if ((argc != 3 && !counted) || (counted && (*countEnd != '\0' || attributes < 0))) {
        std::fputs("usage: basicxml-generate repeat|unique|mixed|small|attrs FILE [ATTRIBUTES]\n",
                   stderr);
        return 2;
    }
    const std::string kind = argv[1];
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    Output out(file);
    if (kind == "repeat" || kind == "unique")
        Flat(out, 1'000'000, kind == "unique");
    else if (kind == "small")
        Flat(out, 10'000, false);
    else if (kind == "attrs")
        Attributes(out, attributes);
    else if (kind == "mixed")
        Mixed(out, 150'000);
    else {
        std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
        return 2;
    }
    const bool written = out.Flush();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
