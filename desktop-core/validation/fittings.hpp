#pragma once

// Attachment fittings of one equipped item: sockets used once, attachments
// that exist, sit on a socket the item offers, match the socket they are made
// for and are explicitly compatible. The builder also runs this on an edited
// instance before it accepts an attachment.

#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"

#include <string>
#include <vector>

namespace roost {

struct FittingFinding {
    std::string code;
    std::string instance_id;
    std::string message;
    bool operator==(FittingFinding const&) const = default;
};

[[nodiscard]] std::vector<FittingFinding> carry_validate_equipment_fittings(Catalog const&,
                                                                            EquipmentInstance const&);

} // namespace roost
