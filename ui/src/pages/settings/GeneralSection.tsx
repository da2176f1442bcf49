import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import type { Settings, ThemeSetting } from '../../bridge/types';
import { SegmentedControl } from '../../components/SegmentedControl';
import { Select } from '../../components/Select';
import { languageOptions } from '../../i18n';
import { useDevice, usePageStores } from '../../state/stores';
import { FieldForm, SettingRow, SettingsSection, SwitchSetting, useSave } from './SettingsParts';
import { computerNameMaxLength, nameChanged } from './settingsRules';

export function GeneralSection({ settings, sectionRef }: { settings: Settings; sectionRef: (element: HTMLElement | null) => void }) {
  const { t } = useTranslation();
  const save = useSave();
  const stores = usePageStores();
  const hostName = useDevice((state) => state.overview?.system.hostName ?? '');

  async function onNameChanged() {
    await stores.device.getState().load();
    toast.success(t('settings.saved'));
  }

  return (
    <SettingsSection ref={sectionRef} id="general" title={t('settings.general.title')}>
      <SettingRow
        label={t('settings.appearance.language')}
        control={
          <Select
            label={t('settings.appearance.language')}
            value={settings.language}
            onChange={(language) => void save({ language })}
            options={languageOptions.map((option) => ({ value: option.code, label: option.label }))}
          />
        }
      />
      <SettingRow
        label={t('settings.appearance.theme')}
        control={
          <SegmentedControl<ThemeSetting>
            label={t('settings.appearance.theme')}
            value={settings.theme}
            onChange={(theme) => void save({ theme })}
            options={(['system', 'light', 'dark'] as const).map((value) => ({ value, label: t(`settings.appearance.t.${value}`) }))}
          />
        }
      />
      <SettingRow
        label={t('settings.general.computerName')}
        labelFor="computer-name"
        help={t('settings.general.computerNameHelp', { name: hostName })}
        control={
          <FieldForm
            id="computer-name"
            stored={settings.computerName}
            maxLength={computerNameMaxLength}
            placeholder={hostName}
            className="w-[208px]"
            canSave={(text) => nameChanged(text, settings)}
            save={async (text) => (await save({ computerName: text }))?.computerName ?? null}
            onChanged={onNameChanged}
          />
        }
      />
      {(
        [
          ['launchAtStartup', 'settings.general.launchAtStartup', 'settings.general.launchAtStartupHelp'],
          ['startMinimized', 'settings.general.startMinimized', 'settings.general.startMinimizedHelp'],
          ['closeToTray', 'settings.general.closeToTray', 'settings.general.closeToTrayHelp'],
        ] as const
      ).map(([field, label, help]) => (
        <SwitchSetting
          key={field}
          settings={settings}
          field={field}
          label={t(label)}
          help={t(help)}
          disabled={field === 'startMinimized' && !settings.launchAtStartup}
        />
      ))}
    </SettingsSection>
  );
}
