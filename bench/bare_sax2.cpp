// The floor of an open and a save that checks what it wrote: reads the file into memory and
// parses it with libxml2's SAX2 parser (XML_PARSE_HUGE, callbacks that build nothing: only the
// DTD's declarations are kept, so that entity references resolve), writes the bytes to a
// temporary file in the same folder, flushes it, parses that copy again from the file, and
// renames it over the original. Any tool that keeps a file's bytes and saves it safely does at
// least this much.
//   bare-sax2 FILE
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Where the parser reads from: memory, or a file descriptor.
struct Input {
    std::string_view bytes;
    int fd = -1;

    static int Read(void* context, char* buffer, int length) {
        auto& self = *static_cast<Input*>(context);
        if (self.fd >= 0)
            return static_cast<int>(::read(self.fd, buffer, static_cast<std::size_t>(length)));
        const std::size_t count = std::min(self.bytes.size(), static_cast<std::size_t>(length));
        std::memcpy(buffer, self.bytes.data(), count);
        self.bytes.remove_prefix(count);
        return static_cast<int>(count);
    }
    static int Close(void*) { return 0; }
};

void StartElement(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                  int, const xmlChar**) {}
void EndElement(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void Characters(void*, const xmlChar*, int) {}
void Silent(void*, xmlErrorPtr) {}

// True when the input is well-formed.
bool Parse(Input input) {
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    // The document node holds the internal subset, whose entities the content refers to.
    sax.startDocument = xmlSAX2StartDocument;
    sax.internalSubset = xmlSAX2InternalSubset;
    sax.entityDecl = xmlSAX2EntityDecl;
    sax.getEntity = xmlSAX2GetEntity;
    sax.getParameterEntity = xmlSAX2GetParameterEntity;
    sax.attributeDecl = xmlSAX2AttributeDecl;
    sax.startElementNs = StartElement;
    sax.endElementNs = EndElement;
    sax.characters = Characters;
    sax.cdataBlock = Characters;
    sax.serror = Silent;
    xmlParserCtxtPtr parser = xmlCreateIOParserCtxt(&sax, nullptr, &Input::Read, &Input::Close,
                                                    &input, XML_CHAR_ENCODING_NONE);
    if (parser == nullptr)
        return false;
    xmlCtxtUseOptions(parser, XML_PARSE_HUGE | XML_PARSE_NONET);
    const bool wellFormed = xmlParseDocument(parser) == 0 && parser->wellFormed != 0;
    xmlFreeDoc(parser->myDoc);
    xmlFreeParserCtxt(parser);
    return wellFormed;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare-sax2 FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || !Parse({bytes, -1})) {
        std::fprintf(stderr, "%s: cannot be read or is not well-formed\n", argv[1]);
        return 1;
    }
    std::string copy = path + ".XXXXXX";
    const int fd = ::mkstemp(copy.data());
    if (fd < 0 || !WriteAll(fd, bytes) || ::fsync(fd) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 ||
        !Parse({{}, fd}) || ::close(fd) != 0 || ::rename(copy.c_str(), path.c_str()) != 0) {
        std::perror(copy.c_str());
        ::unlink(copy.c_str());
        return 1;
    }
    return 0;
}
