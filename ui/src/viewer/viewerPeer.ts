// One browser RTCPeerConnection on the answering side of a viewer session.
import type { IceServer, WebCandidate } from '../bridge/types';
import { parseHostMessage } from './hostMessage';
import { isMdnsCandidate, stripMdnsCandidates } from './mdns';
import { selectedPathType, statsSample, type ConnectionType, type StatsCounters, type StatsEntry, type ViewerStats } from './stats';
import type { ViewerMessage } from './viewerMessage';

export const inputChannelLabel = 'input';
export const sendLimitBytes = 65_536;
export const gatherWaitMs = { withoutIceServers: 2_500, withIceServers: 5_000 };
export const statsIntervalMs = 1_000;

export interface ViewerPeerHandlers {
  onStream: (stream: MediaStream) => void;
  onStats: (stats: ViewerStats) => void;
  onState: (state: RTCPeerConnectionState) => void;
  onCandidate?: (candidate: WebCandidate | null) => void;
  onControl?: (allowed: boolean) => void;
  onPeerHello?: (app: string) => void;
  onInputRefused?: () => void;
}

export interface ViewerPeerOptions {
  iceServers?: IceServer[];
  trickle?: boolean;
  relayOnly: boolean;
  hello?: () => Promise<{ app: string; features: readonly string[] }>;
}

// What the viewer connection needs of a peer; tests give it their own.
export interface AnsweringPeer {
  answer(offerSdp: string): Promise<string>;
  addRemoteCandidate(candidate: WebCandidate): void;
  setIceServers(servers: IceServer[]): void;
  connectionType(): Promise<ConnectionType>;
  sendInput(message: ViewerMessage): void;
  close(): void;
}

// The native record writes an absent user name or credential as null; the browser would turn
// that into the text "null".
function browserIceServers(servers: readonly IceServer[]): RTCIceServer[] {
  return servers.map(({ urls, username, credential }) => ({
    urls,
    ...(typeof username === 'string' ? { username } : {}),
    ...(typeof credential === 'string' ? { credential } : {}),
  }));
}

// Latency over smoothness. Chromium 102 has no jitterBufferTarget, and assigning an unknown
// member does not throw there, so its presence decides.
function playAtOnce(receiver: RTCRtpReceiver): void {
  const tunable = receiver as RTCRtpReceiver & { jitterBufferTarget?: number | null; playoutDelayHint?: number | null };
  if ('jitterBufferTarget' in tunable) {
    try {
      tunable.jitterBufferTarget = 0;
      return;
    } catch {
      // falls back to the older hint below
    }
  }
  tunable.playoutDelayHint = 0;
}

export class ViewerPeer implements AnsweringPeer {
  private readonly pc: RTCPeerConnection;
  private statsTimer: ReturnType<typeof setInterval> | undefined;
  private previous: StatsCounters | null = null;
  private closed = false;
  private readonly gatherTimeoutMs: number;
  private readonly trickle: boolean;
  private pendingRemote: WebCandidate[] = [];
  private applyingOffer = false;
  private input: RTCDataChannel | null = null;

  constructor(
    private readonly handlers: ViewerPeerHandlers,
    private readonly options: ViewerPeerOptions,
  ) {
    const iceServers = options.iceServers ?? [];
    this.pc = new RTCPeerConnection({
      iceServers: browserIceServers(iceServers),
      bundlePolicy: 'max-bundle',
      iceTransportPolicy: options.relayOnly ? 'relay' : 'all',
    });
    this.gatherTimeoutMs = iceServers.length > 0 ? gatherWaitMs.withIceServers : gatherWaitMs.withoutIceServers;
    this.trickle = options.trickle ?? false;
    this.pc.onicecandidate = (event) => this.onLocalCandidate(event.candidate);
    this.pc.ontrack = (event) => {
      playAtOnce(event.receiver);
      handlers.onStream(event.streams[0] ?? new MediaStream([event.track]));
    };
    this.pc.ondatachannel = (event) => this.onDataChannel(event.channel);
    this.pc.onconnectionstatechange = () => {
      if (!this.closed) handlers.onState(this.pc.connectionState);
    };
  }

