// The exception firewall of the C interface: an exported function runs its
// body through guarded(), so nothing but its documented plain value crosses
// the boundary (a failed std allocation becomes the failure value).
//
// The shipped libraries are compiled without exceptions: the library uses no
// C++ facility that throws, and leaving the unwinder out keeps them loadable
// on older C libraries. The firewall then has nothing to catch and the body
// runs directly.
#pragma once
#include <utility>

namespace vesk {

template <class Result, class Body>
Result guarded([[maybe_unused]] Result failure, Body &&body) noexcept {
#if defined(__cpp_exceptions)
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
#else
    return std::forward<Body>(body)();
#endif
}

template <class Body>
void guarded_void(Body &&body) noexcept {
#if defined(__cpp_exceptions)
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
#else
    std::forward<Body>(body)();
#endif
}

}  // namespace vesk
