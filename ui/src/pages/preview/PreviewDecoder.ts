import { readPreviewFrame, type PreviewStreamInfo } from './previewWire';

// Above this many queued chunks delta frames are dropped until the next key frame.
export const MAX_DECODE_QUEUE = 6;

// Decodes the check's H.264 access units with WebCodecs and draws each picture on the canvas
// at once, without pacing.
export class PreviewDecoder {
  private decoder: VideoDecoder | null = null;
  private waitingForKey = true;
  private rendered = 0;
  private readonly ctx: CanvasRenderingContext2D | null;
  // When each chunk went in, by its timestamp, for the time it took to come out.
  private readonly submitted = new Map<number, number>();
  private decodeTimes: number[] = [];

  static isSupported(): boolean {
    return typeof window !== 'undefined' && 'VideoDecoder' in window;
  }

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly onError: (message: string) => void,
    private readonly onNeedKeyframe: () => void,
  ) {
    this.ctx = canvas.getContext('2d', { alpha: false, desynchronized: true });
  }

  async configure(info: PreviewStreamInfo): Promise<void> {
    const base: VideoDecoderConfig = {
      codec: info.codec,
      codedWidth: info.width,
      codedHeight: info.height,
      optimizeForLatency: true,
    };
    const preferred: VideoDecoderConfig = { ...base, hardwareAcceleration: 'prefer-hardware' };
    let chosen: VideoDecoderConfig | null = null;
    for (const config of [preferred, base]) {
      if ((await VideoDecoder.isConfigSupported(config)).supported) {
        chosen = config;
        break;
      }
    }
    if (!chosen) throw new Error(`This system cannot decode ${info.codec}`);
    this.close();
    this.canvas.width = info.width;
    this.canvas.height = info.height;
    const decoder = new VideoDecoder({
      output: (picture) => this.draw(picture),
      error: (error) => {
        this.waitingForKey = true;
        this.onError(error.message);
      },
    });
    decoder.configure(chosen);
    this.decoder = decoder;
    this.waitingForKey = true;
    this.onNeedKeyframe();
  }

  push(message: ArrayBuffer): void {
    const decoder = this.decoder;
    const frame = readPreviewFrame(message);
    if (!decoder || decoder.state !== 'configured' || !frame) return;
    if (this.waitingForKey && !frame.keyframe) return;
    if (decoder.decodeQueueSize > MAX_DECODE_QUEUE && !frame.keyframe) {
      this.waitingForKey = true;
      this.onNeedKeyframe();
      return;
    }
    this.waitingForKey = false;
    this.submitted.set(frame.ptsUs, performance.now());
    decoder.decode(new EncodedVideoChunk({ type: frame.keyframe ? 'key' : 'delta', timestamp: frame.ptsUs, data: frame.data }));
  }

  takeRendered(): number {
    const count = this.rendered;
    this.rendered = 0;
    return count;
  }

  // Milliseconds from handing each chunk to the decoder until its picture came out, since the
  // last call.
  takeDecodeTimes(): number[] {
    const times = this.decodeTimes;
    this.decodeTimes = [];
    return times;
  }

  close(): void {
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    this.decoder = null;
    this.submitted.clear();
  }

  private draw(picture: VideoFrame): void {
    try {
      const started = this.submitted.get(picture.timestamp);
      if (started !== undefined) {
        this.submitted.delete(picture.timestamp);
        this.decodeTimes.push(performance.now() - started);
      }
      this.ctx?.drawImage(picture, 0, 0, this.canvas.width, this.canvas.height);
      this.rendered += 1;
    } finally {
      picture.close();
    }
  }
}
