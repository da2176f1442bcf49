import type { ViewerStats } from './stats';

export const summaryLength = 60;

function mean(values: readonly number[]): number {
  return values.reduce((sum, value) => sum + value, 0) / values.length;
}

function meanOrDash(values: ReadonlyArray<number | null>): string {
  const known = values.filter((value): value is number => value !== null);
  return known.length > 0 ? mean(known).toFixed(0) : '-';
}

// Gathers a minute of samples and gives one log line for them.
export class ViewerStatsSummary {
  private samples: ViewerStats[] = [];

  add(sample: ViewerStats): string | null {
    this.samples.push(sample);
    if (this.samples.length < summaryLength) return null;
    const taken = this.samples;
    this.samples = [];
    const fps = taken.map((s) => s.fps);
    return (
      `viewer UI: last minute fps_avg=${mean(fps).toFixed(1)} fps_min=${Math.min(...fps).toFixed(0)}` +
      ` bitrate_kbps=${mean(taken.map((s) => s.bitrateKbps)).toFixed(0)}` +
      ` loss_max=${Math.max(...taken.map((s) => s.lossPercent)).toFixed(1)}` +
      ` dropped=${taken[taken.length - 1].framesDropped - taken[0].framesDropped}` +
      ` buffer_ms=${meanOrDash(taken.map((s) => s.bufferMs))} rtt_ms=${meanOrDash(taken.map((s) => s.rttMs))}`
    );
  }

  reset(): void {
    this.samples = [];
  }
}
