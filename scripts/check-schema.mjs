// The node half of scripts/check-schema.sh.
//   node check-schema.mjs scenario             prints the fake GitHub's scenario
//   node check-schema.mjs check MODULES URL    validates every GraphQL request
//                                              the fake at URL recorded
//   node check-schema.mjs count URL            prints how many requests the
//                                              fake at URL recorded so far
//   node check-schema.mjs oldest MODULES URL SINCE SUBSET
//                                              validates the GraphQL requests
//                                              recorded after the first SINCE
//                                              against the oldest supported
//                                              Enterprise Server's schema
// MODULES is the folder where `graphql` and `@octokit/graphql-schema` were
// installed (it holds node_modules). Exits 1 when a document is invalid, its
// variables do not fit its variable definitions, or a kind of document the
// daemon sends is missing from the requests.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const sha = (digit) => digit.repeat(40);
const prHead = sha('a');
const bigPrHead = sha('b');
const watchedCommit = sha('c');

// `count` finished Actions suites: more than 50 make the daemon read the rest.
function suites(count) {
  const nodes = [];
  for (let i = 0; i < count; i++) {
    nodes.push({
      app: { slug: 'github-actions' },
      status: 'COMPLETED',
      conclusion: 'SUCCESS',
      checkRuns: { totalCount: 1 },
      workflowRun: { event: 'pull_request', url: `https://github.com/acme/web/actions/runs/${i + 1}`, workflow: { name: `wf${i}` } },
    });
  }
  return { nodes };
}

function pr(number, head, rollup, suiteCount) {
  return {
    number, title: `Change ${number}`, url: `https://github.com/acme/web/pull/${number}`, state: 'OPEN',
    isDraft: false, mergeable: 'MERGEABLE', mergeStateStatus: 'CLEAN', reviewDecision: null,
    headRefName: `topic-${number}`, baseRefName: 'main', headRefOid: head,
    commits: { nodes: [{ commit: { oid: head, committedDate: '2024-05-01T10:00:00Z', statusCheckRollup: { state: rollup }, checkSuites: suites(suiteCount) } }] },
    latestReviews: { nodes: [] },
    comments: { totalCount: 0 },
  };
}

// Found by the search: one PR whose checks failed (the failing-checks query)
// and one whose head has 60 check suites (the follow-up for the rest). The
// watched commit has 120 suites: the commit batch and its follow-up.
export function scenario() {
  return {
    search: ['acme/web#1', 'acme/web#2', 'acme/web#3'],
    prs: { 'acme/web#1': pr(1, prHead, 'FAILURE', 2), 'acme/web#2': pr(2, bigPrHead, 'SUCCESS', 60), 'acme/web#3': pr(3, prHead, 'PENDING', 2) },
    contexts: {
      'acme/web#1': [
        { __typename: 'CheckRun', name: 'build', status: 'COMPLETED', conclusion: 'FAILURE', detailsUrl: 'https://ci/1' },
        { __typename: 'StatusContext', context: 'legacy', state: 'ERROR', targetUrl: 'https://ci/2' },
      ],
    },
    commits: { 'acme/web': [{ oid: watchedCommit, committedDate: '2024-05-01T10:00:00Z', status: { contexts: [] }, checkSuites: suites(120) }] },
    deployments: { 'acme/web': [] },
  };
}

export const watchedCommitKey = `acme/web@${watchedCommit}`;

// The kinds of document the daemon sends in one poll, told apart by text.
const kinds = [
  ['discovery search', (q) => q.includes('search(query: $q')],
  // Failing PRs with titles, summaries, annotations and runs; pending ones
  // with only whether each context is required.
  ['check details', (q) => q.includes('contexts(first: 60)') && q.includes('isRequired(pullRequestNumber:')],
  // (for a server without isRequired, sent only where a release lacks it)
  ['failing checks', (q) => q.includes('contexts(first: 60)') && !q.includes('isRequired('), 'CheckRun.isRequired'],
  ['PR batch', (q) => q.includes('pullRequest(number:') && !q.includes('contexts(first: 60)')],
  ['check suites follow-up', (q) => q.includes('checkSuites(first: 100, after: $')],
  ['commit batch', (q) => q.includes('deployments(last: 30)')],
];

