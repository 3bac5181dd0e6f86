#pragma once

// Typed handlers over the plain ones: the body decoded with base/json's
// strict typed decoders (a body a strict peer would refuse gets a 400 with
// the decoder's phrase), and routes that need a signed-in account.
//
//     routes.add("POST", "/api/rooms", signed_in(context, json_body<CreateRoom>(
//         [&](Request& r, Account const& who, CreateRoom body) { … })));

#include "base/json_decode.hpp"
#include "tools/dev-service/auth.hpp"
#include "tools/dev-service/router.hpp"

#include <functional>
#include <utility>

namespace roost::dev {

inline constexpr std::string_view invalid_body_code = "invalid_request";

// F: Response(Request&, T)
template <class T, class F>
[[nodiscard]] Handler json_body(F handler) {
    return [handler = std::move(handler)](Request& request) -> Response {
        auto value = json::decode_text<T>(request.body);
        if (!value)
            return Response::error(400, invalid_body_code, value.error().to_string());
        return handler(request, std::move(*value));
    };
}

// F: Response(Request&, Account const&)
template <class F>
[[nodiscard]] Handler signed_in(ServiceContext& context, F handler) {
    return [&context, handler = std::move(handler)](Request& request) -> Response {
        auto account = require_account(context, request);
        if (!account)
            return std::move(account.error());
        return handler(request, *account);
    };
}

// F: Response(Request&, Account const&, T)
template <class T, class F>
[[nodiscard]] Handler signed_in_json(ServiceContext& context, F handler) {
    return signed_in(context, [handler = std::move(handler)](Request& request, Account const& account) {
        auto value = json::decode_text<T>(request.body);
        if (!value)
            return Response::error(400, invalid_body_code, value.error().to_string());
        return handler(request, account, std::move(*value));
    });
}

} // namespace roost::dev
