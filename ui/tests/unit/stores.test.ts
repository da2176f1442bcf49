import { beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, sampleResponses } from '../support/fake-shell.js';
import { changeLanguage, setUpTranslations } from '../../src/i18n';
import type { HostStats, SessionSnapshot } from '../../src/bridge/types';
import { createDeviceStore } from '../../src/state/deviceStore';
import { createSessionStore, isLiveSession } from '../../src/state/sessionStore';
import { createSettingsStore } from '../../src/state/settingsStore';
import { createUpdateStore } from '../../src/state/updateStore';

let fake: ReturnType<typeof installFakeShell>;

beforeAll(async () => {
  setUpTranslations();
  await changeLanguage('en');
});

beforeEach(() => {
  fake = installFakeShell(window);
});

function snapshot(changes: Partial<SessionSnapshot> = {}): SessionSnapshot {
  return {
    id: 's1', role: 'host', phase: 'active', peer: { remoteId: '123456789', name: 'Dilnoza', address: null },
    createdAtMs: 1, connectedAtMs: 2, decisionDeadlineMs: null, offerSdp: null, offerRevision: 1,
    relayOnly: false, viaServer: true, iceServers: null, controlAllowed: true, verificationCode: null,
    approvalInWindow: false, peerAppVersion: null, end: null, ...changes,
  };
}

const stats = (sessionId: string): HostStats => ({
  sessionId, fps: 30, bitrateKbps: 2500, targetKbps: 3000, estimateKbps: null, rttMs: 12, lossPercent: 0,
  width: 1920, height: 1080, encoder: 'libx264', hardware: false, cpuPercent: 9, path: null,
});

function sessionStore() {
  const synced: Array<SessionSnapshot | null> = [];
  const toasts: string[] = [];
  const store = createSessionStore({ sync: (s) => synced.push(s) }, (text) => toasts.push(text));
  return { store, synced, toasts };
}

describe('DeviceStore', () => {
  test('a network status before the first overview is dropped, later ones replace the network part', async () => {
    const store = createDeviceStore();
    store.getState().setNetwork({ online: false, lanAddresses: [] });
    expect(store.getState().overview).toBeNull();
    await store.getState().load();
    store.getState().setNetwork({ online: false, lanAddresses: [] });
    expect(store.getState().overview?.network).toEqual({ online: false, lanAddresses: [] });
    expect(store.getState().overview?.remoteId).toBe('482913057');
  });

  test('a failed reload keeps the last overview and records the message', async () => {
    const store = createDeviceStore();
    await store.getState().load();
    fake.responses.get_server_status = { error: { code: 'internal', message: 'internal error: state lock poisoned', key: null } };
    await store.getState().load();
    expect(store.getState().overview?.remoteId).toBe('482913057');
    expect(store.getState().server?.state).toBe('online');
    expect(store.getState().error).toBe('internal error: state lock poisoned');
    store.getState().setServer({ state: 'retrying', address: 'a', problem: 'network', retryAtMs: 5 });
    expect(store.getState().server?.state).toBe('retrying');
  });
});

describe('SessionStore', () => {
  test('an ended session is not shown at start, a running one is handed to the viewer', async () => {
    const { store, synced } = sessionStore();
    fake.responses.get_session = { result: snapshot({ phase: 'ended' }) };
    await store.getState().load();
    fake.responses.get_session = { result: snapshot({ role: 'viewer', phase: 'connecting' }) };
    await store.getState().load();
    fake.responses.get_session = { error: 'broken' };
    await store.getState().load();
    expect(synced.map((s) => s?.phase ?? null)).toEqual([null, 'connecting']);
    expect(store.getState().snapshot?.phase).toBe('connecting');
  });

  test.each([
    ['the viewer ends an active host session', snapshot(), { kind: 'remoteEnded' }, ['Dilnoza ended the session']],
    ['it ends any other way', snapshot(), { kind: 'displayDisconnected' }, ['Screen sharing ended']],
    ['a nameless viewer ends it', snapshot({ peer: { remoteId: '123456789', name: null, address: null } }), { kind: 'remoteEnded' }, ['123 456 789 ended the session']],
    ['a viewer session ends', snapshot({ role: 'viewer' }), { kind: 'remoteEnded' }, []],
    ['a host request never became active', snapshot({ phase: 'awaitingApproval' }), { kind: 'remoteEnded' }, []],
  ])('toasts when %s', (_, before, end, toastsShown) => {
    const { store, toasts } = sessionStore();
    store.getState().apply(before);
    store.getState().apply({ ...before, phase: 'ended', end: end as SessionSnapshot['end'] });
    expect(toasts).toEqual(toastsShown);
  });

  test('host figures belong to the stored session only', () => {
    const { store, synced } = sessionStore();
    store.getState().setHostStats(stats('s1'));
    expect(store.getState().hostStats).toBeNull();
    store.getState().apply(snapshot());
    store.getState().setHostStats(stats('other'));
    expect(store.getState().hostStats).toBeNull();
    store.getState().setHostStats(stats('s1'));
    store.getState().apply(snapshot({ controlAllowed: false }));
    expect(store.getState().hostStats?.sessionId).toBe('s1');
    store.getState().apply(snapshot({ id: 's2' }));
    expect(store.getState().hostStats).toBeNull();
    expect(synced.map((s) => s?.id)).toEqual(['s1', 's1', 's2']);
  });

  test('figures go with the end, and dismiss clears only an ended session', () => {
    const { store } = sessionStore();
    store.getState().apply(snapshot());
    store.getState().setHostStats(stats('s1'));
    store.getState().dismiss();
    expect(isLiveSession(store.getState().snapshot)).toBe(true);
    store.getState().apply(snapshot({ phase: 'ended', end: { kind: 'localEnded' } }));
    expect(store.getState().hostStats).toBeNull();
    expect(isLiveSession(store.getState().snapshot)).toBe(false);
    store.getState().dismiss();
    expect(store.getState().snapshot).toBeNull();
  });
});