function kindOf(query) {
  const found = kinds.find(([, test]) => test(query));
  return found ? found[0] : 'unknown';
}

// The faults of one request: the document against the schema, and its
// variables against the operation's variable definitions.
function faults(graphql, schema, query, variables) {
  let document;
  try {
    document = graphql.parse(query);
  } catch (error) {
    return [String(error.message)];
  }
  const found = graphql.validate(schema, document).map((e) => e.message);
  const operations = document.definitions.filter((d) => d.kind === graphql.Kind.OPERATION_DEFINITION);
  if (operations.length !== 1) {
    return [...found, `expected one operation, found ${operations.length}`];
  }
  if (found.length > 0) {
    return found;
  }
  const definitions = operations[0].variableDefinitions ?? [];
  const given = variables ?? {};
  if (typeof given !== 'object' || Array.isArray(given)) {
    return ['"variables" is not an object'];
  }
  const coerced = graphql.getVariableValues(schema, definitions, given);
  const errors = (coerced.errors ?? []).map((e) => e.message);
  const declared = new Set(definitions.map((d) => d.variable.name.value));
  for (const name of Object.keys(given)) {
    if (!declared.has(name)) {
      errors.push(`variable "$${name}" is sent but not declared by the operation`);
    }
  }
  return errors;
}

// GraphQL's type syntax for a type as the published documentation writes
// it ("[String!]!"), and the name inside it.
const namedType = (type) => type.replace(/[[\]!]/g, '');

// The schema of an Enterprise Server release from the subset of its
// published documentation schema that scripts/extract-ghes-schema.mjs keeps
// (scripts/schema/ghes-*.json), as SDL for graphql-js. An argument whose type
// the subset does not hold is left out when it is optional (no document
// sends it; one that did would be refused as unknown) and fails the check
// when it is required. Implemented interfaces and union members are kept
// where the subset holds them. Returns the schema, and the fields that need
// a preview's media type ("Type.field" to the accept header).
function releaseSchema(graphql, subset) {
  const builtIn = ['String', 'Int', 'Float', 'Boolean', 'ID'];
  const defined = new Set([...builtIn, ...['objects', 'interfaces', 'enums', 'unions', 'scalars'].flatMap(
    (section) => (subset[section] ?? []).map((entry) => entry.name))]);
  const previews = new Map();
  const literal = (value, type) => {
    if (typeof value === 'boolean' || typeof value === 'number') {
      return String(value);
    }
    if (typeof value === 'string') {
      return (subset.enums ?? []).some((e) => e.name === namedType(type)) ? value : JSON.stringify(value);
    }
    throw new Error(`a default value this check cannot write: ${JSON.stringify(value)}`);
  };
  const argumentList = (owner, args, typeOf) => {
    const kept = [];
    for (const arg of args ?? []) {
      const type = typeOf(arg);
      if (!defined.has(namedType(type))) {
        if (type.endsWith('!') && !('defaultValue' in arg)) {
          throw new Error(`${owner} requires argument ${arg.name} of type ${type}, which the schema subset lacks`);
        }
        continue;
      }
      kept.push(`${arg.name}: ${type}${'defaultValue' in arg ? ` = ${literal(arg.defaultValue, type)}` : ''}`);
    }
    return kept.length > 0 ? `(${kept.join(', ')})` : '';
  };
  const fieldLines = (typeName, fields, typeOf) => (fields ?? []).map((field) => {
    if (field.preview?.accept_header) {
      previews.set(`${typeName}.${field.name}`, field.preview.accept_header);
    }
    return `  ${field.name}${argumentList(`${typeName}.${field.name}`, field.arguments ?? field.args, typeOf)}: ${field.type}`;
  });
  const interfaceNames = new Set((subset.interfaces ?? []).map((i) => i.name));
  const objectNames = new Set((subset.objects ?? []).map((o) => o.name));
  const sdl = [];
  // Query fields write an argument's type as text; other fields as an object.
  sdl.push(`type Query {\n${fieldLines('Query', subset.queries, (a) => a.type).join('\n')}\n}`);
  for (const object of subset.objects ?? []) {
    const implemented = (object.implements ?? []).map((i) => i.name).filter((name) => interfaceNames.has(name));
    sdl.push(`type ${object.name}${implemented.length > 0 ? ` implements ${implemented.join(' & ')}` : ''} {\n${
      fieldLines(object.name, object.fields, (a) => a.type.name).join('\n')}\n}`);
  }
  for (const face of subset.interfaces ?? []) {
    sdl.push(`interface ${face.name} {\n${fieldLines(face.name, face.fields, (a) => a.type.name).join('\n')}\n}`);
  }
  for (const e of subset.enums ?? []) {
    sdl.push(`enum ${e.name} {\n${e.values.map((v) => `  ${v.name}`).join('\n')}\n}`);
  }
  for (const union of subset.unions ?? []) {
    const members = union.possibleTypes.map((t) => t.name).filter((name) => objectNames.has(name));
    if (members.length === 0) {
      throw new Error(`union ${union.name} has no member in the schema subset`);
    }
    sdl.push(`union ${union.name} = ${members.join(' | ')}`);
  }
  for (const scalar of subset.scalars ?? []) {
    sdl.push(`scalar ${scalar.name}`);
  }
  const schema = graphql.buildSchema(sdl.join('\n\n'));
  const problems = graphql.validateSchema(schema);
  if (problems.length > 0) {
    throw new Error(`the schema subset does not make a valid schema:\n  ${problems.map((p) => p.message).join('\n  ')}`);
  }
  return { schema, previews };
}

