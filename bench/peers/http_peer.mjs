// The peer of our service for the health check over HTTP: node:http with graphql-js, the
// service's schema, parsed and validated documents cached by query text (as ours caches them),
// and a resolver that pings the store through the Node MongoDB driver.
//   node http_peer.mjs <schema folder> <mongodb-uri> <port>
import http from 'node:http';
import { MongoClient } from 'mongodb';
import { buildSchema, execute, parse, validate } from 'graphql';
import { readSchema } from './common.mjs';

const [schemaFolder, uri, port] = process.argv.slice(2);
const schema = buildSchema(readSchema(schemaFolder));
const client = new MongoClient(uri, { serverSelectionTimeoutMS: 10000 });
await client.connect();
const admin = client.db('admin');

const rootValue = {
  healthCheck: async () => {
    try {
      await admin.command({ ping: 1 });
      return { health: true };
    } catch {
      return { health: false };
    }
  },
};

const kCacheSize = 1000;
const documents = new Map();  // query text to its parsed and validated document
function documentOf(query) {
  let document = documents.get(query);
  if (document) return { document };
  document = parse(query);
  const errors = validate(schema, document);
  if (errors.length) return { errors };
  if (documents.size >= kCacheSize) documents.delete(documents.keys().next().value);
  documents.set(query, document);
  return { document };
}

function answer(response, status, body) {
  const text = JSON.stringify(body);
  response.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  response.end(text);
}

const server = http.createServer((request, response) => {
  if (request.method !== 'POST' || request.url !== '/query') return answer(response, 404, { errors: [{ message: 'not found' }] });
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', async () => {
    try {
      const { query, variables, operationName } = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      const { document, errors } = documentOf(query);
      if (errors) return answer(response, 422, { errors });
      answer(response, 200, await execute({ schema, document, rootValue, variableValues: variables, operationName }));
    } catch (error) {
      answer(response, 400, { errors: [{ message: String(error.message ?? error) }] });
    }
  });
});
server.keepAliveTimeout = 60000;
server.listen(Number(port), '127.0.0.1', () => console.log('listening'));
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    server.close();
    await client.close();
    process.exit(0);
  });
}
