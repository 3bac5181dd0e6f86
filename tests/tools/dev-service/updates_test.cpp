// The update endpoint's sample release (dev-service --update-sample): which
// folders it refuses to start with, the manifest it offers on the host the
// client reached, its package, and that a test's publication or withdrawal
// replaces it.

#include "base/json.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/updates.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using roost::dev::HeaderList;
using roost::dev::Request;
using roost::dev::Response;

// Owns a uniquely named directory for the lifetime of the object and deletes it with everything
// inside, so tests can damage its contents freely.
class SampleFolder {
public:
    SampleFolder() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/roost-update-sample-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~SampleFolder() {
        // With an error_code, remove_all reports filesystem errors through it instead of throwing,
        // which matters in a destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    void write(std::string const& name, std::string_view text) const {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before anything reads it. Truncation lets a test overwrite a good release.json
        // with a broken one.
        std::ofstream(m_path / name, std::ios::binary | std::ios::trunc) << text;
    }
    // What scripts/make-update-sample leaves: release.json, the package and
    // its signature.
    void write_complete() const {
        // Inside the raw string, \n is two characters, a JSON escape that becomes a real newline
        // only when parsed. The "package" value has to match the file names written below.
        write("release.json",
              R"({"version":"1.6.1","notes":"Sample.\n- Changes nothing.",)"
              R"("pub_date":"2026-12-01T10:00:00Z","mandatory":false,"package":"roost-1.6.1.run"})");
        write("roost-1.6.1.run", kPackage);
        write("roost-1.6.1.run.minisig", kSignature);
    }
    [[nodiscard]] fs::path const& path() const { return m_path; }

    // The tests compare against these same constants, so a change here carries through to the
    // expected bodies and signature.
    static constexpr std::string_view kPackage = "#!/bin/sh\nexit 0\n";
    static constexpr std::string_view kSignature = "untrusted comment: signature\nRUQ=\ntrusted comment: "
                                                   "version:1.6.1\nAAA=\n";

private:
    fs::path m_path;
};

// Standard base64 with padding, used to build the signature text expected in the manifest.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_encoded_len counts the terminating NUL, which must not end up in the string.
    // For one input byte it gives 5, and 4 characters remain.
    out.resize(out.size() - 1);
    return out;
}

