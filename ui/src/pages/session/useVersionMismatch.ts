import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useNow } from '../../components/useNow';
import { ownAppVersion } from '../../viewer/pageState';
import { versionMismatch } from './versions';

export const versionWaitMs = 8_000;
export const versionToastMs = 15_000;

// Warns at most once per session when the two programs' versions differ.
export function useVersionMismatch(sessionId: string | null, connectedAtMs: number | null, peerVersion: string | null): void {
  const { t } = useTranslation();
  const [own, setOwn] = useState<string | null>(null);
  const handled = useRef(new Set<string>());

  useEffect(() => {
    let live = true;
    void ownAppVersion().then((version) => {
      if (live) setOwn(version);
    });
    return () => {
      live = false;
    };
  }, []);

  const waiting = sessionId !== null && connectedAtMs !== null && peerVersion === null && !handled.current.has(sessionId);
  const now = useNow(1000, waiting);

  useEffect(() => {
    if (sessionId === null || connectedAtMs === null || own === null || handled.current.has(sessionId)) return;
    const waited = now - connectedAtMs >= versionWaitMs;
    if (peerVersion === null && !waited) return;
    handled.current.add(sessionId);
    const mismatch = versionMismatch(own, peerVersion, waited);
    if (!mismatch) return;
    const values = mismatch.kind === 'theirsUnknown' ? {} : { mine: mismatch.mine, theirs: mismatch.theirs };
    toast.warning(t(`session.version.${mismatch.kind}`, values), { id: `version-${sessionId}`, duration: versionToastMs });
  }, [sessionId, connectedAtMs, own, peerVersion, now, t]);
}
