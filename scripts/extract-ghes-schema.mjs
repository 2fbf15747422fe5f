// Extracts from GitHub's published schema of a GitHub Enterprise Server
// release the part the schema check needs: the types and fields the
// daemon's documents select (the table below), without descriptions and
// links. The source is GitHub's documentation repository, which publishes
// each release's schema in its own format:
//   https://github.com/github/docs, src/graphql/data/ghes-3.9/schema.json
// The subset kept in the repository, scripts/schema/ghes-3.9.json, came from
// that file at the commit it names under "source":
//   node scripts/extract-ghes-schema.mjs schema.json 3.9 COMMIT >scripts/schema/ghes-3.9.json
// A listed type or field the release does not have is listed under "absent"
// (the check then expects the documents to do without it). Run on its own
// output the script gives the same output: the check does that, so a field
// added to the table below without a new extraction is noticed.
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

// What the documents select, by section of the published file. A type listed
// with `null` is kept whole (enums with all their values, unions with all
// their members, scalars); an object or interface keeps only the fields
// named, each with all its arguments. The root query's fields are the
// "queries" section's entries.
export const needed = {
  queries: { rateLimit: null, repository: null, search: null },
  objects: {
    App: ['slug'],
    CheckAnnotation: ['annotationLevel', 'location', 'message', 'path'],
    CheckAnnotationConnection: ['nodes'],
    CheckAnnotationPosition: ['line'],
    CheckAnnotationSpan: ['start'],
    CheckRun: ['annotations', 'checkSuite', 'conclusion', 'detailsUrl', 'isRequired', 'name', 'status', 'summary', 'title'],
    CheckRunConnection: ['totalCount'],
    CheckSuite: ['app', 'checkRuns', 'conclusion', 'status', 'workflowRun'],
    CheckSuiteConnection: ['nodes', 'pageInfo'],
    Commit: ['checkSuites', 'committedDate', 'oid', 'status', 'statusCheckRollup'],
    Deployment: ['commitOid', 'createdAt', 'environment', 'latestStatus'],
    DeploymentConnection: ['nodes'],
    DeploymentStatus: ['logUrl', 'state'],
    IssueCommentConnection: ['totalCount'],
    MergeQueueEntry: ['enqueuedAt', 'estimatedTimeToMerge', 'position', 'state'],
    PageInfo: ['endCursor', 'hasNextPage'],
    PullRequest: [
      'author', 'baseRefName', 'closedAt', 'comments', 'commits', 'headRefName', 'headRefOid', 'isDraft',
      'isInMergeQueue', 'latestReviews', 'mergeQueueEntry', 'mergeStateStatus', 'mergeable', 'mergedAt', 'number',
      'repository', 'reviewDecision', 'state', 'title', 'updatedAt', 'url',
    ],
    PullRequestCommit: ['commit'],
    PullRequestCommitConnection: ['nodes'],
    PullRequestReview: ['author', 'commit', 'state', 'submittedAt'],
    PullRequestReviewConnection: ['nodes'],
    RateLimit: ['cost', 'remaining', 'resetAt'],
    Repository: ['deployments', 'nameWithOwner', 'object', 'pullRequest'],
    SearchResultItemConnection: ['issueCount', 'nodes', 'pageInfo'],
    Status: ['contexts'],
    StatusCheckRollup: ['contexts', 'state'],
    StatusCheckRollupContextConnection: ['nodes'],
    StatusContext: ['context', 'isRequired', 'state', 'targetUrl'],
    Workflow: ['name'],
    WorkflowRun: ['databaseId', 'event', 'url', 'workflow'],
  },
  interfaces: { Actor: ['login'], GitObject: ['oid'] },
  enums: Object.fromEntries([
    'CheckAnnotationLevel', 'CheckConclusionState', 'CheckStatusState', 'DeploymentStatusState', 'MergeQueueEntryState',
    'MergeStateStatus', 'MergeableState', 'PullRequestReviewDecision', 'PullRequestReviewState', 'PullRequestState',
    'SearchType', 'StatusState',
  ].map((name) => [name, null])),
  unions: { SearchResultItem: null, StatusCheckRollupContext: null },
  scalars: { DateTime: null, GitObjectID: null, URI: null },
};

// The value without its "description", "id" and "href" members, at any depth.
function stripped(value) {
  if (Array.isArray(value)) {
    return value.map(stripped);
  }
  if (value === null || typeof value !== 'object') {
    return value;
  }
  return Object.fromEntries(
    Object.entries(value).filter(([key]) => !['description', 'id', 'href'].includes(key)).map(([k, v]) => [k, stripped(v)]));
}

export function extract(schema, release, commit) {
  const out = { source: { repo: 'github/docs', path: `src/graphql/data/ghes-${release}/schema.json`, commit } };
  const absent = [];
  for (const [section, types] of Object.entries(needed)) {
    const entries = Array.isArray(schema[section]) ? schema[section] : [];
    const byName = new Map(entries.map((entry) => [entry.name, entry]));
    const kept = [];
    // In the file's order, which is by name.
    for (const entry of entries) {
      if (!(entry.name in types)) {
        continue;
      }
      const fields = types[entry.name];
      const reduced = stripped(entry);
      if (fields !== null) {
        reduced.fields = (reduced.fields ?? []).filter((f) => fields.includes(f.name));
        const found = new Set(reduced.fields.map((f) => f.name));
        absent.push(...fields.filter((f) => !found.has(f)).map((f) => `${entry.name}.${f}`));
      }
      kept.push(reduced);
    }
    absent.push(...Object.keys(types).filter((name) => !byName.has(name)).map((name) =>
      section === 'queries' ? `Query.${name}` : name));
    out[section] = kept;
  }
  out.absent = absent.sort();
  return out;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [file, release, commit] = process.argv.slice(2);
  if (!file || !release || !commit) {
    console.error('usage: node extract-ghes-schema.mjs SCHEMA.json RELEASE COMMIT   (RELEASE: 3.9; COMMIT: of github/docs)');
    process.exit(2);
  }
  process.stdout.write(`${JSON.stringify(extract(JSON.parse(readFileSync(file, 'utf8')), release, commit), null, 2)}\n`);
}
