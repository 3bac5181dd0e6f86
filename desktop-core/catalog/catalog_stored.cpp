// The stored catalog document, assembled into the program's read-only data.
// The assembler finds the file through the include path (the source root).

#include "desktop-core/catalog/catalog.hpp"

asm(".section .rodata\n"
    ".balign 16\n"
    "roost_catalog_stored_begin:\n"
    ".incbin \"frontend/data/database.json\"\n"
    "roost_catalog_stored_end:\n"
    ".byte 0\n"
    ".previous\n");

namespace roost {

namespace {
extern "C" const char roost_catalog_stored_begin[];
extern "C" const char roost_catalog_stored_end[];
} // namespace

std::string_view catalog_stored_document() {
    return {roost_catalog_stored_begin,
            static_cast<std::size_t>(roost_catalog_stored_end - roost_catalog_stored_begin)};
}

} // namespace roost
