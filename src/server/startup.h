#pragma once
// The service's start-up and main loop.
namespace server {

// Runs the service with the process arguments: options over the defaults, store connection,
// folders, settings log, router and GraphQL server, then serves until listening fails. Gives
// the exit status: 0 after serving (or on a help request), 2 for a bad option.
int runService(int argc, const char* const* argv);

}  // namespace server
