#pragma once

// What the fuzz targets of several answers share: an input's first byte
// names the answer its body (the rest of the input) is read as, and a broken
// invariant stops the run where the fuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace roost::fuzz {

[[noreturn]] inline void broken(char const* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

using BodyFuzz = void (*)(std::string_view body);

// One answer of a target: the first byte that names it and its reading.
struct Answer {
    char tag;
    BodyFuzz fuzz;
};

// The entry of a target of several answers: the body goes to the answer the
// first byte names, or to `otherwise` when it names none (so that every
// input reaches a reader). An empty input reads nothing.
inline int fuzz_tagged(std::uint8_t const* data, std::size_t size, std::initializer_list<Answer> answers,
                       BodyFuzz otherwise) {
    if (size == 0)
        return 0;
    std::string_view const body(reinterpret_cast<char const*>(data) + 1, size - 1);
    BodyFuzz chosen = otherwise;
    for (auto const& answer : answers)
        if (static_cast<char>(data[0]) == answer.tag)
            chosen = answer.fuzz;
    chosen(body);
    return 0;
}

} // namespace roost::fuzz
