// Runs our programs and their peers alternately on the same inputs, checks that their outputs
// agree and prints the ratios, the CPU time beside the wall time, the peak resident sizes and the
// machine's load while each row ran (run.sh installs the peers first).
//   node run.mjs [--build DIR] [--baseline DIR] [--rounds N]
//                [--rows executor,report,pipeline,parse,validate,http,company-page] [--duration SECONDS]
//                [--connections N]
// --baseline times our programs of another build folder as well (peers_ours and the service;
// devmongo stays this build's), so that before and after are measured side by side.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from './common.mjs';
import { sameBytes, samePipelineRows, sameReport, sameRowSets } from './agree.mjs';
import { runCompanyPageRow } from './company_page_row.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const { options } = parseArgs();
const build = path.resolve(options.build ?? path.join(root, 'build'));
const rounds = options.rounds ?? 5;
const wanted = new Set(String(options.rows ?? 'executor,report,pipeline,parse,validate,http,company-page').split(','));
const duration = options.duration ?? 5;
const connections = options.connections ?? 50;
const programsIn = (folder) => ({
  ours: path.join(folder, 'bench/peers/peers_ours'),
  devmongo: path.join(folder, 'tools/devmongo/devmongo'),
  server: path.join(folder, 'src/server/server'),
});
const programs = programsIn(build);
const baseline = options.baseline ? programsIn(path.resolve(options.baseline)) : undefined;
const schemaFolder = path.join(root, 'schema');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ov-peers-'));
const node = process.execPath;
const script = (name) => path.join(here, name);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function runProgram(command, args) {
  const result = spawnSync(command, args.map(String), { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (result.status !== 0) throw new Error(`${path.basename(command)} ${args.join(' ')} failed: ${result.stderr || result.error}`);
  return result.stdout;
}

// ----- processes that serve: devmongo, our service and the peer's -----------------------------

const started = [];
function startProcess(command, args, log) {
  const child = spawn(command, args.map(String), { stdio: ['ignore', 'pipe', fs.openSync(log, 'w')] });
  started.push(child);
  child.exited = new Promise((resolve) => child.on('exit', resolve));
  return child;
}
async function stopProcess(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  await Promise.race([child.exited, sleep(5000)]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}
process.on('exit', () => started.forEach((child) => child.exitCode === null && child.kill('SIGKILL')));

async function waitFor(check, what) {
  for (let i = 0; i < 200; ++i) {
    if (await check()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function startDevmongo(name) {
  const portFile = path.join(work, `${name}.port`);
  fs.rmSync(portFile, { force: true });
  const child = startProcess(programs.devmongo, ['--inMemory', '--bind_ip', '127.0.0.1', '--port', 0, '--portFile', portFile],
    path.join(work, `${name}.log`));
  await waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim() !== '', 'devmongo');
  child.uri = `mongodb://127.0.0.1:${fs.readFileSync(portFile, 'utf8').trim()}`;
  return child;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
    probe.on('error', reject);
  });
}

// CPU seconds a process has used so far, and its peak resident size in KiB.
const ticksPerSecond = Number(runProgram('getconf', ['CLK_TCK']).trim());
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;  // utime and stime
}
function peakKib(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return Number(line.split(/\s+/)[1]);
}

// ----- the timed rows -------------------------------------------------------------------------

const inputs = (row) => path.join(work, row);
const timedArgs = (side, round) => ['--warmup', side.warmup, '--runs', side.runs, '--out', outFile(side, round)];
const outFile = (side, round) => path.join(work, `${side.key}.${round}.out`);

function timedRows(devmongo) {
  return [
    {
      key: 'executor',
      work: 'execute the company page query, 10,000 leakages',
      sides: [
        // Both sides run until their times have settled first: graphql-js's compiler and the
        // allocator's arenas of our pool's threads take a few dozen runs.
        { key: 'executor-ours', name: 'ours', ours: true, warmup: 50, runs: 20,
          command: (round) => [programs.ours, ['executor', inputs('executor'), ...timedArgs(sides.get('executor-ours'), round)]] },
        { key: 'executor-graphql-js', name: 'graphql-js 17 execute', warmup: 50, runs: 20,
          command: (round) => [node, [script('executor.mjs'), inputs('executor'), schemaFolder, ...timedArgs(sides.get('executor-graphql-js'), round)]] },
      ],
      check: (round) => ({ problems: sameBytes(outFile(sides.get('executor-ours'), round), outFile(sides.get('executor-graphql-js'), round)),
        detail: `${fs.statSync(outFile(sides.get('executor-ours'), round)).size} response bytes, byte for byte` }),
    },
    {
      key: 'report',
      work: 'report: 1,000 leakages + 200 pictures into one template',
      sides: [
        { key: 'report-ours', name: 'ours', ours: true, warmup: 1, runs: 3,
          command: (round) => [programs.ours, ['report', inputs('report'), ...timedArgs(sides.get('report-ours'), round)]] },
        ...['default', 9].map((level) => ({ key: `report-exceljs-${level}`, name: `exceljs 4 (deflate ${level === 9 ? 'level 9' : 'default'})`,
          warmup: 1, runs: 3,
          command: (round) => [node, [script('report.mjs'), inputs('report'), '--level', level,
            ...timedArgs(sides.get(`report-exceljs-${level}`), round)]] })),
      ],
      check: async (round) => {
        const problems = [];
        let detail = '';
        for (const level of ['default', 9]) {
          const result = await sameReport(outFile(sides.get('report-ours'), round), outFile(sides.get(`report-exceljs-${level}`), round));
          problems.push(...result.problems.map((problem) => `exceljs ${level}: ${problem}`));
          detail = `${result.cells} cell values and ${result.pictures} pictures`;
        }
        return { problems, detail };
      },
    },
    {
      key: 'pipeline',
      work: 'devmongo generic pipeline over all 11,560 rows of the reference set',
      sides: [
        { key: 'pipeline-ours-driver', name: 'ours through libmongoc', ours: true, warmup: 1, runs: 3, server: devmongo,
          command: (round) => [programs.ours, ['pipeline-driver', inputs('pipeline'), devmongo?.uri, '--server-pid', devmongo?.pid,
            ...timedArgs(sides.get('pipeline-ours-driver'), round)]] },
        { key: 'pipeline-ours', name: 'ours in-process', ours: true, warmup: 1, runs: 3,
          command: (round) => [programs.ours, ['pipeline', inputs('pipeline'), ...timedArgs(sides.get('pipeline-ours'), round)]] },
        ...[['mingo', 0, 'mingo 7 Aggregator (default, changes its input rows)'],
          ['mingo-clone', 1, 'mingo 7 Aggregator (CLONE_INPUT, keeps them)']].map(([key, clone, name]) => ({
          key: `pipeline-${key}`, name, warmup: 1, runs: 3,
          command: (round) => [node, [script('pipeline.mjs'), inputs('pipeline'), '--clone-input', clone,
            ...timedArgs(sides.get(`pipeline-${key}`), round)]] })),
      ],
      check: (round) => {
        const ours = outFile(sides.get('pipeline-ours'), round);
        const problems = sameRowSets(outFile(sides.get('pipeline-ours-driver'), round), ours).map((p) => `libmongoc against in-process: ${p}`);
        const mingo = samePipelineRows(ours, outFile(sides.get('pipeline-mingo'), round));
        problems.push(...mingo.problems.map((p) => `mingo: ${p}`));
        const cloning = samePipelineRows(ours, outFile(sides.get('pipeline-mingo-clone'), round));
        problems.push(...cloning.problems.map((p) => `mingo with CLONE_INPUT: ${p}`));
        const rowCount = fs.readFileSync(ours, 'utf8').split('\n').filter(Boolean).length;
        return { problems, detail: `${rowCount} rows as sets${mingo.deviations.length ? `, once mingo's known deviations are set aside: ${mingo.deviations.join('; ')}` : ''}` };
      },
    },
    ...graphqlRows(),
  ];
}
const sides = new Map();

// With --baseline, each of our sides has a twin that runs the baseline's program and writes
// its output beside ours.
function withBaseline(row) {
  if (!baseline) return row;
  const twins = row.sides.filter((side) => side.ours).map((side) => {
    const key = `${side.key}-baseline`;
    const command = side.command && ((round) => {
      const [program, args] = side.command(round);
      const ownOut = outFile(sides.get(side.key), round);
      return [program === programs.ours ? baseline.ours : program,
        args.map((arg) => (arg === ownOut ? outFile(sides.get(key), round) : arg))];
    });
    return { ...side, key, name: `${side.name} (baseline)`, baselineOf: side.key, command };
  });
  return { ...row, sides: [...row.sides, ...twins] };
}

// Parse, and parse + validate, of each document: the same text on both sides, from text to
// syntax tree, many times in each timed run (`iterations`), so the table gives the time of one.
// Enough warm-up runs that graphql-js's code is compiled by then.
const graphqlDocuments = [
  { document: 'company_page', label: 'the company page query', iterations: { parse: 4000, validate: 300 } },
  { document: 'introspection', label: 'the introspection query', iterations: { parse: 4000, validate: 300 } },
];
function graphqlRows() {
  return ['parse', 'validate'].flatMap((what) => graphqlDocuments.map(({ document, label, iterations: perWhat }) => {
    const iterations = perWhat[what];
    const sideKey = (side) => `${what}-${document}-${side}`;
    const args = (side, round) => ['--document', document, '--iterations', iterations, ...timedArgs(sides.get(sideKey(side)), round)];
    return {
      key: what,
      label: `${what} ${document}`,
      iterations,
      work: what === 'parse' ? `parse ${label} (text to syntax tree), per document` : `parse and validate ${label}, per document`,
      sides: [
        { key: sideKey('ours'), name: 'ours', ours: true, warmup: 3, runs: 10,
          command: (round) => [programs.ours, [what, inputs('graphql'), ...args('ours', round)]] },
        { key: sideKey('graphql-js'), name: `graphql-js 17 ${what === 'parse' ? 'parse' : 'parse + validate'}`, warmup: 3, runs: 10,
          command: (round) => [node, [script('graphql.mjs'), inputs('graphql'), schemaFolder, '--what', what, ...args('graphql-js', round)]] },
      ],
      check: (round) => ({ problems: sameBytes(outFile(sides.get(sideKey('ours')), round), outFile(sides.get(sideKey('graphql-js')), round)),
        detail: 'the same outline of the document, no validation errors' }),
    };
  }));
}

// The 1-minute load average, sampled before each side of each round.
const sampleLoad = (row) => (row.loads ??= []).push(os.loadavg()[0]);

async function runTimedRows(devmongo) {
  const rows = timedRows(devmongo).filter((row) => wanted.has(row.key)).map(withBaseline);
  for (const row of rows) for (const side of row.sides) sides.set(side.key, { ...side, rounds: [], peak: 0 });
  for (let round = 0; round < rounds; ++round) {
    for (const row of rows) {
      // Alternate which side goes first.
      const order = round % 2 ? [...row.sides].reverse() : row.sides;
      for (const { key } of order) {
        const side = sides.get(key);
        const [command, args] = side.command(round);
        sampleLoad(row);
        const figures = JSON.parse(runProgram(command, args).trim().split('\n').pop());
        // Through a driver the work is done in the server, whose CPU time during each run counts.
        side.rounds.push({ ms: median(figures.ms), cpuMs: median(figures.cpu_ms),
          serverCpuMs: figures.server_cpu_ms ? median(figures.server_cpu_ms) : 0 });
        side.peak = Math.max(side.peak, side.server ? peakKib(side.server.pid) : figures.peak_rss_kib);
        process.stderr.write(`round ${round + 1}/${rounds} ${row.label ?? row.key} ${side.name}: ${median(figures.ms).toFixed(1)} ms\n`);
      }
      if (round === 0) {
        row.agreement = await row.check(round);
        if (row.agreement.problems.length) process.stderr.write(`${row.label ?? row.key}: outputs differ:\n  ${row.agreement.problems.join('\n  ')}\n`);
      }
    }
  }
  return rows;
}

// ----- the HTTP row: requests per CPU-second of service and store -----------------------------

const healthBody = JSON.stringify({ query: '{healthCheck{health}}' });

async function post(url) {
  try {
    const response = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: healthBody });
    return await response.text();
  } catch {
    return undefined;
  }
}

function wrk(url, seconds) {
  const lua = path.join(work, 'health.lua');
  fs.writeFileSync(lua, `wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = [==[${healthBody}]==]\n`);
  const out = runProgram('wrk', ['-t3', `-c${connections}`, `-d${seconds}s`, '--timeout', '30s', '-s', lua, url]);
  const requests = Number(/(\d+) requests in/.exec(out)[1]);
  const errors = /Non-2xx or 3xx responses: (\d+)/.exec(out);
  if (errors) throw new Error(`wrk: ${errors[1]} failed requests against ${url}`);
  return { requests, perSecond: Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]) };
}

