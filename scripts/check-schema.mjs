// The node half of scripts/check-schema.sh.
//   node check-schema.mjs scenario             prints the fake GitHub's scenario
//   node check-schema.mjs check MODULES URL    validates every GraphQL request
//                                              the fake at URL recorded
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
  ['failing checks', (q) => q.includes('contexts(first: 60)') && !q.includes('isRequired(')],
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

async function check(modules, url) {
  const require = createRequire(join(modules, 'package.json'));
  const graphql = require('graphql');
  const schemaDir = join(modules, 'node_modules', '@octokit', 'graphql-schema');
  // The introspection form: the published SDL repeats a few fields, which
  // graphql-js refuses to build a schema from.
  const schema = graphql.buildClientSchema(JSON.parse(readFileSync(join(schemaDir, 'schema.json'), 'utf8')));
  const versions = ['graphql', '@octokit/graphql-schema'].map(
    (name) => `${name} ${JSON.parse(readFileSync(join(modules, 'node_modules', name, 'package.json'), 'utf8')).version}`);

  const response = await fetch(`${url}/_fake/requests`);
  const requests = (await response.json()).filter((r) => r.method === 'POST' && r.path === '/graphql');
  const seen = new Map(kinds.map(([name]) => [name, 0]));
  let failed = false;
  for (const request of requests) {
    const body = JSON.parse(request.body);
    const kind = kindOf(body.query);
    seen.set(kind, (seen.get(kind) ?? 0) + 1);
    const errors = faults(graphql, schema, body.query, body.variables);
    if (kind === 'unknown') {
      errors.push('a kind of document this check does not know: teach it to the list of kinds');
    }
    if (errors.length > 0) {
      failed = true;
      console.error(`INVALID ${kind} document:\n  ${errors.join('\n  ')}\n--- document ---\n${body.query}\n--- variables ---\n${JSON.stringify(body.variables)}\n`);
    }
  }
  for (const [kind, count] of seen) {
    if (count === 0 && kind !== 'unknown') {
      failed = true;
      console.error(`MISSING: the poll sent no ${kind} document; the scenario no longer covers it`);
    }
  }
  const counts = [...seen].filter(([, n]) => n > 0).map(([kind, n]) => `${n} ${kind}`).join(', ');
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
} else if (command === 'check' && args.length === 2) {
  process.exitCode = await check(args[0], args[1]);
} else {
  console.error('usage: node check-schema.mjs scenario | lacking | watch | check MODULES URL');
  process.exitCode = 2;
}
