/*
 * Builds the playground's HTML by copying one of two templates and filling their @...@
 * placeholders: the title and the files path are HTML-escaped, and endpoints become JavaScript
 * string literals. playgroundIdeInstalled tells a caller which template can work, by checking that
 * every file in kIdeFiles exists in one folder. playgroundHandler then serves the finished page
 * unchanged, with headers that forbid framing.
 */
#include "http/playground.h"

#include "http/json_members.h"

namespace http {

namespace {

// Queries and mutations go over POST; subscriptions over a websocket speaking
// graphql-transport-ws. The Run button or Ctrl+Enter runs the operation. A link with
// ?query=...&variables=... opens the page with that operation in the editor, but only the user
// runs it: a foreign page that links here must not be able to run a mutation on this origin.
constexpr const char* kPage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>@TITLE@</title>
<style>
  body { margin: 0; font: 14px system-ui, sans-serif; display: flex; flex-direction: column; height: 100vh; }
  header { display: flex; align-items: center; gap: 12px; padding: 8px 12px; background: #172a3a; color: #fff; }
  header h1 { font-size: 16px; margin: 0; flex: 1; }
  button { font: inherit; padding: 4px 16px; cursor: pointer; }
  main { flex: 1; display: flex; min-height: 0; }
  section { flex: 1; display: flex; flex-direction: column; min-width: 0; padding: 8px; gap: 4px; }
  label { font-weight: 600; color: #444; }
  textarea, pre { font: 13px ui-monospace, monospace; border: 1px solid #ccc; border-radius: 4px; padding: 8px; margin: 0; }
  textarea { resize: none; }
  #operation { flex: 3; }
  #variables { flex: 1; }
  #result { flex: 1; overflow: auto; background: #f7f7f7; white-space: pre-wrap; }
  #status { font-size: 12px; color: #ccc; }
</style>
</head>
<body>
<header>
  <h1>@TITLE@</h1>
  <span id="status"></span>
  <button id="stop" disabled>Stop</button>
  <button id="run" title="Ctrl+Enter">Run</button>
</header>
<main>
  <section>
    <label for="operation">Operation</label>
    <textarea id="operation" spellcheck="false">{
  healthCheck {
    health
  }
}</textarea>
    <label for="variables">Variables (JSON)</label>
    <textarea id="variables" spellcheck="false">{}</textarea>
  </section>
  <section>
    <label for="result">Result</label>
    <pre id="result"></pre>
  </section>
</main>
<script>
const endpoint = @ENDPOINT@;
const $ = (id) => document.getElementById(id);
let socket = null;

function show(value) {
  $("result").textContent = typeof value === "string" ? value : JSON.stringify(value, null, 2);
}

function status(text) { $("status").textContent = text; }

function stopSubscription() {
  if (socket) { socket.close(); socket = null; }
  $("stop").disabled = true;
}

function readVariables() {
  const text = $("variables").value.trim();
  return text === "" ? {} : JSON.parse(text);
}

function subscribe(query, variables) {
  const url = location.origin.replace(/^http/, "ws") + endpoint;
  socket = new WebSocket(url, "graphql-transport-ws");
  $("stop").disabled = false;
  const events = [];
  socket.onopen = () => socket.send(JSON.stringify({ type: "connection_init", payload: {} }));
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === "connection_ack") {
      socket.send(JSON.stringify({ id: "1", type: "subscribe", payload: { query, variables } }));
      status("subscribed");
    } else if (message.type === "next") {
      events.unshift(message.payload);
      show(events.slice(0, 20));
    } else if (message.type === "error") {
      show({ errors: message.payload });
    } else if (message.type === "complete") {
      status("complete");
      stopSubscription();
    }
  };
  socket.onclose = () => { status("closed"); $("stop").disabled = true; };
}

async function run() {
  stopSubscription();
  const query = $("operation").value;
  let variables;
  try { variables = readVariables(); } catch (error) { show("Variables are not valid JSON: " + error.message); return; }
  if (/^\s*subscription\b/.test(query)) { subscribe(query, variables); return; }
  status("running…");
  const started = performance.now();
  try {
    const response = await fetch(endpoint, {
      method: "POST",
      headers: { "Content-Type": "application/json", "Accept": "application/json" },
      body: JSON.stringify({ query, variables }),
    });
    const text = await response.text();
    try { show(JSON.parse(text)); } catch { show(text); }
    status(response.status + " in " + Math.round(performance.now() - started) + " ms");
  } catch (error) {
    show("Request failed: " + error.message);
    status("");
  }
}

// A link may carry the operation and its variables; they become the editors' content.
const params = new URLSearchParams(location.search);
if (params.has("query")) $("operation").textContent = params.get("query");
if (params.has("variables")) $("variables").textContent = params.get("variables");

$("run").addEventListener("click", run);
$("stop").addEventListener("click", stopSubscription);
document.addEventListener("keydown", (event) => {
  if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) { event.preventDefault(); run(); }
});
</script>
</body>
</html>
)PAGE";

// GraphiQL from the installed files: React and the websocket client first, as the IDE's bundle
// expects them as globals. Queries and mutations go over POST; subscriptions over a websocket
// speaking graphql-transport-ws. A link with ?query=...&variables=...&headers=... opens the IDE
// with that operation in its editors, but only the user runs it (the IDE runs nothing but the
// introspection query that fills its documentation explorer).
constexpr const char* kIdePage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>@TITLE@</title>
<link rel="stylesheet" href="@FILES@/graphiql.min.css">
<style>
  body { margin: 0; height: 100vh; overflow: hidden; font: 14px system-ui, sans-serif; }
  #graphiql { height: 100vh; }
</style>
<script src="@FILES@/react.production.min.js"></script>
<script src="@FILES@/react-dom.production.min.js"></script>
<script src="@FILES@/graphql-ws.min.js"></script>
<script src="@FILES@/graphiql.min.js"></script>
</head>
<body>
<div id="graphiql">Loading the GraphQL IDE…</div>
<script>
const endpoint = @ENDPOINT@;
const subscriptions = location.origin.replace(/^http/, "ws") + @SUBSCRIPTIONS@;
const fetcher = GraphiQL.createFetcher({
  url: endpoint,
  wsClient: graphqlWs.createClient({ url: subscriptions, lazy: true }),
});
const props = {
  fetcher,
  defaultEditorToolsVisibility: true,
  defaultQuery: "# Ctrl+Enter runs the operation; the book icon on the left opens the schema's documentation.\n{\n  healthCheck {\n    health\n  }\n}\n",
};
const params = new URLSearchParams(location.search);
for (const editor of ["query", "variables", "headers"]) {
  if (params.has(editor)) props[editor] = params.get(editor);
}
ReactDOM.createRoot(document.getElementById("graphiql")).render(React.createElement(GraphiQL, props));
</script>
</body>
</html>
)PAGE";

