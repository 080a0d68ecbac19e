/*
 * Counts the attributes of each start tag as a document streams past in chunks, and reports
 * failure once a tag goes beyond kMaxAttributesPerTag or the defaults from the DTD cost more than
 * their budget. The first bytes choose an encoding family; Feed then turns the input into plain
 * markup characters for the state machine in Step, with a faster path for ASCII-like input. State,
 * counts and half-read characters are kept between calls, so chunks may be cut anywhere but must
 * come in order. Screens is a cheaper test that only compares numbers of '=' with the limit, and
 * Message describes the tag that failed.
 */
#include "load/AttributeLimit.h"

#include "shared/Text.h"

#include <algorithm>

namespace xmldoc::detail {
namespace {

// The characters that markup is made of, from EBCDIC; others do not matter here.
char FromEbcdic(unsigned char byte) {
    switch (byte) {
    case 0x4C:
        return '<';
    case 0x6E:
        return '>';
    case 0x7F:
        return '"';
    case 0x7D:
        return '\'';
    case 0x7E:
        return '=';
    case 0x61:
        return '/';
    case 0x5A:
        return '!';
    case 0x6F:
        return '?';
    case 0x60:
        return '-';
    // EBCDIC code pages place the square brackets differently, so two codes are accepted for each.
    case 0xAD:
    case 0xBA:
        return '[';
    case 0xBD:
    case 0xBB:
        return ']';
    case 0x40:
        return ' ';
    // Both line-end codes become '\n', which keeps the line count right for either convention.
    case 0x25:
    case 0x15:
        return '\n';
    case 0x05:
        return '\t';
    case 0x0D:
        return '\r';
    case 0xC4: // the letters of DOCTYPE and CDATA
        return 'D';
    case 0xD6:
        return 'O';
    case 0xC3:
        return 'C';
    case 0xE3:
        return 'T';
    case 0xE8:
        return 'Y';
    case 0xD7:
        return 'P';
    case 0xC5:
        return 'E';
    case 0xC1:
        return 'A';
    default:
        // A neutral name character that no state acts on. Lower-case letters end up here too, so
        // an element "item" is named "xxxx" in a message.
        return 'x';
    }
}

} // namespace

void AttributeCounter::Detect(std::string_view bytes) {
    // The explicit length of 4 is needed because the literal contains zero bytes, at the first of
    // which a plain C string would end.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with(std::string_view("<\0?\0", 4)))
        FFamily = Family::Utf16LittleEndian;
    else if (bytes.starts_with("\xFE\xFF") || bytes.starts_with(std::string_view("\0<\0?", 4)))
        FFamily = Family::Utf16BigEndian;
    else if (bytes.starts_with("\x4C\x6F\xA7\x94"))
        FFamily = Family::Ebcdic;
    else
        FFamily = Family::Ascii;
}

// True means that no tag in the chunk can be past the limit; false only means that this count
// cannot rule it out. Every '=' is counted, including those in text and quoted values, so the
// estimate leans towards false.
bool AttributeCounter::Screens(std::string_view bytes) {
    if (FFamily == Family::Unknown && bytes.size() >= 4)
        Detect(bytes);
    // Work caused by defaults depends on element names, which counting '=' does not reveal, so a
    // non-empty table rules this shortcut out.
    if (FFamily != Family::Ascii || (FDefaults != nullptr && !FDefaults->empty()))
        return false;
    const auto equalsIn = [](std::string_view part) {
        return static_cast<std::uint64_t>(CountOf(part, '='));
    };
    // Most chunks hold fewer '=' than one tag may: no tag in them can, and only those after
    // the last '<' count on.
    if (const std::uint64_t equals = equalsIn(bytes);
        FEqualsSinceLt + equals <= kMaxAttributesPerTag) {
        // For the chunk a="1"><b c="2" d= the total is 3, but 2 is carried on, as only those
        // follow the last '<'. Without a '<' the open tag continues and the whole count is added.
        const auto lastLt = bytes.rfind('<');
        FEqualsSinceLt = lastLt == std::string_view::npos ? FEqualsSinceLt + equals
                                                          : equalsIn(bytes.substr(lastLt + 1));
        return true;
    }
    // Tests the '=' between one '<' and the next. The stretch after the last '<' is not reset,
    // since its tag may go on in the next chunk.
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t lt = std::min(bytes.find('<', at), bytes.size());
        FEqualsSinceLt += static_cast<std::uint64_t>(CountOf(bytes.substr(at, lt - at), '='));
        if (FEqualsSinceLt > kMaxAttributesPerTag)
            return false;
        if (lt < bytes.size())
            FEqualsSinceLt = 0;
        at = lt + 1;
    }
    return true;
}

