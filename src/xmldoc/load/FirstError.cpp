/*
 * Records why a parse failed and turns that into one EDOMParseError. Collect takes the errors
 * libxml2 reports and StopParse the refusals of our own checks; both find their object through
 * CurrentOnThread, and with none installed nothing is recorded. Raise then throws on every path: a
 * refusal goes before any collected error, and an error that is not about validity before one that
 * is. The parser's line is copied when the error arrives, since its buffer moves on.
 */
#include "load/FirstError.h"

#include "shared/Names.h"
#include "shared/Text.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

namespace xmldoc::detail {
namespace {

std::string CurrentLine(xmlParserInputPtr input) {
    if (input == nullptr || input->base == nullptr || input->cur == nullptr)
        return {};
    const xmlChar* start = input->cur;
    // The position may stand on the line break that ends the offending line.
    if (start > input->base && (*start == '\n' || *start == 0) && start[-1] != '\n')
        --start;
    // The step back above matters for "\r\n": with the cursor on the '\n' of "ab\r\n", this loop
    // would stop at once behind the '\r' and quote an empty line. Starting on the '\r' instead, it
    // gets back to 'a'.
    while (start > input->base && start[-1] != '\n' && start[-1] != '\r')
        --start;
    const auto* end = input->end != nullptr ? input->end : start + xmlStrlen(start);
    const std::string_view rest(AsChars(start), static_cast<std::size_t>(end - start));
    return FirstCharactersOfLine(rest, 40);
}

// The line the parser stands in, as far as its buffer holds it, and its place in that line.
void KeepBufferLine(ParserFault& fault, xmlParserInputPtr input) {
    if (input == nullptr || input->base == nullptr || input->cur == nullptr ||
        input->cur < input->base)
        return;
    const auto* end = input->end != nullptr ? input->end : input->cur + xmlStrlen(input->cur);
    const std::string_view buffer(AsChars(input->base),
                                  static_cast<std::size_t>(end - input->base));
    const auto cur = std::min(static_cast<std::size_t>(input->cur - input->base), buffer.size());
    // A line longer than this is quoted from part of the way.
    constexpr std::size_t kMostKept = 1 << 16;
    const std::size_t from = cur > kMostKept ? cur - kMostKept : 0;
    const auto feed = LastBefore(buffer.substr(from), '\n', cur - from);
    // The line's start is certain only where a line break was found, or where the search reached
    // the buffer's first byte and the parser had dropped nothing before it. With cur at 70,000 and
    // no break from 4,464 on, the line is quoted from 4,464 and bufferStop is npos.
    const bool startKnown = feed != std::string_view::npos || (from == 0 && input->consumed == 0);
    const std::size_t start = feed != std::string_view::npos ? from + feed + 1 : from;
    const auto lineEnd = buffer.find('\n', cur);
    const std::size_t stop = std::min({lineEnd, buffer.size(), cur + kMostKept});
    fault.bufferLine.assign(buffer.substr(start, stop - start));
    fault.bufferStop = startKnown ? cur - start : std::string::npos;
}

ParserFault FaultOf(const xmlError& error, xmlParserCtxtPtr ctxt) {
    ParserFault fault;
    fault.code = error.code;
    fault.line = error.line;
    // libxml2 hands over the column in int2.
    fault.column = error.int2;
    fault.int1 = error.int1;
    fault.str1 = error.str1 != nullptr ? error.str1 : "";
    fault.str2 = error.str2 != nullptr ? error.str2 : "";
    fault.str3 = error.str3 != nullptr ? error.str3 : "";
    fault.message = error.message != nullptr ? error.message : "Unknown parse error";
    while (!fault.message.empty() && (fault.message.back() == '\n' || fault.message.back() == '\r'))
        fault.message.pop_back();
    if (ctxt != nullptr)
        KeepBufferLine(fault, ctxt->input);
    return fault;
}

// Where the document's own parser stands.
ParserFault PlaceOf(xmlParserCtxtPtr ctxt) {
    ParserFault place;
    if (ctxt != nullptr && ctxt->input != nullptr) {
        place.line = ctxt->input->line;
        place.column = ctxt->input->col;
        KeepBufferLine(place, ctxt->input);
    }
    return place;
}

} // namespace

void FirstError::Collect(void*, xmlErrorPtr error) {
    FirstError* self = CurrentOnThread<FirstError>::Get();
    if (self == nullptr || error->level < XML_ERR_ERROR)
        return;
    // A validity error can fill only the first slot; another kind fills each slot still free.
    // After a validity error and then a syntax error, the slots hold one each, and Raise reports
    // the syntax error.
    for (Report* report : {&self->FFirst, &self->FFirstNotValidity}) {
        if (report->found ||
            (report == &self->FFirstNotValidity && error->domain == XML_FROM_VALID))
            continue;
        auto* ctxt = static_cast<xmlParserCtxtPtr>(error->ctxt);
        report->found = true;
        report->fault = FaultOf(*error, ctxt);
        // A context other than the document's own is parsing an entity's text, where lines are
        // counted from that text's start; the outer place tells where the document stood.
        report->inEntity = ctxt != nullptr && self->FOuter != nullptr && ctxt != self->FOuter;
        if (report->inEntity)
            report->outer = PlaceOf(self->FOuter);
    }
}

void FirstError::StopParse(xmlParserCtxtPtr ctxt, const std::string& reason) {
    FirstError* self = CurrentOnThread<FirstError>::Get();
    // The first refusal is kept, but the parser is stopped each time. The place must be read
    // before xmlStopParser, which discards the input.
    if (self != nullptr && !self->FRefused.found) {
        self->FRefused = {true, reason, ctxt->input != nullptr ? ctxt->input->line : 0,
                          CurrentLine(ctxt->input), ctxt->input != nullptr ? ctxt->input->col : 0};
    }
    xmlStopParser(ctxt);
}

void FirstError::Raise(std::optional<std::string_view> bytes, const std::string& encoding) const {
    if (FRefused.found)
        throw EDOMParseError(FRefused.reason, FRefused.line, FRefused.srcText, FRefused.column);
    const Report& report = FFirstNotValidity.found ? FFirstNotValidity : FFirst;
    if (!report.found)
        throw EDOMParseError("The document could not be parsed", 0, "");
    // The place in the document itself, even for a fault within an entity: the column thrown is
    // always taken from here.
    const ParserFault& stop = report.inEntity ? report.outer : report.fault;
    std::optional<std::string_view> text;
    DecodedText decoded;
    if (bytes && encoding.empty()) {
        text = WithoutByteOrderMark(*bytes);
    } else if (bytes) {
        // Bytes that are no text in the encoding end the parser's input without a word.
        decoded = DecodeForErrors(*bytes, encoding);
        if (const auto undecodable =
                DescribeUndecodable(*bytes, decoded, encoding, stop.line, stop.column))
            throw EDOMParseError(undecodable->reason, undecodable->line, undecodable->srcText,
                                 stop.column);
        text = decoded.text;
    }
    const PlacedReason placed = report.inEntity
                                    ? DescribeFaultInEntity(report.fault, report.outer, text)
                                    : DescribeFault(report.fault, text);
    throw EDOMParseError(placed.reason, placed.line, placed.srcText, stop.column);
}

} // namespace xmldoc::detail
