#pragma once
// What every resolver operation receives first: the request it serves.
#include <functional>
#include <stop_token>
#include <string_view>

#include "graph/model/arena.h"
#include "support/result.h"
#include "support/shared_deadline.h"

namespace generated {

// The outcome of a resolver operation: its value, or an error whose text the client gets
// at the field's path. An unexpected failure is thrown instead and reaches the client as
// "internal system error".
using support::Error;
using support::Result;

// Which fields the operation selects below the root field being resolved.
class Selection {
 public:
  virtual ~Selection() = default;
  // Whether the field `field` of the object type `type` is selected anywhere below.
  virtual bool selects(std::string_view type, std::string_view field) const = 0;
};

struct Context {
  model::Arena& arena;   // owner of the records the operation returns
  std::stop_token stop;  // requested when the request or the subscription ends
  // True once the client of an HTTP request has gone; unset when the transport cannot tell.
  std::function<bool()> clientGone = {};
  const Selection* selection = nullptr;  // none: a call from outside an operation
  // The request's one wait at the import gate, shared by all its root fields: a resolver that
  // waits there (an import) hands it on, so that the request waits no longer in all. None
  // outside an operation.
  support::SharedDeadline* gateWait = nullptr;

  // Whether the one who asked no longer waits for the answer: a resolver that waits for a
  // long time may ask, and give up before it changes anything.
  bool givenUp() const { return stop.stop_requested() || (clientGone && clientGone()); }

  // Whether the result's field `field` of the type `type` is asked for, so that a resolver can
  // leave out costly work for fields nobody selected. Without a selection everything is.
  bool selects(std::string_view type, std::string_view field) const {
    return !selection || selection->selects(type, field);
  }
};

}  // namespace generated