bool AttributeCounter::Feed(std::string_view bytes) {
    if (FExceeded)
        return false;
    if (FFamily == Family::Unknown) {
        // Four bytes tell the family; fewer wait for the next chunk.
        FPending.append(bytes);
        // An empty chunk marks the end of the input, so even fewer than four bytes are then
        // examined.
        if (FPending.size() < 4 && !bytes.empty())
            return true;
        Detect(FPending);
        std::string first;
        // Emptying FPending matters: the UTF-16 branch reuses it for half a character. The call
        // below recurses just once, because the family is now known.
        first.swap(FPending);
        return Feed(first);
    }
    if (FFamily == Family::Ascii)
        return FeedAscii(bytes);
    for (const char byte : bytes) {
        switch (FFamily) {
        case Family::Utf16LittleEndian:
        case Family::Utf16BigEndian: {
            // A chunk may end in the middle of a two-byte unit; its first byte waits here for the
            // next call.
            FPending.push_back(byte);
            if (FPending.size() < 2)
                continue;
            const auto low = static_cast<unsigned char>(
                FFamily == Family::Utf16LittleEndian ? FPending[0] : FPending[1]);
            const auto high = static_cast<unsigned char>(
                FFamily == Family::Utf16LittleEndian ? FPending[1] : FPending[0]);
            FPending.clear();
            // In little-endian order the bytes 3D 00 give '='. A unit with a non-zero high byte
            // becomes 'x', so a character such as U+3C00 is not mistaken for '<'.
            Step(high == 0 && low < 0x80 ? static_cast<char>(low) : 'x');
            break;
        }
        case Family::Ebcdic:
            Step(FromEbcdic(static_cast<unsigned char>(byte)));
            break;
        default:
            Step(byte);
        }
        // Normally the first excess ends the scan. When the whole tag is to be counted, it goes on
        // until the tag has closed.
        if (FExceeded && (!FCountWhole || FTagEnded))
            return false;
    }
    return !FExceeded;
}

// Once the name has ended, these are the only characters the StartTag state reacts to.
constexpr std::string_view kCountedInTag = "\"'=>";

// As Step over each byte, but runs of bytes that cannot change the count are passed over at
// once: text up to the next '<', a quoted value up to its quote, a comment, CDATA section, PI
// or end tag up to the last characters before its next '>'.
bool AttributeCounter::FeedAscii(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t resume = at;
        switch (FState) {
        case State::Content:
            resume = bytes.find('<', at);
            break;
        case State::StartTag:
            // Between the name and the end only quotes, '=' and '>' count.
            if (!FInName)
                resume = bytes.find_first_of(kCountedInTag, at);
            break;
        case State::TagValue:
        case State::DoctypeQuote:
        case State::SubsetQuote:
            resume = bytes.find(FQuote, at);
            break;
        case State::Until:
        case State::SubsetUntil: {
            // Every terminator ends with '>': only the characters before the next one can
            // complete it.
            const std::size_t close = std::min(bytes.find('>', at), bytes.size());
            // With "-->" two characters are kept: in "abc-->" the scan jumps to index 3 and Step
            // sees the full terminator. Without a '>' the last two bytes of the chunk are still
            // stepped through, so a terminator split between chunks is recognised.
            const std::size_t kept = FTerminator.size() - 1;
            resume = close - at > kept ? close - kept : at;
            // What was collected before the jump no longer adjoins the next character and could
            // form a false match.
            if (resume > at)
                FRecent.clear();
            break;
        }
        default:
            break;
        }
        // A failed search gives npos, which becomes the end of the chunk: the rest is skipped and
        // the state stays as it is.
        resume = std::min(resume, bytes.size());
        if (resume > at) {
            // Skipped bytes never reach Step, so their line ends are counted here.
            FLine += static_cast<std::uint64_t>(CountOf(bytes.substr(at, resume - at), '\n'));
            at = resume;
            continue;
        }
        Step(bytes[at++]);
        if (FExceeded && (!FCountWhole || FTagEnded))
            return false;
    }
    return !FExceeded;
}

// Prepares the skip only; the caller sets FState to Until or SubsetUntil itself.
void AttributeCounter::SkipUntil(std::string_view terminator, State after) {
    FTerminator = terminator;
    FRecent.clear();
    FAfterTerminator = after;
}

