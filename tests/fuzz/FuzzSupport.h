#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace xmldoc {
class TXMLDocument;
}

namespace fuzzsupport {

// What a round trip must keep: the canonical form, or where canonical XML has none (a
// namespace with a relative URI, an entity never declared) the serialised document.
std::string Fingerprint(const xmldoc::TXMLDocument& document);
std::string FingerprintOfFile(const std::string& path);

// One folder per process for the files the targets write.
const std::string& ScratchFolder();

// Writes bytes to a file in the scratch folder and returns its path.
std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// A broken invariant is a finding: say what, then crash so that the fuzzer keeps the input.
[[noreturn]] inline void Finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

} // namespace fuzzsupport
