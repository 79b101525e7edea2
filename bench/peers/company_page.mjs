// The peer of the company page over HTTP: graphql-js executing the front end's page query over
// the very answer our service gave, held in memory: parse, validate, execute and the response as
// JSON text, as a service would do for each request. The stored data hold texts such as "kWh"
// where the schema declares enums, and our service passes them through as stored, so every enum
// of the schema here serialises its value unchanged.
//   node company_page.mjs <inputs folder> <schema folder> [--warmup N] [--runs N] --out <file>
import fs from 'node:fs';
import path from 'node:path';
import { GraphQLEnumType, buildSchema, execute, parse, validate } from 'graphql';
import { measure, parseArgs, readSchema } from './common.mjs';

const { positional: [inputs, schemaFolder], options } = parseArgs();
const schema = buildSchema(readSchema(schemaFolder));
for (const type of Object.values(schema.getTypeMap()))
  if (type instanceof GraphQLEnumType && !type.name.startsWith("__")) type.coerceOutputValue = (value) => value;
const answer = JSON.parse(fs.readFileSync(path.join(inputs, 'answer.json'), 'utf8'));
const query = fs.readFileSync(path.join(inputs, 'query.graphql'), 'utf8');
const rootValue = answer.data;

let text;
await measure(options, async () => {
  const document = parse(query);
  const errors = validate(schema, document);
  if (errors.length) throw new Error(JSON.stringify(errors));
  const result = await execute({ schema, document, rootValue });
  if (result.errors) throw new Error(JSON.stringify(result.errors));
  text = JSON.stringify(result);
});
fs.writeFileSync(options.out, text);
