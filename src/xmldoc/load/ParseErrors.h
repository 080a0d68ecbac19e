#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// What libxml2 reported of an error, and where its parser stood then.
struct ParserFault {
    int code = 0;
    int line = 0;   // where the parser stopped
    int column = 0; // there, in characters from 1
    int int1 = 0;
    std::string str1, str2, str3;
    std::string message; // libxml2's own text, line ends trimmed
    // The line the parser stood in, as much of it as its buffer held (UTF-8), and the parser's
    // place in it; npos where the line's start had already left the buffer.
    std::string bufferLine;
    std::size_t bufferStop = std::string::npos;
};

// A reason in words, with the line the message gives and the first characters of that line.
struct PlacedReason {
    std::string reason;
    int line = 0;
    std::string srcText;
};

// The reason for a fault, naming what was found and its column. text is the document as the
// parser read it, in UTF-8 without a byte-order mark, for finding the line and where an unclosed
// construct opened; where it is not at hand, the parser's buffer line must do. A code without a
// reason of ours gives libxml2's text with the column.
PlacedReason DescribeFault(const ParserFault& fault, std::optional<std::string_view> text);

// A fault in the replacement text of an entity: described within that text (the whole of it
// in fault.bufferLine), placed at the reference, where the document's parser stood (outer).
PlacedReason DescribeFaultInEntity(const ParserFault& fault, const ParserFault& outer,
                                   std::optional<std::string_view> text);

// The document's bytes decoded from encoding (a name libxml2 knows), for placing a fault, and
// where decoding failed: the offset in bytes of the first that are no text in the encoding.
struct DecodedText {
    std::string text;
    std::optional<std::size_t> failedAt;
};
DecodedText DecodeForErrors(std::string_view bytes, const std::string& encoding);

// Where decoding failed at or before the place where the parser stopped (it then read no
// further): a reason naming the encoding and the bytes in hex; nothing otherwise.
std::optional<PlacedReason> DescribeUndecodable(std::string_view bytes, const DecodedText& decoded,
                                                const std::string& encoding, int stopLine,
                                                int stopColumn);

// The document's text without a UTF-8 byte-order mark.

} // namespace xmldoc::detail
