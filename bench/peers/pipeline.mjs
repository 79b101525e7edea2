// The peer of devmongo's pipeline engine: mingo's Aggregator running the same stages over
// the same rows, in memory. By default mingo changes the input rows it works on (it adds the
// stages' fields to them); --clone-input 1 has it work on copies, as a store must.
//   node pipeline.mjs <inputs folder> [--clone-input 1] [--warmup N] [--runs N] --out <file>
import fs from 'node:fs';
import path from 'node:path';
import { Aggregator, ProcessingMode } from 'mingo';
import { measure, parseArgs } from './common.mjs';

const { positional: [inputs], options } = parseArgs();
const rows = fs.readFileSync(path.join(inputs, 'rows.jsonl'), 'utf8').split('\n').filter(Boolean)
  .map((line) => JSON.parse(line));
const stages = JSON.parse(fs.readFileSync(path.join(inputs, 'stages.json'), 'utf8'));

const settings = options['clone-input'] ? { processingMode: ProcessingMode.CLONE_INPUT } : {};
let results;
await measure(options, () => {
  results = new Aggregator(stages, settings).run(rows);
});
fs.writeFileSync(options.out, results.map((row) => JSON.stringify(row) + '\n').join(''));