describe('SettingsStore', () => {
  test('an update before loading sends nothing', async () => {
    const store = createSettingsStore();
    await expect(store.getState().update({ maxFps: 60 })).rejects.toThrow('Settings are not loaded yet');
    expect(fake.calls).toEqual([]);
  });

  test('an update sends the whole record and keeps what the native side stored', async () => {
    const store = createSettingsStore();
    await store.getState().load();
    const stored = { ...sampleResponses().get_settings.result, computerName: 'studio' };
    fake.responses.update_settings = { result: stored };
    await expect(store.getState().update({ computerName: '  studio  ' })).resolves.toEqual(stored);
    expect(fake.calls.at(-1)).toEqual({
      cmd: 'update_settings',
      args: { settings: { ...sampleResponses().get_settings.result, computerName: '  studio  ' } },
    });
    expect(store.getState().settings).toEqual(stored);
  });

  test('a refused update keeps the settings; a failed load records its message', async () => {
    const store = createSettingsStore();
    await store.getState().load();
    fake.responses.update_settings = { error: { code: 'validation', message: 'Port must be between 1024 and 65535', key: 'portRange' } };
    await expect(store.getState().update({ lanPort: 80 })).rejects.toMatchObject({ key: 'portRange' });
    expect(store.getState().settings?.lanPort).toBe(47800);
    fake.responses.get_settings = { error: { code: 'data_format', message: 'stored data is malformed: x', key: null } };
    await store.getState().load();
    expect(store.getState().error).toBe('stored data is malformed: x');
    expect(store.getState().settings?.lanPort).toBe(47800);
  });
});

describe('SettingsStore saves in quick succession', () => {
  // A native side that answers each save late, with what it was sent, as it stores it.
  function echoingSaves() {
    const sent: Array<Record<string, unknown>> = [];
    const answers: Array<() => void> = [];
    const invoke = fake.invoke.bind(fake);
    fake.invoke = (cmd, args) => {
      if (cmd !== 'update_settings') return invoke(cmd, args);
      const settings = (args as { settings: Record<string, unknown> }).settings;
      sent.push(settings);
      return new Promise((done, fail) =>
        answers.push(() => (settings.maxFps === 0 ? fail({ code: 'validation', message: 'x', key: 'fpsRange' }) : done({ ...settings }))),
      );
    };
    return { sent, answerNext: () => answers.shift()?.() };
  }

  test('each save is sent after the previous reply and built on it', async () => {
    const store = createSettingsStore();
    await store.getState().load();
    const native = echoingSaves();
    const first = store.getState().update({ allowControl: false });
    const refused = store.getState().update({ maxFps: 0 });
    const third = store.getState().update({ theme: 'dark' });
    await Promise.resolve();
    expect(native.sent).toHaveLength(1);
    native.answerNext();
    await first;
    await vi.waitFor(() => expect(native.sent).toHaveLength(2));
    native.answerNext();
    await expect(refused).rejects.toMatchObject({ key: 'fpsRange' });
    await vi.waitFor(() => expect(native.sent).toHaveLength(3));
    native.answerNext();
    await third;
    expect(native.sent[2]).toMatchObject({ allowControl: false, maxFps: 30, theme: 'dark' });
    expect(store.getState().settings).toMatchObject({ allowControl: false, maxFps: 30, theme: 'dark' });
  });
});

describe('UpdateStore', () => {
  test('a failed load is silent and events fill the store', async () => {
    const store = createUpdateStore();
    fake.responses.get_update_status = { error: 'broken' };
    await store.getState().load();
    expect(store.getState().status).toBeNull();
    const status = { ...sampleResponses().get_update_status.result, latest: '0.3.0', available: true };
    store.getState().set(status);
    expect(store.getState().status).toEqual(status);
  });
});
