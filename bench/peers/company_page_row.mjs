// The company page row of run.mjs: our service answering the front end's page query over HTTP
// (the reference data set in a devmongo of its own, every picture on disk) against graphql-js
// executing the same query over that answer held in memory (company_page.mjs). Both sides run
// alternately, each round in the reverse order of the one before, each side a process of its
// own that first runs until its times have settled. Then our service once more with eight
// clients side by side: answers per second against one client's, and the peak resident size
// above the size it had before, in answers.
import fs from 'node:fs';
import path from 'node:path';

// Starts devmongo with the reference data set and our service on it; gives both, the service's
// port and its first answer. `run` holds run.mjs's helpers for processes.
async function startService(run, programs, folder) {
  const store = await run.startDevmongo('company-page-store');
  run.runProgram(programs.ours, ['company-page-inputs', folder, store.uri]);
  const port = await run.freePort();
  fs.mkdirSync(path.join(folder, 'static', 'temp'), { recursive: true });
  const service = run.startProcess(programs.server, [`-gqlPort=${port}`, `-mongoUri=${store.uri}`,
    `-imagePath=${path.join(folder, 'images')}`, `-tempPath=${path.join(folder, 'static', 'temp')}`,
    `-staticFileServerPath=${path.join(folder, 'static')}`, `-neDbPath=${folder}`], path.join(folder, 'service.log'));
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
  }, 'the service');
  return { store, service, port, answer };
}

// Runs the row; gives the table lines, the notes under the table and the agreement.
export async function runCompanyPageRow({ programs, node, here, schemaFolder, work, rounds, run }) {
  const folder = path.join(work, 'company-page');
  fs.mkdirSync(folder, { recursive: true });
  const { store, service, port, answer } = await startService(run, programs, folder);
  const { median } = run;
  const runJson = (command, args) => JSON.parse(run.runProgram(command, args).trim().split('\n').pop());
  try {
    fs.writeFileSync(path.join(folder, 'answer.json'), answer);
    const out = (side, round) => path.join(folder, `${side}.${round}.out`);
    // Enough warm-up runs that both sides' times have settled (graphql-js's compiler and our
    // allocator's arenas both take a few dozen runs), then the timed runs.
    const sides = [
      { key: 'ours', name: 'ours over HTTP, 1 client', ours: true,
        command: (round) => [programs.ours, ['company-page', folder, port, service.pid, 1, '--warmup', 20, '--runs', 20, '--out', out('ours', round)]] },
      { key: 'graphql-js', name: 'graphql-js 17 replay (parse, validate, execute, stringify)',
        command: (round) => [node, [path.join(here, 'company_page.mjs'), folder, schemaFolder, '--warmup', 30, '--runs', 20, '--out', out('graphql-js', round)]] },
    ].map((side) => ({ ...side, rounds: [], peak: 0 }));
    for (let round = 0; round < rounds; ++round) {
      for (const side of round % 2 ? [...sides].reverse() : sides) {
        const figures = runJson(...side.command(round));
        side.rounds.push({ ms: median(figures.ms), cpuMs: median(figures.cpu_ms) });
        side.peak = Math.max(side.peak, figures.peak_rss_kib);
        process.stderr.write(`round ${round + 1}/${rounds} company-page ${side.name}: ${median(figures.ms).toFixed(1)} ms\n`);
      }
    }
    const one = runJson(programs.ours, ['company-page', folder, port, service.pid, 1, '--warmup', 5, '--runs', 40, '--out', out('one', 0)]);
    const eight = runJson(programs.ours, ['company-page', folder, port, service.pid, 8, '--warmup', 5, '--runs', 40, '--out', out('eight', 0)]);
    const [ours, peer] = sides;
    const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
    const ratio = median(ours.rounds.map((r, i) => peer.rounds[i].ms / r.ms));
    const lines = [`| company page query over HTTP, reference set with pictures on disk | ${ours.name}: ${median(ours.rounds.map((r) => r.ms)).toFixed(1)} ms `
      + `(service CPU ${median(ours.rounds.map((r) => r.cpuMs)).toFixed(1)} ms) | ${peer.name}: ${median(peer.rounds.map((r) => r.ms)).toFixed(1)} ms `
      + `(CPU ${median(peer.rounds.map((r) => r.cpuMs)).toFixed(1)} ms) | ${ratio.toFixed(2)}x | ${mib(ours.peak)} (service) | ${mib(peer.peak)} |`];
    const aboveIdle = (eight.peak_rss_kib - eight.idle_rss_kib) * 1024;
    const notes = [`company page with 8 clients: ${eight.answers_per_s.toFixed(2)} answers/s against ${one.answers_per_s.toFixed(2)} with 1 client `
      + `(${(eight.answers_per_s / one.answers_per_s).toFixed(2)}x); service CPU per answer ${median(eight.cpu_ms).toFixed(1)} ms (1 client: ${median(one.cpu_ms).toFixed(1)} ms); `
      + `p90 answer ${[...eight.ms].sort((a, b) => a - b)[Math.floor(eight.ms.length * 0.9)].toFixed(0)} ms; peak resident size ${mib(eight.peak_rss_kib)}, `
      + `${(aboveIdle / 1048576).toFixed(0)} MiB above the ${mib(eight.idle_rss_kib)} before = ${(aboveIdle / eight.answer_bytes).toFixed(1)} answers of ${eight.answer_bytes} bytes`];
    // As values, in order: the two write some numbers differently (1.234567e+06 against 1234567).
    const ourData = JSON.stringify(JSON.parse(answer).data);
    const peerData = JSON.stringify(JSON.parse(fs.readFileSync(out('graphql-js', 0), 'utf8')).data);
    const problems = ourData === peerData ? [] : ['the data of the answers differ'];
    return { lines, notes, agreement: { problems, detail: `${answer.length} response bytes, the data as values in order` } };
  } finally {
    await run.stopProcess(service);
    await run.stopProcess(store);
  }
}

// Prints what runCompanyPageRow gave under the main table; false when the answers differ.
export function printCompanyPageRow({ lines, notes, agreement }) {
  console.log(['', '| work | ours | peer | ours faster by | peak RSS ours | peak RSS peer |', '|---|---|---|---|---|---|', ...lines].join('\n'));
  for (const note of notes) console.log(`- ${note}`);
  const { problems, detail } = agreement;
  console.log(`- company-page: ${problems.length ? `OUTPUTS DIFFER: ${problems.join('; ')}` : `outputs agree (${detail})`}`);
  return problems.length === 0;
}
