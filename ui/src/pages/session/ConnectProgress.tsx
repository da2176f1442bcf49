import { Check, LoaderCircle } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import type { SessionSnapshot } from '../../bridge/types';
import { joinClasses } from '../../components/classes';
import { currentStep, peerDisplayName, stepStatus, viewerSteps, type ViewerStep } from './sessionRules';

function hintKey(step: ViewerStep, viaServer: boolean): string {
  return step === 'connecting' && viaServer ? 'session.viewer.stepHint.connectingServer' : `session.viewer.stepHint.${step}`;
}

export function ConnectProgress({ snapshot }: { snapshot: SessionSnapshot }) {
  const { t } = useTranslation();
  const steps = viewerSteps(snapshot.viaServer);
  const current = currentStep(steps, snapshot.phase);
  const name = peerDisplayName(snapshot);
  return (
    <ol aria-label={t('session.viewer.progress')} className="flex flex-col gap-3">
      {steps.map((step, index) => {
        const status = stepStatus(index, current);
        return (
          <li key={step} aria-current={status === 'current' ? 'step' : undefined} className="flex gap-3">
            <span
              className={joinClasses(
                'mt-0.5 flex h-5 w-5 shrink-0 items-center justify-center rounded-full',
                status === 'done' && 'bg-signal-soft text-signal',
                status === 'current' && 'text-accent',
                status === 'pending' && 'border-2 border-border',
              )}
            >
              {status === 'done' && <Check className="h-3 w-3" strokeWidth={3} />}
              {status === 'current' && <LoaderCircle className="h-4 w-4 animate-spin" />}
            </span>
            <div className="min-w-0">
              <p
                className={joinClasses(
                  'text-[13.5px]',
                  status === 'done' && 'text-muted',
                  status === 'current' && 'font-semibold text-foreground',
                  status === 'pending' && 'text-subtle',
                )}
              >
                {t(`session.viewer.step.${step}`)}
              </p>
              {status === 'current' && (
                <p aria-live="polite" className="mt-0.5 text-xs text-muted">
                  {t(hintKey(step, snapshot.viaServer), { name })}
                </p>
              )}
            </div>
          </li>
        );
      })}
    </ol>
  );
}