async function measureHttp(side) {
  const store = await startDevmongo(`${side.key}-store`);
  const port = await freePort();
  const serviceFolder = path.join(work, side.key);
  fs.mkdirSync(path.join(serviceFolder, 'static'), { recursive: true });
  const service = side.ours
    ? startProcess((side.baselineOf ? baseline : programs).server, [`-gqlPort=${port}`, `-mongoUri=${store.uri}`, `-tempPath=${serviceFolder}/static/temp`,
      `-imagePath=${serviceFolder}/static/images`, `-staticFileServerPath=${serviceFolder}/static`, `-neDbPath=${serviceFolder}`],
    path.join(work, `${side.key}.log`))
    : startProcess(node, [script('http_peer.mjs'), schemaFolder, store.uri, port], path.join(work, `${side.key}.log`));
  const url = `http://127.0.0.1:${port}/query`;
  try {
    await waitFor(async () => (await post(url)) !== undefined, side.name);
    const body = await post(url);
    wrk(url, 1);  // warm-up
    const serviceBefore = cpuSeconds(service.pid);
    const storeBefore = cpuSeconds(store.pid);
    const { requests, perSecond } = wrk(url, duration);
    const serviceCpu = cpuSeconds(service.pid) - serviceBefore;
    const storeCpu = cpuSeconds(store.pid) - storeBefore;
    return { body, perCpuSecond: requests / (serviceCpu + storeCpu), perSecond, serviceMicros: serviceCpu / requests * 1e6,
      storeMicros: storeCpu / requests * 1e6, peak: peakKib(service.pid) };
  } finally {
    await stopProcess(service);
    await stopProcess(store);
  }
}

