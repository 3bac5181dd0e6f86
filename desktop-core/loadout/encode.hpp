#pragma once

// Writing loadout documents as JSON. One written form, two layouts: compact
// for the front end, cloud requests and exports, and the writer's two-space
// layout inside library.json. Keys come in declaration order; an absent
// optional value is written as null, except a document's `provenance` and a
// record's `unlisted_token`, which are then left out.

#include "base/json_error.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/loadout/document.hpp"

#include <span>
#include <string>

namespace roost {

// The compact form as a new buffer. Writing cannot fail for any document the
// model can hold; the error side exists for callers that pass it on.
[[nodiscard]] json::Result<std::string> loadout_json_encode_document(LoadoutDocument const&);

// The document as one value at the writer's position, in the writer's layout.
[[nodiscard]] json::Result<void> serialize_loadout_document_compact(LoadoutDocument const&, json::Writer&);

// The records as elements of the `records` array the writer is inside of.
[[nodiscard]] json::Result<void> library_json_encode_record(std::span<LoadoutRecord const>, json::Writer&);

// Nested records, for payloads that carry them on their own.
void loadout_write_carried_stack(json::Writer&, CarriedStack const&);
void loadout_write_location(json::Writer&, EquipmentLocation const&);

} // namespace roost
