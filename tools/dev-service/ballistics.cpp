#include "tools/dev-service/ballistics.hpp"

#include "tools/dev-service/service.hpp"

#include <charconv>
#include <string>
#include <string_view>

// The same document the app carries as its built-in copy; the assembler finds
// it through the include path (the source root).
asm(".section .rodata\n"
    ".balign 16\n"
    "roost_dev_ballistics_begin:\n"
    ".incbin \"frontend/data/ballistics.json\"\n"
    "roost_dev_ballistics_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char roost_dev_ballistics_begin[];
extern "C" const char roost_dev_ballistics_end[];

namespace roost::dev {

namespace {

// Large enough for the feed's cap and one byte past it, no larger.
constexpr std::size_t max_padded_bytes = 16 * 1024 * 1024 + 1024;

std::string_view document() {
    return {roost_dev_ballistics_begin,
            static_cast<std::size_t>(roost_dev_ballistics_end - roost_dev_ballistics_begin)};
}

Response serve(Request& request) {
    std::string body(document());
    if (auto pad = request.query_param("pad")) {
        std::size_t size = 0;
        auto [end, error] = std::from_chars(pad->data(), pad->data() + pad->size(), size);
        if (error != std::errc{} || end != pad->data() + pad->size() || size > max_padded_bytes)
            return Response::error(400, "invalid_pad", "pad must be a byte count up to 16 MiB and 1 KiB.");
        if (size > body.size())
            body.append(size - body.size(), ' ');
    }
    return Response::json(200, std::move(body));
}

} // namespace

void register_ballistics_routes(ServiceContext& context) {
    context.routes.add("GET", "/data/tarnock-intel/ballistics.json", serve);
    context.routes.add("GET", "/data/ballistics.json", serve);
}

} // namespace roost::dev
