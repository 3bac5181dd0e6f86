/*
 * Builds catalog JSON texts from small pieces and loads them, giving tests either the catalog or
 * the error message. Pieces are joined as raw text without escaping, so callers supply valid JSON,
 * or broken JSON on purpose.
 */
#pragma once

// Small hand-written catalog documents for the catalog tests.

#include "desktop-core/catalog/catalog.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace roost::testing {

inline const std::string default_tabs =
    R"({"weapons":"Weapons","attachments":"Attachments","ammunition":"Ammunition"})";

// A document with the given item objects (each a JSON text) and tabs.
inline std::string catalog_document(const std::vector<std::string>& items,
                                    std::string_view tabs = default_tabs,
                                    std::string_view generated_at = "\"2026-09-07\"") {
    // The date is inserted as it stands, so it must bring its own quotes; that also lets a test
    // pass another kind of value.
    std::string text = "{\"generatedAt\":";
    text += generated_at;
    text += ",\"tabs\":";
    text += tabs;
    text += ",\"items\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += ',';
        text += items[i];
    }
    text += "]}";
    return text;
}

// The slug doubles as the name. Extra members go in without a leading comma, as one is added here.
inline std::string plain_item(std::string_view id, std::string_view slug, std::string_view extra = "") {
    std::string text = "{\"id\":\"";
    text += id;
    text += "\",\"slug\":\"";
    text += slug;
    text += "\",\"name\":\"";
    text += slug;
    text += "\",\"tab\":\"weapons\"";
    if (!extra.empty()) {
        text += ',';
        text += extra;
    }
    text += '}';
    return text;
}

inline Catalog load_catalog(const std::string& document) {
    auto catalog = catalog_parse_json(document);
    if (!catalog) {
        // There is no catalog to return, so the failure is recorded before the run is aborted.
        ADD_FAILURE() << catalog_error_message(catalog.error());
        std::abort();
    }
    return std::move(*catalog);
}

inline std::string load_error(const std::string& document) {
    auto catalog = catalog_parse_json(document);
    if (catalog)
        return "<loaded>";
    return catalog_error_message(catalog.error());
}

} // namespace roost::testing
