import type { ShellChannel, ZelvoraShell } from '../../src/bridge/shell';
import type { AppInfo, DeviceOverview, ServerStatus, SessionSnapshot, Settings, UpdateStatus } from '../../src/bridge/types';

export type FakeResponse = { result?: unknown } | { error: unknown };

export interface SampleResponses {
  [command: string]: FakeResponse;
  get_device_overview: { result: DeviceOverview };
  get_server_status: { result: ServerStatus };
  get_settings: { result: Settings };
  get_session: { result: SessionSnapshot | null };
  get_update_status: { result: UpdateStatus };
  get_app_info: { result: AppInfo };
}

export interface FakeShell extends ZelvoraShell {
  calls: Array<{ cmd: string; args?: Record<string, unknown> }>;
  channels: Array<ShellChannel & { onmessage: (message: string | ArrayBuffer) => void }>;
  responses: Record<string, FakeResponse>;
  emit(event: string, payload?: unknown): void;
  listening(event: string): number;
}

export function sampleResponses(): SampleResponses;
export function installFakeShell(target: Window, responses?: Record<string, FakeResponse>): FakeShell;
