/*
 * Derives the page's picture of a session and writes it as JSON. builder_view runs the carry
 * validation on the draft, looks up the backpack's and transport's compartments in the catalog,
 * lists the personal stacks that sit in no backpack compartment, then copies the document and the
 * session's flags. builder_view_to_response hands the finished view to serialize_builder_view,
 * which needs neither session nor catalog.
 */
#include "desktop-core/builder/view.hpp"

#include "desktop-core/loadout/encode.hpp"

#include <algorithm>
#include <set>

namespace roost {

BuilderView builder_view(BuilderSession const& session, Catalog const& catalog) {
    BuilderView view;
    LoadoutDocument const& draft = session.document;
    // 1.-2. The validation totals the draft with the same rules, so its
    // totals are the view's.
    CarryValidation validation = carry_validate_document(catalog, draft);
    view.totals = validation.totals;
    // 3.
    std::set<std::string_view> known;
    // The first backpack in the equipment list wins; a later one is ignored here.
    auto bag = std::ranges::find_if(draft.equipment, [](EquipmentInstance const& piece) {
        return piece.location.kind == EquipmentLocationKind::backpack;
    });
    // Without a backpack, or when the catalog yields no compartments for it, the list stays empty
    // and every personal stack ends up in overflow.
    if (bag != draft.equipment.end()) {
        if (auto compartments = bag_compartments_from_catalog(catalog, bag->instance_id, bag->item_id))
            view.compartments = std::move(compartments->compartments);
    }
    // known holds views into the strings of view.compartments, so it is filled after the move
    // above, and that vector must not change until the overflow loop is done. The transport's
    // compartment ids are not added, so being placed in one does not keep a personal stack out of
    // overflow.
    for (auto const& compartment : view.compartments)
        known.insert(compartment.id);
    if (draft.transport)
        if (auto compartments = bag_compartments_from_catalog(catalog, draft.transport->instance_id,
                                                              draft.transport->item_id))
            view.cargo_compartments = std::move(compartments->compartments);
    // 4. Only the compartment id counts here; the validation judges the rest.
    for (auto const& stack : draft.stacks)
        if (!stack.placement || !known.contains(stack.placement->compartment_id))
            view.overflow.push_back(stack.instance_id);
    // 5.
    view.validation_state = validation.validationState;
    // Moved, not copied, so validation.issues must not be read after this.
    view.issues = std::move(validation.issues);
    view.publication_ready = validation.publicationReady;
    view.numerical_complete = validation.numericalComplete;
    // 6.
    view.document = loadout_document_clone(draft);
    view.dirty = session.dirty;
    view.persisted = session.persisted;
    view.read_only = session.read_only;
    view.can_undo = !session.undo_history.empty();
    view.can_redo = !session.redo_history.empty();
    view.status = session.status;
    view.visibility = session.visibility;
    view.sync_status = session.sync_status;
    return view;
}

// An empty span still writes the key with an empty array, so a draft without a backpack or
// transport keeps the same set of keys.
void builder_view_encode_compartments(json::Writer& w, std::span<Compartment const> compartments,
                                      std::string_view key) {
    w.key(key);
    w.begin_array();
    for (auto const& compartment : compartments) {
        w.begin_object();
        w.member("id", compartment.id);
        w.member_u64("width", compartment.width);
        w.member_u64("height", compartment.height);
        w.end_object();
    }
    w.end_array();
}

// The order of the calls is the order of the keys, so moving one changes the text the page
// receives.
void serialize_builder_view(BuilderView const& view, json::Writer& w) {
    w.begin_object();
    w.key("document");
    // Writing a document the model holds cannot fail.
    (void)serialize_loadout_document_compact(view.document, w);
    w.key("totals");
    loadout_totals_write(w, view.totals);
    w.member("validationState", validation_state_word(view.validation_state));
    w.key("issues");
    w.begin_array();
    for (auto const& issue : view.issues)
        validation_issue_write(w, issue);
    w.end_array();
    w.member_bool("publicationReady", view.publication_ready);
    w.member_bool("numericalComplete", view.numerical_complete);
    builder_view_encode_compartments(w, view.compartments);
    builder_view_encode_compartments(w, view.cargo_compartments, "cargoCompartments");
    w.key("overflow");
    w.begin_array();
    for (auto const& id : view.overflow)
        w.string(id);
    w.end_array();
    w.member_bool("dirty", view.dirty);
    w.member_bool("persisted", view.persisted);
    w.member_bool("readOnly", view.read_only);
    w.member_bool("canUndo", view.can_undo);
    w.member_bool("canRedo", view.can_redo);
    w.member("status", view.status);
    w.member("visibility", loadout_visibility_word(view.visibility));
    w.member("syncStatus", loadout_sync_status_word(view.sync_status));
    w.end_object();
}

// 128 bytes is only a starting capacity; the string grows as the writer appends.
std::string builder_view_to_response(BuilderView const& view) {
    std::string out;
    out.reserve(128);
    json::Writer w(out);
    serialize_builder_view(view, w);
    return out;
}

} // namespace roost
