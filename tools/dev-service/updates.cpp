// The update endpoint: the release manifest at /updates/latest.json and the
// packages it points to under /updates/packages/. Tests publish a release
// through /__control/updates (the manifest's text, served as written, and
// each package's bytes, optionally sent chunked without a declared length);
// until then the manifest answers 204, which the client reads as "nothing
// newer", or, when the service was started with a sample release, offers
// that sample.

#include "tools/dev-service/updates.hpp"

#include "base/fs.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "tools/dev-service/auth.hpp"
#include "tools/dev-service/service.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace roost::dev {

namespace {

// A package as the control call sends it. The POST route turns `body_base64` into raw bytes and
// keeps those in a `Package`, so the Base64 text lives only as long as that request.
struct PublishedPackage {
    std::string name;
    std::string body_base64;
    bool chunked = false;
};

// Both members may be left out of the body. A body of `{}` therefore publishes an empty release:
// the manifest route answers 204 and the package route 404.
struct Publication {
    std::optional<std::string> manifest;
    std::vector<PublishedPackage> packages;
};

// Each record read in this file goes through these rules, so a misspelt member such as "chunkd"
// fails the decoding instead of silently leaving the default in place.
constexpr json::RecordRules strict(std::string_view type_name) {
    return {.type_name = type_name, .unknown = json::UnknownFields::Refuse};
}

constexpr auto package_record = json::record<PublishedPackage>(
    strict("PublishedPackage"), json::required("name", &PublishedPackage::name),
    json::required("bodyBase64", &PublishedPackage::body_base64),
    json::defaulted("chunked", &PublishedPackage::chunked));

json::Result<void> json_decode(json::Decoder& d, PublishedPackage& p) {
    return json::read_record(d, package_record, p);
}

constexpr auto publication_record =
    json::record<Publication>(strict("Publication"), json::optional("manifest", &Publication::manifest),
                              json::defaulted("packages", &Publication::packages));

json::Result<void> json_decode(json::Decoder& d, Publication& p) {
    return json::read_record(d, publication_record, p);
}

// Guards a name that is about to be joined to a folder. "a/b" and ".." would lead out of the
// folder or into another one, and an embedded NUL would cut the path short once it reaches the
// system as a C string.
bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

struct Package {
    std::string bytes;
    bool chunked = false;
};

// Shared by the update routes; `mutex` guards the other members. While `sample` is set it answers
// for the manifest, and `packages` is still empty, because the calls that fill or clear `packages`
// also drop the sample.
struct UpdateStore {
    std::mutex mutex;
    std::optional<std::string> manifest;
    std::map<std::string, Package, std::less<>> packages;
    // Offered until a test publishes or withdraws a release.
    std::optional<UpdateSample> sample;
};

// The sample's package is named on the host the request came to (as the
// client reached this service); a Host header that is not a loopback
// authority is never echoed.
std::optional<std::string> request_origin(Request const& request) {
    auto host = request.header("Host");
    if (!host)
        return std::nullopt;
    // The helper wants a whole address, so a plain http scheme is put in front of the Host value.
    // The return below cuts that scheme off again and sets the one the request really used, so a
    // TLS request gets an https origin with the same authority.
    auto address = loopback_return_address("http://" + *host);
    if (!address)
        return std::nullopt;
    return (request.tls ? "https://" : "http://") + address->substr(std::string_view("http://").size());
}

// Files of a sample are small; this only keeps a wrong folder from costing much.
constexpr std::uint64_t kMaxSampleFile = 64ull * 1024 * 1024;

std::expected<std::string, std::string> read_sample_file(std::filesystem::path const& path) {
    auto bytes = read_file_bounded(path, kMaxSampleFile);
    if (bytes)
        return std::move(*bytes);
    switch (bytes.error().kind) {
    case ReadFileErrorKind::Missing:
        return std::unexpected(path.string() + " is missing");
    case ReadFileErrorKind::TooLarge:
        return std::unexpected(path.string() + " is too large");
    // Leaves the switch for the general message below, the only one that carries the system's own
    // error text.
    case ReadFileErrorKind::Io:
        break;
    }
    return std::unexpected(path.string() + " cannot be read: " + bytes.error().error.message());
}

} // namespace

// release.json of a sample; the package's bytes and signature come from
// their own files. Beside the type, where the typed reader looks for it.
constexpr auto sample_record = json::record<UpdateSample>(
    strict("UpdateSample"), json::required("version", &UpdateSample::version),
    json::defaulted("notes", &UpdateSample::notes), json::defaulted("pub_date", &UpdateSample::pub_date),
    json::defaulted("mandatory", &UpdateSample::mandatory),
    json::required("package", &UpdateSample::package_name));

json::Result<void> json_decode(json::Decoder& d, UpdateSample& s) {
    return json::read_record(d, sample_record, s);
}

