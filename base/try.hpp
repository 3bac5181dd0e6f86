#pragma once

// Error propagation over std::expected. TRY unwraps a value or returns its error
// from the enclosing function (which must return a std::expected whose error type
// can be built from it); MUST unwraps a value whose failure would be a bug.
//
//     auto text = TRY(read_file(path));        // returns the error on failure
//     auto port = MUST(parse_port("8080"));     // aborts on failure
//
// Both are GCC statement expressions, so they can stand wherever a value can.

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <utility>

namespace roost::detail {

[[noreturn]] inline void must_failed(char const* expression, char const* file, int line) {
    std::fprintf(stderr, "MUST(%s) failed at %s:%d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace roost::detail

#define TRY(expression)                                                                                      \
    ({                                                                                                       \
        auto&& roost_try_result_ = (expression);                                                             \
        if (!roost_try_result_.has_value()) [[unlikely]]                                                     \
            return std::unexpected(std::move(roost_try_result_).error());                                    \
        std::move(roost_try_result_).value();                                                                \
    })

#define MUST(expression)                                                                                     \
    ({                                                                                                       \
        auto&& roost_must_result_ = (expression);                                                            \
        if (!roost_must_result_.has_value()) [[unlikely]]                                                    \
            ::roost::detail::must_failed(#expression, __FILE__, __LINE__);                                   \
        std::move(roost_must_result_).value();                                                               \
    })