TEST(UpdateSampleFolder, ReadsWhatTheSampleScriptLeaves) {
    SampleFolder folder;
    folder.write_complete();
    auto sample = roost::dev::load_update_sample(folder.path());
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ(sample->version, "1.6.1");
    EXPECT_EQ(sample->notes, "Sample.\n- Changes nothing.");
    EXPECT_EQ(sample->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_FALSE(sample->mandatory);
    EXPECT_EQ(sample->package_name, "roost-1.6.1.run");
    // The loaded sample holds the contents of both files, not just their names. The signature is
    // still the raw text here; base64 appears only in the served manifest.
    EXPECT_EQ(sample->package, SampleFolder::kPackage);
    EXPECT_EQ(sample->signature, SampleFolder::kSignature);
}

// The service does not start on a folder it cannot serve whole, and says
// what is wrong with it.
TEST(UpdateSampleFolder, RefusesAFolderItCannotServe) {
    // One way to damage a complete folder: a label for the trace, the function that does the
    // damage, and a fragment the error message must contain.
    struct Case {
        std::string what;
        std::function<void(SampleFolder const&)> spoil;
        std::string named;
    };
    Case const cases[] = {
        {"no release.json", [](auto const& f) { fs::remove(f.path() / "release.json"); },
         "release.json is missing"},
        {"release.json not JSON", [](auto const& f) { f.write("release.json", "version=1.6.1"); },
         "release.json: "},
        {"an unknown member",
         [](auto const& f) { f.write("release.json", R"({"version":"1.6.1","package":"p","url":"x"})"); },
         "release.json: "},
        {"no package", [](auto const& f) { f.write("release.json", R"({"version":"1.6.1"})"); },
         "release.json: "},
        {"an empty version",
         [](auto const& f) { f.write("release.json", R"({"version":"","package":"p"})"); },
         "names no version"},
        {"a package outside the folder",
         [](auto const& f) { f.write("release.json", R"({"version":"1.6.1","package":"../roost.key"})"); },
         "not a plain file name"},
        {"a missing package", [](auto const& f) { fs::remove(f.path() / "roost-1.6.1.run"); },
         "roost-1.6.1.run is missing"},
        {"a missing signature", [](auto const& f) { fs::remove(f.path() / "roost-1.6.1.run.minisig"); },
         "roost-1.6.1.run.minisig is missing"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // A new complete folder for every case, so the error can only stem from that case's own
        // damage.
        SampleFolder folder;
        folder.write_complete();
        c.spoil(folder);
        auto sample = roost::dev::load_update_sample(folder.path());
        ASSERT_FALSE(sample);
        // Every refusal has to begin by naming the folder; the check after it looks for the
        // specific cause. Where the fragment is just "release.json: ", only the file at fault is
        // pinned, not the parser's wording.
        EXPECT_TRUE(
            sample.error().starts_with("the update sample in " + folder.path().string() + " is unusable: "))
            << sample.error();
        EXPECT_NE(sample.error().find(c.named), std::string::npos) << sample.error();
    }
}

// Runs each test against a service that was started with the complete sample, reaching its public
// and control routes without a network.
class UpdateSampleService : public testing::Test {
protected:
    void SetUp() override {
        m_folder.write_complete();
        auto sample = roost::dev::load_update_sample(m_folder.path());
        ASSERT_TRUE(sample) << sample.error();
        roost::dev::ServiceOptions options;
        options.update_sample = std::move(*sample);
        auto created = roost::dev::DevService::create(options);
        ASSERT_TRUE(created) << created.error();
        m_service = std::move(*created);
    }

    // The manifest's package URL depends on the Host header and the tls flag, so both can be set
    // here. The default is a loopback host; passing nullopt leaves the header out altogether.
    Response get(std::string path, std::optional<std::string> host = "127.0.0.1:8787", bool tls = false) {
        Request request;
        request.method = "GET";
        request.target = request.path = std::move(path);
        if (host)
            request.headers.emplace_back("Host", *host);
        request.tls = tls;
        return m_service->context().routes.handle(request);
    }

    Response control(std::string method, std::string body = {}) {
        Request request;
        request.method = std::move(method);
        request.target = request.path = "/__control/updates";
        request.body = std::move(body);
        return m_service->context().control_routes.handle(request);
    }

    // Declared before the service, so it is destroyed after it: the directory outlives the service
    // that was started from it.
    SampleFolder m_folder;
    std::unique_ptr<roost::dev::DevService> m_service;
};

// The manifest the updater reads, its package named on the host the client
// reached; a Host header that is not a loopback authority is never echoed.
TEST_F(UpdateSampleService, OffersTheSampleOnTheHostTheClientReached) {
    // The expected body is built as head, origin, tail and compared as text, so member order and
    // spacing count too. Only the origin varies between the cases.
    std::string const tail =
        R"(/updates/packages/roost-1.6.1.run","signature":")" + base64(SampleFolder::kSignature) + R"("}}})";
    std::string const head = R"({"version":"1.6.1","notes":"Sample.\n- Changes nothing.",)"
                             R"("pub_date":"2026-12-01T10:00:00Z","mandatory":false,)"
                             R"("platforms":{"linux-x86_64":{"url":")";
    struct Case {
        std::optional<std::string> host;
        bool tls;
        std::string origin;
    };
    Case const cases[] = {
        {"127.0.0.1:8787", false, "http://127.0.0.1:8787"},
        {"[::1]:7000", false, "http://[::1]:7000"},
        {"localhost:9000", true, "https://localhost:9000"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(*c.host);
        auto answer = get("/updates/latest.json", c.host, c.tls);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, head + c.origin + tail);
        EXPECT_TRUE(roost::json::parse(answer.body));
    }
    // A foreign name, a missing header, and a value that merely begins like a loopback address: in
    // a URL, the part before @ is user information, so the host would be evil.example.
    for (std::optional<std::string> host :
         {std::optional<std::string>("updates.example:443"),
          std::optional<std::string>("127.0.0.1:80@evil.example"), std::optional<std::string>()}) {
        SCOPED_TRACE(host.value_or("<no Host>"));
        auto answer = get("/updates/latest.json", host);
        EXPECT_EQ(answer.status, 400);
        // The refusal must not repeat the rejected host in its body either.
        EXPECT_EQ(answer.body.find("evil"), std::string::npos);
    }

    auto package = get("/updates/packages/roost-1.6.1.run");
    ASSERT_EQ(package.status, 200);
    EXPECT_EQ(package.body, SampleFolder::kPackage);
    EXPECT_FALSE(package.chunked);
    // The signature reaches the client only inside the manifest; its file is not served as a
    // package.
    EXPECT_EQ(get("/updates/packages/roost-1.6.1.run.minisig").status, 404);
}

TEST_F(UpdateSampleService, APublicationReplacesTheSample) {
    // The manifest travels as a JSON string, hence the escaped inner quotes, and is expected back
    // exactly as its unescaped text. The package body is base64: "eA==" decodes to "x".
    std::string publication = R"({"manifest":"{\"version\":\"1.9.0\"}",)"
                              R"("packages":[{"name":"roost-1.9.0.run","bodyBase64":"eA=="}]})";
    ASSERT_EQ(control("POST", publication).status, 204);
    EXPECT_EQ(get("/updates/latest.json").body, R"({"version":"1.9.0"})");
    EXPECT_EQ(get("/updates/packages/roost-1.9.0.run").body, "x");
    // Publishing replaces the package list as well as the manifest, so the sample's package is
    // gone.
    EXPECT_EQ(get("/updates/packages/roost-1.6.1.run").status, 404);
    // Withdrawn, nothing comes back: "nothing newer".
    ASSERT_EQ(control("DELETE").status, 204);
    EXPECT_EQ(get("/updates/latest.json").status, 204);
}

TEST_F(UpdateSampleService, AWithdrawalRemovesTheSample) {
    // Here nothing was published beforehand, so the DELETE acts on the sample itself and must
    // remove both its manifest and its package.
    ASSERT_EQ(control("DELETE").status, 204);
    EXPECT_EQ(get("/updates/latest.json").status, 204);
    EXPECT_EQ(get("/updates/packages/roost-1.6.1.run").status, 404);
}

} // namespace
