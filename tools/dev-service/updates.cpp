// The update endpoint: the release manifest at /updates/latest.json and the
// packages it points to under /updates/packages/. Tests publish a release
// through /__control/updates (the manifest's text, served as written, and
// each package's bytes, optionally sent chunked without a declared length);
// until then the manifest answers 204, which the client reads as "nothing
// newer".

#include "base/json_decode.hpp"
#include "tools/dev-service/service.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <string>
#include <vector>

namespace roost::dev {

namespace {

struct PublishedPackage {
    std::string name;
    std::string body_base64;
    bool chunked = false;
};

struct Publication {
    std::optional<std::string> manifest;
    std::vector<PublishedPackage> packages;
};

json::Result<void> json_decode(json::Decoder& d, PublishedPackage& p) {
    static constexpr json::Field fields[] = {
        {"name", json::Presence::Required}, {"bodyBase64", json::Presence::Required}, {"chunked"}};
    return json::read_record(d, {"PublishedPackage", fields, json::UnknownFields::Refuse},
                             [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                 switch (i) {
                                 case 0:
                                     p.name = TRY(json::read_string(d));
                                     break;
                                 case 1:
                                     p.body_base64 = TRY(json::read_string(d));
                                     break;
                                 case 2:
                                     p.chunked = TRY(json::read_bool(d));
                                     break;
                                 }
                                 return {};
                             });
}

json::Result<void> json_decode(json::Decoder& d, Publication& p) {
    static constexpr json::Field fields[] = {{"manifest"}, {"packages"}};
    return json::read_record(d, {"Publication", fields, json::UnknownFields::Refuse},
                             [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                 switch (i) {
                                 case 0:
                                     p.manifest = TRY(json::read<std::optional<std::string>>(d));
                                     break;
                                 case 1:
                                     p.packages = TRY(json::read<std::vector<PublishedPackage>>(d));
                                     break;
                                 }
                                 return {};
                             });
}

std::optional<std::string> decode_base64(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    char const* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

struct Package {
    std::string bytes;
    bool chunked = false;
};

struct UpdateStore {
    std::mutex mutex;
    std::optional<std::string> manifest;
    std::map<std::string, Package, std::less<>> packages;
};

} // namespace

void register_update_routes(ServiceContext& context) {
    auto store = std::make_shared<UpdateStore>();

    context.routes.add("GET", "/updates/latest.json", [store](Request&) {
        std::lock_guard lock(store->mutex);
        if (!store->manifest)
            return Response::no_content();
        return Response::json(200, *store->manifest);
    });
    context.routes.add("GET", "/updates/packages/{name}", [store](Request& r) {
        std::lock_guard lock(store->mutex);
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
        std::map<std::string, Package, std::less<>> packages;
        for (auto const& p : publication->packages) {
            auto bytes = decode_base64(p.body_base64);
            if (!bytes || p.name.empty() || p.name.find('/') != std::string::npos)
                return Response::error(400, "bad_request", "A package needs a plain name and Base64 bytes.");
            packages[p.name] = Package{std::move(*bytes), p.chunked};
        }
        std::lock_guard lock(store->mutex);
        store->manifest = std::move(publication->manifest);
        store->packages = std::move(packages);
        return Response::no_content();
    });
    context.control_routes.add("DELETE", "/__control/updates", [store](Request&) {
        std::lock_guard lock(store->mutex);
        store->manifest.reset();
        store->packages.clear();
        return Response::no_content();
    });
}

} // namespace roost::dev
