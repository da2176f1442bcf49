// The viewer screen's pure rules: progress steps, end kinds, connection quality, names.
import type { SessionEndKind, SessionPhase, SessionSnapshot } from '../../bridge/types';
import { displayRemoteId } from '../../i18n/format';
import type { ViewerStats } from '../../viewer/stats';

export type ViewerStep = 'resolving' | 'connecting' | 'awaitingApproval' | 'negotiating';
export type StepStatus = 'done' | 'current' | 'pending';
export type QualityLevel = 'good' | 'fair' | 'poor' | 'unknown';

const allSteps: readonly ViewerStep[] = ['resolving', 'connecting', 'awaitingApproval', 'negotiating'];

// Through the server there is nothing to look up on the local network.
export function viewerSteps(viaServer: boolean): ViewerStep[] {
  return allSteps.filter((step) => !(viaServer && step === 'resolving'));
}

export function currentStep(steps: readonly ViewerStep[], phase: SessionPhase): number {
  return Math.max(0, steps.indexOf(phase as ViewerStep));
}

export function stepStatus(index: number, current: number): StepStatus {
  return index < current ? 'done' : index === current ? 'current' : 'pending';
}

export const calmEndKinds: readonly SessionEndKind[] = ['localEnded', 'remoteEnded', 'cancelled'];

const finalEndKinds: readonly SessionEndKind[] = ['localEnded', 'remoteEnded', 'wrongId', 'incompatible'];

export function canRetry(kind: SessionEndKind | undefined): boolean {
  return kind !== undefined && !finalEndKinds.includes(kind);
}

export function connectionQuality(stats: ViewerStats | null): QualityLevel {
  if (!stats || stats.rttMs === null) return 'unknown';
  if (stats.rttMs < 80 && stats.lossPercent < 2) return 'good';
  if (stats.rttMs < 200 && stats.lossPercent < 6) return 'fair';
  return 'poor';
}

export function peerDisplayName(snapshot: SessionSnapshot): string {
  const { name, remoteId, address } = snapshot.peer;
  return name || displayRemoteId(remoteId) || address || '';
}
