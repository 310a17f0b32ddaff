// Owning types for xcb: a connection that disconnects, and the replies and
// errors xcb hands over with malloc, so the logic never frees by hand.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "glue/deleter.hpp"

namespace brrap::xcb {

// xcb_connect never answers null: a failed connection is an object in an
// error state, which still has to be disconnected.
using ConnectionPtr = std::unique_ptr<xcb_connection_t, glue::Deleter<xcb_disconnect>>;

inline void free_memory(void* memory) { std::free(memory); }

using Free = glue::Deleter<free_memory>;

template <typename T>
using ReplyPtr = std::unique_ptr<T, Free>;

using ErrorPtr = std::unique_ptr<xcb_generic_error_t, Free>;

// Waits for a request's reply through one of xcb's generated *_reply
// functions; the reply is null when the error is set or the connection broke.
template <typename T, typename Cookie, typename ReplyFunction>
std::pair<ReplyPtr<T>, ErrorPtr> wait_reply(xcb_connection_t* connection, Cookie cookie,
                                            ReplyFunction reply_function) {
  xcb_generic_error_t* error = nullptr;
  ReplyPtr<T> reply(reply_function(connection, cookie, &error));
  return {std::move(reply), ErrorPtr(error)};
}

}  // namespace brrap::xcb
