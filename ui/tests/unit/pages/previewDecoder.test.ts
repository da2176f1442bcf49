import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { changeLanguage, setUpTranslations } from '../../../src/i18n';
import { PreviewDecoder } from '../../../src/pages/preview/PreviewDecoder';
import { chosenDisplay, endReasonText } from '../../../src/pages/preview/PreviewPage';
import { readPreviewFrame, type PreviewStreamInfo } from '../../../src/pages/preview/previewWire';

// jsdom has no WebCodecs: a decoder that records its chunks and whose queue the case sets.
class RecordingDecoder {
  static made: RecordingDecoder[] = [];
  static supported = (config: VideoDecoderConfig) => config.hardwareAcceleration !== 'prefer-hardware';
  state = 'unconfigured';
  decodeQueueSize = 0;
  chunks: Array<{ type: string; timestamp: number; bytes: number }> = [];
  config: VideoDecoderConfig | null = null;
  constructor(readonly init: VideoDecoderInit) {
    RecordingDecoder.made.push(this);
  }
  static async isConfigSupported(config: VideoDecoderConfig) {
    return { supported: RecordingDecoder.supported(config), config };
  }
  configure(config: VideoDecoderConfig) {
    this.config = config;
    this.state = 'configured';
  }
  decode(chunk: { type: string; timestamp: number; byteLength: number }) {
    this.chunks.push({ type: chunk.type, timestamp: chunk.timestamp, bytes: chunk.byteLength });
  }
  close() {
    this.state = 'closed';
  }
}

class Chunk {
  readonly type: string;
  readonly timestamp: number;
  readonly byteLength: number;
  constructor(init: { type: string; timestamp: number; data: Uint8Array }) {
    this.type = init.type;
    this.timestamp = init.timestamp;
    this.byteLength = init.data.byteLength;
  }
}

function frame(keyframe: boolean, ptsUs: number, payload = 4): ArrayBuffer {
  const bytes = new ArrayBuffer(12 + payload);
  const view = new DataView(bytes);
  view.setUint8(0, keyframe ? 1 : 0);
  view.setBigInt64(4, BigInt(ptsUs), true);
  return bytes;
}

const info = { codec: 'avc1.42C028', width: 1920, height: 1080 } as PreviewStreamInfo;

beforeAll(async () => {
  setUpTranslations();
  await changeLanguage('en');
  Object.assign(window, { VideoDecoder: RecordingDecoder, EncodedVideoChunk: Chunk });
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
});

afterEach(() => {
  RecordingDecoder.made = [];
  RecordingDecoder.supported = (config) => config.hardwareAcceleration !== 'prefer-hardware';
});

function configured() {
  const canvas = document.createElement('canvas');
  const keyframeRequests: number[] = [];
  const decoder = new PreviewDecoder(canvas, () => undefined, () => keyframeRequests.push(1));
  return { canvas, decoder, keyframeRequests };
}

describe('the frame message', () => {
  test('carries the key flag, the signed time and a view of the access unit', () => {
    const bytes = frame(true, -42, 3);
    new Uint8Array(bytes).set([7, 8, 9], 12);
    const read = readPreviewFrame(bytes)!;
    expect(read.keyframe).toBe(true);
    expect(read.ptsUs).toBe(-42);
    expect([...read.data]).toEqual([7, 8, 9]);
    expect(read.data.buffer).toBe(bytes);
    expect(readPreviewFrame(new ArrayBuffer(12))).toBeNull();
  });
});

describe('the check decoder', () => {
  test('falls back from hardware, sizes the canvas and asks for a key frame', async () => {
    const { canvas, decoder, keyframeRequests } = configured();
    await decoder.configure(info);
    expect(RecordingDecoder.made[0].config).toEqual({ codec: info.codec, codedWidth: 1920, codedHeight: 1080, optimizeForLatency: true });
    expect([canvas.width, canvas.height]).toEqual([1920, 1080]);
    expect(keyframeRequests).toHaveLength(1);

    RecordingDecoder.supported = () => false;
    await expect(decoder.configure(info)).rejects.toThrow('This system cannot decode avc1.42C028');
  });

  test('drops what cannot be decoded yet and, behind a long queue, deltas until a key frame', async () => {
    const { decoder, keyframeRequests } = configured();
    decoder.push(frame(true, 1)); // before the decoder exists
    await decoder.configure(info);
    const made = RecordingDecoder.made[0];
    decoder.push(new ArrayBuffer(12));
    decoder.push(frame(false, 2)); // a delta before the first key frame
    decoder.push(frame(true, 3));
    decoder.push(frame(false, 4));
    made.decodeQueueSize = 7;
    decoder.push(frame(false, 5)); // dropped: too far behind
    decoder.push(frame(false, 6)); // dropped: waits for a key frame now
    decoder.push(frame(true, 7)); // a key frame goes in whatever the queue
    made.decodeQueueSize = 6;
    decoder.push(frame(false, 8));
    expect(made.chunks.map((chunk) => [chunk.type, chunk.timestamp])).toEqual([
      ['key', 3],
      ['delta', 4],
      ['key', 7],
      ['delta', 8],
    ]);
    expect(keyframeRequests).toHaveLength(2); // the configure, then the long queue
  });
});

describe('the check page rules', () => {
  test('the primary display is chosen first, then the first one', () => {
    const display = (id: string, isPrimary: boolean) => ({ id, name: id, x: 0, y: 0, width: 1, height: 1, isPrimary });
    expect(chosenDisplay([display('a', false), display('b', true)])).toBe('b');
    expect(chosenDisplay([display('a', false)])).toBe('a');
    expect(chosenDisplay([])).toBeNull();
  });

  test.each([
    [{ kind: 'stopped' }, null],
    [{ kind: 'sinkClosed' }, null],
    [{ kind: 'monitorDisconnected' }, 'The display was disconnected or switched off. Choose another display and start again.'],
    [{ kind: 'error', message: 'encode: no display' }, 'encode: no display'],
  ] as const)('the end %j shows %j', (reason, text) => expect(endReasonText(reason)).toBe(text));
});
