#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace xmldoc::detail {

// The most attributes one start tag may have. The parser checks a tag's attributes against each
// other once the whole tag is read, in time that grows with the square of their number and with
// no progress report: 10,000 take it a few hundredths of a second, 200,000 most of a minute.
inline constexpr std::uint32_t kMaxAttributesPerTag = 10'000;

// Counts the attributes of each start tag in the bytes handed to the parser, one chunk after
// another, minding quotes, comments, CDATA sections, processing instructions and the DTD, so
// that a tag past the limit is refused before the parser has read it whole. The encoding
// family is told by the first bytes: ASCII-compatible, UTF-16 of either byte order, or EBCDIC.
class AttributeCounter {
public:
    // False once a start tag has more attributes than the limit; the rest is not looked at.
    bool Feed(std::string_view bytes);
    // The cheap look that most documents need alone: a start tag has no '<' after its first
    // character, so while no stretch without '<' holds more '=' than the limit, no tag is past
    // it, whatever quotes, comments or sections stand there. False once that no longer shows
    // it (or the DTD gives default attributes, or the encoding is not ASCII-compatible): from
    // then on the bytes must be fed, those screened before first.
    bool Screens(std::string_view bytes);
    bool Exceeded() const noexcept { return FExceeded; }
    // Where the tag past the limit starts, and its name.
    std::uint64_t Line() const noexcept { return FTagLine; }
    const std::string& ElementName() const noexcept { return FName; }
    // The message for a tag past the limit; with the whole document at hand it says how many
    // attributes the tag has.
    std::string Message(std::string_view wholeDocument = {}) const;

    // The DTD's default attributes by element name, which the parser adds to every start tag of
    // the element, checking each against the others: in time that grows with their number
    // squared, tag after tag. That work is bounded by budget.
    void CountDefaults(const std::unordered_map<std::string, std::uint32_t>* defaults,
                       std::uint64_t budget) noexcept {
        FDefaults = defaults;
        FDefaultBudget = budget;
    }

    // True when markup text (UTF-8, such as an entity's replacement text) holds a start tag
    // past the limit.
    static bool HoldsTagPastTheLimit(std::string_view markup);

private:
    enum class Family { Unknown, Ascii, Utf16LittleEndian, Utf16BigEndian, Ebcdic };
    enum class State {
        Content,
        AfterLt,      // "<"
        AfterBang,    // "<!", gathering what follows
        Until,        // inside a comment, CDATA section, PI or end tag: until FTerminator
        StartTag,     // counting
        TagValue,     // a quoted value in a start tag
        Doctype,      // "<!DOCTYPE", before its internal subset or end
        DoctypeQuote, // a quoted literal there
        Subset,       // the internal subset
        SubsetQuote,  // a quoted literal in it
        SubsetUntil,  // a comment or PI in it: until FTerminator
        AfterSubset,  // "]", until the doctype's '>'
    };

    void Detect(std::string_view bytes);
    bool FeedAscii(std::string_view bytes);
    // One character of the markup, as far as the counting is concerned.
    void Step(char c);
    void SkipUntil(std::string_view terminator, State after);

    Family FFamily = Family::Unknown;
    std::uint64_t FEqualsSinceLt = 0; // while screening
    std::string FPending; // bytes of a UTF-16 unit, or the first bytes before the family is known
    State FState = State::Content;
    std::string FAfterBang;
    std::string_view FTerminator;
    std::string FRecent; // the last characters, to find FTerminator
    State FAfterTerminator = State::Content;
    char FQuote = 0;
    std::uint32_t FCount = 0;
    bool FInName = false;
    std::string FName;
    std::uint64_t FLine = 1;
    std::uint64_t FTagLine = 1;
    bool FExceeded = false;
    bool FCountWhole = false; // go on counting to the end of the tag past the limit
    bool FTagEnded = false;
    const std::unordered_map<std::string, std::uint32_t>* FDefaults = nullptr;
    std::uint64_t FDefaultBudget = 0;
    std::uint64_t FDefaultWork = 0;
    std::uint32_t FDefaultsOfTag = 0; // set when the defaults' budget ran out
};

} // namespace xmldoc::detail
