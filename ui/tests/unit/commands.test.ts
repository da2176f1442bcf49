import { beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, sampleResponses } from '../support/fake-shell.js';
import {
  appApi,
  deviceApi,
  historyApi,
  previewApi,
  serverApi,
  sessionApi,
  settingsApi,
  updateApi,
} from '../../src/bridge/commands';
import { AppError } from '../../src/bridge/error';

let fake: ReturnType<typeof installFakeShell>;

beforeEach(() => {
  fake = installFakeShell(window, new Proxy(sampleResponses(), { get: (table, cmd: string) => table[cmd as keyof typeof table] ?? { result: null } }));
});

const settings = sampleResponses().get_settings.result;
const candidate = { candidate: 'candidate:1 1 udp 1 192.168.1.2 5000 typ host', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: null };
const report = { state: 'connected', connectionType: 'direct' } as const;

describe('the command groups send exactly these requests', () => {
  test.each<[string, () => Promise<unknown>, string, Record<string, unknown> | undefined]>([
    ['deviceApi.overview', () => deviceApi.overview(), 'get_device_overview', undefined],
    ['deviceApi.validateRemoteId', () => deviceApi.validateRemoteId('123 456 789'), 'validate_remote_id', { input: '123 456 789' }],
    ['serverApi.status', () => serverApi.status(), 'get_server_status', undefined],
    ['serverApi.reconnect', () => serverApi.reconnect(), 'reconnect_server', undefined],
    ['serverApi.requestNewId', () => serverApi.requestNewId(), 'request_new_remote_id', undefined],
    ['sessionApi.current', () => sessionApi.current(), 'get_session', undefined],
    ['sessionApi.connect', () => sessionApi.connect('192.168.1.20'), 'connect_to_device', { target: '192.168.1.20' }],
    ['sessionApi.respond', () => sessionApi.respond('s1', true, false), 'respond_to_request', { sessionId: 's1', accept: true, allowControl: false }],
    ['sessionApi.setControl', () => sessionApi.setControl('s1', true), 'set_remote_control', { sessionId: 's1', allowed: true }],
    ['sessionApi.sendAnswer', () => sessionApi.sendAnswer('s1', 'v=0'), 'send_session_answer', { sessionId: 's1', sdp: 'v=0' }],
    ['sessionApi.sendCandidate', () => sessionApi.sendCandidate('s1', candidate), 'send_session_candidate', { sessionId: 's1', candidate }],
    ['sessionApi.sendCandidatesDone', () => sessionApi.sendCandidatesDone('s1'), 'send_session_candidates_done', { sessionId: 's1' }],
    ['sessionApi.reportViewer', () => sessionApi.reportViewer('s1', report), 'report_viewer_state', { sessionId: 's1', report }],
    ['sessionApi.end', () => sessionApi.end('s1'), 'end_session', { sessionId: 's1' }],
    ['settingsApi.get', () => settingsApi.get(), 'get_settings', undefined],
    ['settingsApi.update', () => settingsApi.update(settings), 'update_settings', { settings }],
    ['updateApi.status', () => updateApi.status(), 'get_update_status', undefined],
    ['updateApi.check', () => updateApi.check(), 'check_for_updates', undefined],
    ['updateApi.openDownload', () => updateApi.openDownload(), 'open_update_download', undefined],
    ['appApi.info', () => appApi.info(), 'get_app_info', undefined],
    ['appApi.openLogDir', () => appApi.openLogDir(), 'open_log_dir', undefined],
    ['appApi.pickLogDir', () => appApi.pickLogDir(), 'pick_log_dir', undefined],
    ['appApi.readLog', () => appApi.readLog(), 'read_log', undefined],
    ['appApi.logEvent', () => appApi.logEvent('viewer UI: hello'), 'log_ui_event', { message: 'viewer UI: hello' }],
    ['historyApi.list', () => historyApi.list(), 'list_history', undefined],
    ['historyApi.remove', () => historyApi.remove('e1'), 'delete_history_entry', { id: 'e1' }],
    ['historyApi.clear', () => historyApi.clear(), 'clear_history', undefined],
    ['previewApi.monitors', () => previewApi.monitors(), 'list_monitors', undefined],
    ['previewApi.stop', () => previewApi.stop(), 'stop_preview', undefined],
    ['previewApi.requestKeyframe', () => previewApi.requestKeyframe(), 'request_preview_keyframe', undefined],
  ])('%s', async (_, call, cmd, args) => {
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  test('previewApi.start hands over two channels whose handlers are already set', async () => {
    const frames: unknown[] = [];
    const events: unknown[] = [];
    await previewApi.start('DP-1', (frame) => frames.push(frame), (event) => events.push(event));
    const [framesChannel, eventsChannel] = fake.channels;
    expect(fake.calls).toEqual([
      { cmd: 'start_preview', args: { monitorId: 'DP-1', frames: { __channel: framesChannel.id }, events: { __channel: eventsChannel.id } } },
    ]);
    const bytes = new Uint8Array([0, 1, 2]).buffer;
    framesChannel.onmessage(bytes);
    eventsChannel.onmessage('{"type":"ended","reason":{"kind":"stopped"}}');
    eventsChannel.onmessage('not json');
    expect(frames).toEqual([bytes]);
    expect(events).toEqual([{ type: 'ended', reason: { kind: 'stopped' } }]);
  });
});

describe('failures and events', () => {
  test('a native failure arrives as an AppError with its key', async () => {
    fake.responses.get_settings = { error: { code: 'validation', message: 'Port must be between 1024 and 65535', key: 'portRange' } };
    await expect(settingsApi.get()).rejects.toMatchObject({ name: 'AppError', code: 'validation', key: 'portRange' });
  });

  test('a shell rejection text and a missing shell are AppErrors too', async () => {
    fake.responses.get_settings = { error: 'invalid args `settings` for command `update_settings`' };
    await expect(settingsApi.get()).rejects.toMatchObject({ code: 'unknown', message: 'invalid args `settings` for command `update_settings`' });
    delete window.__ZELVORA_SHELL__;
    await expect(deviceApi.overview()).rejects.toBeInstanceOf(AppError);
    await expect(deviceApi.onChanged(() => undefined)).rejects.toThrow();
  });

  test('writing a log line never fails its caller', async () => {
    fake.responses.log_ui_event = { error: { code: 'internal', message: 'internal error: x', key: null } };
    await expect(appApi.logEvent('viewer UI: x')).resolves.toBeUndefined();
  });

  test('subscriptions hand on the payload until they are cancelled', async () => {
    const seen = vi.fn();
    const changed = vi.fn();
    const stop = await deviceApi.onNetworkStatus(seen);
    await deviceApi.onChanged(changed);
    fake.emit('network://status', { online: false, lanAddresses: [] });
    fake.emit('device://changed', { ignored: true });
    stop();
    fake.emit('network://status', { online: true, lanAddresses: ['10.0.0.2'] });
    expect(seen.mock.calls).toEqual([[{ online: false, lanAddresses: [] }]]);
    expect(changed.mock.calls).toEqual([[]]);
  });
});
