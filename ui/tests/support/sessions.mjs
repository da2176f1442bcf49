// Session snapshots as the native side publishes them, for scripting a session on the page.
import { randomUUID } from 'node:crypto';

export function snapshot(changes = {}) {
  return {
    id: randomUUID(),
    role: 'host',
    phase: 'awaitingApproval',
    peer: { remoteId: '123456789', name: null, address: null },
    createdAtMs: Date.now(),
    connectedAtMs: null,
    decisionDeadlineMs: null,
    offerSdp: null,
    offerRevision: 0,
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
