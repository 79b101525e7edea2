// The peer of our parser and validation: graphql-js `parse` (and `parse` + `validate` against
// the service's schema) of the same document text, many times in each timed run.
//   node graphql.mjs <inputs folder> <schema folder> --what parse|validate --document <name>
//                    --iterations N [--warmup N] [--runs N] --out <file>
import fs from 'node:fs';
import path from 'node:path';
import { buildSchema, Kind, parse, validate } from 'graphql';
import { measure, parseArgs, readSchema } from './common.mjs';

// The outline our side prints too (ours_graphql.cpp): operations first, then fragments, every
// selection with its alias, its arguments' and directives' names, nested as in the document.
const directives = (node) => (node.directives ?? []).map((d) => `@${d.name.value}`).join('');
function selections(set) {
  if (!set) return '';
  return `{${set.selections.map((s) => {
    if (s.kind === Kind.FIELD) {
      const args = s.arguments?.length ? `(${s.arguments.map((a) => a.name.value).join(',')})` : '';
      return `${s.alias ? `${s.alias.value}:` : ''}${s.name.value}${args}${directives(s)}${selections(s.selectionSet)}`;
    }
    if (s.kind === Kind.FRAGMENT_SPREAD) return `...${s.name.value}${directives(s)}`;
    return `...${s.typeCondition ? `on ${s.typeCondition.name.value}` : ''}${directives(s)}${selections(s.selectionSet)}`;
  }).join(',')}}`;
}
const typeText = (type) => (type.kind === Kind.NAMED_TYPE ? type.name.value
  : type.kind === Kind.LIST_TYPE ? `[${typeText(type.type)}]` : `${typeText(type.type)}!`);
function outline(document) {
  const operations = document.definitions.filter((d) => d.kind === Kind.OPERATION_DEFINITION).map((d) => {
    const variables = d.variableDefinitions?.length
      ? `(${d.variableDefinitions.map((v) => `$${v.variable.name.value}:${typeText(v.type)}`).join(',')})` : '';
    return `${d.operation}${d.name ? ` ${d.name.value}` : ''}${variables}${directives(d)}${selections(d.selectionSet)}\n`;
  });
  const fragments = document.definitions.filter((d) => d.kind === Kind.FRAGMENT_DEFINITION)
    .map((d) => `fragment ${d.name.value} on ${d.typeCondition.name.value}${directives(d)}${selections(d.selectionSet)}\n`);
  return [...operations, ...fragments].join('');
}

const { positional: [inputs, schemaFolder], options } = parseArgs();
const text = fs.readFileSync(path.join(inputs, `${options.document}.graphql`), 'utf8');
const schema = buildSchema(readSchema(schemaFolder));
const validating = options.what === 'validate';
const iterations = options.iterations ?? 1;
let errors = [];
await measure(options, () => {
  for (let i = 0; i < iterations; ++i) {
    const document = parse(text);
    if (validating) errors = validate(schema, document);
  }
});
if (errors.length) throw new Error(errors.map((error) => error.message).join('\n'));
fs.writeFileSync(options.out, `${outline(parse(text))}errors: ${errors.length}\n`);
