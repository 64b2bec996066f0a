// The exception firewall of the C interface: an exported function runs its
// body through guarded(), so nothing but its documented plain value crosses
// the boundary (a failed std allocation becomes the failure value).
#pragma once
#include <utility>

namespace vesk {

template <class Result, class Body>
Result guarded(Result failure, Body &&body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

template <class Body>
void guarded_void(Body &&body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace vesk
