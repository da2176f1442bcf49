import { shell, type ShellChannel } from './shell';
import { toAppError } from './error';
import type {
  AppInfo,
  DeviceOverview,
  DisplayInfo,
  HistoryEntry,
  HostStats,
  LogTail,
  NetworkStatus,
  PreviewEvent,
  PreviewFrame,
  RemoteCandidate,
  ServerStatus,
  SessionSnapshot,
  Settings,
  UpdateStatus,
  ViewerReport,
  WebCandidate,
} from './types';

export type Unsubscribe = () => void;

export async function invokeCommand<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    const facility = shell();
    return (await (args === undefined ? facility.invoke(command) : facility.invoke(command, args))) as T;
  } catch (failure) {
    throw toAppError(failure);
  }
}

function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  return Promise.resolve().then(() => shell().listen(event, (message) => handler(message.payload as T)));
}

// The handler is set before the channel is handed to the native side, so no message is missed.
function openChannel(handler: (message: string | ArrayBuffer) => void): ShellChannel {
  const channel = new (shell().Channel)();
  channel.onmessage = handler;
  return channel;
}

// Preview events arrive as JSON text; one that cannot be read is dropped rather than thrown
// inside the shell's delivery.
function readPreviewEvent(message: string | ArrayBuffer): PreviewEvent | undefined {
  if (typeof message !== 'string') return undefined;
  try {
    return JSON.parse(message) as PreviewEvent;
  } catch {
    return undefined;
  }
}

export const deviceApi = {
  overview: () => invokeCommand<DeviceOverview>('get_device_overview'),
  validateRemoteId: (input: string) => invokeCommand<string>('validate_remote_id', { input }),
  onNetworkStatus: (handler: (status: NetworkStatus) => void) => subscribe('network://status', handler),
  onChanged: (handler: () => void) => subscribe('device://changed', () => handler()),
};

export const serverApi = {
  status: () => invokeCommand<ServerStatus>('get_server_status'),
  reconnect: () => invokeCommand<void>('reconnect_server'),
  requestNewId: () => invokeCommand<void>('request_new_remote_id'),
  onStatus: (handler: (status: ServerStatus) => void) => subscribe('server://status', handler),
};

export const sessionApi = {
  current: () => invokeCommand<SessionSnapshot | null>('get_session'),
  connect: (target: string) => invokeCommand<SessionSnapshot>('connect_to_device', { target }),
  respond: (sessionId: string, accept: boolean, allowControl: boolean) =>
    invokeCommand<void>('respond_to_request', { sessionId, accept, allowControl }),
  setControl: (sessionId: string, allowed: boolean) => invokeCommand<void>('set_remote_control', { sessionId, allowed }),
  sendAnswer: (sessionId: string, sdp: string) => invokeCommand<void>('send_session_answer', { sessionId, sdp }),
  sendCandidate: (sessionId: string, candidate: WebCandidate) =>
    invokeCommand<void>('send_session_candidate', { sessionId, candidate }),
  sendCandidatesDone: (sessionId: string) => invokeCommand<void>('send_session_candidates_done', { sessionId }),
  reportViewer: (sessionId: string, report: ViewerReport) =>
    invokeCommand<void>('report_viewer_state', { sessionId, report }),
  end: (sessionId: string) => invokeCommand<void>('end_session', { sessionId }),
  onChanged: (handler: (snapshot: SessionSnapshot) => void) => subscribe('session://changed', handler),
  onRemoteCandidate: (handler: (candidate: RemoteCandidate) => void) =>
    subscribe('session://remote-candidate', handler),
  onHostStats: (handler: (stats: HostStats) => void) => subscribe('session://host-stats', handler),
};

export const settingsApi = {
  get: () => invokeCommand<Settings>('get_settings'),
  update: (settings: Settings) => invokeCommand<Settings>('update_settings', { settings }),
};

export const updateApi = {
  status: () => invokeCommand<UpdateStatus>('get_update_status'),
  check: () => invokeCommand<void>('check_for_updates'),
  openDownload: () => invokeCommand<void>('open_update_download'),
  onStatus: (handler: (status: UpdateStatus) => void) => subscribe('update://status', handler),
};

export const appApi = {
  info: () => invokeCommand<AppInfo>('get_app_info'),
  openLogDir: () => invokeCommand<void>('open_log_dir'),
  pickLogDir: () => invokeCommand<string | null>('pick_log_dir'),
  readLog: () => invokeCommand<LogTail>('read_log'),
  // Writing a log line must never disturb its caller.
  logEvent: (message: string) => invokeCommand<void>('log_ui_event', { message }).catch(() => undefined),
};

export const historyApi = {
  list: () => invokeCommand<HistoryEntry[]>('list_history'),
  remove: (id: string) => invokeCommand<void>('delete_history_entry', { id }),
  clear: () => invokeCommand<void>('clear_history'),
};

export const previewApi = {
  monitors: () => invokeCommand<DisplayInfo[]>('list_monitors'),
  start: async (
    monitorId: string | null,
    onFrame: (frame: PreviewFrame) => void,
    onEvent: (event: PreviewEvent) => void,
  ): Promise<void> => {
    let frames: ShellChannel;
    let events: ShellChannel;
    try {
      frames = openChannel((message) => onFrame(message as PreviewFrame));
      events = openChannel((message) => {
        const event = readPreviewEvent(message);
        if (event !== undefined) onEvent(event);
      });
    } catch (failure) {
      throw toAppError(failure);
    }
    return invokeCommand<void>('start_preview', { monitorId, frames, events });
  },
  stop: () => invokeCommand<void>('stop_preview'),
  requestKeyframe: () => invokeCommand<void>('request_preview_keyframe'),
};
