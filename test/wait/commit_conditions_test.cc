/*
 * Checks how the facts recorded for one commit settle a single wait condition as holding,
 * unreachable or undecided, and which reason goes with it. Small builders make the runs, statuses
 * and environments, and most tests pass them through a shorthand that uses the same facts as
 * present state and baseline. Environment name matching is tested first, because the deployed
 * condition relies on the same aliases. The change condition calls the evaluator directly, since
 * it needs two different sets of facts.
 */
#include "wait/commit_conditions.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// Both values are optional because not known differs from a negative answer: an empty live means
// nothing was recorded, false means known not to be live.
Env env_with(std::optional<std::string> this_state, std::optional<bool> live) {
  Env env;
  env.this_state = std::move(this_state);
  env.live = live;
  return env;
}

// Only the names matter to the matching rules, so each environment is left in its default state.
CommitSummary with_envs(std::vector<std::string> names) {
  CommitSummary facts;
  facts.oid = "abc";
  for (const std::string& name : names) {
    facts.envs[name] = Env{};
  }
  return facts;
}

// Builds a finished run. A run cancelled before it began is also COMPLETED, so not_started is what
// sets it apart from one cancelled midway.
vantle::Run run(const std::string& name, const std::string& conclusion, bool not_started = false) {
  return vantle::Run{name, "push", "COMPLETED", conclusion, std::nullopt, not_started};
}

// Passes the same facts as current state and as baseline, so nothing can have changed; a test of
// the change condition must call evaluate_commit_condition itself.
ConditionOutcome eval(std::string_view condition, const CommitSummary& facts, std::string_view env = "production",
                      std::optional<std::string_view> filter = std::nullopt) {
  return evaluate_commit_condition(condition, facts, facts, env, filter);
}

TEST(EnvRules, AliasesMatchesAndHint) {
  // Any spelling in a family, in any case, yields the whole family in lower case; a name outside
  // the families yields just itself, lowered. The parentheses around the vector are needed because
  // the preprocessor splits macro arguments at commas inside braces.
  EXPECT_EQ(env_aliases("PRD"), (std::vector<std::string>{"production", "prod", "prd"}));
  EXPECT_EQ(env_aliases("Stage"), (std::vector<std::string>{"staging", "stage", "stg"}));
  EXPECT_EQ(env_aliases("dev"), (std::vector<std::string>{"development", "dev"}));
  EXPECT_EQ(env_aliases("QA-East"), (std::vector<std::string>{"qa-east"}));

  const CommitSummary facts = with_envs({"Production", "preview"});
  // The result keeps the recorded spelling, not the one asked for, so it can be used to look the
  // environment up again.
  EXPECT_EQ(matched_envs(facts, "prd"), std::vector<std::string>{"Production"});
  EXPECT_EQ(matched_envs(facts, "PRODUCTION"), std::vector<std::string>{"Production"});
  EXPECT_EQ(matched_envs(facts, "any"), (std::vector<std::string>{"Production", "preview"}));
  EXPECT_TRUE(matched_envs(facts, "prodution").empty());
  EXPECT_TRUE(matched_envs(facts, "Any").empty()); // only the exact word means every environment
  // An exact name wins over the aliases.
  EXPECT_EQ(matched_envs(with_envs({"Production", "prod"}), "prod"), std::vector<std::string>{"prod"});

  // The hint appears only when nothing matches and at least one environment is recorded. A name
  // matched through an alias, the word any, or an empty record gives no hint.
  EXPECT_EQ(env_hint(facts, "prodution"), "no deployments to 'prodution' recorded for this repository; "
                                          "environments seen: Production, preview (use --env)");
  EXPECT_FALSE(env_hint(facts, "prd"));
  EXPECT_FALSE(env_hint(facts, "any"));
  EXPECT_FALSE(env_hint(with_envs({}), "prodution"));
}

// The checks condition asks only whether everything has settled, while green also needs success,
// so the same facts can satisfy one and rule out the other.
TEST(CommitConditions, ChecksAndGreen) {
  CommitSummary failed;
  failed.runs = {run("lint", "FAILURE"), run("unit", "SUCCESS")};
  // A commit status in ERROR counts as a failure like a failed run, and its name follows those of
  // the runs in the reason.
  failed.statuses = {CommitStatus{"ci/legacy", "ERROR", std::nullopt}};
  EXPECT_EQ(eval("checks", failed).decision, Decision::holds);
  const ConditionOutcome green = eval("green", failed);
  EXPECT_EQ(green.decision, Decision::unreachable);
  EXPECT_EQ(green.reason, "failed: lint, ci/legacy");

  // The run that never started has no result of its own. Checks still holds through unit, but
  // green cannot be reached, and the reason advises waiting on the newer commit instead of calling
  // e2e failed.
  CommitSummary never;
  never.runs = {run("unit", "SUCCESS"), run("e2e", "CANCELLED", true)};
  const std::string note = "never ran on this commit (cancelled before it started, usually replaced by a newer "
                           "run): e2e; wait on the newer commit, or use --until deployed";
  EXPECT_EQ(eval("checks", never).decision, Decision::holds);
  EXPECT_EQ(eval("green", never).decision, Decision::unreachable);
  EXPECT_EQ(eval("green", never).reason, note);
  // Only the never-started run matches the filter: no verdict at all.
  EXPECT_EQ(eval("checks", never, "production", "e2e").decision, Decision::unreachable);
  EXPECT_EQ(eval("checks", never, "production", "e2e").reason, note);
  // The filter leaves only the run that passed.
  EXPECT_EQ(eval("green", never, "production", "unit").decision, Decision::holds);

  // One unfinished run keeps both conditions open, even though the never-started e2e alone would
  // already rule out green.
  CommitSummary pending = never;
  // The name is qualified because testing::Test has a private member function called Run, which an
  // unqualified name would find inside a test body.
  pending.runs.push_back(vantle::Run{"build", "push", "IN_PROGRESS", std::nullopt, std::nullopt, false});
  EXPECT_EQ(eval("checks", pending).decision, Decision::undecided);
  EXPECT_EQ(eval("green", pending).decision, Decision::undecided);

  // No runs and no statuses means no verdict yet; an empty set must not count as all passed, or a
  // wait begun before the checks appear would end at once.
  CommitSummary nothing;
  EXPECT_EQ(eval("checks", nothing).decision, Decision::undecided);
  EXPECT_EQ(eval("green", nothing).decision, Decision::undecided);
}

