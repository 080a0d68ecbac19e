/*
 * Turns a fault reported by libxml2 into a sentence that tells the user what is wrong, where it
 * stands and how to mend it. A Describer is built for one fault: it settles the line and byte
 * where the parser stopped, from the document's text when that is at hand and from the parser's
 * buffer otherwise, then tries groups of error codes in turn until one yields a reason. For
 * something left open, the text is replayed up to the stop to find where it opened, and the
 * message may move to that line. Two further functions decode a file's bytes apart from the parser
 * and report where they stop fitting the given encoding.
 */
#include "load/ParseErrors.h"

#include "load/Markup.h"
#include "shared/Names.h"
#include "shared/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <vector>

namespace xmldoc::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The bytes of a UTF-8 character after its first have the top bits 10, so masking with 0xC0 leaves
// 0x80. 0xA9 passes; a lead byte such as 0xC3 gives 0xC0 and an ASCII letter 0x40, and both fail.
bool IsContinuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters (not bytes) in UTF-8 text; a byte that is no UTF-8 counts as one.
int CharactersIn(std::string_view text) noexcept {
    // Counts the bytes that start a character, without decoding. "é" is C3 A9: C3 counts and A9
    // does not, so the pair makes one character.
    int count = 0;
    for (const char c : text)
        count += IsContinuation(c) ? 0 : 1;
    return count;
}

// The byte where a 1-based column starts in a line; its end when the line is shorter.
std::size_t IndexOfColumn(std::string_view line, int column) noexcept {
    // Steps over one lead byte and its continuation bytes per column. In "aéb" (61 C3 A9 62)
    // column 3 goes from 0 to 1, then over C3 and A9 to 3, the byte of "b". A column of 1 or less
    // gives 0.
    std::size_t at = 0;
    for (int passed = 1; passed < column && at < line.size(); ++passed) {
        ++at;
        while (at < line.size() && IsContinuation(line[at]))
            ++at;
    }
    return at;
}

