// The exports' shield: no exception leaves the library; a call that throws answers its failure value.
#pragma once

namespace hostaid {

template <class Fn, class Result>
Result Guarded(Fn&& fn, Result onError) noexcept {
    try {
        return fn();
    } catch (...) {
        return onError;
    }
}

}  // namespace hostaid
