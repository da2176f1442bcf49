import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { RemoteCandidate, SessionSnapshot, ViewerReport, WebCandidate } from '../../../src/bridge/types';
import { ViewerConnection, type ViewerBridge } from '../../../src/viewer/viewerConnection';
import type { AnsweringPeer, ViewerPeerHandlers, ViewerPeerOptions } from '../../../src/viewer/viewerPeer';

class FakePeer implements AnsweringPeer {
  answered: string[] = [];
  remote: WebCandidate[] = [];
  sent: unknown[] = [];
  closed = false;
  constructor(
    readonly handlers: ViewerPeerHandlers,
    readonly options: ViewerPeerOptions,
  ) {}
  answer(offer: string) {
    this.answered.push(offer);
    return Promise.resolve(`answer to ${offer}`);
  }
  addRemoteCandidate(candidate: WebCandidate) {
    this.remote.push(candidate);
  }
  setIceServers() {}
  connectionType() {
    return Promise.resolve('direct' as const);
  }
  sendInput(message: unknown) {
    this.sent.push(message);
  }
  close() {
    this.closed = true;
  }
}

function fixture(refuse?: Error) {
  const peers: FakePeer[] = [];
  const answers: Array<[string, string]> = [];
  const reports: Array<[string, ViewerReport]> = [];
  const logs: string[] = [];
  let deliver: (payload: RemoteCandidate) => void = () => undefined;
  const bridge: ViewerBridge = {
    sendAnswer: async (id, sdp) => void answers.push([id, sdp]),
    sendCandidate: async () => undefined,
    sendCandidatesDone: async () => undefined,
    reportViewer: async (id, report) => void reports.push([id, report]),
    onRemoteCandidate: async (handler) => {
      deliver = handler;
      return () => undefined;
    },
    log: async (line) => void logs.push(line),
    ownVersion: async () => '0.2.0',
  };
  const connection = new ViewerConnection(bridge, (handlers, options) => {
    if (refuse) throw refuse;
    const peer = new FakePeer(handlers, options);
    peers.push(peer);
    return peer;
  });
  return { connection, peers, answers, reports, logs, candidate: (payload: RemoteCandidate) => deliver(payload) };
}

