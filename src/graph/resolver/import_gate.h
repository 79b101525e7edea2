#pragma once
// The root fields through the store's import gate (service/db/import_gate.h): a mutation holds a
// pass for its whole run, so that it never runs beside an import, and a query waits while an
// unfinished import is left unsettled. A field the gate turns away answers its error and null.
// The root fields of one request share one wait: the first that waits sets the deadline.
#include "graphql/execution.h"
#include "service/db/db.h"

namespace graph {

// The root-field middleware of the service; the store handle must outlive it. The imports are
// let through (they take the gate themselves), and so are the health check and introspection,
// which answer whatever the store holds.
graphql::RootFieldMiddleware ImportGateMiddleware(const db::DB& store);

}  // namespace graph
