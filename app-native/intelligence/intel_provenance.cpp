// The provenance record and the small text helpers of the feeds, apart from
// the fetch, so what reads and writes feeds needs no HTTP client.

#include "app-native/intelligence/intel_feed.hpp"
#include "base/text.hpp"

namespace roost {

std::string_view feed_origin_word(FeedOrigin origin) {
    switch (origin) {
    case FeedOrigin::Live:
        return "live";
    case FeedOrigin::Saved:
        return "saved";
    case FeedOrigin::Bundled:
        break;
    }
    return "bundled";
}

IntelProvenance clone_intel_provenance(IntelProvenance const& provenance) {
    return provenance;
}

void serialize_intel_provenance(json::Writer& w, IntelProvenance const& provenance) {
    w.key("provenance");
    w.begin_object();
    w.member("origin", feed_origin_word(provenance.origin));
    w.member("sourceUrl", provenance.source_url);
    w.member_or_null("sourceTimestamp", provenance.source_timestamp);
    w.member_i64("refreshedAtMs", provenance.refreshed_at_ms);
    w.member_or_null("refreshError", provenance.refresh_error);
    w.end_object();
}

std::string intel_percent_encode(std::string_view text) {
    return percent_encode_component(text);
}

std::string intel_json_failure(json::Error const& error) {
    return error.to_string();
}

} // namespace roost
