// The playground page in Debian's headless Chromium, as a user meets it: the GraphQL IDE from
// the files the set-up installed, its documentation explorer, a query typed and run, the
// currentTime subscription, and a link that carries a mutation. Started by ctest with the
// programs to run in the environment (SERVER_BINARY, DEVMONGO_BINARY, SETUP_PLAYGROUND).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const chromiumPath = "/usr/bin/chromium";
// ctest counts this exit status as a skip.
const skipStatus = 77;
if (!existsSync(chromiumPath)) {
  console.log("SKIPPED: chromium is not installed (scripts/install-deps.sh installs it)");
  process.exit(skipStatus);
}
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  console.error("playwright-core is not installed: scripts/test.sh installs it (npm ci in tests/e2e/browser)");
  process.exit(1);
}

const folder = mkdtempSync(join(tmpdir(), "ov-playground-"));
const processes = [];
let origin;
let context;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function run(program, args) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
  child.output = "";
  child.stdout.on("data", (chunk) => (child.output += chunk));
  child.stderr.on("data", (chunk) => (child.output += chunk));
  processes.push(child);
  return child;
}

async function until(what, condition, seconds = 60) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function startStore() {
  if (process.env.DEVMONGO_URI) return process.env.DEVMONGO_URI;
  const portFile = join(folder, "devmongo.port");
  run(process.env.DEVMONGO_BINARY, ["--inMemory", "--port", "0", "--portFile", portFile]);
  const port = await until("devmongo", () => existsSync(portFile) && readFileSync(portFile, "utf8").trim());
  return `mongodb://127.0.0.1:${port}`;
}

before(async () => {
  const staticFolder = join(folder, "static");
  const setup = spawn(process.env.SETUP_PLAYGROUND, ["--offline", join(staticFolder, "playground")], { stdio: "inherit" });
  await new Promise((resolve) => setup.on("exit", resolve));
  assert.ok(existsSync(join(staticFolder, "playground", "graphiql.min.js")),
            "the GraphQL IDE is not installed: scripts/setup-playground.sh installs it from npm");
  const port = await freePort();
  origin = `http://127.0.0.1:${port}`;
  const server = run(process.env.SERVER_BINARY, [
    `-gqlPort=${port}`, `-mongoUri=${await startStore()}`, `-staticFileServerPath=${staticFolder}`,
    `-tempPath=${join(staticFolder, "temp")}`, `-imagePath=${join(staticFolder, "images")}`,
    `-neDbPath=${folder}`, `-dbPath=${join(folder, "database")}`,
  ]);
  await until("the service", async () => {
    if (server.exitCode !== null) throw new Error(`the service ended:\n${server.output}`);
    return fetch(origin + "/").then((answer) => answer.ok, () => false);
  });
  context = await chromium.launchPersistentContext(join(folder, "profile"), {
    executablePath: chromiumPath,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  // Waits for the page end at a condition; their bound only guards against one that never
  // comes, and a busy machine may take long.
  context.setDefaultTimeout(120_000);
});

after(async () => {
  await context?.close();
  for (const child of processes) child.kill("SIGKILL");
  rmSync(folder, { recursive: true, force: true });
});

// A fresh page of the IDE at `path`, with every request it makes recorded.
async function openIde(path = "/") {
  const page = await context.newPage();
  page.requests = [];
  page.on("request", (request) => page.requests.push({ url: request.url(), body: request.postData() ?? "" }));
  await page.goto(origin + path);
  await page.waitForSelector(".graphiql-container .graphiql-query-editor .CodeMirror");
  return page;
}

const editorText = (page, editor) =>
  page.$eval(`.graphiql-container ${editor} .CodeMirror`, (element) => element.CodeMirror.getValue());

async function typeOperation(page, text) {
  await page.click(".graphiql-query-editor .CodeMirror");
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.type(text);
  // The editor closes brackets as they are typed and skips over a typed closing one.
  assert.equal(await editorText(page, ".graphiql-query-editor"), text);
  // The IDE reads the operation's kind (a subscription goes over the websocket) from the text
  // as it last parsed it, a moment after typing: run it once that happened, as a user would.
  const kind = text.match(/^(subscription|mutation)/)?.[1] ?? "query";
  await page.waitForFunction((kind) => document.querySelector(".graphiql-query-editor .CodeMirror")
    .CodeMirror.documentAST?.definitions?.[0]?.operation === kind, kind);
}

async function response(page) {
  const text = await editorText(page, ".graphiql-response");
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

test("the documentation explorer lists the Query fields", async () => {
  const page = await openIde();
  await page.click('button[aria-label="Show Documentation Explorer"]');
  await page.click(".graphiql-doc-explorer a.graphiql-doc-explorer-type-name >> text=Query");
  const fields = await until("the Query fields", async () => {
    const names = await page.$$eval(".graphiql-doc-explorer-field-name", (links) => links.map((link) => link.textContent));
    return names.length > 0 && names;
  });
  for (const field of ["getCompanies", "healthCheck", "exportDatabase", "leakagesOfProject"]) {
    assert.ok(fields.includes(field), `${field} in ${fields}`);
  }
  await page.close();
});

test("a query typed and run answers, and nothing is fetched from elsewhere", async () => {
  const page = await openIde();
  await typeOperation(page, "{ healthCheck { health } }");
  await page.keyboard.press("Control+Enter");
  const answer = await until("the answer", () => response(page));
  assert.deepEqual(answer, { data: { healthCheck: { health: true } } });
  const foreign = page.requests.filter((request) => !request.url.startsWith(origin + "/"));
  assert.deepEqual(foreign, [], "the IDE loads everything from the service");
  await page.close();
});

test("the currentTime subscription ticks until stopped", async () => {
  const page = await openIde();
  await typeOperation(page, "subscription { currentTime { unixTime } }");
  await page.keyboard.press("Control+Enter");
  const first = await until("a first tick", async () => (await response(page))?.data?.currentTime?.unixTime)
    .catch(async (error) => {
      throw new Error(`${error.message}: the answer is ${await editorText(page, ".graphiql-response")}`);
    });
  const later = await until("a later tick", async () => {
    const time = (await response(page))?.data?.currentTime?.unixTime;
    return time > first && time;
  });
  assert.ok(later > first);
  await page.click(".graphiql-execute-button");  // stops it
  await page.close();
});

test("an address with a mutation fills the editor and runs nothing", async () => {
  const mutation = 'mutation { createOrUpdateCompany(company: {company: "From a link"}, realmName: "r") { id } }';
  const page = await openIde(`/?query=${encodeURIComponent(mutation)}&variables=${encodeURIComponent('{"a":1}')}`);
  assert.equal(await editorText(page, ".graphiql-query-editor"), mutation);
  // The schema is fetched for the documentation; give the page time to do anything else it would.
  await until("the schema", () => page.requests.some((request) => request.body.includes("IntrospectionQuery")));
  await page.waitForTimeout(1500);
  const operations = page.requests.filter((request) => request.body && !request.body.includes("IntrospectionQuery"));
  assert.deepEqual(operations, []);
  assert.equal(await response(page), null);
  await page.close();
});
