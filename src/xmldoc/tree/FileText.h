#pragma once

#include <string>
#include <string_view>

namespace xmldoc::detail {

// The file's text, owned in one place. text, which the nodes' original text points into, is set
// once before any reference into it is made: the bytes where the parser reads them as they are
// (UTF-8), the decoded text after the parse for a file in another encoding, whose nodes refer to
// nothing in the file until the layout is placed in that text.
struct FileText {
    // As read: they stay while the document is open, so that a file changed on disk meanwhile
    // never reaches a save.
    std::string bytes;
    bool utf8Input = true;
    std::string inputEncoding; // as the parser decoded it; "" for UTF-8
    std::string decoded;       // the text in UTF-8 of a file in another encoding
    std::string_view text;
    std::string_view prolog; // the byte-order mark and the XML declaration
    std::string_view epilog; // what follows the last top-level node
    // Bytes at the end of a file in another encoding than UTF-8 that are no text in it.
    std::string_view undecodedTail;
    std::string version = "1.0";
    std::string encoding; // as declared, or as detected; "" for UTF-8 without a declaration
    int standalone = -1;  // -1 not said, 0 no, 1 yes

    // The text is the bytes, read as they are.
    void UseBytes() noexcept { text = bytes; }
    // The text is the decoded one; a byte-order mark is written by the encoding, not kept.
    void UseDecoded() noexcept {
        text = decoded;
        if (text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
    }
};

} // namespace xmldoc::detail
