// Shared by the peers' programs: the command line and the figures, in the same form as our
// side prints them (peers_ours): {"ms": [...], "cpu_ms": [...], "peak_rss_kib": N}.
import fs from 'node:fs';
import path from 'node:path';

// positional arguments and --name value options
export function parseArgs(argv = process.argv.slice(2)) {
  const positional = [];
  const options = { warmup: 1, runs: 5 };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i].startsWith('--')) {
      const name = argv[i].slice(2);
      const value = argv[++i];
      if (value === undefined) throw new Error(`--${name} needs a value`);
      options[name] = /^\d+$/.test(value) ? Number(value) : value;
    } else {
      positional.push(argv[i]);
    }
  }
  return { positional, options };
}

function cpuMillis() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

// Runs `work` (which may return a promise) the warm-up times, then the timed times, and
// prints the figures. The peak resident size is the whole process's, as for our side.
export async function measure({ warmup, runs }, work) {
  for (let i = 0; i < warmup; ++i) await work();
  const ms = [];
  const cpuMs = [];
  for (let i = 0; i < runs; ++i) {
    const started = process.hrtime.bigint();
    const cpuStarted = cpuMillis();
    await work();
    cpuMs.push(cpuMillis() - cpuStarted);
    ms.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  const peak = process.resourceUsage().maxRSS;  // KiB
  console.log(JSON.stringify({ ms, cpu_ms: cpuMs, peak_rss_kib: peak }));
}

// The service's schema text: every schema file, as the service loads them. Our schema loader
// lets an extension stand for a type no file defines (the files only extend Query and
// Mutation); graphql-js refuses that, so such types are declared empty first.
export function readSchema(folder) {
  const sources = fs.readdirSync(folder).filter((name) => name.endsWith('.graphqls')).sort()
    .map((name) => fs.readFileSync(path.join(folder, name), 'utf8'));
  const text = sources.join('\n');
  const undeclared = [...new Set([...text.matchAll(/^extend type (\w+)/gm)].map((match) => match[1]))]
    .filter((name) => !new RegExp(`^type ${name}\\b`, 'm').test(text));
  return undeclared.map((name) => `type ${name}\n`).join('') + text;
}
