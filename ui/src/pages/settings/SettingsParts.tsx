import { forwardRef, useEffect, useState, type FormEvent, type InputHTMLAttributes, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { errorText } from '../../bridge/error';
import type { Settings } from '../../bridge/types';
import { Button } from '../../components/Button';
import { Input } from '../../components/Input';
import { Switch } from '../../components/Switch';
import { joinClasses } from '../../components/classes';
import { panelBreakpoints, usePanelWidth } from '../../components/panelWidth';
import { usePageStores } from '../../state/stores';
import type { SettingsSectionId } from './settingsRules';

// One change saved: the settings as the native side stored them, or null when it refused them;
// a refusal is told in a toast and the controls keep showing the stored value.
export function useSave(): (changes: Partial<Settings>) => Promise<Settings | null> {
  const { t } = useTranslation();
  const stores = usePageStores();
  return async (changes) => {
    try {
      return await stores.settings.getState().update(changes);
    } catch (failure) {
      toast.error(t('settings.saveFailed'), { description: errorText(failure) });
      return null;
    }
  };
}

export const SettingsSection = forwardRef<HTMLElement, { id: SettingsSectionId; title: string; children: ReactNode }>(
  function SettingsSection({ id, title, children }, ref) {
    return (
      <section ref={ref} id={`settings-${id}`} data-section={id} aria-labelledby={`settings-${id}-title`} className="scroll-mt-6">
        <h2 id={`settings-${id}-title`} className="mb-1 text-[15px] font-semibold">
          {title}
        </h2>
        <div className="divide-y divide-border border-y border-border">{children}</div>
      </section>
    );
  },
);

export function SettingRow({ label, help, control, labelFor, helpRole }: {
  label?: ReactNode;
  help?: ReactNode;
  control?: ReactNode;
  labelFor?: string;
  helpRole?: 'status';
}) {
  const side = usePanelWidth() >= panelBreakpoints.narrow;
  return (
    <div className={joinClasses('flex gap-3 py-4', side ? 'items-center justify-between gap-10' : 'flex-col')}>
      <div className="flex min-w-0 flex-col gap-1">
        {label ? (
          <label htmlFor={labelFor} className="text-[13.5px] font-medium">
            {label}
          </label>
        ) : null}
        {help ? (
          <div role={helpRole} className="max-w-[56ch] text-[12.5px] text-muted">
            {help}
          </div>
        ) : null}
      </div>
      {control ? <div className="flex shrink-0 flex-wrap items-center gap-2">{control}</div> : null}
    </div>
  );
}

type SwitchField = 'launchAtStartup' | 'startMinimized' | 'closeToTray' | 'allowIncoming' | 'allowControl';

// A yes-or-no setting: its switch saves on every change.
export function SwitchSetting({ settings, field, label, help, disabled }: {
  settings: Settings;
  field: SwitchField;
  label: string;
  help: string;
  disabled?: boolean;
}) {
  const save = useSave();
  return (
    <SettingRow
      label={label}
      labelFor={`setting-${field}`}
      help={help}
      control={
        <Switch
          id={`setting-${field}`}
          checked={settings[field]}
          disabled={disabled}
          onCheckedChange={(on) => void save({ [field]: on })}
        />
      }
    />
  );
}

export function AboutRows({ rows }: { rows: Array<{ label: string; value: ReactNode; mono?: boolean }> }) {
  return (
    <dl className="grid grid-cols-[minmax(120px,180px)_1fr] gap-x-4 gap-y-2 py-4 text-[13px]">
      {rows.map((row) => (
        <div key={row.label} className="contents">
          <dt className="text-muted">{row.label}</dt>
          <dd data-selectable className={joinClasses('min-w-0 break-all', row.mono && 'font-mono text-[12.5px]')}>
            {row.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}

export interface FieldFormProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'value' | 'onSubmit'> {
  stored: string;
  // What the field keeps of a typed text.
  keep?: (typed: string) => string;
  canSave: (text: string) => boolean;
  // Enter may save where the button would not (the address: an empty text is the native side's
  // to refuse).
  canSubmit?: (text: string) => boolean;
  // Saves the text; resolves with the setting as the native side stored it, or null when it
  // refused the text, which then stays in the field to be corrected.
  save: (text: string) => Promise<string | null>;
  // After a save that changed the stored setting; the native side may store a typed text as the
  // setting it already was.
  onChanged: () => unknown;
  invalid?: (text: string) => boolean;
}

// A text setting with its Save button; the text follows the stored value whenever it changes, and
// shows it after every save.
export function FieldForm({ stored, keep = (typed) => typed, canSave, canSubmit = canSave, save, onChanged, invalid, className, ...field }: FieldFormProps) {
  const { t } = useTranslation();
  const [text, setText] = useState(stored);
  useEffect(() => setText(stored), [stored]);

  async function saveText(before: string) {
    const after = await save(text);
    if (after === null) return;
    setText(after);
    if (after !== before) await onChanged();
  }

  function submit(event: FormEvent) {
    event.preventDefault();
    if (canSubmit(text)) void saveText(stored);
  }

  return (
    <form onSubmit={submit} className="flex items-center gap-2">
      <Input
        {...field}
        value={text}
        onChange={(event) => setText(keep(event.target.value))}
        aria-invalid={invalid?.(text) ? true : undefined}
        className={className}
      />
      <Button type="submit" variant="secondary" size="sm" disabled={!canSave(text)}>
        {t('settings.general.save')}
      </Button>
    </form>
  );
}
