import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { appApi } from '../../bridge/commands';
import type { AppInfo } from '../../bridge/types';
import { joinClasses } from '../../components/classes';
import { panelBreakpoints, usePanelWidth } from '../../components/panelWidth';
import { useSettings } from '../../state/stores';
import { AboutSection } from './AboutSection';
import { ConnectionSection } from './ConnectionSection';
import { GeneralSection } from './GeneralSection';
import { SecuritySection } from './SecuritySection';
import { settingsSections, type SettingsSectionId } from './settingsRules';

function useAppInfo(): [AppInfo | null, () => void] {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const read = useCallback(() => {
    appApi.info().then(setInfo, () => undefined); // without it the about rows stay hidden
  }, []);
  useEffect(read, [read]);
  return [info, read];
}

// The current section follows the content: the one nearest the top among those inside the top
// 35 % of the window.
function useCurrentSection(loaded: boolean) {
  const [current, setCurrent] = useState<SettingsSectionId>('general');
  const elements = useRef(new Map<SettingsSectionId, HTMLElement>());
  const register = (id: SettingsSectionId) => (element: HTMLElement | null) => {
    if (element) elements.current.set(id, element);
    else elements.current.delete(id);
  };
  useEffect(() => {
    if (!loaded) return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        const inside = entries.filter((entry) => entry.isIntersecting);
        if (inside.length === 0) return;
        inside.sort((a, b) => a.boundingClientRect.top - b.boundingClientRect.top);
        setCurrent(inside[0].target.getAttribute('data-section') as SettingsSectionId);
      },
      { rootMargin: '0px 0px -65% 0px' },
    );
    elements.current.forEach((element) => observer.observe(element));
    return () => observer.disconnect();
  }, [loaded]);
  const go = (id: SettingsSectionId) => {
    setCurrent(id);
    elements.current.get(id)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  };
  return { current, register, go };
}

export function SettingsPage() {
  const { t } = useTranslation();
  const settings = useSettings((state) => state.settings);
  const [info, reloadInfo] = useAppInfo();
  const { current, register, go } = useCurrentSection(settings !== null);
  const wide = usePanelWidth() >= panelBreakpoints.wide;
  if (!settings) return null;

  return (
    <div className="mx-auto flex w-full max-w-[1000px] gap-10 px-8 pb-12 pt-8">
      {wide ? (
        <nav aria-label={t('settings.title')} className="sticky top-8 flex h-fit w-[160px] shrink-0 flex-col gap-1">
          <h1 className="mb-3 font-display text-[22px] font-semibold">{t('settings.title')}</h1>
          {settingsSections.map((id) => (
            <button
              key={id}
              type="button"
              aria-current={current === id ? 'true' : undefined}
              onClick={() => go(id)}
              className={joinClasses(
                'h-8 rounded-control px-2.5 text-left text-[13.5px] font-medium',
                current === id ? 'bg-surface-3 text-foreground' : 'text-muted hover:text-foreground',
              )}
            >
              {t(`settings.${id}.title`)}
            </button>
          ))}
        </nav>
      ) : null}
      <div className="flex min-w-0 flex-1 flex-col gap-10">
        <header>
          {wide ? null : <h1 className="font-display text-[22px] font-semibold">{t('settings.title')}</h1>}
          <p className={joinClasses('text-muted', wide && 'pt-1.5')}>{t('settings.subtitle')}</p>
        </header>
        <GeneralSection settings={settings} sectionRef={register('general')} />
        <SecuritySection settings={settings} sectionRef={register('security')} />
        <ConnectionSection settings={settings} sectionRef={register('connection')} />
        <AboutSection settings={settings} info={info} reloadInfo={reloadInfo} sectionRef={register('about')} />
      </div>
    </div>
  );
}
