import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { AlertTriangle, Download } from 'lucide-react';
import { updateApi } from '../../bridge/commands';
import type { Language, UpdateStatus } from '../../bridge/types';
import { Button } from '../../components/Button';
import { Tooltip } from '../../components/Tooltip';
import { useUpdate } from '../../state/stores';

const checkLockMs = 3000;

export function releaseNotesFor(status: UpdateStatus | null, language: string): string | null {
  if (!status) return null;
  return status.notes[language as Language] || status.notes.ru || status.notes.en || null;
}

// The native side opens only the manifest's https link on the update host; the page shows no
// reason when it refuses.
export function useOpenDownload(): () => Promise<void> {
  const { t } = useTranslation();
  return async () => {
    try {
      await updateApi.openDownload();
    } catch {
      toast.error(t('update.openFailed'));
    }
  };
}

function Notes({ text }: { text: string }) {
  return (
    <p data-selectable data-testid="release-notes" className="whitespace-pre-line text-[13px] text-muted">
      {text}
    </p>
  );
}

export function UpdateLink() {
  const { t, i18n } = useTranslation();
  const status = useUpdate((state) => state.status);
  const open = useOpenDownload();
  if (!status?.available || status.required || !status.latest) return null;
  const notes = releaseNotesFor(status, i18n.language);
  const link = (
    <button
      type="button"
      onClick={() => void open()}
      className="flex w-fit items-center gap-1.5 text-left text-[12.5px] font-medium text-accent-text hover:underline"
    >
      <Download className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />
      {t('update.available', { version: status.latest })}
    </button>
  );
  return notes ? (
    <Tooltip content={<span className="whitespace-pre-line">{notes}</span>} side="right">
      {link}
    </Tooltip>
  ) : (
    link
  );
}

export function RequiredUpdateBanner() {
  const { t } = useTranslation();
  const status = useUpdate((state) => state.status);
  const open = useOpenDownload();
  if (!status?.required || !status.latest) return null;
  return (
    <div role="alert" className="flex shrink-0 flex-wrap items-center gap-3 border-b border-warning/30 bg-warning-soft px-4 py-2 text-[13px]">
      <AlertTriangle className="h-4 w-4 shrink-0 text-warning" aria-hidden="true" />
      <span className="font-semibold">{t('update.requiredTitle')}</span>
      <span className="min-w-0 flex-1">{t('update.requiredBody', { version: status.latest })}</span>
      <Button size="sm" onClick={() => void open()}>
        <Download className="h-4 w-4" aria-hidden="true" />
        {t('update.downloadVersion', { version: status.latest })}
      </Button>
    </div>
  );
}

export function UpdateSection() {
  const { t, i18n } = useTranslation();
  const status = useUpdate((state) => state.status);
  const open = useOpenDownload();
  const [locked, setLocked] = useState(false);
  const unlock = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(unlock.current), []);
  if (!status?.checkedAtMs || !status.latest) return null;

  async function check() {
    if (locked) return;
    setLocked(true);
    try {
      await updateApi.check();
    } catch {
      // the status event tells the outcome; a refused wake-up changes nothing to show
    }
    unlock.current = window.setTimeout(() => setLocked(false), checkLockMs);
  }

  const notes = status.available ? releaseNotesFor(status, i18n.language) : null;
  return (
    <div data-testid="update-section" className="flex flex-wrap items-start justify-between gap-4 py-4">
      <div className="flex min-w-0 max-w-[56ch] flex-col gap-1">
        <p className="text-[13.5px] font-medium">{t('update.title')}</p>
        <p className="text-[12.5px] text-muted">
          {status.available
            ? t('update.newer', { latest: status.latest, current: status.current })
            : t('update.upToDate', { version: status.current })}
        </p>
        {notes ? <Notes text={notes} /> : null}
      </div>
      <div className="flex gap-2">
        {status.available ? (
          <Button size="sm" onClick={() => void open()}>
            <Download className="h-4 w-4" aria-hidden="true" />
            {t('update.download')}
          </Button>
        ) : null}
        <Button size="sm" variant="secondary" disabled={locked} onClick={() => void check()}>
          {t(locked ? 'update.checking' : 'update.check')}
        </Button>
      </div>
    </div>
  );
}
