// The company page row of run.mjs: our service answering the front end's page query over HTTP
// (the reference data set in a devmongo of its own, every picture on disk) against graphql-js
// executing the same query over that answer held in memory (company_page.mjs). The sides run
// alternately, each round in the reverse order of the one before, each side a process of its
// own that first runs until its times have settled. Then each of our services once more with
// eight clients side by side: answers per second against one client's, and the peak resident
// size above the size it had before, in answers. With --baseline, the baseline's service runs
// beside ours on the same store, and its answer must be ours byte for byte.
import fs from 'node:fs';
import path from 'node:path';

// Starts a service of `server` on the store; gives it with its port and its first answer.
async function startService(run, server, store, folder, name) {
  const port = await run.freePort();
  const own = path.join(folder, name);
  fs.mkdirSync(path.join(own, 'static', 'temp'), { recursive: true });
  const service = run.startProcess(server, [`-gqlPort=${port}`, `-mongoUri=${store.uri}`,
    `-imagePath=${path.join(folder, 'images')}`, `-tempPath=${path.join(own, 'static', 'temp')}`,
    `-staticFileServerPath=${path.join(own, 'static')}`, `-neDbPath=${own}`], path.join(folder, `${name}.log`));
  const body = JSON.stringify({ query: fs.readFileSync(path.join(folder, 'query.graphql'), 'utf8') });
  let answer;
  await run.waitFor(async () => {
    try {
      const response = await fetch(`http://127.0.0.1:${port}/query`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
      answer = await response.text();
      return response.ok;
    } catch {
      return false;
    }
  }, `the service ${name}`);
  return { service, port, answer };
}

const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

// One of our services with eight clients and with one: the note under the table.
function eightClients(run, programs, folder, store, side) {
  const runJson = (clients) => JSON.parse(run.runProgram(programs.ours, ['company-page', folder, side.port, side.service.pid, clients,
    '--server-pid', store.pid, '--warmup', 5, '--runs', 40, '--out', path.join(folder, `${side.key}.${clients}.out`)]).trim().split('\n').pop());
  const one = runJson(1);
  const eight = runJson(8);
  const aboveIdle = (eight.peak_rss_kib - eight.idle_rss_kib) * 1024;
  const p90 = [...eight.ms].sort((a, b) => a - b)[Math.floor(eight.ms.length * 0.9)];
  return `${side.label}, 8 clients: ${eight.answers_per_s.toFixed(2)} answers/s against ${one.answers_per_s.toFixed(2)} with 1 client `
    + `(${(eight.answers_per_s / one.answers_per_s).toFixed(2)}x); service CPU per answer ${run.median(eight.cpu_ms).toFixed(1)} ms `
    + `+ devmongo ${run.median(eight.server_cpu_ms).toFixed(1)} ms (1 client: ${run.median(one.cpu_ms).toFixed(1)} ms `
    + `+ ${run.median(one.server_cpu_ms).toFixed(1)} ms); p90 answer ${p90.toFixed(0)} ms; peak resident size ${mib(eight.peak_rss_kib)}, `
    + `${(aboveIdle / 1048576).toFixed(0)} MiB above the ${mib(eight.idle_rss_kib)} before = ${(aboveIdle / eight.answer_bytes).toFixed(1)} `
    + `answers of ${eight.answer_bytes} bytes`;
}

// Runs the row and gives it in run.mjs's form: its sides go into `sides`, and the table prints
// it with the others. `run` holds run.mjs's helpers for processes and figures.
export async function runCompanyPageRow({ programs, baseline, node, here, schemaFolder, work, rounds, sides, run }) {
  const folder = path.join(work, 'company-page');
  fs.mkdirSync(folder, { recursive: true });
  const store = await run.startDevmongo('company-page-store');
  const services = [];
  try {
    run.runProgram(programs.ours, ['company-page-inputs', folder, store.uri]);
    const ourSide = async (key, label, server) => {
      const started = await startService(run, server, store, folder, key);
      services.push(started.service);
      // Enough warm-up answers that the service's times have settled (its allocator's arenas).
      return { key, name: `${label} over HTTP, 1 client`, label, ours: true, ...started,
        command: (round) => [programs.ours, ['company-page', folder, started.port, started.service.pid, 1, '--server-pid', store.pid,
          '--warmup', 20, '--runs', 20, '--out', path.join(folder, `${key}.${round}.out`)]] };
    };
    const ours = await ourSide('company-page-ours', 'ours', programs.server);
    const before = baseline ? await ourSide('company-page-ours-baseline', 'ours (baseline)', baseline.server) : undefined;
    if (before) before.baselineOf = ours.key;
    fs.writeFileSync(path.join(folder, 'answer.json'), ours.answer);
    const peerOut = (round) => path.join(folder, `company-page-graphql-js.${round}.out`);
    // graphql-js's compiler takes a few dozen runs to settle.
    const peer = { key: 'company-page-graphql-js', name: 'graphql-js 17 replay (parse, validate, execute, stringify)',
      command: (round) => [node, [path.join(here, 'company_page.mjs'), folder, schemaFolder, '--warmup', 30, '--runs', 20,
        '--out', peerOut(round)]] };
    const row = {
      key: 'company-page',
      work: 'company page query, reference set with its pictures on disk: ours over HTTP (CPU: service + devmongo; peak RSS: the service) '
        + 'against graphql-js over our answer held in memory',
      sides: [ours, peer, ...(before ? [before] : [])],
      cell: (side) => `${side.name}: ${run.median(side.rounds.map((r) => r.ms)).toFixed(1)} ms (CPU ${run.median(side.rounds.map((r) => r.cpuMs)).toFixed(1)} ms`
        + `${side.ours ? ` + devmongo ${run.median(side.rounds.map((r) => r.serverCpuMs)).toFixed(1)} ms` : ''})`,
    };
    for (const side of row.sides) sides.set(side.key, { ...side, rounds: [], peak: 0 });
    for (let round = 0; round < rounds; ++round) {
      for (const { key } of round % 2 ? [...row.sides].reverse() : row.sides) {
        const side = sides.get(key);
        run.sampleLoad(row);
        const figures = JSON.parse(run.runProgram(...side.command(round)).trim().split('\n').pop());
        side.rounds.push({ ms: run.median(figures.ms), cpuMs: run.median(figures.cpu_ms),
          serverCpuMs: figures.server_cpu_ms ? run.median(figures.server_cpu_ms) : 0 });
        side.peak = Math.max(side.peak, figures.peak_rss_kib);
        process.stderr.write(`round ${round + 1}/${rounds} company-page ${side.name}: ${run.median(figures.ms).toFixed(1)} ms\n`);
      }
    }
    row.notes = row.sides.filter((side) => side.ours).map((side) => eightClients(run, programs, folder, store, side));
    // As values, in order: the two write some numbers differently (1.234567e+06 against 1234567).
    const dataOf = (text) => JSON.stringify(JSON.parse(text).data);
    const problems = dataOf(ours.answer) === dataOf(fs.readFileSync(peerOut(0), 'utf8')) ? [] : ['the data of the answers differ'];
    if (before && before.answer !== ours.answer) problems.push('the baseline service answered differently');
    row.agreement = { problems, detail: `${ours.answer.length} response bytes, the data as values in order`
      + `${before ? '; the baseline service answered byte for byte the same' : ''}` };
    return row;
  } finally {
    for (const service of services) await run.stopProcess(service);
    await run.stopProcess(store);
  }
}
