// The native records as the commands and events deliver them; the bridge neither checks nor
// converts them.

export interface NetworkStatus {
  online: boolean;
  lanAddresses: string[];
}

export interface LanStatus {
  port: number | null;
  discoverable: boolean;
  error: string | null;
  duplicateIdAt: string[];
}

export interface HostInfo {
  hostName: string;
  osVersion: string;
  cpu: string;
  cpuCores: number;
  totalMemoryBytes: number;
}

export interface DeviceOverview {
  remoteId: string;
  remoteIdFormatted: string;
  remoteIdSource: 'local' | 'server';
  computerName: string;
  system: HostInfo;
  network: NetworkStatus;
  lan: LanStatus;
}

export type ServerProblem =
  | 'network'
  | 'certificate'
  | 'rateLimited'
  | 'rejected'
  | 'blocked'
  | 'enrollmentKey'
  | 'superseded'
  | 'deleted'
  | 'storage'
  | 'invalidAddress';

export interface ServerStatus {
  state: 'connecting' | 'online' | 'retrying' | 'stopped';
  address: string;
  problem: ServerProblem | null;
  retryAtMs: number | null;
}

export interface IceServer {
  urls: string[];
  username?: string;
  credential?: string;
}

export type SessionPhase = 'resolving' | 'connecting' | 'awaitingApproval' | 'negotiating' | 'active' | 'ended';

export type SessionEndKind =
  | 'localEnded'
  | 'remoteEnded'
  | 'declined'
  | 'timeout'
  | 'busy'
  | 'wrongId'
  | 'incompatible'
  | 'cancelled'
  | 'notFound'
  | 'unreachable'
  | 'connectionLost'
  | 'noDirectPath'
  | 'viewerNoResponse'
  | 'noOffer'
  | 'hostStartFailed'
  | 'answerFailed'
  | 'displayDisconnected'
  | 'discoveryUnavailable'
  | 'offline'
  | 'incomingDisabled'
  | 'rateLimited'
  | 'tooManySessions'
  | 'terminated'
  | 'error';

export interface SessionEndReason {
  kind: SessionEndKind;
  message?: string;
}

export interface SessionPeer {
  remoteId: string | null;
  name: string | null;
  address: string | null;
}

export interface SessionSnapshot {
  id: string;
  role: 'host' | 'viewer';
  phase: SessionPhase;
  peer: SessionPeer;
  createdAtMs: number;
  connectedAtMs: number | null;
  decisionDeadlineMs: number | null;
  offerSdp: string | null;
  offerRevision: number;
  relayOnly: boolean;
  viaServer: boolean;
  iceServers: IceServer[] | null;
  controlAllowed: boolean;
  verificationCode: string | null;
  approvalInWindow: boolean;
  peerAppVersion: string | null;
  end: SessionEndReason | null;
}

export interface HostStats {
  sessionId: string;
  fps: number;
  bitrateKbps: number;
  targetKbps: number;
  estimateKbps: number | null;
  rttMs: number | null;
  lossPercent: number | null;
  width: number;
  height: number;
  encoder: string;
  hardware: boolean;
  cpuPercent: number;
  path: string | null;
}

export interface WebCandidate {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
  usernameFragment: string | null;
}

export type ViewerReport =
  | { state: 'connected'; connectionType: 'direct' | 'relay' | 'unknown' }
  | { state: 'failed'; reason: 'setup' | 'connectionLost' | 'noDirectPath'; message: string };

export interface RemoteCandidate {
  sessionId: string;
  candidate: WebCandidate;
}

export type VideoQuality = 'auto' | 'speed' | 'balanced' | 'quality';
export type ThemeSetting = 'system' | 'light' | 'dark';
export type Language = 'uz' | 'ru' | 'en';

export interface Settings {
  computerName: string;
  launchAtStartup: boolean;
  startMinimized: boolean;
  closeToTray: boolean;
  videoQuality: VideoQuality;
  maxFps: number;
  theme: ThemeSetting;
  language: Language;
  logDir: string | null;
  lanPort: number;
  serverUrl: string;
  allowIncoming: boolean;
  allowControl: boolean;
}

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
  shellVersion: string;
  platform: string;
  profile: string | null;
  dataDir: string;
  activeLogDir: string;
  configuredLogDir: string;
  defaultLogDir: string;
}

export interface HistoryEntry {
  id: string;
  remoteId: string;
  remoteName: string | null;
  direction: 'outgoing' | 'incoming';
  startedAtMs: number;
  endedAtMs: number;
  outcome: 'completed' | 'rejected' | 'failed' | 'cancelled' | 'interrupted';
  error: string | null;
}

export interface UpdateStatus {
  current: string;
  latest: string | null;
  minimum: string | null;
  url: string | null;
  notes: Partial<Record<Language, string>>;
  available: boolean;
  required: boolean;
  checkedAtMs: number | null;
}

export interface LogTail {
  file: string | null;
  lines: string[];
  truncated: boolean;
}

export interface DisplayInfo {
  id: string;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  isPrimary: boolean;
}

// Binary preview frames and JSON preview events as the shell's channels deliver them.
export type PreviewFrame = ArrayBuffer;
export type PreviewEvent = unknown;