// Reads release.json first, since it names the other two files, and stops at the first problem.
// The caller gets either a sample with all its parts or one sentence naming the folder and the
// cause.
std::expected<UpdateSample, std::string> load_update_sample(std::filesystem::path const& dir) {
    auto fail = [&](std::string const& why) {
        return std::unexpected("the update sample in " + dir.string() + " is unusable: " + why);
    };
    auto text = read_sample_file(dir / "release.json");
    if (!text)
        return fail(text.error());
    auto sample = json::decode_text<UpdateSample>(*text);
    if (!sample)
        return fail("release.json: " + sample.error().to_string());
    // The record only demands that "version" is present; an empty text gets past the decoder and
    // is caught here.
    if (sample->version.empty())
        return fail("release.json names no version");
    // Must come before the two reads below, which join this name to `dir`.
    if (!is_plain_file_name(sample->package_name))
        return fail("release.json's package is not a plain file name");
    auto package = read_sample_file(dir / sample->package_name);
    if (!package)
        return fail(package.error());
    // The suffix is added to the full package name, so "app.tar.gz" is signed by
    // "app.tar.gz.minisig".
    auto signature = read_sample_file(dir / (sample->package_name + ".minisig"));
    if (!signature)
        return fail(signature.error());
    sample->package = std::move(*package);
    sample->signature = std::move(*signature);
    return std::move(*sample);
}

std::string update_sample_manifest(UpdateSample const& sample, std::string_view origin) {
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.member("version", sample.version);
    w.member("notes", sample.notes);
    // An empty date means release.json gave none, and the member is then left out. Empty notes are
    // still written as "".
    if (!sample.pub_date.empty())
        w.member("pub_date", sample.pub_date);
    w.member_bool("mandatory", sample.mandatory);
    w.key("platforms");
    w.begin_object();
    w.key("linux-x86_64");
    w.begin_object();
    w.member("url", std::string(origin) + "/updates/packages/" + sample.package_name);
    // The signature file is text of several lines; it travels as one Base64 string inside the
    // JSON.
    w.member("signature", base64_encode(sample.signature));
    w.end_object();
    w.end_object();
    w.end_object();
    return body;
}

// The handlers share one store through a `shared_ptr` they capture by value, so it lives as long
// as any of them does.
void register_update_routes(ServiceContext& context) {
    auto store = std::make_shared<UpdateStore>();
    // A copy, so dropping the sample later leaves the service's options as they were.
    store->sample = context.options.update_sample;

    context.routes.add("GET", "/updates/latest.json", [store](Request& r) {
        std::lock_guard lock(store->mutex);
        if (store->sample) {
            auto origin = request_origin(r);
            if (!origin)
                return Response::error(400, "bad_request",
                                       "The sample release needs a loopback Host header.");
            return Response::json(200, update_sample_manifest(*store->sample, *origin));
        }
        if (!store->manifest)
            return Response::no_content();
        return Response::json(200, *store->manifest);
    });
    context.routes.add("GET", "/updates/packages/{name}", [store](Request& r) {
        std::lock_guard lock(store->mutex);
        // The sample's bytes are not in `packages`, so its name has to be compared before the
        // lookup.
        if (store->sample && r.param("name") == store->sample->package_name)
            return Response::text(200, store->sample->package, "application/octet-stream");
        auto found = store->packages.find(r.param("name"));
        if (found == store->packages.end())
            return Response::error(404, "not_found", "No such package.");
        auto answer = Response::text(200, found->second.bytes, "application/octet-stream");
        answer.chunked = found->second.chunked;
        return answer;
    });

    context.control_routes.add("POST", "/__control/updates", [store](Request& r) {
        auto publication = json::decode_text<Publication>(r.body);
        if (!publication)
            return Response::error(400, "bad_request", publication.error().to_string());
        // Built apart from the store and before the lock is taken. A bad package returns early and
        // leaves the release published before it fully in service.
        std::map<std::string, Package, std::less<>> packages;
        for (auto const& p : publication->packages) {
            auto bytes = base64_decode(p.body_base64);
            if (!bytes || p.name.empty() || p.name.find('/') != std::string::npos)
                return Response::error(400, "bad_request", "A package needs a plain name and Base64 bytes.");
            // When a name comes twice in one publication, the later entry replaces the earlier
            // one.
            packages[p.name] = Package{std::move(*bytes), p.chunked};
        }
        std::lock_guard lock(store->mutex);
        // Publishing ends the sample for the rest of this run; otherwise the manifest route would
        // go on preferring it to the new release.
        store->sample.reset();
        store->manifest = std::move(publication->manifest);
        store->packages = std::move(packages);
        return Response::no_content();
    });
    // Withdraws the sample as well as a published release, so the manifest answers 204 until the
    // next POST.
    context.control_routes.add("DELETE", "/__control/updates", [store](Request&) {
        std::lock_guard lock(store->mutex);
        store->sample.reset();
        store->manifest.reset();
        store->packages.clear();
        return Response::no_content();
    });
}

} // namespace roost::dev
