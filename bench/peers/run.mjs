// Runs our programs and their peers alternately on the same inputs, checks that their outputs
// agree and prints the ratios and the peak resident sizes (run.sh installs the peers first).
//   node run.mjs [--build DIR] [--rounds N] [--rows executor,report,pipeline,http,company-page]
//                [--duration SECONDS] [--connections N]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from './common.mjs';
import { sameBytes, samePipelineRows, sameReport, sameRowSets } from './agree.mjs';
import { printCompanyPageRow, runCompanyPageRow } from './company_page_row.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const { options } = parseArgs();
const build = path.resolve(options.build ?? path.join(root, 'build'));
const rounds = options.rounds ?? 5;
const wanted = new Set(String(options.rows ?? 'executor,report,pipeline,http,company-page').split(','));
const duration = options.duration ?? 5;
const connections = options.connections ?? 50;
const programs = {
  ours: path.join(build, 'bench/peers/peers_ours'),
  devmongo: path.join(build, 'tools/devmongo/devmongo'),
  server: path.join(build, 'src/server/server'),
};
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
          command: (round) => [programs.ours, ['pipeline-driver', inputs('pipeline'), devmongo?.uri, ...timedArgs(sides.get('pipeline-ours-driver'), round)]] },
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
  ];
}
const sides = new Map();

