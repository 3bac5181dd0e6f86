#pragma once

// How GoogleTest prints an HTTP error kind in a failure message.

#include "base/http.hpp"

#include <ostream>

namespace roost::http {

inline void PrintTo(ErrorKind kind, std::ostream* out) {
    *out << to_string(kind);
}

} // namespace roost::http