// The GraphQL requests the fake at `url` recorded, from the `since`th on.
async function graphqlRequests(url, since = 0) {
  const response = await fetch(`${url}/_fake/requests`);
  return (await response.json()).slice(since).filter((r) => r.method === 'POST' && r.path === '/graphql');
}

// The preview fields a document selects whose media type its request did
// not ask for in its Accept header.
function missingPreviews(graphql, schema, previews, document, request) {
  const accept = (request.headers ?? []).filter(([name]) => name.toLowerCase() === 'accept').map(([, v]) => v).join(',');
  const missing = [];
  const info = new graphql.TypeInfo(schema);
  graphql.visit(document, graphql.visitWithTypeInfo(info, {
    Field() {
      const parent = info.getParentType();
      const field = info.getFieldDef();
      const header = parent && field ? previews.get(`${parent.name}.${field.name}`) : undefined;
      if (header && !accept.split(',').map((v) => v.trim()).includes(header)) {
        missing.push(`${parent.name}.${field.name} is a preview field there: the request must accept ${header}`);
      }
    },
  }));
  return missing;
}

// Checks each request with `errorsOf(body, request)`: its faults, or null
// for one left out (a document the server refuses by design). Every kind of
// document `required(kind)` names must be among the faultless ones. Prints
// each fault and each missing kind, `where` naming the server; returns
// whether any was found, and the faultless documents counted by kind.
function checkRequests(requests, where, errorsOf, required) {
  const valid = new Map(kinds.map(([name]) => [name, 0]));
  let failed = false;
  for (const request of requests) {
    const body = JSON.parse(request.body);
    const kind = kindOf(body.query);
    const errors = errorsOf(body, request);
    if (errors === null) {
      continue;
    }
    if (kind === 'unknown') {
      errors.push('a kind of document this check does not know: teach it to the list of kinds');
    }
    if (errors.length > 0) {
      failed = true;
      console.error(`INVALID ${kind} document${where}:\n  ${errors.join('\n  ')}\n--- document ---\n${body.query}\n` +
        `--- variables ---\n${JSON.stringify(body.variables)}\n`);
    } else {
      valid.set(kind, valid.get(kind) + 1);
    }
  }
  for (const [kind] of kinds) {
    if (valid.get(kind) === 0 && required(kind)) {
      failed = true;
      console.error(`MISSING: no valid ${kind} document was sent${where}; the scenario no longer covers it`);
    }
  }
  const counts = [...valid].filter(([, n]) => n > 0).map(([kind, n]) => `${n} ${kind}`).join(', ');
  return { failed, counts };
}

