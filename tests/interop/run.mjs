// The frame of a runner: main under a time limit, the clean-up always (also on a signal or an
// early exit), the exit code 1 on any failure.
export async function runChecks({ name, limitMs, main, cleanup, onFailure = () => {} }) {
  let cleaned = false;
  const once = () => {
    if (cleaned) return;
    cleaned = true;
    cleanup();
  };
  const deadline = setTimeout(() => { console.error(`${name} timed out`); once(); process.exit(1); }, limitMs);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGPIPE']) process.on(signal, () => { once(); process.exit(1); });
  process.on('exit', once);
  try {
    await main();
    console.log(`${name}: all checks passed`);
  } catch (error) {
    console.error(error);
    onFailure();
    process.exitCode = 1;
  } finally {
    clearTimeout(deadline);
    once();
  }
}