async function runHttpRow() {
  const row = withBaseline({
    key: 'http',
    work: '`{healthCheck{health}}` over HTTP, requests per CPU-second (service + store)',
    sides: [
      { key: 'http-ours', name: 'ours', ours: true },
      { key: 'http-node', name: 'node:http + graphql-js, pinging the store through the Node MongoDB driver' },
    ],
  });
  for (const side of row.sides) sides.set(side.key, { ...side, rounds: [], peak: 0, bodies: new Set() });
  for (let round = 0; round < rounds; ++round) {
    const order = round % 2 ? [...row.sides].reverse() : row.sides;
    for (const { key } of order) {
      const side = sides.get(key);
      sampleLoad(row);
      const figures = await measureHttp(side);
      side.rounds.push(figures);
      side.peak = Math.max(side.peak, figures.peak);
      side.bodies.add(figures.body);
      process.stderr.write(`round ${round + 1}/${rounds} http ${side.name}: ${figures.perCpuSecond.toFixed(0)} requests per CPU-second\n`);
    }
  }
  const bodies = new Set(row.sides.flatMap(({ key }) => [...sides.get(key).bodies]));
  row.agreement = { problems: bodies.size === 1 ? [] : [`responses differ: ${[...bodies].join(' against ')}`],
    detail: `both answer ${[...bodies][0]}` };
  return row;
}