// The names the IDE page loads from below the @FILES@ path; playgroundIdeInstalled requires each
// of them as a regular file.
const std::vector<std::string> kIdeFiles = {"graphiql.min.css", "react.production.min.js", "react-dom.production.min.js",
                                            "graphql-ws.min.js", "graphiql.min.js"};

// Escapes the four characters that could end a text run or a double-quoted attribute, so the title
// fits both <title> and the heading, and the files path fits the href and src attributes.
std::string escapeHtml(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      // Escaping '&' too makes a title such as "a&lt;b" show literally instead of as "a<b".
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The next search starts after the inserted value, so a value that itself contains the placeholder
// is not expanded again; a title of "@TITLE@" is inserted once per place and then left as text.
void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

// A JSON string is a valid script literal once "</" cannot end the script element.
std::string scriptLiteral(const std::string& text) {
  // jsonQuote yields a complete quoted literal, so "/graphql" becomes "\"/graphql\"" with its
  // quotes, ready to assign in the script.
  std::string literal = jsonQuote(text);
  // Inside a string, "<\/" means the same as "</" to JavaScript, but the HTML parser no longer
  // sees a closing tag there.
  replaceAll(literal, "</", "<\\/");
  return literal;
}

}  // namespace

// The same list that playgroundIdeInstalled checks, so callers name exactly the files it requires.
const std::vector<std::string>& playgroundIdeFiles() { return kIdeFiles; }

bool playgroundIdeInstalled(const std::filesystem::path& folder) {
  // The error_code overload does not throw: a folder that is missing or unreadable makes
  // is_regular_file false, so the IDE counts as not installed.
  std::error_code error;
  for (const auto& file : kIdeFiles)
    if (!std::filesystem::is_regular_file(folder / file, error)) return false;
  return true;
}

std::string playgroundPage(const std::string& title, const std::string& endpoint) {
  // A fresh copy per call; the constant template itself is never changed.
  std::string page = kPage;
  // The title appears twice in the template, in <title> and in the heading, and both are replaced.
  replaceAll(page, "@TITLE@", escapeHtml(title));
  // The endpoint is assigned inside the script element, so it becomes a script literal rather than
  // HTML text.
  replaceAll(page, "@ENDPOINT@", scriptLiteral(endpoint));
  return page;
}

std::string playgroundIdePage(const std::string& title, const std::string& endpoint,
                              const std::string& subscriptionsEndpoint, const std::string& ideFilesPath) {
  std::string page = kIdePage;
  replaceAll(page, "@TITLE@", escapeHtml(title));
  // The files path lands inside href and src attributes, so it is HTML-escaped instead.
  replaceAll(page, "@FILES@", escapeHtml(ideFilesPath));
  replaceAll(page, "@ENDPOINT@", scriptLiteral(endpoint));
  // The page prefixes this path with its own origin, "http" turned into "ws", so it must be a path
  // on this server.
  replaceAll(page, "@SUBSCRIPTIONS@", scriptLiteral(subscriptionsEndpoint));
  return page;
}

// The page is built once and moved into the handler; each response copies it and the request is
// ignored, so every path routed here gets the same page.
Handler playgroundHandler(std::string page) {
  return [page = std::move(page)](const Request&) {
    Response response;
    response.body = page;
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    // Never inside another site's frame, where a click on Run could be stolen.
    response.setHeader("X-Frame-Options", "DENY");
    // The frame-ancestors directive says the same for browsers that follow it instead of
    // X-Frame-Options.
    response.setHeader("Content-Security-Policy", "frame-ancestors 'none'");
    return response;
  };
}

}  // namespace http
