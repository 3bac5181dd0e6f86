// The stored documents are the output of the generators under scripts/data;
// a hand edit of either, or a table change without regenerating, fails here.

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

bool node_available() {
    return std::system("node --version >/dev/null 2>&1") == 0;
}

int run_check(const std::string& script) {
    std::string command =
        "node '" + std::string(ROOST_SOURCE_DIR) + "/scripts/data/" + script + "' --check >/dev/null";
    return std::system(command.c_str());
}

TEST(GeneratedData, StoredDocumentsMatchTheirGenerators) {
    if (!node_available())
        GTEST_SKIP() << "node is not installed";
    EXPECT_EQ(run_check("generate-catalog.mjs"), 0);
    EXPECT_EQ(run_check("generate-ballistics.mjs"), 0);
}

} // namespace
