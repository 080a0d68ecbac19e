/*
 * Demangles a type's name through the C++ ABI, falling back to the raw name on failure.
 */
#include "ExpectThrow.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace testsupport {

std::string TypeName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter.
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : type.name();
}

} // namespace testsupport
