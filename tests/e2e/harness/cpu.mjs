// Processor time of whole process groups, read from /proc: a program with its engine's
// processes, or an X server. What a viewer costs matters beside how fast it shows.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

// User and system seconds of the living processes whose group is `pgid`.
export function groupCpuSeconds(pgid) {
  let ticks = 0;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = readFileSync(`/proc/${name}/stat`, 'utf8'); } catch { continue; }
    // After the command's closing parenthesis: state, ppid, pgrp, …, utime (12th), stime (13th).
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[2]) === pgid) ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks / ticksPerSecond;
}

// Runs `work` and gives, beside its result, the cores each named group used meanwhile.
export async function coresDuring(groups, work) {
  const start = performance.now();
  const before = Object.fromEntries(Object.entries(groups).map(([name, pgid]) => [name, groupCpuSeconds(pgid)]));
  const result = await work();
  const seconds = (performance.now() - start) / 1000;
  const cores = Object.fromEntries(Object.entries(groups).map(([name, pgid]) => [name, (groupCpuSeconds(pgid) - before[name]) / seconds]));
  return { result, cores };
}