// ----- the table ------------------------------------------------------------------------------

const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
const middle = (side, figure) => median(side.rounds.map(figure));
// A duration per run in ms, or per document in µs for the rows that repeat their work.
const timeText = (row, ms) => (row.iterations ? `${(ms * 1e3 / row.iterations).toFixed(2)} µs` : `${ms.toFixed(1)} ms`);
// CPU time per run: the process's own, and the server's that a driver made work.
const cpuOf = (r) => r.cpuMs + (r.serverCpuMs ?? 0);
function timedCell(row, side) {
  const cpu = side.server
    ? `CPU ${timeText(row, middle(side, (r) => r.cpuMs))} + devmongo ${timeText(row, middle(side, (r) => r.serverCpuMs))}`
    : `CPU ${timeText(row, middle(side, (r) => r.cpuMs))}`;
  return `${side.name}: ${timeText(row, middle(side, (r) => r.ms))} (${cpu})`;
}
function httpCell(side) {
  return `${side.name}: ${middle(side, (r) => r.perCpuSecond).toFixed(0)} per CPU-second (CPU per request ${middle(side, (r) => r.serviceMicros).toFixed(0)} µs`
    + ` + devmongo ${middle(side, (r) => r.storeMicros).toFixed(0)} µs; ${middle(side, (r) => r.perSecond).toFixed(0)} requests/s)`;
}
const loadRange = (row) => `${Math.min(...row.loads).toFixed(1)} to ${Math.max(...row.loads).toFixed(1)}`;
// Wall time and CPU time ratios, each the median over the rounds of peer / ours.
function ratios(row, ours, peer) {
  if (row.key === 'http') return `${median(ours.rounds.map((r, i) => r.perCpuSecond / peer.rounds[i].perCpuSecond)).toFixed(2)}x`;
  const wall = median(ours.rounds.map((r, i) => peer.rounds[i].ms / r.ms));
  const cpu = median(ours.rounds.map((r, i) => cpuOf(peer.rounds[i]) / cpuOf(r)));
  return `${wall.toFixed(2)}x (CPU ${cpu.toFixed(2)}x)`;
}

