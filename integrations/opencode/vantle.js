// vantle: refuses shell commands that would poll GitHub in a loop.
// Written by `vantle install-hook opencode`; `vantle uninstall-hook opencode`
// removes it. Before every bash call, OpenCode runs this plugin, which asks
// `vantle hook opencode` about the command; when vantle refuses it, the call
// fails with vantle's reason, which points the model at `vantle wait`. If
// vantle cannot be run or does not answer, the command goes ahead.
import { spawnSync } from "node:child_process"

export const VantleHook = async () => ({
  "tool.execute.before": async (input, output) => {
    if (input.tool !== "bash") return
    const run = spawnSync("vantle", ["hook", "opencode"], {
      input: JSON.stringify({ tool: input.tool, args: output.args }),
      encoding: "utf8",
      timeout: 30000,
    })
    if (run.error || run.status !== 0 || !run.stdout) return
    let answer
    try {
      answer = JSON.parse(run.stdout)
    } catch {
      return
    }
    if (answer.decision === "deny") throw new Error(answer.reason)
  },
})