function snapshot(changes: Partial<SessionSnapshot> = {}): SessionSnapshot {
  return {
    id: 's1',
    role: 'viewer',
    phase: 'negotiating',
    peer: { remoteId: '482913057', name: null, address: null },
    createdAtMs: 0,
    connectedAtMs: null,
    decisionDeadlineMs: null,
    offerSdp: 'offer 1',
    offerRevision: 1,
    relayOnly: false,
    viaServer: false,
    iceServers: null,
    controlAllowed: false,
    verificationCode: null,
    approvalInWindow: false,
    peerAppVersion: null,
    end: null,
    ...changes,
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const candidate = (n: number): WebCandidate => ({ candidate: `candidate:${n}`, sdpMid: '0', sdpMLineIndex: 0, usernameFragment: null });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('answers', () => {
  test('each offer revision is answered once, by one peer', async () => {
    const { connection, peers, answers } = fixture();
    for (const revision of [1, 1, 2, 2, 3]) connection.sync(snapshot({ offerRevision: revision, offerSdp: `offer ${revision}` }));
    await settle();
    expect(peers).toHaveLength(1);
    expect(answers).toEqual([
      ['s1', 'answer to offer 1'],
      ['s1', 'answer to offer 2'],
      ['s1', 'answer to offer 3'],
    ]);
  });

  test('nothing happens before the first offer; through the server the peer trickles, and the hello carries the features', async () => {
    const { connection, peers } = fixture();
    connection.sync(snapshot({ offerSdp: null, offerRevision: 0 }));
    expect(peers).toHaveLength(0);
    connection.sync(snapshot({ viaServer: true, relayOnly: true }));
    expect(peers[0].options).toMatchObject({ trickle: true, relayOnly: true, iceServers: [] });
    expect(await peers[0].options.hello?.()).toEqual({ app: '0.2.0', features: ['control', 'verificationCode', 'inputRefused'] });
  });

  test('an answer that completes after its session closed is dropped', async () => {
    const { connection, peers, answers, logs } = fixture();
    connection.sync(snapshot());
    connection.sync(snapshot({ phase: 'ended' }));
    await settle();
    expect(peers[0].closed).toBe(true);
    expect(answers).toEqual([]);
    expect(logs.some((line) => line.startsWith('viewer UI: answer ready too late revision=1 '))).toBe(true);
    expect(connection.getState().sessionId).toBeNull();
  });

  test('a peer that cannot be made reports a setup failure', async () => {
    const { connection, reports, logs } = fixture(new TypeError('bad ICE server'));
    connection.sync(snapshot());
    await settle();
    expect(reports).toEqual([['s1', { state: 'failed', reason: 'setup', message: 'bad ICE server' }]]);
    expect(logs).toContain('viewer UI: cannot create the video connection: bad ICE server');
  });
});

describe('early candidates', () => {
  test('candidates before the offer are kept, the last 64 of one session', async () => {
    const { connection, peers, candidate: deliver } = fixture();
    connection.sync(null);
    await settle();
    deliver({ sessionId: 'old', candidate: candidate(0) });
    for (let n = 1; n <= 65; n++) deliver({ sessionId: 's1', candidate: candidate(n) });
    connection.sync(snapshot());
    expect(peers[0].remote.map((c) => c.candidate)).toEqual(Array.from({ length: 64 }, (_, i) => `candidate:${i + 2}`));
    deliver({ sessionId: 's1', candidate: candidate(99) });
    expect(peers[0].remote).toHaveLength(65);
  });
});

describe('reports', () => {
  async function connected(viaServer: boolean) {
    const f = fixture();
    f.connection.sync(snapshot({ viaServer }));
    await settle();
    return { ...f, state: (s: RTCPeerConnectionState) => f.peers[0].handlers.onState(s) };
  }

  test('connected is reported once, also after a reconnection', async () => {
    const { state, reports } = await connected(false);
    state('connected');
    await settle();
    state('disconnected');
    state('connected');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reports).toEqual([['s1', { state: 'connected', connectionType: 'direct' }]]);
  });

  test.each([
    [false, 8_000],
    [true, 40_000],
  ])('through the server %s: disconnected for %i ms reports the loss; a recovery before that reports nothing', async (viaServer, wait) => {
    const { state, reports } = await connected(viaServer);
    state('disconnected');
    await vi.advanceTimersByTimeAsync(wait - 1);
    state('connected');
    state('disconnected');
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(reports.filter(([, r]) => r.state === 'failed')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(reports.at(-1)).toEqual(['s1', { state: 'failed', reason: 'connectionLost', message: 'ICE disconnected' }]);
  });

  test('failed before any connection is no direct path, at once on the local network', async () => {
    const { state, reports } = await connected(false);
    state('failed');
    expect(reports).toEqual([['s1', { state: 'failed', reason: 'noDirectPath', message: 'ICE failed' }]]);
  });

  test('through the server a failure waits 16 s, and a new offer keeps the session', async () => {
    const { connection, state, reports } = await connected(true);
    state('connected');
    await settle();
    state('failed');
    await vi.advanceTimersByTimeAsync(15_000);
    connection.sync(snapshot({ viaServer: true, offerRevision: 2, offerSdp: 'offer 2' }));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reports.map(([, r]) => r.state)).toEqual(['connected']);
    state('failed');
    await vi.advanceTimersByTimeAsync(16_000);
    expect(reports.at(-1)).toEqual(['s1', { state: 'failed', reason: 'connectionLost', message: 'ICE failed' }]);
  });
});

describe('control', () => {
  test('input goes out only while the host allows control; a closed channel withdraws it', async () => {
    const { connection, peers, logs } = fixture();
    connection.sync(snapshot());
    await settle();
    const peer = peers[0];
    connection.sendInput({ t: 'release' });
    peer.handlers.onControl?.(true);
    connection.sendInput({ t: 'key', code: 'KeyA', down: true });
    peer.handlers.onControl?.(false);
    connection.sendInput({ t: 'key', code: 'KeyA', down: false });
    expect(peer.sent).toEqual([{ t: 'key', code: 'KeyA', down: true }]);
    expect(logs).toContain('viewer UI: the host allowed control');
    expect(logs).toContain('viewer UI: the host withdrew control');
    expect(connection.getState().controlAllowed).toBe(false);
  });

  test("a closed session's late handlers change nothing", async () => {
    const { connection, peers } = fixture();
    connection.sync(snapshot());
    await settle();
    const old = peers[0];
    connection.sync(snapshot({ id: 's2' }));
    old.handlers.onControl?.(true);
    old.handlers.onPeerHello?.('9.9.9');
    old.handlers.onInputRefused?.();
    expect(connection.getState()).toMatchObject({ sessionId: 's2', controlAllowed: false, peerVersion: null, inputRefused: 0 });
  });
});
