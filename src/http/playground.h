#pragma once
// The page at "/". Where the set-up installed the GraphQL IDE (GraphiQL: documentation explorer,
// completion and validation as you type, variables and headers panes, history, subscriptions),
// the page is the IDE, loading its files from this service; otherwise it is a small,
// self-contained page for trying operations by hand. Neither loads anything from the internet,
// so both work on a machine without a connection, and neither runs an operation by itself: an
// operation in the address only fills the editor.
#include <filesystem>
#include <string>
#include <vector>

#include "http/router.h"

namespace http {

// The IDE's files, as scripts/setup-playground.sh installs them into one folder.
const std::vector<std::string>& playgroundIdeFiles();
// True when `folder` holds every one of them.
bool playgroundIdeInstalled(const std::filesystem::path& folder);

// The self-contained page, sending its operations to `endpoint` (a path on this server).
std::string playgroundPage(const std::string& title, const std::string& endpoint);
// The IDE's page: queries and mutations to `endpoint`, subscriptions to `subscriptionsEndpoint`
// over graphql-transport-ws, its files fetched from below `ideFilesPath`.
std::string playgroundIdePage(const std::string& title, const std::string& endpoint,
                              const std::string& subscriptionsEndpoint, const std::string& ideFilesPath);

// Answers every request with `page`, which no other site may frame.
Handler playgroundHandler(std::string page);

}  // namespace http