// The documents the daemon sent to a server with the oldest supported
// Enterprise Server's schema (the fake told to lack the fields that release
// lacks), against that release's schema: each either valid, with the
// preview media types its fields need, or refused by that release only for
// fields it lacks (the first document of a kind, which the server refuses and
// the daemon then sends without them). Every kind must have been sent valid,
// but for a fallback for a field the release has.
async function checkOldest(modules, url, since, subsetFile) {
  const require = createRequire(join(modules, 'package.json'));
  const graphql = require('graphql');
  const subset = JSON.parse(readFileSync(subsetFile, 'utf8'));
  const release = subset.source.path.match(/ghes-([0-9.]+)/)[1];
  const { schema, previews } = releaseSchema(graphql, subset);
  const absent = new Set(subset.absent);
  const lacked = (error) => [...absent].some((name) => {
    const [type, field] = name.split('.');
    return field ? error.includes(`Cannot query field "${field}" on type "${type}"`) : error.includes(`Unknown type "${type}"`);
  });
  const requests = await graphqlRequests(url, since);
  let refused = 0;
  const { failed, counts } = checkRequests(requests, ` for GitHub Enterprise Server ${release}`, (body, request) => {
    const errors = faults(graphql, schema, body.query, body.variables);
    if (errors.length > 0 && errors.every(lacked)) {
      ++refused; // what the release lacks, and only that
      return null;
    }
    return errors.length > 0 ? errors : missingPreviews(graphql, schema, previews, graphql.parse(body.query), request);
  }, (kind) => {
    const fallbackFor = kinds.find(([name]) => name === kind)[2];
    return !fallbackFor || absent.has(fallbackFor);
  });
  console.log(`${requests.length} GraphQL documents checked against GitHub Enterprise Server ${release}'s schema ` +
    `(github/docs ${subset.source.commit.slice(0, 12)}, ${subset.source.path}): ${counts}; ` +
    `${refused} refused for fields ${release} lacks (${[...absent].join(', ')}), then sent without them`);
  return failed ? 1 : 0;
}

async function check(modules, url) {
  const require = createRequire(join(modules, 'package.json'));
  const graphql = require('graphql');
  const schemaDir = join(modules, 'node_modules', '@octokit', 'graphql-schema');
  // The introspection form: the published SDL repeats a few fields, which
  // graphql-js refuses to build a schema from.
  const schema = graphql.buildClientSchema(JSON.parse(readFileSync(join(schemaDir, 'schema.json'), 'utf8')));
  const versions = ['graphql', '@octokit/graphql-schema'].map(
    (name) => `${name} ${JSON.parse(readFileSync(join(modules, 'node_modules', name, 'package.json'), 'utf8')).version}`);
  const requests = await graphqlRequests(url);
  const { failed, counts } = checkRequests(requests, '', (body) => faults(graphql, schema, body.query, body.variables),
    () => true);
  console.log(`${requests.length} GraphQL documents checked against GitHub's schema (${versions.join(', ')}): ${counts}`);
  return failed ? 1 : 0;
}

const [command, ...args] = process.argv.slice(2);
if (command === 'scenario') {
  console.log(JSON.stringify(scenario()));
} else if (command === 'lacking') {
  // An older server: without the merge queue fields and isRequired.
  console.log(JSON.stringify({ ...scenario(), lacks: ['isInMergeQueue', 'isRequired'] }));
} else if (command === 'watch') {
  const now = Math.floor(Date.now() / 1000);
  console.log(JSON.stringify({ [watchedCommitKey]: { added_at: now, by: 'cli', last_asked: now, keep_until: now + 900 } }, null, 2));
} else if (command === 'oldest-lacking') {
  // The oldest supported Enterprise Server: no merge queue yet.
  console.log(JSON.stringify({ ...scenario(), lacks: ['isInMergeQueue', 'mergeQueueEntry'] }));
} else if (command === 'check' && args.length === 2) {
  process.exitCode = await check(args[0], args[1]);
} else if (command === 'count' && args.length === 1) {
  console.log((await (await fetch(`${args[0]}/_fake/requests`)).json()).length);
} else if (command === 'oldest' && args.length === 4) {
  process.exitCode = await checkOldest(args[0], args[1], Number(args[2]), args[3]);
} else {
  console.error('usage: node check-schema.mjs scenario | lacking | oldest-lacking | watch | check MODULES URL | ' +
    'count URL | oldest MODULES URL SINCE SUBSET');
  process.exitCode = 2;
}
