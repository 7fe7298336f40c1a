#pragma once
// The boundary between Tessalune and the libraries it calls. OpenCV, libtiff wrappers and the
// standard library report failures by throwing (cv::Exception and std::bad_alloc derive from
// std::exception); our operations report them as values. Guarded runs `work` and turns any such
// exception into `fallback`.
//
//     return Guarded([&] { return Expensive(image); }, cv::Mat());

#include <exception>
#include <utility>

namespace tsl {

template <class Work, class Result> Result Guarded(Work&& work, Result fallback) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception&) {
        return fallback;
    }
}

// For work without a result: true when it ran to its end.
template <class Work> bool GuardedRun(Work&& work) {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace tsl