  async answer(offerSdp: string): Promise<string> {
    this.applyingOffer = true;
    try {
      await this.pc.setRemoteDescription({ type: 'offer', sdp: offerSdp });
    } finally {
      this.applyingOffer = false;
    }
    const queued = this.pendingRemote;
    this.pendingRemote = [];
    for (const candidate of queued) await this.applyRemote(candidate);
    const answer = await this.pc.createAnswer();
    await this.pc.setLocalDescription(answer);
    if (!this.trickle) await this.waitForGathering();
    const sdp = this.pc.localDescription?.sdp ?? answer.sdp ?? '';
    if (this.statsTimer === undefined && !this.closed) {
      this.statsTimer = setInterval(() => void this.collectStats(), statsIntervalMs);
    }
    return stripMdnsCandidates(sdp);
  }

  addRemoteCandidate(candidate: WebCandidate): void {
    if (!this.pc.remoteDescription || this.applyingOffer) this.pendingRemote.push(candidate);
    else void this.applyRemote(candidate);
  }

  setIceServers(servers: IceServer[]): void {
    try {
      this.pc.setConfiguration({ ...this.pc.getConfiguration(), iceServers: browserIceServers(servers) });
    } catch {
      // the running connection keeps its servers
    }
  }

  private async applyRemote(candidate: WebCandidate): Promise<void> {
    try {
      await this.pc.addIceCandidate(candidate);
    } catch {
      // a candidate the browser refuses is left out
    }
  }

  async connectionType(): Promise<ConnectionType> {
    try {
      return selectedPathType([...(await this.pc.getStats()).values()] as StatsEntry[]);
    } catch {
      return 'unknown';
    }
  }

  // Input is never queued behind a congested channel: what cannot go now is dropped.
  sendInput(message: ViewerMessage): void {
    const channel = this.input;
    if (!channel || channel.readyState !== 'open' || channel.bufferedAmount > sendLimitBytes) return;
    try {
      channel.send(JSON.stringify(message));
    } catch {
      // dropped
    }
  }

  close(): void {
    this.closed = true;
    if (this.statsTimer !== undefined) clearInterval(this.statsTimer);
    this.statsTimer = undefined;
    this.pc.close();
  }

  private async collectStats(): Promise<void> {
    if (this.closed) return;
    let entries: StatsEntry[];
    try {
      entries = [...(await this.pc.getStats()).values()] as StatsEntry[];
    } catch {
      return;
    }
    if (this.closed) return;
    const sample = statsSample(entries, this.previous);
    if (!sample) return;
    this.previous = sample.counters;
    this.handlers.onStats(sample.stats);
  }

  private waitForGathering(): Promise<void> {
    if (this.pc.iceGatheringState === 'complete') return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.pc.removeEventListener('icegatheringstatechange', onChange);
        resolve();
      };
      const onChange = () => {
        if (this.pc.iceGatheringState === 'complete') done();
      };
      const timer = setTimeout(done, this.gatherTimeoutMs);
      this.pc.addEventListener('icegatheringstatechange', onChange);
    });
  }

  private onLocalCandidate(candidate: RTCIceCandidate | null): void {
    if (this.closed || !this.trickle) return;
    if (!candidate) {
      this.handlers.onCandidate?.(null);
      return;
    }
    if (!candidate.candidate || isMdnsCandidate(candidate.candidate)) return;
    this.handlers.onCandidate?.({
      candidate: candidate.candidate,
      sdpMid: candidate.sdpMid,
      sdpMLineIndex: candidate.sdpMLineIndex,
      usernameFragment: candidate.usernameFragment,
    });
  }

  private onDataChannel(channel: RTCDataChannel): void {
    if (channel.label !== inputChannelLabel) return;
    this.input = channel;
    const hello = this.options.hello;
    if (hello) {
      const sendHello = () => {
        hello().then(
          ({ app, features }) => this.sendInput({ t: 'hello', app, features }),
          () => undefined,
        );
      };
      if (channel.readyState === 'open') sendHello();
      else channel.addEventListener('open', sendHello, { once: true });
    }
    channel.addEventListener('message', (event: MessageEvent) => {
      if (this.closed || typeof event.data !== 'string') return;
      const message = parseHostMessage(event.data);
      if (message?.kind === 'control') this.handlers.onControl?.(message.allowed);
      else if (message?.kind === 'inputRefused') this.handlers.onInputRefused?.();
      else if (message?.kind === 'hello') this.handlers.onPeerHello?.(message.app);
    });
    // A closed channel means no control.
    channel.addEventListener('close', () => {
      if (this.input === channel) this.input = null;
      if (!this.closed) this.handlers.onControl?.(false);
    });
  }
}
