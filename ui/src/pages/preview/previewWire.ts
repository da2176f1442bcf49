import type { DisplayInfo } from '../../bridge/types';

// The check's event messages as the native preview sends them on its `events` channel.
export interface PreviewStreamInfo {
  codec: string;
  width: number;
  height: number;
  fps: number;
  bitrateBps: number;
  encoder: { name: string; hardware: boolean };
  monitor: DisplayInfo;
  gpu: string;
}

export interface PreviewStats {
  captureFps: number;
  encodeFps: number;
  bitrateKbps: number;
  latencyAvgMs: number;
  latencyMaxMs: number;
  keyframes: number;
  cpuPercent: number;
  memoryMb: number;
  width: number;
  height: number;
  bitrateTargetKbps: number;
}

export type EndReason = { kind: 'stopped' | 'monitorDisconnected' | 'sinkClosed' } | { kind: 'error'; message: string };

export type PreviewEventMessage =
  | { type: 'stream'; info: PreviewStreamInfo }
  | { type: 'stats'; stats: PreviewStats }
  | { type: 'ended'; reason: EndReason };

export interface PreviewFrameView {
  keyframe: boolean;
  ptsUs: number;
  data: Uint8Array;
}

const headerBytes = 12;

// Byte 0 bit 0 is the key-frame flag, bytes 4 to 11 the presentation time in microseconds
// (signed, little-endian); the access unit follows. The data is a view, not a copy.
export function readPreviewFrame(message: ArrayBuffer): PreviewFrameView | null {
  if (message.byteLength <= headerBytes) return null;
  const header = new DataView(message, 0, headerBytes);
  return {
    keyframe: (header.getUint8(0) & 1) === 1,
    ptsUs: Number(header.getBigInt64(4, true)),
    data: new Uint8Array(message, headerBytes),
  };
}