void AttributeCounter::Step(char c) {
    if (c == '\n')
        ++FLine;
    switch (FState) {
    case State::Content:
        if (c == '<')
            FState = State::AfterLt;
        break;
    case State::AfterLt:
        if (c == '!') {
            FAfterBang.clear();
            FState = State::AfterBang;
        } else if (c == '?') {
            SkipUntil("?>", State::Content);
            FState = State::Until;
        } else if (c == '/') {
            SkipUntil(">", State::Content);
            FState = State::Until;
        } else {
            FState = State::StartTag;
            FCount = 0;
            FInName = true;
            FName.assign(1, c);
            FTagLine = FLine;
        }
        break;
    case State::AfterBang:
        // Characters gather until they spell one of the three openers or can no longer begin any.
        // "[CD" keeps waiting, while a first "E" leads straight back to content.
        FAfterBang.push_back(c);
        if (FAfterBang == "--") {
            SkipUntil("-->", State::Content);
            FState = State::Until;
        } else if (FAfterBang == "[CDATA[") {
            SkipUntil("]]>", State::Content);
            FState = State::Until;
        } else if (FAfterBang == "DOCTYPE") {
            FState = State::Doctype;
        } else if (!std::string_view("--").starts_with(FAfterBang) &&
                   !std::string_view("[CDATA[").starts_with(FAfterBang) &&
                   !std::string_view("DOCTYPE").starts_with(FAfterBang)) {
            FState = State::Content; // not well-formed: the parser says so
        }
        break;
    case State::Until:
    case State::SubsetUntil:
        // A sliding window as long as the terminator, so a comment that ends in "--->" is closed
        // properly: the extra '-' drops out at the front.
        FRecent.push_back(c);
        if (FRecent.size() > FTerminator.size())
            FRecent.erase(0, 1);
        if (FRecent == FTerminator)
            FState = FAfterTerminator;
        break;
    case State::StartTag:
        if (FInName && !IsXmlSpace(c) && c != '>' && c != '/' && c != '=') {
            // The cap bounds the memory that a huge name can take; longer names are cut.
            if (FName.size() < 64)
                FName.push_back(c);
            break;
        }
        FInName = false;
        if (c == '"' || c == '\'') {
            FQuote = c;
            FState = State::TagValue;
        } else if (c == '=') {
            // Each attribute has one '=' outside quotes, so <a b="x=1" c="2"> counts 2; the one
            // inside the value is passed over in TagValue.
            if (++FCount > kMaxAttributesPerTag && !FExceeded) {
                FExceeded = true;
                FTagEnded = false;
            }
        } else if (c == '>') {
            FState = State::Content;
            FTagEnded = FExceeded;
            if (FDefaults != nullptr && !FExceeded) {
                if (const auto found = FDefaults->find(FName); found != FDefaults->end()) {
                    // Estimates the cost of adding defaults as defaults times all attributes of
                    // the tag: 10 defaults on a tag with 5 written attributes add 10 * 15 = 150.
                    // The sum runs over the whole document, so many modest tags can also use up
                    // the budget.
                    FDefaultWork += std::uint64_t{found->second} * (found->second + FCount);
                    if (FDefaultWork > FDefaultBudget) {
                        FExceeded = true;
                        FTagEnded = true;
                        FDefaultsOfTag = found->second;
                    }
                }
            }
        }
        break;
    case State::TagValue:
        if (c == FQuote)
            FState = State::StartTag;
        break;
    case State::Doctype:
        // Quoted identifiers are tracked so that a '[' or '>' inside them does not open the subset
        // or end the declaration.
        if (c == '"' || c == '\'') {
            FQuote = c;
            FState = State::DoctypeQuote;
        } else if (c == '[') {
            FState = State::Subset;
        } else if (c == '>') {
            FState = State::Content;
        }
        break;
    case State::DoctypeQuote:
        if (c == FQuote)
            FState = State::Doctype;
        break;
    case State::Subset:
        // Four characters are enough to recognise the longest opener, "<!--". Comments and
        // processing instructions need their own state because an apostrophe in them would
        // otherwise start a quoted literal and hide the closing ']'.
        FRecent.push_back(c);
        if (FRecent.size() > 4)
            FRecent.erase(0, 1);
        if (c == '"' || c == '\'') {
            FQuote = c;
            FState = State::SubsetQuote;
        } else if (FRecent.ends_with("<!--")) {
            SkipUntil("-->", State::Subset);
            FState = State::SubsetUntil;
        } else if (FRecent.ends_with("<?")) {
            SkipUntil("?>", State::Subset);
            FState = State::SubsetUntil;
        } else if (c == ']') {
            FState = State::AfterSubset;
        }
        break;
    case State::SubsetQuote:
        if (c == FQuote) {
            FRecent.clear();
            FState = State::Subset;
        }
        break;
    case State::AfterSubset:
        if (c == '>')
            FState = State::Content;
        break;
    }
}

std::string AttributeCounter::Message(std::string_view wholeDocument) const {
    // A non-zero value is set only when the budget for defaults ran out, so it tells the two
    // failures apart.
    if (FDefaultsOfTag != 0)
        return "The DTD gives element \"" + FName + "\" so many default attributes (" +
               std::to_string(FDefaultsOfTag) +
               " at least) that adding them to its start tags would take too long in a document "
               "of this size";
    std::string count = "more than " + std::to_string(kMaxAttributesPerTag);
    if (!wholeDocument.empty()) {
        // Scanning stopped at the first attribute too many, so a second counter reads the document
        // again to the end of that tag for the exact number. If the tag never closes, or no
        // document is given, the text stays at "more than".
        AttributeCounter whole;
        whole.FCountWhole = true;
        whole.Feed(wholeDocument);
        if (whole.FTagEnded)
            count = std::to_string(whole.FCount);
    }
    return "The start tag of element \"" + FName + "\" has " + count +
           " attributes; a start tag may have at most " + std::to_string(kMaxAttributesPerTag) +
           ": move some of them to child elements";
}

bool AttributeCounter::HoldsTagPastTheLimit(std::string_view markup) {
    AttributeCounter counter;
    // Set by hand because Feed would hold back a fragment of fewer than four bytes while waiting
    // to detect its family.
    counter.FFamily = Family::Ascii;
    return !counter.Feed(markup);
}

} // namespace xmldoc::detail
