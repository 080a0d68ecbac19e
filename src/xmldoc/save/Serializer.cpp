#include "save/Serializer.h"

#include "load/Markup.h"
#include "shared/FileIO.h"
#include "save/WritingStyle.h"
#include "shared/Names.h"
#include "shared/Text.h"
#include "tree/ContentView.h"
#include "tree/Walk.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <iconv.h>
#include <optional>
#include <unordered_map>
#include <vector>

namespace xmldoc::detail {

namespace {

WriteFault& CurrentWriteFault() {
    static WriteFault fault;
    return fault;
}

} // namespace

void SetWriteFault(WriteFault fault) {
    CurrentWriteFault() = std::move(fault);
}

OutputSink::OutputSink(int fd, const TProgress& progress) : FFd(fd), FProgress(&progress) {
    FBuffer.reserve(kBufferSize);
}

bool OutputSink::Write(std::string_view bytes) {
    if (const WriteFault& fault = CurrentWriteFault(); fault) {
        const std::string changed = fault(bytes);
        return Pass(changed);
    }
    return Pass(bytes);
}

bool OutputSink::Pass(std::string_view bytes) {
    if (FError != 0)
        return false;
    if (FMemory != nullptr) {
        FMemory->append(bytes);
        return true;
    }
    if (FBuffer.size() + bytes.size() > kBufferSize && !Flush())
        return false;
    if (bytes.size() < kBufferSize) {
        FBuffer.append(bytes);
        return true;
    }
    if ((FError = WriteAll(FFd, bytes)) != 0)
        return false;
    FWrittenHash.Add(bytes);
    FWritten += bytes.size();
    return true;
}

bool OutputSink::Flush() {
    if (FError != 0 || FMemory != nullptr)
        return FError == 0;
    if (!FBuffer.empty() && (FError = WriteAll(FFd, FBuffer)) == 0)
        FWrittenHash.Add(FBuffer);
    FWritten += FBuffer.size();
    FBuffer.clear();
    if (FError == 0 && FProgress != nullptr && *FProgress &&
        !(*FProgress)(TProgressPhase::Writing, FWritten, 0))
        FError = ECANCELED;
    return FError == 0;
}

namespace {

// An encoding's name in capitals without separators: "utf-16le" is "UTF16LE".
std::string FoldedEncodingName(std::string_view name) {
    std::string folded;
    for (const char c : name)
        if (c != '-' && c != '_')
            folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return folded;
}

// UTF-8 to the document's encoding, with a character reference for each character the
// encoding cannot hold.
class Encoder {
public:
    explicit Encoder(const std::string& encoding) {
        const std::string folded = FoldedEncodingName(encoding);
        if (folded.empty() || folded == "UTF8")
            return;
        if (folded.starts_with("UTF16")) {
            // The byte-order mark names the byte order: big-endian where the file was.
            const bool bigEndian = folded == "UTF16BE";
            FPending = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
            FIconv = ::iconv_open(bigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8");
        } else {
            FIconv = ::iconv_open(encoding.c_str(), "UTF-8");
        }
        if (FIconv == reinterpret_cast<iconv_t>(-1))
            throw EOleException("Cannot write the encoding \"" + encoding + "\"", EINVAL);
        if (!folded.starts_with("UTF16") && !WritesMarkupReadably()) {
            Close();
            throw EOleException("Cannot write the encoding \"" + encoding +
                                    "\": a parser could not find the markup written in it",
                                EINVAL);
        }
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder() { Close(); }

    // Converts text, keeping an incomplete sequence at its end for the next call.
    std::string_view Convert(std::string& text) {
        if (FIconv == reinterpret_cast<iconv_t>(-1)) {
            FOut.swap(text);
            text.clear();
            return FOut;
        }
        FOut.swap(FPending);
        FPending.clear();
        std::size_t done = 0;
        while (done < text.size()) {
            const std::size_t start = FOut.size();
            FOut.resize(start + (text.size() - done) * 4 + 64);
            char* in = text.data() + done;
            std::size_t inLeft = text.size() - done;
            char* out = FOut.data() + start;
            std::size_t outLeft = FOut.size() - start;
            const std::size_t result = ::iconv(FIconv, &in, &inLeft, &out, &outLeft);
            const int error = errno;
            FOut.resize(FOut.size() - outLeft);
            done = text.size() - inLeft;
            if (result != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            if (error != EILSEQ)
                break; // EINVAL: an incomplete sequence, completed by the next block
            // The text is valid UTF-8: the tree holds nothing else.
            const std::optional<std::uint32_t> code = DecodeUtf8(text, done);
            if (!code)
                throw EOleException("The text to write is not UTF-8", EILSEQ);
            std::string reference = "&#" + std::to_string(*code) + ";";
            char* refIn = reference.data();
            std::size_t refLeft = reference.size();
            const std::size_t at = FOut.size();
            FOut.resize(at + reference.size() * 4 + 16);
            char* refOut = FOut.data() + at;
            std::size_t refOutLeft = FOut.size() - at;
            if (::iconv(FIconv, &refIn, &refLeft, &refOut, &refOutLeft) ==
                static_cast<std::size_t>(-1))
                throw EOleException("The encoding cannot hold a character reference", EILSEQ);
            FOut.resize(FOut.size() - refOutLeft);
        }
        text.erase(0, done);
        return FOut;
    }

private:
    void Close() noexcept {
        if (FIconv != reinterpret_cast<iconv_t>(-1))
            ::iconv_close(FIconv);
        FIconv = reinterpret_cast<iconv_t>(-1);
    }

    // A parser finds the encoding of a file that starts with "<?xml" in ASCII or in EBCDIC
    // (UTF-16 has its byte-order mark); others, such as UTF-7's "+ADw-?xml", it cannot read.
    bool WritesMarkupReadably() {
        std::string probe = "<?xml";
        const std::string written(Convert(probe));
        FOut.clear();
        if (FIconv != reinterpret_cast<iconv_t>(-1))
            ::iconv(FIconv, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        return written == "<?xml" || written == "\x4C\x6F\xA7\x94\x93";
    }

    iconv_t FIconv = reinterpret_cast<iconv_t>(-1);
    std::string FPending;
    std::string FOut;
};

class Writer {
public:
    Writer(const std::string& encoding, OutputSink& sink) : FEncoder(encoding), FSink(sink) {}

    // In blocks: content kept as it was read can be most of the file, and is not copied whole.
    void Put(std::string_view text) {
        while (FText.size() + text.size() >= kBlock) {
            const std::size_t taken = kBlock - std::min(FText.size(), kBlock);
            FText.append(text.substr(0, taken));
            text.remove_prefix(taken);
            Drain();
        }
        FText.append(text);
    }
    void Put(char c) { FText.push_back(c); }
    bool Finish() {
        Drain();
        return FOk && FSink.Flush();
    }
    bool Ok() const noexcept { return FOk; }
    // How the file writes what is new, found when this save first needs it: a save changes
    // nothing of the document, which the summary thread reads beside it.
    const WritingStyle& Style(const DocumentState& doc) {
        if (!FStyle)
            FStyle = FileWritingStyle(doc);
        return *FStyle;
    }

private:
    // Small beside the sink's buffer: the block, its conversion and the sink's copy are all
    // held at once.
    static constexpr std::size_t kBlock = std::size_t{64} << 10;
    // A character cut at the block's end stays in FText, for the next block to complete.
    void Drain() {
        if (FOk)
            FOk = FSink.Write(FEncoder.Convert(FText));
        if (!FOk)
            FText.clear();
    }

    Encoder FEncoder;
    OutputSink& FSink;
    std::string FText;
    bool FOk = true;
    std::optional<WritingStyle> FStyle;
};

// Writes text with each character that escape replaces as its replacement. escape may take
// more than one character (length), and gives null for what stays as it is.
template <typename Escape> void PutEscaped(Writer& out, std::string_view text, Escape escape) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t length = 1;
        const char* escaped = escape(i, length);
        if (escaped != nullptr) {
            out.Put(text.substr(plain, i - plain));
            out.Put(escaped);
            plain = i + length;
        }
        i += length - 1;
    }
    out.Put(text.substr(plain));
}

const char* EscapeMarkup(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '\r':
        return "&#13;";
    default:
        return nullptr;
    }
}

void PutText(Writer& out, std::string_view text) {
    PutEscaped(out, text, [text](std::size_t i, std::size_t&) { return EscapeMarkup(text[i]); });
}

// An attribute value as the parser handed it over: "&#38;" stands for '&', other references
// are written back as they are.
void PutAttributeValue(Writer& out, std::string_view raw, char quote = '"') {
    PutEscaped(out, raw, [raw, quote](std::size_t i, std::size_t& length) -> const char* {
        switch (raw[i]) {
        case '&':
            if (raw.substr(i).starts_with(kRawAmpersand)) {
                length = kRawAmpersand.size();
                return "&amp;";
            }
            if (const auto end = raw.find(';', i); end != std::string_view::npos) {
                length = end + 1 - i; // an entity reference stays
                return nullptr;
            }
            return "&amp;";
        case '"':
        case '\'':
            return raw[i] != quote ? nullptr : quote == '"' ? "&quot;" : "&apos;";
        case '\t':
            return "&#9;";
        case '\n':
            return "&#10;";
        default:
            return EscapeMarkup(raw[i]);
        }
    });
}

void PutStartTag(const DocumentState& doc, Writer& out, const Node& element) {
    out.Put('<');
    out.Put(element.name->qualified);
    for (const Attr* declaration : element.Declarations()) {
        out.Put(' ');
        out.Put(declaration->name->qualified);
        // A namespace name is written as the parser read it.
        const std::string_view uri = doc.Text(declaration->raw);
        const char quote = uri.find('"') == std::string_view::npos ? '"' : '\'';
        out.Put('=');
        out.Put(quote);
        out.Put(uri);
        out.Put(quote);
    }
    doc.ForEachAttribute(&element, [&out](const QName* name, std::string_view raw) {
        out.Put(' ');
        out.Put(name->qualified);
        out.Put("=\"");
        PutAttributeValue(out, raw);
        out.Put('"');
    });
}

void PutLeaf(const DocumentState& doc, Writer& out, const Node& node) {
    switch (node.kind) {
    case NodeKind::Text:
        PutText(out, doc.Text(node.value));
        break;
    case NodeKind::CData:
        out.Put("<![CDATA[");
        out.Put(doc.Text(node.value));
        out.Put("]]>");
        break;
    case NodeKind::Comment:
        out.Put("<!--");
        out.Put(doc.Text(node.value));
        out.Put("-->");
        break;
    case NodeKind::ProcessingInstruction:
        out.Put("<?");
        out.Put(node.name->qualified);
        if (!node.value.empty()) {
            out.Put(' ');
            out.Put(doc.Text(node.value));
        }
        out.Put("?>");
        break;
    case NodeKind::EntityRef:
        out.Put('&');
        out.Put(node.name->qualified);
        out.Put(';');
        break;
    case NodeKind::DocumentType:
        if (!node.value.empty()) {
            out.Put(doc.Text(node.value));
        } else {
            out.Put("<!DOCTYPE ");
            out.Put(node.name->qualified);
            out.Put('>');
        }
        break;
    default:
        break;
    }
}

// An end tag of an element written anew.
void PutNewEndTag(Writer& out, const Node& element) {
    out.Put("</");
    out.Put(element.name->qualified);
    out.Put('>');
}

// A node and what it holds, all written anew.
void PutNode(const DocumentState& doc, Writer& out, const Node& top) {
    WalkSubtree(
        &top,
        [&](const Node* node) {
            if (node->kind != NodeKind::Element) {
                PutLeaf(doc, out, *node);
                return false;
            }
            // Only a tree whose layout is known leaves content implied, and that one is written
            // keeping its layout.
            assert(!ContentView(doc, *node).ContentInBytes());
            PutStartTag(doc, out, *node);
            if (node->first == nullptr) {
                out.Put("/>");
                return false;
            }
            out.Put('>');
            return true;
        },
        [&](const Node* element) { PutNewEndTag(out, *element); });
}

// One attribute of a start tag written anew: as it was written where its value is unchanged,
// with its own name and quote around a new value, or all new, in quote.
void PutKeptAttribute(const DocumentState& doc, Writer& out, const Attr& attr, char quote) {
    // A copy that took another prefix where it was attached is written with its new name.
    const std::string_view written = doc.Text(attr.originalText);
    const std::size_t nameEnd = attr.name->qualified.size();
    const bool sameName = written.starts_with(attr.name->qualified) && written.size() > nameEnd &&
                          (written[nameEnd] == '=' || IsXmlSpace(written[nameEnd]));
    if (sameName && attr.Unchanged()) {
        out.Put(written);
        return;
    }
    if (sameName) {
        const auto own = written.find_first_of("\"'");
        out.Put(written.substr(0, own + 1));
        PutAttributeValue(out, doc.Text(attr.raw), written[own]);
        out.Put(written[own]);
        return;
    }
    out.Put(attr.name->qualified);
    out.Put('=');
    if (attr.declaration) {
        // A namespace name is written as the parser read it: in the other quote where it holds
        // this one.
        const std::string_view uri = doc.Text(attr.raw);
        if (uri.find(quote) != std::string_view::npos)
            quote = quote == '"' ? '\'' : '"';
        out.Put(quote);
        out.Put(uri);
    } else {
        out.Put(quote);
        PutAttributeValue(out, doc.Text(attr.raw), quote);
    }
    out.Put(quote);
}

// A start tag or its tail without what closes it: ">" or "/>".
std::string_view WithoutClose(std::string_view tag) {
    if (tag.ends_with('>'))
        tag.remove_suffix(1);
    if (tag.ends_with('/'))
        tag.remove_suffix(1);
    return tag;
}

// A start tag whose attributes changed: those written in the file keep their place, text and
// the whitespace before them; the others follow, one space apart, or each on a line of its own
// where the tag has them so, in the quote of the tag's last attribute (the file's, in a tag
// without). close, where not empty, ends it instead of its own ">" or "/>".
void PutChangedStartTag(const DocumentState& doc, Writer& out, const Node& element,
                        std::string_view close) {
    out.Put('<');
    out.Put(element.name->qualified);
    const std::string_view startTag = doc.StartTag(&element);
    const TagParts parts = startTag.empty() ? TagParts() : SplitStartTag(startTag);
    // Attributes read from this tag (or from the tag a clone copies) point into it.
    const auto tagStart = reinterpret_cast<std::uintptr_t>(startTag.data());
    std::unordered_map<const char*, const Attr*> own;
    for (const Attr* attr : element.AttributeRecords()) {
        const std::string_view written = doc.Text(attr->originalText);
        const auto at = reinterpret_cast<std::uintptr_t>(written.data());
        if (!written.empty() && at >= tagStart && at < tagStart + startTag.size())
            own.emplace(written.data(), attr);
    }
    // An attribute's text ends with its quote.
    const char quote = parts.attributes.empty() ? out.Style(doc).quote
                                                : parts.attributes.back().text.back();
    for (const TagParts::Attribute& written : parts.attributes) {
        const auto found = own.find(written.text.data());
        if (found == own.end())
            continue;
        out.Put(written.precedingSpace);
        PutKeptAttribute(doc, out, *found->second, quote);
    }
    std::string_view separator = " ";
    if (!parts.attributes.empty() &&
        parts.attributes.back().precedingSpace.find('\n') != std::string_view::npos)
        separator = parts.attributes.back().precedingSpace;
    for (const Attr* attr : element.AttributeRecords()) {
        if (attr->defaulted || own.contains(doc.Text(attr->originalText).data()))
            continue;
        out.Put(separator);
        PutKeptAttribute(doc, out, *attr, quote);
    }
    if (close.empty()) {
        out.Put(parts.tail);
    } else {
        out.Put(WithoutClose(parts.tail));
        out.Put(close);
    }
}

// How the start tag of an element without content that is new, or was emptied, ends: as the
// file's empty elements mostly do ("/>", " />", or ">" and an end tag); the tag's own
// whitespace before it stays. before is what is written of the tag until then.
std::string_view EmptyElementClose(const DocumentState& doc, Writer& out,
                                   std::string_view before) {
    switch (out.Style(doc).empty) {
    case WritingStyle::Empty::EndTag:
        return ">";
    case WritingStyle::Empty::SpaceSlash:
        return !before.empty() && IsXmlSpace(before.back()) ? "/>" : " />";
    case WritingStyle::Empty::Slash:
        break;
    }
    return "/>";
}

// A node written as it was read; false for an element that is written anew around its
// children, whose start tag it writes and whose content and end tag follow.
bool PutKeptNode(const DocumentState& doc, Writer& out, const Node& node) {
    if (!node.changed && !node.original.empty()) {
        out.Put(doc.Text(node.original));
        return true;
    }
    if (node.kind != NodeKind::Element) {
        PutLeaf(doc, out, node);
        return true;
    }
    const ContentView content(doc, node);
    const bool hasChildren = content.HasContent();
    const std::string_view startTag = doc.StartTag(&node);
    // New, or emptied: its text in the file had content between its tags, and nothing stands
    // before its end tag now.
    const bool emptied =
        !hasChildren && doc.ClosingSpace(&node).empty() &&
        (startTag.empty() || (!IsSelfClosing(startTag) && !content.WrittenContent().empty()));
    // What ends the start tag where it does not end as written.
    std::string_view close;
    if (emptied) {
        // A changed tag ends with the whitespace its tail had, as the tag as written does.
        close = EmptyElementClose(doc, out, WithoutClose(startTag));
    } else if (startTag.empty() || (hasChildren && IsSelfClosing(startTag))) {
        close = ">";
    }
    if (node.tagChanged || startTag.empty()) {
        PutChangedStartTag(doc, out, node, close);
    } else if (close.empty()) {
        out.Put(startTag);
    } else {
        out.Put(WithoutClose(startTag));
        out.Put(close);
    }
    return close.empty() ? !hasChildren && IsSelfClosing(startTag) : close.ends_with("/>");
}

// What stands before a changed element's end tag, and the end tag.
void PutEndTag(const DocumentState& doc, Writer& out, const Node& element) {
    out.Put(doc.Text(doc.ClosingSpace(&element)));
    const std::string_view startTag = doc.StartTag(&element);
    if (!startTag.empty() && !IsSelfClosing(startTag)) {
        const std::string_view original = doc.Text(element.original);
        out.Put(original.substr(EndTagStart(original)));
    } else {
        PutNewEndTag(out, element);
    }
}

// Writes what was not changed as it was read, and what was anew around it.
void PutKept(const DocumentState& doc, Writer& out, const Node& top) {
    WalkSubtree(
        &top,
        [&](const Node* node) {
            if (node != &top)
                out.Put(doc.Text(doc.LeadingSpace(node)));
            return !PutKeptNode(doc, out, *node);
        },
        [&](const Node* element) {
            if (const ContentView content(doc, *element); content.ContentInBytes())
                out.Put(content.WrittenContent());
            PutEndTag(doc, out, *element);
        });
}

std::string OutputEncoding(const DocumentState& doc) {
    if (!doc.file.inputEncoding.empty())
        return doc.file.inputEncoding;
    return doc.file.encoding.empty() ? "UTF-8" : doc.file.encoding;
}

} // namespace

namespace {

// Nothing changed: the bytes as read, whatever their encoding can say in several ways and
// whatever of them the tree could not place.
bool WriteAsRead(const DocumentState& doc, OutputSink& sink) {
    return sink.Write(doc.file.bytes) && sink.Flush();
}

bool WriteKeepingLayout(const DocumentState& doc, OutputSink& sink) {
    // A UTF-8 byte-order mark before a declaration of another encoding, which the parser
    // passes over: kept as the bytes it was, since the encoding would not write it.
    const std::string output = OutputEncoding(doc);
    if (!doc.file.utf8Input && ByteOrderMarkLength(doc.file.bytes) > 0 &&
        !FoldedEncodingName(output).starts_with("UTF16") && !sink.Write(kUtf8ByteOrderMark))
        return false;
    Writer out(output, sink);
    out.Put(doc.file.prolog);
    for (const Node* node = doc.document->first; node != nullptr && out.Ok(); node = node->next) {
        out.Put(doc.Text(doc.LeadingSpace(node)));
        PutKept(doc, out, *node);
    }
    out.Put(doc.file.epilog);
    return out.Finish() && sink.Write(doc.file.undecodedTail) && sink.Flush();
}

// Where the layout is not known: the declaration, then each top-level node unindented.
bool WriteAnew(const DocumentState& doc, OutputSink& sink) {
    Writer out(OutputEncoding(doc), sink);
    out.Put("<?xml version=\"");
    out.Put(doc.file.version);
    out.Put("\" encoding=\"");
    out.Put(doc.file.encoding.empty() ? "UTF-8" : doc.file.encoding);
    out.Put('"');
    if (doc.file.standalone >= 0)
        out.Put(doc.file.standalone == 1 ? " standalone=\"yes\"" : " standalone=\"no\"");
    out.Put("?>\n");
    for (const Node* node = doc.document->first; node != nullptr && out.Ok(); node = node->next) {
        PutNode(doc, out, *node);
        out.Put('\n');
    }
    return out.Finish();
}

} // namespace

void Serialize(const DocumentState& doc, OutputSink& sink) {
    assert(doc.Loaded() && "a loaded document is written");
    const bool written = !doc.document->changed ? WriteAsRead(doc, sink)
                         : doc.layoutKnown      ? WriteKeepingLayout(doc, sink)
                                                : WriteAnew(doc, sink);
    if (!written)
        throw EOleException("The document could not be written",
                            sink.Error() != 0 ? sink.Error() : EIO);
}

std::string SerializeToString(const DocumentState& doc) {
    std::string bytes;
    OutputSink sink(bytes);
    Serialize(doc, sink);
    return bytes;
}

} // namespace xmldoc::detail
