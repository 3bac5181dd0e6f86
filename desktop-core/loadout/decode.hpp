#pragma once

// Reading loadout documents out of JSON.
//
// Three places hand us documents as JSON: cloud answers, the records of
// library.json and imported text. They share one set of readers over the
// caller's pull decoder, so they accept and refuse exactly the same inputs
// with the same messages; the decoder's own UTF-8 rule covers the cloud
// input's check. Each record is an object (keys matched byte for byte, unknown
// keys skipped with their value, a repeated known key refused before its
// value is read) or an array of its values in declaration order. Only JSON
// types, required keys and integer widths are checked here; sizes and ranges
// are the shape bounds' business.

#include "base/json_reader.hpp"
#include "desktop-core/loadout/document.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// The `document` of a cloud loadout answer.
[[nodiscard]] json::Result<LoadoutDocument> loadout_cloud_decode_document(json::Decoder&);
// The `document` of a cloud list card: null means the card carries none.
[[nodiscard]] json::Result<std::optional<LoadoutDocument>>
loadout_json_read_optional_document(json::Decoder&);
// The `document` of a library.json record.
[[nodiscard]] json::Result<LoadoutDocument> loadout_json_decode_document(json::Decoder&);
// An imported text, read from its start.
[[nodiscard]] json::Result<LoadoutDocument> loadout_import_decode_document(json::Decoder&);

// One document from the whole text followed only by white space; the error
// is the reader's message with its position. Used by the import.
[[nodiscard]] std::expected<LoadoutDocument, std::string> loadout_import_decode_text(std::string_view text);

// Record readers, for callers that embed records in payloads of their own.
[[nodiscard]] json::Result<CarriedStack> loadout_read_carried_stack(json::Decoder&);
[[nodiscard]] json::Result<EquipmentInstance> loadout_read_equipment_instance(json::Decoder&);
[[nodiscard]] json::Result<EquipmentLocation> loadout_read_location(json::Decoder&);
[[nodiscard]] json::Result<LoadoutPreferences> loadout_read_preferences(json::Decoder&);

} // namespace roost
