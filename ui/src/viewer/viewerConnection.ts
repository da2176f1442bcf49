// Follows the session snapshots and owns at most one answering peer. It never ends a session:
// it reports, and the session engine decides.
import { appApi, sessionApi, type Unsubscribe } from '../bridge/commands';
import { errorText } from '../bridge/error';
import type { RemoteCandidate, SessionSnapshot, ViewerReport, WebCandidate } from '../bridge/types';
import { ownAppVersion, windowStateText } from './pageState';
import type { ViewerStats } from './stats';
import { ViewerStatsSummary } from './statsSummary';
import type { ViewerMessage } from './viewerMessage';
import { ViewerPeer, type AnsweringPeer, type ViewerPeerHandlers, type ViewerPeerOptions } from './viewerPeer';

export const viewerFeatures = ['control', 'verificationCode', 'inputRefused'] as const;
export const earlyCandidateLimit = 64;
export const recoveryMs = { direct: 8_000, viaServer: 40_000, failedViaServer: 16_000 };

export interface ViewerConnectionState {
  sessionId: string | null;
  stream: MediaStream | null;
  stats: ViewerStats | null;
  rtcState: RTCPeerConnectionState | null;
  controlAllowed: boolean;
  inputRefused: number;
  peerVersion: string | null;
}

const initialState: ViewerConnectionState = {
  sessionId: null,
  stream: null,
  stats: null,
  rtcState: null,
  controlAllowed: false,
  inputRefused: 0,
  peerVersion: null,
};

// The commands and events the connection uses; tests give their own.
export interface ViewerBridge {
  sendAnswer(sessionId: string, sdp: string): Promise<void>;
  sendCandidate(sessionId: string, candidate: WebCandidate): Promise<void>;
  sendCandidatesDone(sessionId: string): Promise<void>;
  reportViewer(sessionId: string, report: ViewerReport): Promise<void>;
  onRemoteCandidate(handler: (payload: RemoteCandidate) => void): Promise<Unsubscribe>;
  log(message: string): Promise<void>;
  ownVersion(): Promise<string>;
}

export type PeerFactory = (handlers: ViewerPeerHandlers, options: ViewerPeerOptions) => AnsweringPeer;

export const pageBridge: ViewerBridge = {
  sendAnswer: sessionApi.sendAnswer,
  sendCandidate: sessionApi.sendCandidate,
  sendCandidatesDone: sessionApi.sendCandidatesDone,
  reportViewer: sessionApi.reportViewer,
  onRemoteCandidate: sessionApi.onRemoteCandidate,
  log: appApi.logEvent,
  ownVersion: ownAppVersion,
};

const ignore = () => undefined;

function withWindow(line: string): string {
  const window = windowStateText();
  return window ? `${line} ${window}` : line;
}

export class ViewerConnection {
  private state: ViewerConnectionState = initialState;
  private readonly listeners = new Set<() => void>();
  private peer: AnsweringPeer | null = null;
  private reportedConnected = false;
  private recoveryTimer: ReturnType<typeof setTimeout> | undefined;
  private viaServer = false;
  private answeredRevision = 0;
  private iceServersKey = '[]';
  private early: RemoteCandidate[] = [];
  private candidatesSubscribed = false;
  private visibilityWatched = false;
  private readonly summary = new ViewerStatsSummary();

  constructor(
    private readonly bridge: ViewerBridge = pageBridge,
    private readonly createPeer: PeerFactory = (handlers, options) => new ViewerPeer(handlers, options),
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): ViewerConnectionState => this.state;

  sync(snapshot: SessionSnapshot | null): void {
    this.subscribeOnce();
    if (!snapshot || snapshot.role !== 'viewer' || snapshot.phase === 'ended') {
      if (this.state.sessionId !== null) this.close();
      return;
    }
    if (this.state.sessionId !== null && this.state.sessionId !== snapshot.id) this.close();
    if (!snapshot.offerSdp) return;
    if (this.state.sessionId !== snapshot.id) {
      this.start(snapshot, snapshot.offerSdp);
      return;
    }
    const key = JSON.stringify(snapshot.iceServers ?? []);
    if (key !== this.iceServersKey && snapshot.iceServers !== null) {
      this.iceServersKey = key;
      this.peer?.setIceServers(snapshot.iceServers);
    }
    // Each revision is answered exactly once; a new one is the host's ICE restart.
    if (snapshot.offerRevision > this.answeredRevision && this.peer) {
      this.cancelRecovery();
      void this.answerOffer(this.peer, snapshot.id, snapshot.offerSdp, snapshot.offerRevision);
    }
  }

  // Only while the host lets this viewer control.
  sendInput(message: ViewerMessage): void {
    if (this.state.controlAllowed) this.peer?.sendInput(message);
  }

  private publish(changes: Partial<ViewerConnectionState>, from: ViewerConnectionState = this.state): void {
    this.state = { ...from, ...changes };
    for (const listener of [...this.listeners]) listener();
  }

  private log(line: string): void {
    void this.bridge.log(line).catch(ignore);
  }

  private isCurrent(sessionId: string): boolean {
    return this.state.sessionId === sessionId;
  }

  private subscribeOnce(): void {
    if (!this.candidatesSubscribed) {
      this.candidatesSubscribed = true;
      this.bridge.onRemoteCandidate((payload) => this.onRemoteCandidate(payload)).catch(() => {
        this.candidatesSubscribed = false;
      });
    }
    if (!this.visibilityWatched && typeof document !== 'undefined') {
      this.visibilityWatched = true;
      document.addEventListener('visibilitychange', () => {
        if (this.state.sessionId !== null) this.log(`viewer UI: window ${windowStateText()}`);
      });
    }
  }

