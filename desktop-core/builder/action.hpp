#pragma once

// One edit of the builder, as the page sends it: a tag under `type` and the
// edit's fields as members (or an array of the tag and the fields in their
// declared order). Decoding checks only the shape and each value's kind and
// width: a name of 500 characters or a quantity of 0 decodes, and the edit
// rules refuse it, so every content rule lives in one place.

#include "base/json_decode.hpp"
#include "base/json_value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace roost {

struct BuilderAction {
    struct SetName {
        std::string name;
        friend bool operator==(SetName const&, SetName const&) = default;
    };
    struct SetDescription {
        std::string description;
        friend bool operator==(SetDescription const&, SetDescription const&) = default;
    };
    struct SetTags {
        std::vector<std::string> tags;
        friend bool operator==(SetTags const&, SetTags const&) = default;
    };
    struct SetEquipment {
        std::string location;
        std::optional<std::string> item_id;
        friend bool operator==(SetEquipment const&, SetEquipment const&) = default;
    };
    struct SetMagazine {
        std::string equipment_id;
        std::optional<std::string> item_id;
        friend bool operator==(SetMagazine const&, SetMagazine const&) = default;
    };
    struct SetLoadedAmmo {
        std::string equipment_id;
        std::optional<std::string> item_id;
        std::uint32_t rounds = 0;
        friend bool operator==(SetLoadedAmmo const&, SetLoadedAmmo const&) = default;
    };
    struct SetAttachment {
        std::string equipment_id;
        std::string socket;
        std::optional<std::string> item_id;
        friend bool operator==(SetAttachment const&, SetAttachment const&) = default;
    };
    struct AddStack {
        std::string item_id;
        std::uint32_t quantity = 0;
        bool cargo = false;
        friend bool operator==(AddStack const&, AddStack const&) = default;
    };
    struct SetStackQuantity {
        std::string instance_id;
        std::uint32_t quantity = 0;
        bool cargo = false;
        friend bool operator==(SetStackQuantity const&, SetStackQuantity const&) = default;
    };
    struct RemoveStack {
        std::string instance_id;
        bool cargo = false;
        friend bool operator==(RemoveStack const&, RemoveStack const&) = default;
    };
    struct SetSpareMagazineAmmo {
        std::string instance_id;
        std::optional<std::string> item_id;
        std::uint32_t rounds = 0;
        bool cargo = false;
        friend bool operator==(SetSpareMagazineAmmo const&, SetSpareMagazineAmmo const&) = default;
    };
    struct PlaceStack {
        std::string instance_id;
        std::optional<std::string> compartment_id;
        std::uint16_t x = 0;
        std::uint16_t y = 0;
        friend bool operator==(PlaceStack const&, PlaceStack const&) = default;
    };
    struct SetQuickSlot {
        std::string instance_id;
        std::optional<std::uint8_t> slot;
        friend bool operator==(SetQuickSlot const&, SetQuickSlot const&) = default;
    };
    struct SetTransport {
        std::optional<std::string> item_id;
        friend bool operator==(SetTransport const&, SetTransport const&) = default;
    };
    struct TransferStack {
        std::string instance_id;
        bool to_cargo = false;
        friend bool operator==(TransferStack const&, TransferStack const&) = default;
    };
    struct SetPreferences {
        std::optional<std::int64_t> budget;
        std::optional<double> weight_target;
        std::map<std::string, std::uint32_t> unlock_levels;
        std::vector<std::string> goals;
        friend bool operator==(SetPreferences const&, SetPreferences const&) = default;
    };
    struct Undo {
        friend bool operator==(Undo const&, Undo const&) = default;
    };
    struct Redo {
        friend bool operator==(Redo const&, Redo const&) = default;
    };

    // In the order of the tags (`builder_action_tags`).
    using Variant =
        std::variant<SetName, SetDescription, SetTags, SetEquipment, SetMagazine, SetLoadedAmmo,
                     SetAttachment, AddStack, SetStackQuantity, RemoveStack, SetSpareMagazineAmmo, PlaceStack,
                     SetQuickSlot, SetTransport, TransferStack, SetPreferences, Undo, Redo>;
    Variant value;

    friend bool operator==(BuilderAction const&, BuilderAction const&) = default;
};

// The 18 tags, "setName" to "redo".
[[nodiscard]] std::span<std::string_view const> builder_action_tags();

// The object or array form; the first fault found is the error.
[[nodiscard]] json::Result<BuilderAction> builder_action_decode(json::Value const& value);

// For the command layer's argument reader.
[[nodiscard]] json::Result<void> json_decode(json::Decoder& decoder, BuilderAction& action);

} // namespace roost
