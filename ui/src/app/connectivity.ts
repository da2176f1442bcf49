import { useTranslation } from 'react-i18next';
import type { DeviceOverview, ServerStatus } from '../bridge/types';
import type { StatusTone } from '../components/StatusDot';
import { useDevice, useSettings } from '../state/stores';
import { allowIncomingOf } from '../state/settingsStore';

export interface ConnectivityStatus {
  tone: StatusTone;
  label: string;
  status: string;
  hint: string;
}

const severeProblems = new Set(['blocked', 'deleted', 'superseded', 'enrollmentKey', 'storage', 'invalidAddress']);

// The first rule that applies decides. The texts are translation keys here; the hook below
// turns them into sentences.
export function connectivityKeys(
  overview: DeviceOverview | null,
  server: ServerStatus | null,
  allowIncoming: boolean,
): ConnectivityStatus | null {
  if (!overview) return null;
  if (!overview.network.online) {
    return { tone: 'offline', label: 'status.offline', status: 'home.statusOffline', hint: 'status.offlineHint' };
  }
  if (!allowIncoming) {
    return { tone: 'warning', label: 'status.incomingOff', status: 'home.statusIncomingOff', hint: 'status.incomingOffHint' };
  }
  if (server?.state === 'online') {
    return { tone: 'online', label: 'status.online', status: 'home.statusReady', hint: 'status.serverOnlineHint' };
  }
  if (!server || server.state === 'connecting') {
    return { tone: 'warning', label: 'status.connecting', status: 'home.statusConnecting', hint: 'status.connectingHint' };
  }
  const problem = `server.problem.${server.problem ?? 'network'}`;
  if (overview.lan.port !== null) {
    const severe = server.state === 'stopped' && server.problem !== null && severeProblems.has(server.problem);
    return { tone: severe ? 'danger' : 'warning', label: 'status.lanOnly', status: 'home.statusLanOnly', hint: problem };
  }
  return { tone: 'danger', label: 'status.unavailable', status: 'home.statusUnavailable', hint: problem };
}

export function connectivityStatus(): ConnectivityStatus | null {
  const { t } = useTranslation();
  const overview = useDevice((state) => state.overview);
  const server = useDevice((state) => state.server);
  const allowIncoming = useSettings((state) => allowIncomingOf(state.settings));
  const keys = connectivityKeys(overview, server, allowIncoming);
  if (!keys) return null;
  return { tone: keys.tone, label: t(keys.label), status: t(keys.status), hint: t(keys.hint) };
}
