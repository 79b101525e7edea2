// The peer of our executor: graphql-js `execute` of the company page over the same object
// graph, with the service's schema and a resolver that returns that graph; every other field
// is read by graphql-js's default field resolver, as ours reads it from the record.
//   node executor.mjs <inputs folder> <schema folder> [--warmup N] [--runs N] --out <file>
import fs from 'node:fs';
import path from 'node:path';
import { buildSchema, execute, parse } from 'graphql';
import { measure, parseArgs, readSchema } from './common.mjs';

// The graph file writes each object once with "$id" and refers to it again with "$ref".
export function linkGraph(root) {
  const objects = new Map();
  const link = (node) => {
    if (Array.isArray(node)) return node.map(link);
    if (node === null || typeof node !== 'object') return node;
    if ('$ref' in node) return objects.get(node.$ref);
    objects.set(node.$id, node);
    delete node.$id;
    for (const key of Object.keys(node)) node[key] = link(node[key]);
    return node;
  };
  return link(root);
}

const { positional: [inputs, schemaFolder], options } = parseArgs();
const schema = buildSchema(readSchema(schemaFolder));
const graph = linkGraph(JSON.parse(fs.readFileSync(path.join(inputs, 'graph.json'), 'utf8')));
const query = fs.readFileSync(path.join(inputs, 'query.graphql'), 'utf8');
const rootValue = { getCompanies: () => graph };

let result;
await measure(options, async () => {
  // The same steps as ours: parse, execute, and the response as JSON text.
  result = await execute({ schema, document: parse(query), rootValue });
  JSON.stringify(result);
});
if (result.errors) throw new Error(JSON.stringify(result.errors));
// The data member alone, as our side writes it.
fs.writeFileSync(options.out, JSON.stringify(result.data));