async function runTimedRows(devmongo) {
  const rows = timedRows(devmongo).filter((row) => wanted.has(row.key));
  for (const row of rows) for (const side of row.sides) sides.set(side.key, { ...side, rounds: [], peak: 0 });
  for (let round = 0; round < rounds; ++round) {
    for (const row of rows) {
      // Alternate which side goes first.
      const order = round % 2 ? [...row.sides].reverse() : row.sides;
      for (const { key } of order) {
        const side = sides.get(key);
        const [command, args] = side.command(round);
        const figures = JSON.parse(runProgram(command, args).trim().split('\n').pop());
        side.rounds.push({ ms: median(figures.ms), cpuMs: median(figures.cpu_ms) });
        side.peak = Math.max(side.peak, side.server ? peakKib(side.server.pid) : figures.peak_rss_kib);
        process.stderr.write(`round ${round + 1}/${rounds} ${row.key} ${side.name}: ${median(figures.ms).toFixed(1)} ms\n`);
      }
      if (round === 0) {
        row.agreement = await row.check(round);
        if (row.agreement.problems.length) process.stderr.write(`${row.key}: outputs differ:\n  ${row.agreement.problems.join('\n  ')}\n`);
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
  return requests;
}

async function measureHttp(side) {
  const store = await startDevmongo(`${side.key}-store`);
  const port = await freePort();
  const serviceFolder = path.join(work, side.key);
  fs.mkdirSync(path.join(serviceFolder, 'static'), { recursive: true });
  const service = side.key === 'http-ours'
    ? startProcess(programs.server, [`-gqlPort=${port}`, `-mongoUri=${store.uri}`, `-tempPath=${serviceFolder}/static/temp`,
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
    const requests = wrk(url, duration);
    const serviceCpu = cpuSeconds(service.pid) - serviceBefore;
    const storeCpu = cpuSeconds(store.pid) - storeBefore;
    return { body, perCpuSecond: requests / (serviceCpu + storeCpu), serviceMicros: serviceCpu / requests * 1e6,
      storeMicros: storeCpu / requests * 1e6, peak: peakKib(service.pid) };
  } finally {
    await stopProcess(service);
    await stopProcess(store);
  }
}

async function runHttpRow() {
  const row = {
    key: 'http',
    work: '`{healthCheck{health}}` over HTTP, requests per CPU-second (service + store)',
    sides: [
      { key: 'http-ours', name: 'ours', ours: true },
      { key: 'http-node', name: 'node:http + graphql-js, pinging the store through the Node MongoDB driver' },
    ],
  };
  for (const side of row.sides) sides.set(side.key, { ...side, rounds: [], peak: 0, bodies: new Set() });
  for (let round = 0; round < rounds; ++round) {
    const order = round % 2 ? [...row.sides].reverse() : row.sides;
    for (const { key } of order) {
      const side = sides.get(key);
      const figures = await measureHttp(side);
      side.rounds.push(figures);
      side.peak = Math.max(side.peak, figures.peak);
      side.bodies.add(figures.body);
      process.stderr.write(`round ${round + 1}/${rounds} http ${side.name}: ${figures.perCpuSecond.toFixed(0)} requests per CPU-second\n`);
    }
  }
  const bodies = new Set(row.sides.flatMap(({ key }) => [...sides.get(key).bodies]));
  const split = row.sides.map(({ key }) => {
    const side = sides.get(key);
    return `${side.name} ${median(side.rounds.map((r) => r.serviceMicros)).toFixed(0)} µs + devmongo `
      + `${median(side.rounds.map((r) => r.storeMicros)).toFixed(0)} µs`;
  });
  row.agreement = { problems: bodies.size === 1 ? [] : [`responses differ: ${[...bodies].join(' against ')}`],
    detail: `both answer ${[...bodies][0]}; CPU per request: ${split.join('; ')}` };
  return row;
}

// ----- the table ------------------------------------------------------------------------------

const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
function printTable(rows) {
  const lines = ['| work | ours | peer | ours faster by | peak RSS ours | peak RSS peer |', '|---|---|---|---|---|---|'];
  for (const row of rows) {
    const mine = row.sides.filter((side) => side.ours).map((side) => sides.get(side.key));
    const theirs = row.sides.filter((side) => !side.ours).map((side) => sides.get(side.key));
    for (const ours of mine) {
      for (const peer of theirs) {
        if (row.key === 'http') {
          const ratio = median(ours.rounds.map((r, i) => r.perCpuSecond / peer.rounds[i].perCpuSecond));
          lines.push(`| ${row.work} | ${median(ours.rounds.map((r) => r.perCpuSecond)).toFixed(0)} | ${peer.name}: `
            + `${median(peer.rounds.map((r) => r.perCpuSecond)).toFixed(0)} | ${ratio.toFixed(2)}x | ${mib(ours.peak)} | ${mib(peer.peak)} |`);
          continue;
        }
        const ratio = median(ours.rounds.map((r, i) => peer.rounds[i].ms / r.ms));
        const oursMs = median(ours.rounds.map((r) => r.ms));
        // Through the driver the work is done in devmongo, whose CPU time is not counted here.
        const oursCpu = ours.server ? 'wall' : `CPU ${median(ours.rounds.map((r) => r.cpuMs)).toFixed(1)} ms`;
        lines.push(`| ${row.work} | ${ours.name}: ${oursMs.toFixed(1)} ms (${oursCpu}) | ${peer.name}: `
          + `${median(peer.rounds.map((r) => r.ms)).toFixed(1)} ms (CPU ${median(peer.rounds.map((r) => r.cpuMs)).toFixed(1)} ms) | `
          + `${ratio.toFixed(2)}x | ${mib(ours.peak)}${ours.server ? ' (devmongo)' : ''} | ${mib(peer.peak)} |`);
      }
    }
  }
  console.log(lines.join('\n'));
  console.log(`\n${rounds} interleaved rounds; times are medians (each round's median of its runs, then the median over rounds); `
    + `"ours faster by" is the median over rounds of peer / ours. Machine: ${os.cpus().length} cores, load average ${os.loadavg()[0].toFixed(1)} at the end.`);
  for (const row of rows) {
    const { problems, detail } = row.agreement;
    console.log(`- ${row.key}: ${problems.length ? `OUTPUTS DIFFER: ${problems.join('; ')}` : `outputs agree (${detail})`}`);
  }
  return rows.every((row) => !row.agreement.problems.length);
}

async function main() {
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
  const run = { startDevmongo, startProcess, stopProcess, freePort, waitFor, median, runProgram };
  const page = wanted.has('company-page') ? await runCompanyPageRow({ programs, node, here, schemaFolder, work, rounds, run }) : null;
  const tableAgreed = printTable(rows);
  const agreed = (!page || printCompanyPageRow(page)) && tableAgreed;
  if (!options.keep) fs.rmSync(work, { recursive: true, force: true });
  else console.log(`inputs and outputs kept in ${work}`);
  process.exitCode = agreed ? 0 : 1;
}

await main();