// The digits are a least width, not a limit: 0x41 with 4 gives "0041", while 0x1F600 with 4 keeps
// its five digits. The buffer has room for a width of 15 at most; snprintf would cut a longer one.
std::string Hex(unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

std::string CodePoint(std::uint32_t code) {
    return "U+" + Hex(code, 4);
}

// The characters XML 1.0 lets a document hold. Outside the ranges fall the control characters
// below 0x20 other than tab, line feed and carriage return, the surrogates D800 to DFFF, and FFFE
// and FFFF.
bool IsAllowedCharacter(std::uint32_t c) noexcept {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Judges single bytes, so it accepts whatever is 0x80 or above: a name with accented letters is
// then not cut in the middle of a character. This is looser than XML's own rule, which is enough
// for quoting a name in a message.
bool IsNameCharacter(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' || c == '.';
}

// The same bytes without digits, "-" and ".", which XML lets a name hold but not start with. A "<"
// followed by such a byte is therefore not taken for a start tag.
bool IsNameStart(char c) noexcept {
    return IsNameCharacter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.';
}

// Text quoted for a reason: never a line break, a control character or a byte that is no
// UTF-8, and never long.
std::string Quoted(std::string_view text, std::size_t most = 30) {
    std::string result = "\"";
    // Counts characters taken from the text, not bytes of the result, so an escape such as \xE9
    // uses up one of them although it adds four bytes.
    std::size_t taken = 0;
    for (std::size_t pos = 0; pos < text.size() && taken < most; ++taken) {
        const std::size_t start = pos;
        const auto code = DecodeUtf8(text, pos);
        if (!code) {
            result += "\\x" + Hex(static_cast<unsigned char>(text[start]), 2);
            // Going on exactly one byte after the bad one lets the next valid character be found,
            // wherever the failed decoding left pos.
            pos = start + 1;
        } else if (*code < 0x20 || (*code >= 0x7F && *code <= 0x9F) || !IsAllowedCharacter(*code)) {
            result += CodePoint(*code);
        } else {
            result.append(text.substr(start, pos - start));
        }
    }
    if (taken == most && result.size() > 1)
        result += "...";
    return result + "\"";
}

// The name that starts at at, up to the first character no name holds.
std::string_view NameAt(std::string_view line, std::size_t at) noexcept {
    // Also catches npos, which callers pass on when a search found nothing: substr would throw for
    // it, and in a noexcept function that ends the program.
    if (at >= line.size())
        return {};
    std::size_t end = at;
    while (end < line.size() && IsNameCharacter(line[end]))
        ++end;
    return line.substr(at, end - at);
}

// A construct of the document still open where a replay of its text stops.
struct Opening {
    enum Kind { Element, StartTag, Comment, CData, ProcessingInstruction, Doctype } kind;
    std::size_t at; // its '<'
    // Empty for a comment, a CDATA section and a document type declaration. It is a view into the
    // replayed text, which must outlive the Opening.
    std::string_view name;
};

// The opening of a construct that can stay open.
Opening::Kind OpeningKind(Markup markup) noexcept {
    switch (markup) {
    case Markup::Comment:
        return Opening::Comment;
    case Markup::CData:
        return Opening::CData;
    case Markup::ProcessingInstruction:
        return Opening::ProcessingInstruction;
    case Markup::Doctype:
        return Opening::Doctype;
    default:
        return Opening::StartTag;
    }
}

// The constructs open at end, replaying the document's text as the parser read it: what stood
// before the parser stopped was well-formed, so each construct is told by its first characters
// and skipped to its end. The elements open come first, the innermost last, then the
// construct end stands in, if any. Runs only once a parse has failed.
std::vector<Opening> OpenAt(std::string_view text, std::size_t end) {
    // A stack of open elements: a start tag pushes, an end tag pops whatever is on top without
    // comparing names, since a mismatch would already have stopped the parser. For "<a><b>x" it
    // returns a at 0 and b at 3; with "</b>" after the x, a alone.
    std::vector<Opening> open;
    end = std::min(end, text.size());
    // A construct that ends past end is still open there; what opens it is told in all the text.
    const std::string_view replayed = text.substr(0, end);
    std::size_t at = 0;
    while (at < end) {
        const auto lt = text.find('<', at);
        if (lt == npos || lt >= end)
            break;
        // The kind is read from the whole text, so a "<!--" that end cuts in two is still known as
        // a comment. The end of the construct is sought in the cut text, so that npos means it is
        // open at end.
        const Markup markup = MarkupAt(text, lt);
        const std::size_t next = PastMarkup(replayed, lt, markup);
        if (markup == Markup::EndTag || markup == Markup::Declaration) {
            // An end tag cut off by end has closed nothing yet, so its element stays in the
            // result. This is how the callers tell an unfinished end tag from an unfinished start
            // tag: the last entry is then an Element.
            if (next == npos)
                break;
            if (markup == Markup::EndTag && !open.empty())
                open.pop_back();
            at = next;
            continue;
        }
        const Opening::Kind kind = OpeningKind(markup);
        // The name follows "<?" in a processing instruction and "<" in a start tag. The other
        // kinds have no use for the offset.
        const std::size_t nameStart = kind == Opening::ProcessingInstruction ? lt + 2 : lt + 1;
        const std::string_view name =
            kind == Opening::StartTag || kind == Opening::ProcessingInstruction
                ? NameAt(text, nameStart)
                : std::string_view();
        if (next == npos) {
            // Nothing can follow a construct that is still open at end, so it is the last entry,
            // after the elements around it.
            open.push_back({kind, lt, name});
            return open;
        }
        // next is the byte after the ">", so next - 2 is the one before it. In "<a/>" next is 4
        // and byte 2 is "/": the element is empty, closes itself and is not pushed.
        if (kind == Opening::StartTag && text[next - 2] != '/')
            open.push_back({Opening::Element, lt, name});
        at = next;
    }
    return open;
}

// Lines of the document's text, as libxml2 counts them: one more at each line feed.
struct Lines {
    std::string_view text;

    std::size_t StartOf(int line) const noexcept {
        std::size_t at = 0;
        for (int passed = 1; passed < line; ++passed) {
            const auto feed = text.find('\n', at);
            if (feed == npos)
                return npos;
            at = feed + 1;
        }
        return at;
    }
    // The start must not lie beyond the text's end, so a result of StartOf has to be tested for
    // npos first. The line comes without its feed, but keeps a carriage return that stands before
    // it.
    std::string_view LineFrom(std::size_t start) const noexcept {
        const auto feed = text.find('\n', start);
        return text.substr(start, feed == npos ? npos : feed - start);
    }
    // Line and column of a byte of the text.
    std::pair<int, int> PositionOf(std::size_t offset) const noexcept {
        const std::string_view before = text.substr(0, offset);
        const auto lineStart = before.rfind('\n');
        const std::size_t start = lineStart == npos ? 0 : lineStart + 1;
        return {static_cast<int>(CountOf(before, '\n')) + 1,
                CharactersIn(before.substr(start)) + 1};
    }
};

// Builds the reason for one fault: where it starts in its line, what stands there.
class Describer {
public:
    // Keeps a reference to the fault and views into the text, so both must outlive the object. The
    // text is optional because an empty file and a text that is not at hand are different cases:
    // FText is empty in both, and FWhole tells them apart.
    Describer(const ParserFault& fault, std::optional<std::string_view> text,
              std::string_view columnsOf)
        : F(fault), FText(text.value_or(std::string_view())), FWhole(text.has_value()),
          FColumnsOf(columnsOf) {
        const Lines lines{FText};
        const std::size_t start = FWhole ? lines.StartOf(fault.line) : npos;
        // Column 0 means the parser gave no column. The text's line is then used just where the
        // text ends at that line's start, since there the stop can be nowhere else; otherwise the
        // parser's own buffer is the better source.
        if (start != npos && (fault.column > 0 || FText.size() == start)) {
            FLineStart = start;
            FLine = lines.LineFrom(start);
            // The raised minimum makes column 0 on an empty last line the line's first column.
            FStop = IndexOfColumn(FLine, std::max(fault.column, 1));
        } else {
            // FLineStart stays npos on this path. AtEnd and OpenHere test it, so the reasons that
            // need the whole document give way to plainer ones.
            FLine = fault.bufferLine;
            FStop = fault.bufferStop;
        }
    }

    // Reason must run before the result is put together, because it may set FReportLine, from
    // which both the line and the source text are taken. When no group knows the code, the first
    // line of libxml2's message is used, followed by the column.
    PlacedReason Describe() {
        std::optional<std::string> reason = Reason();
        // libxml2 puts what it quotes of the file after a line break.
        if (!reason)
            reason = InWords(F.message.substr(0, F.message.find('\n'))) + " " + AtStop();
        return {*reason, FReportLine != 0 ? FReportLine : F.line, SourceText()};
    }

    // libxml2's limits, in words, without parser options the user cannot set.
    static std::string InWords(std::string reason) {
        // Reads the digits that follow a given text: with "document: " as the text, "Excessive
        // depth in document: 256 use ..." yields "256". When digits run to the end of the message,
        // npos - start is still longer than the rest, and substr takes what there is. A text not
        // found yields an empty string.
        const auto number = [&reason](std::string_view after) {
            const auto at = reason.find(after);
            if (at == std::string::npos)
                return std::string();
            const auto start = at + after.size();
            return reason.substr(start, reason.find_first_not_of("0123456789", start) - start);
        };
        if (reason.starts_with("Excessive depth in document"))
            return "The elements nest more than " + number("document: ") +
                   " levels deep, deeper than can be read";
        if (reason.starts_with("xmlParseElementChildrenContentDecl : depth"))
            return "An element declaration's content model nests " + number("depth ") +
                   " levels deep, deeper than can be read";
        if (reason.starts_with("Huge input lookup"))
            return "One piece of the document is too large to read";
        // The form with the comma goes first: it contains the other one, and erasing from " use"
        // alone would leave the comma behind.
        if (const auto option = reason.find(", use XML_PARSE_"); option != std::string::npos)
            reason.erase(option);
        if (const auto option = reason.find(" use XML_PARSE_"); option != std::string::npos)
            reason.erase(option);
        // libxml2 ends its messages with a line feed, and callers append more words to the result.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        return reason;
    }

private:
    bool StopKnown() const noexcept { return FStop != npos; }
    // FStop counts from the start of the line, so the two are added to get a place in the text.
    // Without the whole text the answer is false, as FLineStart is npos.
    bool AtEnd() const noexcept { return FLineStart != npos && FLineStart + FStop >= FText.size(); }

    // Turns a byte index in FLine into a 1-based column in characters. When the stop or the index
    // is unknown it gives the parser's own column, so that a failed search still yields a message
    // with a place in it.
    int ColumnOf(std::size_t index) const noexcept {
        if (!StopKnown() || index == npos)
            return F.column;
        return CharactersIn(FLine.substr(0, std::min(index, FLine.size()))) + 1;
    }
    // The suffix marks columns that do not count in the document: with " of its text" column 5
    // reads "at column 5 of its text".
    std::string At(std::size_t index) const {
        return "at column " + std::to_string(ColumnOf(index)) + std::string(FColumnsOf);
    }
    std::string AtStop() const { return At(FStop); }
    // Where the parser stopped and what it found there: "at column 5, where "x" stands".
    std::string AtStopWhere() const { return AtStop() + ", where " + FoundAtStop() + " stands"; }

    // The "--" the parser stopped at, or the last one before it.
    std::size_t DoubleHyphen() const noexcept {
        if (!StopKnown())
            return npos;
        // Two bytes past the stop are included, so a "--" that starts right at it is found too.
        const auto found = FLine.substr(0, std::min(FStop + 2, FLine.size())).rfind("--");
        const auto opener = FLine.substr(0, FStop).rfind("<!--");
        // The hyphens of the comment's own "<!--" start two bytes after its "<" and must not be
        // blamed. In "<!--a--b" the opener is at 0 and the last "--" at 5, beyond 2, so 5 is
        // returned. When the comment opened on an earlier line there is no opener to compare with.
        return found != npos && (opener == npos || found > opener + 2) ? found : npos;
    }

    // Where the input ended, for a construct it left open.
    std::string EndsAt() const {
        // A suffix for the columns means the fault lies in an entity's text, where speaking of the
        // file's end would mislead.
        if (!FColumnsOf.empty())
            return "its text ends at column " + std::to_string(ColumnOf(FStop));
        return "the file ends " + AtStop() + " of line " + std::to_string(F.line);
    }

    // Where c or text last stands before the stop in its line.
    std::size_t Back(char c) const noexcept {
        return StopKnown() ? LastBefore(FLine, c, FStop) : npos;
    }
    std::size_t Back(std::string_view text) const noexcept {
        // An empty text would match right at the stop and look like a find, so it counts as not
        // found.
        return StopKnown() && !text.empty() ? FLine.substr(0, FStop).rfind(text) : npos;
    }
    // Gives a message a place to point at when the search for a better one failed.
    std::size_t OrStop(std::size_t index) const noexcept { return index == npos ? FStop : index; }

    // What stands at index, in words.
    std::string Found(std::size_t index) const {
        if (!StopKnown() || index == npos)
            return "what stands there";
        // Must come before the decoding, which needs a byte to read at index.
        if (index >= FLine.size())
            return AtEnd() || FLineStart == npos ? "the end of the file" : "the end of the line";
        std::size_t pos = index;
        const auto code = DecodeUtf8(FLine, pos);
        if (!code)
            return "the byte " + Hex(static_cast<unsigned char>(FLine[index]), 2);
        if (*code == ' ')
            return "a space";
        if (*code == '\t')
            return "a tab";
        if (*code == '"')
            return "a double quote";
        if (*code == '\'')
            return "a single quote";
        // Lines are split at line feeds, so in a file with CR LF endings the carriage return is
        // the last byte of the line and stands for its end.
        if (*code == '\r')
            return "the end of the line";
        // pos has moved past the decoded character, so a character of several bytes is shown
        // whole; Quoted turns a control character into its code.
        return Quoted(FLine.substr(index, pos - index));
    }
    std::string FoundAtStop() const { return Found(FStop); }

    // The start tag the stop stands in: its name, from its '<'.
    std::string_view TagName() const noexcept {
        const auto lt = Back('<');
        return lt == npos ? std::string_view() : NameAt(FLine, lt + 1);
    }

    // The name of the attribute whose '=' stands last before index.
    std::string_view AttributeBefore(std::size_t index) const noexcept {
        if (!StopKnown())
            return {};
        const auto equals = LastBefore(FLine, '=', index);
        if (equals == npos)
            return {};
        std::size_t end = equals;
        while (end > 0 && IsXmlSpace(FLine[end - 1]))
            --end;
        std::size_t start = end;
        while (start > 0 && IsNameCharacter(FLine[start - 1]))
            --start;
        return FLine.substr(start, end - start);
    }

    // The reference from the '&' (or '%') before the stop, up to its ';' or the stop.
    std::string_view ReferenceBefore(char sign = '&') const noexcept {
        const auto amp = Back(sign);
        if (amp == npos)
            return {};
        const auto semicolon = FLine.find(';', amp);
        // A ";" counts up to and including the stop. In "a &#1; b" the "&" is at 2 and the ";" at
        // 5: a stop at 5 gives "&#1;", a stop at 4 gives "&#". The maximum keeps at least the sign
        // itself in the result.
        const std::size_t end =
            semicolon != npos && semicolon < std::max(FStop, amp + 1) + 1 ? semicolon + 1 : FStop;
        return FLine.substr(amp, std::max(end, amp + 1) - amp);
    }

    // Both ends of the document's lines: where the fault stands, the first 40 characters.
    std::string SourceText() const {
        // When a reason has moved the message to the line where something opened, that line is
        // shown, so that the line number and the quoted text agree.
        if (FReportLine != 0 && FWhole) {
            const Lines lines{FText};
            const auto start = lines.StartOf(FReportLine);
            if (start != npos)
                return FirstCharactersOfLine(lines.LineFrom(start), 40);
        }
        if (FLineStart == npos && !StopKnown())
            return FirstCharactersOfLine(F.bufferLine, 40);
        return FirstCharactersOfLine(FLine, 40);
    }

    // The constructs open where the parser stopped, from a replay of the whole text.
    std::vector<Opening> OpenHere(std::size_t index) const {
        if (!FWhole || FLineStart == npos || !StopKnown())
            return {};
        return OpenAt(FText, FLineStart + std::min(index, FLine.size()));
    }

    // A construct never closed: the reason gives where it opens and the file's end, and the
    // message's line is the opening one.
    std::optional<std::string> NeverClosed(Opening::Kind kind, std::string_view what,
                                           std::string_view terminator) {
        const std::vector<Opening> open = OpenHere(FStop);
        if (open.empty() || open.back().kind != kind)
            return std::nullopt;
        const Opening& opening = open.back();
        const auto [line, column] = Lines{FText}.PositionOf(opening.at);
        const std::size_t from = opening.at + 2;
        const bool closedLater = FText.find(terminator, from) != npos;
        // Set for the unclosed case, where the user has to look at the opening and not at the
        // file's end.
        FReportLine = line;
        if (AtEnd() || !closedLater)
            return std::string(what) + " opened at column " + std::to_string(column) + " of line " +
                   std::to_string(line) + " is never closed with " + std::string(terminator) +
                   ": " + EndsAt();
        // The construct ends later: what stops it here is a character it may not hold.
        FReportLine = 0;
        return std::string(what) + " opened at column " + std::to_string(column) + " of line " +
               std::to_string(line) + " holds " + FoundAtStop() + " " + AtStop() +
               ", which XML does not allow: remove it";
    }

    // Serves three faults that share one code, told apart by the message: bytes that are not
    // UTF-8, a character reference to a character XML forbids, and such a character written
    // directly.
    std::optional<std::string> Character() const {
        const std::string& m = F.message;
        if (m.starts_with("Input is not proper UTF-8")) {
            std::string bytes;
            if (StopKnown() && FStop < FLine.size()) {
                const auto lead = static_cast<unsigned char>(FLine[FStop]);
                // The lead byte tells how many bytes the character should have, and those are
                // shown. For E9 that is three, so "E9 74 65" shows the letters that stand where
                // continuation bytes belong. A byte that can lead nothing, such as FF, is shown
                // alone.
                const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                                           : lead >= 0xE0 && lead <= 0xEF ? 3
                                           : lead >= 0xC2 && lead <= 0xDF ? 2
                                                                          : 1;
                for (std::size_t i = 0; i < length && FStop + i < FLine.size(); ++i)
                    bytes +=
                        (i == 0 ? "" : " ") + Hex(static_cast<unsigned char>(FLine[FStop + i]), 2);
            } else if (F.str1.starts_with("Bytes: ")) {
                // libxml2 gives the next four bytes: the first is where the text breaks.
                bytes = F.str1.substr(9, 2);
            }
            // One byte is two digits, two bytes with their space are five characters, so a length
            // above 2 calls for the plural.
            return std::string(bytes.size() > 2 ? "The bytes " : "The byte ") + bytes + " " +
                   AtStop() + (bytes.size() > 2 ? " are" : " is") +
                   " not UTF-8, the encoding the file is read in: declare the file's encoding "
                   "(<?xml version=\"1.0\" encoding=\"...\"?>) or save it as UTF-8";
        }
        if (m.find("CharRef") != std::string::npos) {
            const std::string_view reference = ReferenceBefore();
            const std::string what =
                reference.empty()
                    ? std::string("A character reference ") + AtStop()
                    : "The character reference " + Quoted(reference) + " " + At(Back('&'));
            if (m.find("out of bounds") != std::string::npos)
                return what + " stands for no character (the last is U+10FFFF)";
            return what + " stands for " + CodePoint(static_cast<std::uint32_t>(F.int1)) +
                   ", a character XML does not allow";
        }
        // The parser's value is the fallback; the character that stands at the stop replaces it
        // when the line is known and decodes.
        std::uint32_t code = static_cast<std::uint32_t>(F.int1);
        if (StopKnown() && FStop < FLine.size()) {
            std::size_t pos = FStop;
            if (const auto found = DecodeUtf8(FLine, pos))
                code = *found;
        }
        return "The character " + CodePoint(code) + " " + AtStop() +
               " is not allowed in XML, not even as a reference: remove it";
    }

    // Many faults share this code, so the message tells them apart. The specific ones come first,
    // and what remains is a name missing in a declaration or elsewhere, with the kind of
    // declaration added when the message names it.
    std::optional<std::string> NameRequired() const {
        const std::string& m = F.message;
        if (m.starts_with("xmlParseEntityRef: no name"))
            return BareAmpersand();
        if (m.starts_with("StartTag: invalid element name")) {
            const auto lt = OrStop(Back('<'));
            // Adding 1 to npos would wrap to 0 and point at the line's first byte. Kept as npos it
            // fails the size tests below.
            const std::size_t after = lt == npos ? npos : lt + 1;
            // Quotes the "<!" and the name after it: for "<!ELEMENT a" that is 2 plus the 7
            // letters of ELEMENT.
            if (StopKnown() && after < FLine.size() && FLine[after] == '!')
                return "The markup " +
                       Quoted(FLine.substr(lt, 2 + NameAt(FLine, after + 1).size())) + " " +
                       At(lt) +
                       " may not stand here: in content only comments (<!-- -->) and CDATA "
                       "sections (<![CDATA[ ]]>) start with \"<!\"";
            // A character that a name may hold but was refused here must be one that cannot come
            // first, as in "<1a>", where the reason names "1a" and its "1". Other characters are
            // taken for a less-than sign meant as text.
            if (StopKnown() && after < FLine.size() && IsNameCharacter(FLine[after]))
                return "The element name " + Quoted(NameAt(FLine, after)) + " " + At(after) +
                       " cannot start with " + Found(after) +
                       ": a name starts with a letter, \"_\" or \":\"";
            return "A < " + At(lt) + " is followed by " + Found(after) +
                   ", which cannot start an element name: write &lt; for a less-than sign in "
                   "text";
        }
        if (m.starts_with("error parsing attribute name"))
            return "In the start tag <" + std::string(TagName()) + ">, " + FoundAtStop() + " " +
                   AtStop() +
                   " cannot start an attribute name: close the tag with > (or />) or write an "
                   "attribute as name=\"value\"";
        if (m.find("DOCTYPE") != std::string::npos)
            return "The document type declaration " + AtStop() +
                   " names no root element: write <!DOCTYPE root ...>, where " + FoundAtStop() +
                   " stands";
        std::string in;
        if (m.find("ATTLIST") != std::string::npos)
            in = " in the attribute-list declaration";
        else if (m.find("ElementDecl") != std::string::npos ||
                 m.find("Element") != std::string::npos)
            in = " in the element declaration";
        else if (m.find("EntityDecl") != std::string::npos)
            in = " in the entity declaration";
        else if (m.find("NOTATION") != std::string::npos)
            in = " in the notation declaration";
        return "A name is expected" + in + " " + AtStopWhere();
    }

    // Reached from two error codes, the missing name and the reference without one. It names the
    // attribute when the "&" stands in a quoted value, since the user may not expect markup rules
    // there.
    std::string BareAmpersand() const {
        const auto amp = OrStop(Back('&'));
        const std::string_view attribute = InAttributeValue(amp);
        return (attribute.empty()
                    ? std::string("A bare & ")
                    : "In the value of attribute " + Quoted(attribute) + ", a bare & ") +
               At(amp) + " starts no reference: write &amp; for an ampersand";
    }

    // The attribute whose quoted value index stands in, in a start tag on this line.
    std::string_view InAttributeValue(std::size_t index) const noexcept {
        if (!StopKnown() || index == npos)
            return {};
        // XML forbids "<" in an attribute value, so the last one before index is where the tag
        // starts. What follows must be able to start a name, which rules out end tags, comments
        // and processing instructions.
        const auto lt = LastBefore(FLine, '<', index);
        if (lt == npos || lt + 1 >= FLine.size() || !IsNameStart(FLine[lt + 1]))
            return {};
        char quote = 0;
        std::size_t opened = npos;
        // Tracks which quote is open, so that the other kind of quote or a ">" inside a value
        // changes nothing, while a ">" outside one ends the tag and means index stands in text. In
        // <a b="x & y"> the quote at 5 is still open at the "&" at 8, and the "=" before 5 leads
        // to b.
        for (std::size_t i = lt + 1; i < index; ++i) {
            const char c = FLine[i];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
                opened = i;
            } else if (c == '>') {
                return {};
            }
        }
        return quote != 0 ? AttributeBefore(opened) : std::string_view();
    }

    // Each code is told in the group of faults it belongs to; an unknown code in none.
    std::optional<std::string> Reason() {
        for (auto group : {&Describer::MarkupReason, &Describer::AttributesReason,
                           &Describer::ReferencesReason, &Describer::DeclarationReason,
                           &Describer::DocumentTypeReason, &Describer::NamespacesReason})
            if (std::optional<std::string> reason = (this->*group)())
                return reason;
        return std::nullopt;
    }

    // The document's structure: its root, elements, tags, comments, processing instructions, CDATA.
    std::optional<std::string> MarkupReason();

    // Attributes in a start tag.
    std::optional<std::string> AttributesReason();

    // Character and entity references, and the entities they name.
    std::optional<std::string> ReferencesReason();

    // The XML declaration, the encoding and the characters of the file.
    std::optional<std::string> DeclarationReason();

    // The document type declaration and the declarations in it.
    std::optional<std::string> DocumentTypeReason();

    // Prefixes and namespace declarations.
    std::optional<std::string> NamespacesReason();

    // Returns nullopt unless the replay ends inside a start tag. At the end of the file the
    // message moves to the tag's opening line; otherwise it stays at the stop, where a character
    // stands in place of the ">".
    std::optional<std::string> UnfinishedStartTag() {
        const std::vector<Opening> open = OpenHere(FStop);
        if (open.empty() || open.back().kind != Opening::StartTag)
            return std::nullopt;
        const Opening& tag = open.back();
        const auto [line, column] = Lines{FText}.PositionOf(tag.at);
        if (AtEnd()) {
            FReportLine = line;
            return "The start tag <" + std::string(tag.name) + "> opened at column " +
                   std::to_string(column) + " of line " + std::to_string(line) +
                   " is never closed with >: " + EndsAt();
        }
        return "The start tag <" + std::string(tag.name) + "> opened at column " +
               std::to_string(column) + " of line " + std::to_string(line) +
               " must end with > or /> " + AtStopWhere();
    }

    std::string Mismatch() {
        const auto slash = OrStop(Back("</"));
        std::string opened = "opened on line " + std::to_string(F.int1);
        // The replay ends before the "</", so the wrong end tag cannot pop the element it is
        // compared with.
        const std::vector<Opening> open = OpenHere(slash);
        // The column is given just when the replay arrives at the same element as libxml2;
        // otherwise the parser's line number alone is used.
        if (!open.empty() && open.back().kind == Opening::Element && open.back().name == F.str1) {
            const auto [line, column] = Lines{FText}.PositionOf(open.back().at);
            opened =
                "opened at column " + std::to_string(column) + " of line " + std::to_string(line);
        }
        return "The end tag </" + F.str2 + "> " + At(slash) + " does not close <" + F.str1 + ">, " +
               opened + ": close <" + F.str1 + "> first with </" + F.str1 + ">";
    }

    std::string ElementNeverClosed() {
        const std::vector<Opening> open = OpenHere(FStop);
        std::string opened = "opened on line " + std::to_string(F.int1);
        // Searches from the innermost element outwards, so with nested elements of one name the
        // deepest one still open is reported.
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            if (it->kind == Opening::Element && it->name == F.str1) {
                const auto [line, column] = Lines{FText}.PositionOf(it->at);
                opened = "opened at column " + std::to_string(column) + " of line " +
                         std::to_string(line);
                break;
            }
        }
        // Zero in FReportLine means that no other line was chosen, so an unknown opening line must
        // not be stored.
        if (F.int1 > 0)
            FReportLine = F.int1;
        return "The element <" + F.str1 + "> " + opened + " is never closed: " + EndsAt() +
               " without its end tag </" + F.str1 + ">";
    }

    const ParserFault& F;
    std::string_view FText;
    // Needed beside FText because an empty document also leaves that view empty.
    bool FWhole; // the document's whole text is at hand
    // Words put after a column, empty when columns count in the document itself. EndsAt also reads
    // it to tell an entity's text from a file.
    std::string_view FColumnsOf;
    // A view into the document's text or into the fault's buffer, depending on how the constructor
    // found the line.
    std::string_view FLine;
    // Byte offset of FLine in FText, or npos when the line came from the parser's buffer.
    std::size_t FLineStart = npos;
    // Byte index in FLine, which may equal its size when the stop is at the line's end; npos when
    // unknown. It is not a column: ColumnOf converts it.
    std::size_t FStop = npos;
    int FReportLine = 0; // where the message places the fault, when not where the parser stopped
};

