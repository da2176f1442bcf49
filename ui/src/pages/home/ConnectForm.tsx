import { useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowRight, LoaderCircle } from 'lucide-react';
import { Button } from '../../components/Button';
import { Input } from '../../components/Input';
import { joinClasses } from '../../components/classes';
import { countDigits } from '../../i18n/format';
import { translate } from '../../i18n';
import { useDevice } from '../../state/stores';
import { checkTarget, fieldText, remoteIdDigits, type ConnectMode } from './connectRules';
import type { Dial } from './useDial';

export function ConnectForm({ dial: { dial, starting, busy } }: { dial: Dial }) {
  const { t } = useTranslation();
  const ownId = useDevice((state) => state.overview?.remoteId ?? '');
  const [mode, setMode] = useState<ConnectMode>('id');
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy || starting) return;
    const problem = checkTarget(mode, text, ownId);
    if (problem) {
      setError(translate(problem.key, problem.values));
      field.current?.focus();
      return;
    }
    setError(null);
    const failure = await dial(text.trim());
    if (failure) setError(failure);
  }

  function switchMode() {
    setMode(mode === 'id' ? 'address' : 'id');
    setText('');
    setError(null);
    field.current?.focus();
  }

  const digits = countDigits(text);
  const hint = error ?? (busy ? t('home.busy') : t(mode === 'id' ? 'home.connectHelp' : 'home.addressHelp'));
  return (
    <form onSubmit={submit} className="flex flex-col gap-3" noValidate>
      <h2 className="font-display text-[16px] font-semibold">{t('home.connectTitle')}</h2>
      <div className="flex flex-wrap gap-2">
        <div className="relative min-w-[200px] flex-1">
          <Input
            ref={field}
            value={text}
            onChange={(event) => {
              setText(fieldText(mode, event.target.value));
              setError(null);
            }}
            disabled={busy}
            inputMode="numeric"
            autoComplete="off"
            spellCheck={false}
            placeholder={t(mode === 'id' ? 'home.placeholder' : 'home.addressPlaceholder')}
            aria-label={t(mode === 'id' ? 'home.inputLabel' : 'home.addressLabel')}
            aria-invalid={error ? true : undefined}
            aria-describedby="connect-hint"
            className={joinClasses(
              'h-11 text-[18px] font-semibold',
              mode === 'id' ? 'pr-14 tabular-nums tracking-wide' : 'font-mono',
            )}
          />
          {mode === 'id' && text ? (
            <span
              data-testid="digit-counter"
              className={joinClasses(
                'pointer-events-none absolute right-3 top-1/2 -translate-y-1/2 text-[12px] tabular-nums',
                digits === remoteIdDigits ? 'text-signal' : 'text-subtle',
              )}
            >
              {digits}/{remoteIdDigits}
            </span>
          ) : null}
        </div>
        <Button type="submit" size="lg" className="min-w-[124px]" disabled={busy || starting || text === ''}>
          {starting ? (
            <>
              <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" />
              {t('home.connecting')}
            </>
          ) : (
            <>
              {t('home.connect')}
              <ArrowRight className="h-4 w-4" aria-hidden="true" />
            </>
          )}
        </Button>
      </div>
      <p
        id="connect-hint"
        role={error ? 'alert' : undefined}
        className={joinClasses('min-h-[20px] text-[13px]', error ? 'text-danger' : 'text-muted')}
      >
        {hint}
      </p>
      <div>
        <Button variant="link" size="sm" onClick={switchMode} disabled={busy}>
          {t(mode === 'id' ? 'home.byAddress' : 'home.byNumber')}
        </Button>
      </div>
    </form>
  );
}