function printTable(rows, loadAtStart) {
  const lines = ['| work | ours | peer | ours faster by | load average | peak RSS ours | peak RSS peer |', '|---|---|---|---|---|---|---|'];
  for (const row of rows) {
    const mine = row.sides.filter((side) => side.ours).map((side) => sides.get(side.key));
    const theirs = row.sides.filter((side) => !side.ours).map((side) => sides.get(side.key));
    for (const ours of mine) {
      for (const peer of theirs) {
        const cell = (side) => (row.cell ? row.cell(side) : row.key === 'http' ? httpCell(side) : timedCell(row, side));
        lines.push(`| ${row.work} | ${cell(ours)} | ${cell(peer)} | ${ratios(row, ours, peer)} | ${loadRange(row)} | `
          + `${mib(ours.peak)}${ours.server ? ' (devmongo)' : ''} | ${mib(peer.peak)} |`);
      }
    }
  }
  console.log(lines.join('\n'));
  const loadAtEnd = os.loadavg()[0];
  console.log(`\n${rounds} interleaved rounds; times are medians (each round's median of its runs, then the median over rounds), `
    + 'wall time with the CPU time of the process (and of devmongo where a driver made it work) in brackets; '
    + '"ours faster by" is the median over rounds of peer / ours, of wall time and of CPU time (over HTTP: of requests per CPU-second). '
    + `Machine: ${os.cpus().length} cores, load average ${loadAtStart.toFixed(1)} at the start and ${loadAtEnd.toFixed(1)} at the end`
    + `${Math.max(loadAtStart, loadAtEnd, ...rows.flatMap((row) => row.loads)) >= 4 ? ' (not a quiet machine: take the figures again below a load of 4)' : ''}.`);
  for (const row of rows) {
    const { problems, detail } = row.agreement;
    console.log(`- ${row.label ?? row.key}: ${problems.length ? `OUTPUTS DIFFER: ${problems.join('; ')}` : `outputs agree (${detail})`}`);
    for (const note of row.notes ?? []) console.log(`  - ${note}`);
    for (const before of row.sides.filter((side) => side.baselineOf).map((side) => sides.get(side.key)))
      console.log(`  - ${before.name.replace(' (baseline)', '')} against the baseline: faster by ${ratios(row, sides.get(before.baselineOf), before)}`);
  }
  return rows.every((row) => !row.agreement.problems.length);
}

async function main() {
  const loadAtStart = os.loadavg()[0];
  runProgram(programs.ours, ['inputs', work]);
  const rows = [];
  const timed = [...wanted].some((key) => key !== 'http' && key !== 'company-page');
  const devmongo = wanted.has('pipeline') ? await startDevmongo('pipeline-store') : undefined;
  try {
    if (timed) rows.push(...await runTimedRows(devmongo));
  } finally {
    if (devmongo) await stopProcess(devmongo);
  }
  if (wanted.has('http')) rows.push(await runHttpRow());
  if (wanted.has('company-page')) {
    rows.push(await runCompanyPageRow({ programs, baseline, node, here, schemaFolder, work, rounds, sides,
      run: { startDevmongo, startProcess, stopProcess, freePort, waitFor, median, runProgram, sampleLoad } }));
  }
  const agreed = printTable(rows, loadAtStart);
  if (!options.keep) fs.rmSync(work, { recursive: true, force: true });
  else console.log(`inputs and outputs kept in ${work}`);
  process.exitCode = agreed ? 0 : 1;
}

await main();
