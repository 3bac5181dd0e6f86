// Checks one file with the strict document reader, as a JSON document: one value,
// then only white space; repeated keys allowed (the later one wins), no byte order
// mark, at most 128 open arrays and objects.

#include "base/json.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: json-check FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "json-check: cannot open %s\n", argv[1]);
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "json-check: cannot read %s\n", argv[1]);
        return 2;
    }
    roost::json::ReadOptions options;
    options.duplicate_keys = roost::json::DuplicateKeys::LastWins;
    auto result = roost::json::parse(text, options);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
        return 1;
    }
    return 0;
}
