// Fuzz target for the squad-post answer readers, in libFuzzer form: the first
// byte chooses the answer ("g" a page of posts, "o" one post, "r" a page of
// join requests, anything else the page of posts), the rest is the body.
// Beyond "never crash": what an accepted answer puts in the squad-post state
// is written to the page as JSON, the view written straight from the state is
// the view of its copy, and a copied post writes as the post.

#include "app/squad_posts/lfg_records.hpp"
#include "app/squad_posts/lfg_state.hpp"
#include "base/json_reader.hpp"
#include "fuzz/fuzz_entry.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace roost;
using fuzz::broken;

void check_state(LfgState const& state) {
    for (bool signed_in : {false, true}) {
        std::string const direct = lfg_state_view_text(state, signed_in);
        if (!json::validate(direct))
            broken("view is not JSON");
        if (lfg_view_to_response(lfg_view_snapshot(state, signed_in)) != direct)
            broken("the view of the state differs from the view of its copy");
    }
    LfgState copied = state;
    copied.posts.clear();
    for (auto const& post : state.posts)
        copied.posts.push_back(clone_lfg_post(post));
    if (lfg_state_view_text(copied, true) != lfg_state_view_text(state, true))
        broken("a copied post writes otherwise");
}

void fuzz_page(std::string_view body) {
    auto page = read_lfg_page_wire(body);
    if (!page)
        return;
    LfgState state = lfg_state_for_account(3);
    state.status = std::string(kLfgStatusReady);
    state.posts = std::move(page->posts);
    state.blocks = std::move(page->blocks);
    state.next_cursor = std::move(page->next_cursor);
    check_state(state);
}

void fuzz_post(std::string_view body) {
    auto answer = read_lfg_post_wire(body);
    if (!answer)
        return;
    LfgState state = lfg_state_for_account(4);
    state.view = std::string(kLfgViewMyPosts);
    state.posts.push_back(std::move(answer->post));
    check_state(state);
}

void fuzz_requests(std::string_view body) {
    auto page = read_lfg_requests_wire(body);
    if (!page)
        return;
    LfgState state = lfg_state_for_account(5);
    state.view = std::string(kLfgViewMyPosts);
    LfgPost post;
    post.id = "p1";
    post.requests = std::move(page->requests);
    post.requests_next_cursor = std::move(page->next_cursor);
    state.posts.push_back(std::move(post));
    check_state(state);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    return fuzz::fuzz_tagged(data, size, {{'o', fuzz_post}, {'r', fuzz_requests}}, fuzz_page);
}