// Success from either source wins over a failure from the other. If both fail, the status supplies
// the reason, as in the row that pairs an ERROR environment with a FAILURE status.
TEST(CommitConditions, DeployedByEnvironmentsThenStatusContexts) {
  struct Case {
    const char* what;
    std::map<std::string, Env> envs;
    std::vector<CommitStatus> statuses;
    std::string env;
    Decision decision;
    std::string reason;
  };
  // A status context counts only if its name mentions a deployment and, for a named environment,
  // the other word is one of its aliases. For prod, deploy-prod-eu leaves both prod and eu, so it
  // is ignored; for any it counts. An environment holds either by this commit's own SUCCESS or by
  // being live.
  const std::vector<Case> cases = {
      {"own deployment succeeded", {{"Production", env_with("SUCCESS", std::nullopt)}}, {}, "prd", Decision::holds, ""},
      {"live through a later one",
       {{"production", env_with(std::nullopt, true)}},
       {},
       "production",
       Decision::holds,
       ""},
      {"not yet", {{"production", env_with(std::nullopt, false)}}, {}, "production", Decision::undecided, ""},
      {"own deployment failed",
       {{"production", env_with("FAILURE", false)}},
       {},
       "production",
       Decision::unreachable,
       "the production deployment of this commit FAILURE"},
      {"an unmatched environment does not count",
       {{"staging", env_with("SUCCESS", std::nullopt)}},
       {},
       "prod",
       Decision::undecided,
       ""},
      {"any environment", {{"staging", env_with("SUCCESS", std::nullopt)}}, {}, "any", Decision::holds, ""},
      {"deploy / staging counts for stage",
       {},
       {{"deploy / staging", "SUCCESS", std::nullopt}},
       "stage",
       Decision::holds,
       ""},
      {"Deploy-Staging counts too", {}, {{"Deploy-Staging", "SUCCESS", std::nullopt}}, "stg", Decision::holds, ""},
      {"deploy-prod-eu has two other words",
       {},
       {{"deploy-prod-eu", "SUCCESS", std::nullopt}},
       "prod",
       Decision::undecided,
       ""},
      {"deploy-prod-eu counts for any", {}, {{"deploy-prod-eu", "SUCCESS", std::nullopt}}, "any", Decision::holds, ""},
      {"a status without deploy in its name",
       {},
       {{"ci / production", "SUCCESS", std::nullopt}},
       "production",
       Decision::undecided,
       ""},
      {"a failed deploy status",
       {},
       {{"deployments/prod", "ERROR", std::nullopt}},
       "prod",
       Decision::unreachable,
       "status deployments/prod=ERROR"},
      {"the later reason wins",
       {{"production", env_with("ERROR", false)}},
       {{"deploy / prod", "FAILURE", std::nullopt}},
       "prod",
       Decision::unreachable,
       "status deploy / prod=FAILURE"},
      {"a status success beats an environment failure",
       {{"production", env_with("FAILURE", false)}},
       {{"deploy / prod", "SUCCESS", std::nullopt}},
       "prod",
       Decision::holds,
       ""},
  };
  for (const Case& c : cases) {
    CommitSummary facts;
    facts.envs = c.envs;
    facts.statuses = c.statuses;
    const ConditionOutcome out = eval("deployed", facts, c.env);
    EXPECT_EQ(out.decision, c.decision) << c.what;
    // The reason is compared for every outcome, so a holding or undecided result must leave it
    // empty.
    EXPECT_EQ(out.reason, c.reason) << c.what;
  }
}

TEST(CommitConditions, ChangeComparesTheViewWithTheBaseline) {
  CommitSummary baseline;
  baseline.runs = {vantle::Run{"ci", "push", "IN_PROGRESS", std::nullopt, "https://a", false}};
  // Here live is unknown. The copy below sets it to false, which must compare as equal, or
  // learning that fact would end a wait with nothing really changed.
  baseline.envs["production"] = env_with(std::nullopt, std::nullopt);
  CommitSummary same = baseline;
  same.runs[0].url = "https://b";       // not part of the view
  same.envs["production"].live = false; // unknown counts as false
  // The current facts come before the baseline.
  EXPECT_EQ(evaluate_commit_condition("change", same, baseline, "production", std::nullopt).decision,
            Decision::undecided);
  CommitSummary changed = baseline;
  changed.envs["production"].deploying = true;
  EXPECT_EQ(evaluate_commit_condition("change", changed, baseline, "production", std::nullopt).decision,
            Decision::holds);
}

} // namespace
} // namespace vantle