  private onRemoteCandidate(payload: RemoteCandidate): void {
    if (this.peer && payload.sessionId === this.state.sessionId) {
      this.peer.addRemoteCandidate(payload.candidate);
      return;
    }
    // A candidate for another session discards those kept for the previous one.
    this.early = [...this.early.filter((kept) => kept.sessionId === payload.sessionId), payload].slice(-earlyCandidateLimit);
  }

  private start(snapshot: SessionSnapshot, offerSdp: string): void {
    const id = snapshot.id;
    this.reportedConnected = false;
    this.summary.reset();
    this.viaServer = snapshot.viaServer;
    this.answeredRevision = 0;
    this.iceServersKey = JSON.stringify(snapshot.iceServers ?? []);
    this.publish({ sessionId: id }, initialState);
    let peer: AnsweringPeer;
    try {
      peer = this.createPeer(this.handlersFor(id), {
        iceServers: snapshot.iceServers ?? [],
        trickle: snapshot.viaServer,
        relayOnly: snapshot.relayOnly,
        hello: async () => ({ app: await this.bridge.ownVersion(), features: viewerFeatures }),
      });
    } catch (failure) {
      const text = errorText(failure);
      this.log(`viewer UI: cannot create the video connection: ${text}`);
      this.fail(id, 'setup', text);
      return;
    }
    this.peer = peer;
    const early = this.early.filter((kept) => kept.sessionId === id);
    this.early = [];
    for (const kept of early) peer.addRemoteCandidate(kept.candidate);
    void this.answerOffer(peer, id, offerSdp, snapshot.offerRevision);
  }

  private handlersFor(id: string): ViewerPeerHandlers {
    return {
      onStream: (stream) => this.publish({ stream }),
      onStats: (stats) => {
        this.publish({ stats });
        const line = this.summary.add(stats);
        if (line) this.log(line);
      },
      onState: (rtcState) => {
        if (this.isCurrent(id)) this.onRtcState(id, rtcState);
      },
      onCandidate: (candidate) => {
        if (!this.isCurrent(id)) return;
        const sent = candidate ? this.bridge.sendCandidate(id, candidate) : this.bridge.sendCandidatesDone(id);
        sent.catch(ignore);
      },
      onControl: (allowed) => {
        if (!this.isCurrent(id) || allowed === this.state.controlAllowed) return;
        this.publish({ controlAllowed: allowed });
        this.log(allowed ? 'viewer UI: the host allowed control' : 'viewer UI: the host withdrew control');
      },
      onPeerHello: (app) => {
        if (!this.isCurrent(id) || app === this.state.peerVersion) return;
        this.publish({ peerVersion: app });
        this.log(`viewer UI: host version ${app}`);
      },
      onInputRefused: () => {
        if (!this.isCurrent(id)) return;
        this.publish({ inputRefused: this.state.inputRefused + 1 });
        this.log('viewer UI: the desktop on the host refused the input');
      },
    };
  }

  private async answerOffer(peer: AnsweringPeer, id: string, offerSdp: string, revision: number): Promise<void> {
    this.answeredRevision = revision;
    const started = Date.now();
    this.log(withWindow(`viewer UI: offer seen revision=${revision} at=${new Date(started).toISOString()}`));
    try {
      const sdp = await peer.answer(offerSdp);
      const took = Date.now() - started;
      if (this.peer !== peer) {
        this.log(withWindow(`viewer UI: answer ready too late revision=${revision} took_ms=${took}`));
        return;
      }
      this.log(withWindow(`viewer UI: answer ready revision=${revision} took_ms=${took}`));
      await this.bridge.sendAnswer(id, sdp);
    } catch (failure) {
      if (this.peer !== peer) return;
      const text = errorText(failure);
      this.log(`viewer UI: answering failed revision=${revision}: ${text}`);
      this.fail(id, 'setup', text);
    }
  }

  private onRtcState(id: string, rtcState: RTCPeerConnectionState): void {
    this.publish({ rtcState });
    if (rtcState === 'connected') {
      this.cancelRecovery();
      const peer = this.peer;
      // A reconnection after an ICE restart is not reported again.
      if (this.reportedConnected || !peer) return;
      this.reportedConnected = true;
      void peer.connectionType().then((connectionType) => {
        if (this.peer === peer) this.report(id, { state: 'connected', connectionType });
      });
    } else if (rtcState === 'disconnected') {
      this.cancelRecovery();
      this.recoveryTimer = setTimeout(
        () => this.fail(id, 'connectionLost', 'ICE disconnected'),
        this.viaServer ? recoveryMs.viaServer : recoveryMs.direct,
      );
    } else if (rtcState === 'failed') {
      const reason = this.reportedConnected ? 'connectionLost' : 'noDirectPath';
      if (!this.viaServer) {
        this.fail(id, reason, 'ICE failed');
        return;
      }
      this.cancelRecovery();
      this.recoveryTimer = setTimeout(() => this.fail(id, reason, 'ICE failed'), recoveryMs.failedViaServer);
    }
  }

  private fail(id: string, reason: 'setup' | 'connectionLost' | 'noDirectPath', message: string): void {
    this.cancelRecovery();
    this.report(id, { state: 'failed', reason, message });
  }

  private report(id: string, report: ViewerReport): void {
    this.bridge.reportViewer(id, report).catch(ignore);
  }

  private cancelRecovery(): void {
    if (this.recoveryTimer !== undefined) clearTimeout(this.recoveryTimer);
    this.recoveryTimer = undefined;
  }

  private close(): void {
    this.cancelRecovery();
    this.peer?.close();
    this.peer = null;
    this.answeredRevision = 0;
    this.publish({}, initialState);
  }
}
