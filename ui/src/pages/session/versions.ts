// Comparing the two programs' versions, to warn when they differ.

function splitVersion(version: string): { core: number[]; label: string | null } {
  const [withoutBuild] = version.split('+');
  const [core, label] = withoutBuild.split('-');
  return {
    core: core.split('.').map((part) => Number.parseInt(/^\d*/.exec(part)?.[0] || '0', 10)),
    label: label ?? null,
  };
}

export function compareVersions(a: string, b: string): number {
  const left = splitVersion(a);
  const right = splitVersion(b);
  for (let i = 0; i < Math.max(left.core.length, right.core.length); i++) {
    const difference = (left.core[i] ?? 0) - (right.core[i] ?? 0);
    if (difference !== 0) return difference;
  }
  if (left.label !== null && right.label === null) return -1;
  if (left.label === null && right.label !== null) return 1;
  return (left.label ?? '').localeCompare(right.label ?? '');
}

export type VersionMismatch = { kind: 'mineOlder' | 'theirsOlder'; mine: string; theirs: string } | { kind: 'theirsUnknown' };

// A peer that never said its version after the wait is an older program.
export function versionMismatch(mine: string, theirs: string | null, waited: boolean): VersionMismatch | null {
  if (theirs === null) return waited ? { kind: 'theirsUnknown' } : null;
  const order = compareVersions(mine, theirs);
  if (order < 0) return { kind: 'mineOlder', mine, theirs };
  if (order > 0) return { kind: 'theirsOlder', mine, theirs };
  return null;
}
