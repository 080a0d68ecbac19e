#pragma once

namespace xmldoc::detail {

// The object of type T that this thread's parse works with. libxml2's callbacks receive a parser
// context, not our objects, and an entity's content is parsed in nested contexts: the object is
// found here. Installed for one scope, where the object stays put; the one installed before
// comes back after.
template <typename T> class CurrentOnThread {
public:
    explicit CurrentOnThread(T& object) noexcept : FPrevious(current) { current = &object; }
    CurrentOnThread(const CurrentOnThread&) = delete;
    CurrentOnThread& operator=(const CurrentOnThread&) = delete;
    ~CurrentOnThread() { current = FPrevious; }

    static T* Get() noexcept { return current; }

private:
    static thread_local T* current;
    T* FPrevious;
};
template <typename T> thread_local T* CurrentOnThread<T>::current = nullptr;

} // namespace xmldoc::detail