std::optional<std::string> Describer::MarkupReason() {
    const std::string& m = F.message;
    switch (F.code) {
    // libxml2 reports different things under this code, its limits among them, so apart from one
    // known message the text goes through InWords.
    case XML_ERR_INTERNAL_ERROR:
        if (m.find("error detected in Markup declaration") != std::string::npos)
            return "The internal subset of the document type declaration holds " + FoundAtStop() +
                   " " + AtStop() +
                   ", where a declaration (<!ELEMENT, <!ATTLIST, <!ENTITY, <!NOTATION), a "
                   "comment, a processing instruction or a reference %name; must stand";
        return InWords(m) + " (the parser stopped " + AtStop() + ")";
    case XML_ERR_NO_MEMORY:
        return "There was not enough memory to read the document (the parser stopped " + AtStop() +
               "): close other documents or programs and open it again";
    case XML_ERR_DOCUMENT_START:
    case XML_ERR_DOCUMENT_EMPTY:
        // Three cases in order: a file without a byte, one that ends before an element starts, and
        // one where something else stands in the root element's place. The whole text is required
        // for the first, since without it FText is empty too.
        if (FWhole && FText.empty())
            return std::string("The file is empty: a document needs a root element, such as "
                               "<root/>");
        if (AtEnd() || m.starts_with("Document is empty"))
            return "The file holds no element: it ends " + AtStop() + " of line " +
                   std::to_string(F.line) + " without a root element, such as <root/>";
        return FoundAtStop() + " " + AtStop() +
               " stands where the root element's start tag must: before it only the XML "
               "declaration, comments, processing instructions and a document type "
               "declaration may stand";
    // What follows the root element is told by its first characters. The tests go from the
    // specific to the general: the plain "<" has to come after the end tag, the start tag and the
    // document type declaration.
    case XML_ERR_DOCUMENT_END: {
        const std::string_view rest =
            StopKnown() && FStop < FLine.size() ? FLine.substr(FStop) : std::string_view();
        if (rest.starts_with("</"))
            return "The end tag </" + std::string(NameAt(rest, 2)) + "> " + AtStop() +
                   " closes no open element: the root element ended before it";
        if (rest.size() > 1 && rest[0] == '<' && IsNameStart(rest[1]))
            return "A second root element <" + std::string(NameAt(rest, 1)) + "> " + AtStop() +
                   ": a document has one root element, which holds all the others";
        if (rest.starts_with("<!DOCTYPE"))
            return "The document type declaration " + AtStop() +
                   " stands after the root element: it must come before it";
        // Nine bytes are enough to show "<![CDATA[" whole.
        if (rest.starts_with("<"))
            return Quoted(rest.substr(0, std::min<std::size_t>(rest.size(), 9))) + " " + AtStop() +
                   " stands after the root element: only comments and processing "
                   "instructions may follow it";
        return "Text " + Quoted(rest.substr(0, rest.find('<'))) + " " + AtStop() +
               " stands after the root element: only comments and processing instructions "
               "may follow it";
    }
    case XML_ERR_COMMENT_NOT_FINISHED:
        // The detailed reason needs the whole text and a replay that ends in a comment; the plain
        // sentence below serves when either is lacking. The cases for processing instructions and
        // CDATA sections work the same way.
        if (auto reason = NeverClosed(Opening::Comment, "The comment", "-->"))
            return reason;
        return "A comment is never closed with --> (the file ends " + AtStop() + ")";
    case XML_ERR_PI_NOT_STARTED:
        return "The processing instruction " + At(Back("<?")) +
               " has no target name: write <?target ...?>, where " + FoundAtStop() + " stands";
    case XML_ERR_PI_NOT_FINISHED:
        if (auto reason = NeverClosed(Opening::ProcessingInstruction,
                                      "The processing instruction <?" + F.str1, "?>"))
            return reason;
        return "The processing instruction <?" + F.str1 +
               " is never closed with ?> (the parser stopped " + AtStop() + ")";
    case XML_ERR_MISPLACED_CDATA_END:
        return "The text \"]]>\" " + AtStop() + " may not stand in content: write ]]&gt; instead";
    case XML_ERR_CDATA_NOT_FINISHED:
        if (auto reason = NeverClosed(Opening::CData, "The CDATA section", "]]>"))
            return reason;
        return "A CDATA section is never closed with ]]> (the parser stopped " + AtStop() + ")";
    case XML_ERR_SPACE_REQUIRED:
        // A tag cut off by the file's end is reported as a missing space too. Saying where the tag
        // opened helps more than asking for a space at the end of the file.
        if (AtEnd())
            if (auto reason = UnfinishedStartTag())
                return reason;
        if (m.starts_with("attributes construct error"))
            return "In the start tag <" + std::string(TagName()) + ">, a space is needed " +
                   AtStop() + " between attributes, before " + FoundAtStop();
        return "A space is needed " + AtStop() + ", before " + FoundAtStop();
    case XML_ERR_NAME_REQUIRED:
        return NameRequired();
    case XML_ERR_LT_REQUIRED:
        return "A < is expected " + AtStopWhere();
    case XML_ERR_GT_REQUIRED:
        // A start tag is tried first. For an unfinished end tag the replay leaves an Element last,
        // so UnfinishedStartTag gives nothing and the "</" before the stop is used.
        if (auto reason = UnfinishedStartTag())
            return reason;
        if (const auto slash = Back("</"); slash != npos)
            return "The end tag </" + std::string(NameAt(FLine, slash + 2)) + "> " + At(slash) +
                   " must end with > right after its name, where " + FoundAtStop() + " stands " +
                   AtStop();
        return "A > is expected " + AtStopWhere();
    case XML_ERR_LTSLASH_REQUIRED:
        return "An end tag </name> is expected " + AtStopWhere();
    case XML_ERR_TAG_NAME_MISMATCH:
        return Mismatch();
    case XML_ERR_TAG_NOT_FINISHED:
        return ElementNeverClosed();
    case XML_ERR_HYPHEN_IN_COMMENT:
        // DoubleHyphen may return npos, and At then gives the parser's column.
        return "A comment may not hold \"--\" (" + At(DoubleHyphen()) +
               "): write \"- -\", or end the comment with \"-->\"";
    case XML_ERR_NOT_WELL_BALANCED:
        return "The elements are not balanced " + AtStop() +
               ": each start tag needs its end tag in the same text";
    case XML_ERR_EXTRA_CONTENT:
        return FoundAtStop() + " " + AtStop() + " stands after the end of the balanced content";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> Describer::AttributesReason() {
    switch (F.code) {
    case XML_ERR_LT_IN_ATTRIBUTE: {
        // The parser stops at the '<'.
        return "The value of attribute " + Quoted(AttributeBefore(FStop)) + " holds a < " +
               AtStop() + ": write &lt; instead";
    }
    case XML_ERR_ATTRIBUTE_NOT_STARTED: {
        const std::string_view name = AttributeBefore(FStop);
        // The unquoted value runs to a space, a ">" or a "/>". A single "/" belongs to it, so
        // b=x/y> gives "x/y", while <a b=1/> gives "1" and the advice to write b="1".
        std::size_t end = FStop;
        while (StopKnown() && end < FLine.size() && !IsXmlSpace(FLine[end]) && FLine[end] != '>' &&
               !FLine.substr(end).starts_with("/>"))
            ++end;
        const std::string_view value = StopKnown() && FStop < FLine.size()
                                           ? FLine.substr(FStop, end - FStop)
                                           : std::string_view();
        if (name.empty()) // a default value in an attribute-list declaration
            return "A quoted value is expected " + AtStopWhere() + ": write it between quotes";
        // Nothing between the "=" and the end of the tag: there is no value to put quotes around,
        // so the reason shows the form with dots.
        if (value.empty())
            return "The attribute " + Quoted(name) + " has no value after \"=\" " + AtStop() +
                   ": write " + std::string(name) + "=\"...\"";
        return "The value of attribute " + Quoted(name) + " " + AtStop() +
               " has no quotes: write " + std::string(name) + "=\"" + std::string(value) + "\"";
    }
    case XML_ERR_ATTRIBUTE_NOT_FINISHED: {
        // The file ended in the value: its quote is the last one.
        const auto doubleQuote = Back('"');
        const auto singleQuote = Back('\'');
        // npos is the largest value of its type, so std::max alone would pick the quote that was
        // not found. The two tests leave the maximum for when both exist.
        const std::size_t opened =
            OrStop(doubleQuote == npos   ? singleQuote
                   : singleQuote == npos ? doubleQuote
                                         : std::max(doubleQuote, singleQuote));
        return "The value of attribute " + Quoted(AttributeBefore(opened)) + ", opened " +
               At(opened) + ", is never closed: end it with the quote it starts with";
    }
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
        return "The attribute " + Quoted(F.str1) + " " + At(Back(F.str1)) +
               " has no value: XML needs one, such as " + F.str1 + "=\"" + F.str1 + "\"";
    case XML_ERR_ATTRIBUTE_REDEFINED:
    case XML_NS_ERR_ATTRIBUTE_REDEFINED: {
        // With this code str1 is the prefix when str2 is filled, giving "p:x" from "p" and "x",
        // and the bare name when it is not. With the namespace code str1 is the name and str2 the
        // namespace, so they must not be joined.
        const std::string name = F.code == XML_ERR_ATTRIBUTE_REDEFINED && !F.str2.empty()
                                     ? F.str1 + ":" + F.str2
                                     : F.str1;
        // Back finds the last occurrence before the stop, which is the repeated one, not the
        // first.
        const auto second =
            Back(F.code == XML_ERR_ATTRIBUTE_REDEFINED ? name : std::string_view(F.str1));
        if (F.code == XML_NS_ERR_ATTRIBUTE_REDEFINED)
            return "The attribute " + Quoted(F.str1) + " of namespace " + Quoted(F.str2) +
                   " is written twice in the start tag <" + std::string(TagName()) +
                   ">, under two prefixes (the second " + At(second) + "): keep one";
        return "The attribute " + Quoted(name) + " " + At(second) +
               " is written twice in the start tag <" + std::string(TagName()) + ">: keep one";
    }
    case XML_ERR_EQUAL_REQUIRED:
        return "An = is expected " + AtStopWhere() + ": write name=\"value\"";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> Describer::ReferencesReason() {
    const std::string& m = F.message;
    switch (F.code) {
    case XML_ERR_INVALID_HEX_CHARREF:
    case XML_ERR_INVALID_DEC_CHARREF:
    case XML_ERR_INVALID_CHARREF: {
        const auto amp = Back('&');
        // The error code says which kind of digits the parser was reading, and the example in the
        // reason follows it.
        const std::string digits =
            F.code == XML_ERR_INVALID_HEX_CHARREF   ? "hexadecimal digits (&#x41;)"
            : F.code == XML_ERR_INVALID_DEC_CHARREF ? "decimal digits (&#65;)"
                                                    : "digits (&#65; or &#x41;)";
        return "The character reference " + Quoted(ReferenceBefore()) + " " + At(amp) +
               " is not well formed: write \"&#\", " + digits +
               ", then \";\"; or &amp; for an ampersand";
    }
    case XML_ERR_CHARREF_AT_EOF:
    case XML_ERR_ENTITYREF_AT_EOF:
    case XML_ERR_PEREF_AT_EOF:
        return "The file ends " + AtStop() + " inside a reference: end it with \";\"";
    case XML_ERR_CHARREF_IN_PROLOG:
    case XML_ERR_ENTITYREF_IN_PROLOG:
    case XML_ERR_PEREF_IN_PROLOG:
        return "A reference " + AtStop() +
               " stands before the root element, where no text or reference may";
    case XML_ERR_CHARREF_IN_EPILOG:
    case XML_ERR_ENTITYREF_IN_EPILOG:
    case XML_ERR_PEREF_IN_EPILOG:
        return "A reference " + AtStop() +
               " stands after the root element, where no text or reference may";
    case XML_ERR_CHARREF_IN_DTD:
    case XML_ERR_ENTITYREF_IN_DTD:
        return "A reference " + AtStop() +
               " stands in the document type declaration outside a quoted value";
    case XML_ERR_PEREF_IN_INT_SUBSET:
    case XML_ERR_ENTITY_PE_INTERNAL:
        return "The parameter-entity reference " + Quoted(ReferenceBefore('%')) + " " +
               At(Back('%')) +
               " stands inside a declaration of the internal subset: there it may only "
               "stand between declarations";
    case XML_ERR_ENTITYREF_NO_NAME:
        return BareAmpersand();
    // When the line has no ";" up to the stop, ReferenceBefore ends at the stop: "a &lt b" with
    // the stop at 5 gives "&lt", and the advice is to write "&lt;".
    case XML_ERR_ENTITYREF_SEMICOL_MISSING: {
        const std::string_view reference = ReferenceBefore();
        return "The reference " + Quoted(reference) + " " + At(Back('&')) +
               " does not end with \";\": write " + Quoted(std::string(reference) + ";") +
               ", or &amp; in place of its \"&\" for an ampersand";
    }
    case XML_ERR_PEREF_NO_NAME:
        return "A % " + At(OrStop(Back('%'))) +
               " is not followed by a name: in the document type declaration, write &#37; "
               "for a percent sign";
    case XML_ERR_PEREF_SEMICOL_MISSING:
        return "The parameter-entity reference " + Quoted(ReferenceBefore('%')) + " " +
               At(Back('%')) + " does not end with \";\"";
    // Three faults share these codes. The message separates an undeclared parameter entity and an
    // entity whose content is broken from the common case, a general entity without a declaration.
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
        if (m.starts_with("PEReference"))
            return "The parameter entity " + Quoted(F.str1) + " referenced " +
                   At(Back("%" + F.str1)) + " is not declared before the reference";
        if (m.find("failed to parse") != std::string::npos)
            return "The entity " + Quoted(F.str1) + " referenced " + At(Back("&" + F.str1)) +
                   " does not hold well-formed content";
        // The search includes the "&", so the same word standing in the text nearer to the stop is
        // not mistaken for the reference.
        return "The entity " + Quoted(F.str1) + " referenced " + At(Back("&" + F.str1)) +
               " is not declared: declare it in the document type declaration, or write "
               "&amp; for an ampersand";
    case XML_ERR_UNPARSED_ENTITY:
        return "The entity " + Quoted(F.str1) + " referenced " + At(Back("&" + F.str1)) +
               " is an unparsed one (declared with NDATA): it may only be named in an "
               "attribute, not referenced";
    case XML_ERR_ENTITY_IS_EXTERNAL:
        return "The attribute value refers to the external entity " + Quoted(F.str1) + " " +
               At(Back("&" + F.str1)) + ": attribute values may only refer to internal ones";
    case XML_ERR_ENTITY_IS_PARAMETER:
        return "The reference " + At(Back('&')) + " names the parameter entity " + Quoted(F.str1) +
               ": parameter entities are referred to as %name; in the "
               "document type declaration only";
    case XML_ERR_ENTITY_NOT_STARTED:
        return "The entity's value " + AtStop() + " starts with " + FoundAtStop() +
               " instead of a quote: write <!ENTITY name \"value\">";
    case XML_ERR_ENTITY_NOT_FINISHED:
        return "The entity declaration " + At(Back("<!ENTITY")) +
               " is not finished: its value ends with the quote it starts with, and the "
               "declaration with >";
    case XML_ERR_VALUE_REQUIRED:
        return "The entity declaration " + At(Back("<!ENTITY")) + " has no value" +
               ": write <!ENTITY name \"value\"> or give a SYSTEM identifier";
    case XML_ERR_ENTITY_CHAR_ERROR: {
        // int1 holds the sign that was found bare. It decides both where to look and which escape
        // to advise.
        const char sign = F.int1 == '%' ? '%' : '&';
        return std::string("A bare ") + sign + " " + At(Back(sign)) +
               " in an entity's value starts no reference: write " +
               (sign == '%' ? "&#37; for a percent sign" : "&amp; for an ampersand");
    }
    case XML_ERR_ENTITY_LOOP:
        return "The entity reference " + At(Back('&')) +
               " refers back to itself through the text of its entities";
    case XML_ERR_ENTITY_BOUNDARY:
        return "A declaration or section that starts in a parameter entity's text must end "
               "in it " +
               AtStop();
    case XML_ERR_ENTITY_PROCESSING:
        return "The entity " + Quoted(F.str1) + " referenced " + At(Back('&')) +
               " could not be read";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> Describer::DeclarationReason() {
    const std::string& m = F.message;
    switch (F.code) {
    // Character sorts out the faults under this code by their message.
    case XML_ERR_INVALID_CHAR:
        return Character();
    case XML_ERR_UNKNOWN_ENCODING:
        return "The file's encoding cannot be told from its first bytes " + AtStop() +
               ": save it as UTF-8, or declare its encoding";
    case XML_ERR_UNSUPPORTED_ENCODING:
        return "The encoding " + Quoted(F.str1) + " that the file declares " + AtStop() +
               " is not one this program can read: save the file as UTF-8 and declare "
               "encoding=\"UTF-8\"";
    case XML_ERR_STRING_NOT_STARTED:
        return "A value in the XML declaration " + AtStop() + " starts with " + FoundAtStop() +
               " instead of a quote: write it between quotes, as in "
               "encoding=\"UTF-8\"";
    case XML_ERR_STRING_NOT_CLOSED:
        return "A quoted value in the XML declaration ends badly " + AtStopWhere() +
               ": the version is \"1.0\", the encoding a name such as \"UTF-8\", "
               "and each ends with the quote it starts with";
    case XML_ERR_XMLDECL_NOT_FINISHED:
        return "The XML declaration must end with ?> " + AtStopWhere() +
               ": it holds version, then encoding, then standalone, in that order";
    case XML_ERR_RESERVED_XML_NAME:
        // One code covers a misplaced XML declaration and a reserved target name; the advice
        // differs, so the message has to be read.
        if (m.starts_with("XML declaration allowed only"))
            return "The XML declaration <?xml ...?> " + At(Back("<?")) +
                   " must be the very first thing in the file: remove what stands before "
                   "it, even a blank line";
        return "The processing instruction name " + Quoted(NameAt(FLine, Back("<?") + 2)) + " " +
               At(Back("<?")) +
               " is reserved: names starting with \"xml\" in any case belong to XML";
    case XML_ERR_STANDALONE_VALUE:
        return "standalone " + AtStop() + " may only be \"yes\" or \"no\"";
    case XML_ERR_ENCODING_NAME:
        return "The encoding name " + AtStop() +
               " is not valid: write a name such as "
               "\"UTF-8\" or \"ISO-8859-1\"";
    case XML_ERR_INVALID_ENCODING:
        // UTF-16 gets its own reason because the declaration itself could be read there, which
        // shows that the file is in another encoding.
        if (m.find("UTF-16") != std::string::npos)
            return "The XML declaration says the encoding is UTF-16 " + AtStop() +
                   ", but the file is not UTF-16: write encoding=\"UTF-8\", or save the "
                   "file as UTF-16";
        return "The file's bytes do not match its declared encoding " + AtStop();
    case XML_ERR_VERSION_MISSING:
        return "The XML declaration " + At(Back("<?xml")) +
               " must give the version first: write <?xml version=\"1.0\" ...?>";
    case XML_ERR_NOT_STANDALONE:
        return "The document declares standalone=\"yes\", but what stands " + AtStop() +
               " needs declarations from outside the file";
    case XML_ERR_UNKNOWN_VERSION:
        return "The XML declaration " + AtStop() + " gives version " + Quoted(F.str1) +
               ": this program reads version 1.0; write version=\"1.0\"";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> Describer::DocumentTypeReason() {
    const std::string& m = F.message;
    switch (F.code) {
    case XML_ERR_LITERAL_NOT_STARTED:
        return "A quoted identifier is expected " + AtStopWhere() +
               ": write SYSTEM \"file.dtd\" or PUBLIC \"public id\" \"file.dtd\"";
    case XML_ERR_LITERAL_NOT_FINISHED:
        return "A quoted identifier is never closed " + AtStop() +
               ": end it with the quote it starts with";
    case XML_ERR_NOTATION_NOT_STARTED:
        return "A notation name is expected " + AtStopWhere();
    case XML_ERR_NOTATION_NOT_FINISHED:
        return "The notation declaration must end with > " + AtStopWhere();
    case XML_ERR_ATTLIST_NOT_STARTED:
        return "The attribute's enumeration must start with ( " + AtStopWhere();
    case XML_ERR_ATTLIST_NOT_FINISHED:
        return "The attribute's enumeration must end with ) " + AtStopWhere();
    case XML_ERR_MIXED_NOT_STARTED:
    // Both codes lead to one sentence, since the way to write the model is the same whether its
    // start or its end is at fault.
    case XML_ERR_MIXED_NOT_FINISHED:
        return "The mixed content model must go on with | or end with )* " + AtStopWhere() +
               ": write (#PCDATA|name)*";
    case XML_ERR_ELEMCONTENT_NOT_STARTED:
        if (m.find("'EMPTY', 'ANY' or '('") != std::string::npos)
            return "The element declaration needs EMPTY, ANY or a content model in "
                   "parentheses " +
                   AtStopWhere();
        return "An element name or ( is expected in the content model " + AtStopWhere();
    case XML_ERR_ELEMCONTENT_NOT_FINISHED:
        // This is a depth limit and not a missing bracket, so InWords words it and the usual
        // advice would be wrong.
        if (m.find("too deep") != std::string::npos)
            return InWords(m) + " (" + AtStop() + ")";
        return "The content model must go on with \",\" or \"|\", or end with \")\", " +
               AtStopWhere();
    case XML_ERR_CONDSEC_NOT_STARTED:
    case XML_ERR_CONDSEC_INVALID:
    case XML_ERR_CONDSEC_INVALID_KEYWORD:
        return "A conditional section " + AtStop() +
               " must read <![INCLUDE[ ... ]]> or <![IGNORE[ ... ]]>, where " + FoundAtStop() +
               " stands";
    case XML_ERR_CONDSEC_NOT_FINISHED:
        return "A conditional section is never closed with ]]> (the parser stopped " + AtStop() +
               ")";
    case XML_ERR_DOCTYPE_NOT_FINISHED:
        return "The document type declaration must end " + AtStopWhere() +
               ": after its name and identifiers, an internal "
               "subset in [ ] may follow, then >";
    case XML_ERR_SEPARATOR_REQUIRED:
        return "A separator is needed " + AtStop() + ", before " + FoundAtStop();
    case XML_ERR_NMTOKEN_REQUIRED:
        return "A name token is expected in the enumeration " + AtStopWhere();
    case XML_ERR_PCDATA_REQUIRED:
        return "#PCDATA is expected " + AtStopWhere();
    case XML_ERR_URI_REQUIRED:
        return "The system identifier is missing " + AtStopWhere() + ": write SYSTEM \"file.dtd\"";
    case XML_ERR_PUBID_REQUIRED:
        return "The public identifier is missing after PUBLIC " + AtStop() +
               ": write PUBLIC \"public id\" \"file.dtd\"";
    case XML_ERR_INVALID_URI:
        return "The system identifier " + Quoted(F.str1) + " " + AtStop() + " is not a valid URI";
    case XML_ERR_URI_FRAGMENT:
        return "The system identifier " + AtStop() + " has a fragment (\"#...\"), which it may not";
    case XML_ERR_NOTATION_PROCESSING:
        return "The notation " + Quoted(F.str1) + " " + AtStop() + " could not be read";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> Describer::NamespacesReason() {
    const std::string& m = F.message;
    switch (F.code) {
    case XML_ERR_NS_DECL_ERROR:
        return "The namespace declaration " + At(Back("xmlns")) + " is not valid";
    case XML_WAR_NS_URI:
        return "The namespace declaration xmlns:" + F.str1 + " " + At(Back("xmlns")) + " names " +
               Quoted(F.str2) + ", which is not a valid URI";
    case XML_NS_ERR_XML_NAMESPACE: {
        const std::string where = At(Back("xmlns"));
        // The specific messages under this code are tested first; the sentence after them covers
        // the remaining misuse of the two reserved namespaces.
        if (m.find("Empty XML namespace") != std::string::npos)
            return "The declaration xmlns:" + F.str1 + " " + where +
                   " gives an empty namespace, which a prefix may not have: give it a URI "
                   "or remove it";
        if (m.starts_with("xml namespace prefix mapped to wrong URI"))
            return "The prefix xml " + where +
                   " may only be bound to http://www.w3.org/XML/1998/namespace";
        if (m.starts_with("redefinition of the xmlns prefix"))
            return "The prefix xmlns " + where + " cannot be declared";
        return "The namespace declaration " + where +
               " binds a namespace reserved to the prefixes xml and xmlns: remove it";
    }
    case XML_NS_ERR_UNDEFINED_NAMESPACE: {
        // A filled str3 is the element's name and means the prefix belongs to an attribute: str1
        // is then its prefix and str2 its local name. Otherwise str1 and str2 are those of the
        // element itself.
        if (!F.str3.empty())
            return "The prefix " + Quoted(F.str1) + " of attribute " +
                   Quoted(F.str1 + ":" + F.str2) + " on <" + F.str3 + "> " +
                   At(Back(F.str1 + ":" + F.str2)) +
                   " is not declared: declare it with "
                   "xmlns:" +
                   F.str1 + "=\"...\" on the element or an ancestor";
        return "The prefix " + Quoted(F.str1) + " of element <" + F.str1 + ":" + F.str2 + "> " +
               At(Back("<" + F.str1 + ":" + F.str2)) +
               " is not declared: declare it with xmlns:" + F.str1 +
               "=\"...\" on the element or an ancestor";
    }
    case XML_NS_ERR_QNAME: {
        // The stop may lie inside or after the name, so this goes back to its first byte and
        // NameAt reads it forward again. In "<a:b:c" a stop at 4 goes back to 1, and the reason
        // quotes "a:b:c" at column 2.
        std::size_t start = FStop;
        while (StopKnown() && start > 0 && IsNameCharacter(FLine[start - 1]))
            --start;
        const std::string_view name = StopKnown() ? NameAt(FLine, start) : std::string_view();
        return "The name " + Quoted(name.empty() ? std::string_view(F.str1) : name) + " " +
               At(start) +
               " is not a valid prefixed name: it holds at most one colon, with a name on "
               "each side";
    }
    case XML_NS_ERR_EMPTY:
        return "An empty namespace name " + AtStop() + ": give the prefix a URI";
    case XML_NS_ERR_COLON: {
        const std::string what =
            m.find("PI names") != std::string::npos         ? "a processing instruction's target"
            : m.find("entities names") != std::string::npos ? "an entity's name"
                                                            : "a notation's name";
        return "The name " + Quoted(F.str1) + " " + At(Back(F.str1)) + ", " + what +
               ", may not hold a colon";
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// Pass nullopt when the document's text is not at hand, not an empty view: an empty view says that
// the file is empty. The text must be the one the parser read, since the fault's line and column
// are looked up in it.
PlacedReason DescribeFault(const ParserFault& fault, std::optional<std::string_view> text) {
    return Describer(fault, text, "").Describe();
}

// The inner fault's line and column count in the entity's own text, which the user cannot look up
// by them. The result therefore keeps the line and source text of the outer fault, in the
// document, and takes from the inner one just its reason.
PlacedReason DescribeFaultInEntity(const ParserFault& fault, const ParserFault& outer,
                                   std::optional<std::string_view> text) {
    // Given no text, the inner Describer works from the parser's buffer; looking its line up in
    // the document would show an unrelated place.
    const PlacedReason inner = Describer(fault, std::nullopt, " of its text").Describe();
    PlacedReason placed = Describer(outer, text, "").Describe();
    // The reference the outer parser has just read.
    const std::string_view line = outer.bufferLine;
    std::string name;
    // Starts at the place after the reference and is moved back to its "&". In "x &e; y" with the
    // stop at byte 5 and column 6, the "&" is at 2 and "&e;" is three characters, so the column
    // becomes 3.
    int column = outer.column;
    // Both tests come before the subtraction below: an unknown stop, or one beyond the line,
    // leaves the name out and keeps the parser's column.
    if (outer.bufferStop != std::string::npos && outer.bufferStop <= line.size()) {
        const auto amp = LastBefore(line, '&', outer.bufferStop);
        if (amp != npos) {
            name = std::string(NameAt(line, amp + 1));
            column -= CharactersIn(line.substr(amp, outer.bufferStop - amp));
        }
    }
    std::string within = inner.reason;
    // The reason now stands in the middle of a sentence, so a leading article or "In" becomes
    // lower case. Other openings, such as a quoted text or #PCDATA, stay as they are. After one
    // change the first letter is small and none of the later words can match.
    for (const std::string_view word : {"A ", "An ", "In ", "The "})
        if (within.starts_with(word))
            within[0] = static_cast<char>(within[0] - 'A' + 'a');
    placed.reason = "The entity " + (name.empty() ? std::string() : Quoted(name) + " ") +
                    "referenced at column " + std::to_string(column) +
                    " holds text that is not well-formed: " + within;
    return placed;
}

// Converts as much of the bytes as the encoding allows and notes where that ended. An encoding
// libxml2 has no handler for gives an empty text and no failure, so the caller cannot tell it from
// an empty file by the result alone.
DecodedText DecodeForErrors(std::string_view bytes, const std::string& encoding) {
    DecodedText decoded;
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
    if (handler == nullptr)
        return decoded;
    // The mark is taken off before decoding and its length kept, because failedAt has to count
    // from the start of the file.
    const std::size_t skipped = ByteOrderMarkLength(bytes);
    bytes.remove_prefix(skipped);
    xmlBufferPtr in = xmlBufferCreateStatic(const_cast<char*>(bytes.data()), bytes.size());
    xmlBufferPtr out = xmlBufferCreate();
    if (in != nullptr && out != nullptr) {
        // The return value is not used. The converter takes from the input what it could convert,
        // so what is left there shows whether and where it failed.
        xmlCharEncInFunc(handler, out, in);
        decoded.text.assign(reinterpret_cast<const char*>(xmlBufferContent(out)),
                            static_cast<std::size_t>(xmlBufferLength(out)));
        // With a mark of 2 bytes, 98 bytes after it and 10 left over, the failure is at 2 + 98 -
        // 10 = 90.
        if (const int left = xmlBufferLength(in); left > 0)
            decoded.failedAt = skipped + bytes.size() - static_cast<std::size_t>(left);
    }
    xmlBufferFree(out);
    xmlBufferFree(in);
    xmlCharEncCloseFunc(handler);
    // A byte-order mark decoded is no character of the first line.
    decoded.text.erase(0, ByteOrderMarkLength(decoded.text));
    return decoded;
}

// Takes the result of DecodeForErrors for the same bytes, and returns nullopt when the decoding
// did not fail or is not what stopped the parser.
std::optional<PlacedReason> DescribeUndecodable(std::string_view bytes, const DecodedText& decoded,
                                                const std::string& encoding, int stopLine,
                                                int stopColumn) {
    if (!decoded.failedAt || *decoded.failedAt >= bytes.size())
        return std::nullopt;
    const Lines lines{decoded.text};
    // The decoded text ends where decoding failed, so the position just after its last character
    // is the position of the bad bytes.
    const auto [line, column] = lines.PositionOf(decoded.text.size());
    if (stopLine > 0 && (line > stopLine || (line == stopLine && column > stopColumn)))
        return std::nullopt;
    const std::size_t at = *decoded.failedAt;
    // Shows one whole unit for encodings of fixed-size units. For others it takes the bad byte and
    // the bytes of 0x80 or above that follow it, up to four: E9 E8 20 gives "E9 E8".
    std::size_t count = 1;
    if (encoding.starts_with("UTF-16") || encoding.starts_with("UCS-2"))
        count = 2;
    else if (encoding.starts_with("UCS-4") || encoding.starts_with("UTF-32"))
        count = 4;
    else
        while (count < 4 && at + count < bytes.size() &&
               static_cast<unsigned char>(bytes[at + count]) >= 0x80)
            ++count;
    // A file may end in the middle of a unit, as when a UTF-16 file has an odd number of bytes. At
    // least one byte remains, since the failure was checked above to lie within the bytes.
    count = std::min(count, bytes.size() - at);
    std::string hex;
    for (std::size_t i = 0; i < count; ++i)
        hex += (i == 0 ? "" : " ") + Hex(static_cast<unsigned char>(bytes[at + i]), 2);
    const std::size_t start = lines.StartOf(line);
    return PlacedReason{
        std::string(count > 1 ? "The bytes " : "The byte ") + hex + " at column " +
            std::to_string(column) + (count > 1 ? " are" : " is") + " not text in " + encoding +
            ", the file's encoding: declare the encoding the file is written "
            "in, or save it in " +
            encoding,
        line, start == npos ? std::string() : FirstCharactersOfLine(lines.LineFrom(start), 40)};
}

} // namespace xmldoc::detail
