import { useLayoutEffect, useRef } from 'react';
import { NavLink, Outlet, useLocation } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { History, House, ScrollText, SlidersHorizontal, type LucideIcon } from 'lucide-react';
import { Wordmark } from '../components/Logo';
import { joinClasses } from '../components/classes';
import { PanelWidthProvider, useMeasuredWidth } from '../components/panelWidth';
import { HostSessionBar } from '../pages/host/HostSessionBar';
import { RequiredUpdateBanner } from '../pages/settings/UpdateNotice';
import { SidebarFooter } from './SidebarFooter';

interface NavEntry {
  to: string;
  label: string;
  end: boolean;
  icon: LucideIcon;
}

const navigation: NavEntry[] = [
  { to: '/', label: 'nav.home', end: true, icon: House },
  { to: '/history', label: 'nav.history', end: false, icon: History },
  { to: '/logs', label: 'nav.logs', end: false, icon: ScrollText },
  { to: '/settings', label: 'nav.settings', end: false, icon: SlidersHorizontal },
];

export function MainLayout() {
  const { t } = useTranslation();
  const { pathname } = useLocation();
  const panel = useRef<HTMLElement>(null);
  const width = useMeasuredWidth(panel);

  useLayoutEffect(() => {
    panel.current?.scrollTo({ top: 0 });
  }, [pathname]);

  return (
    <div className="flex h-full flex-col">
      <HostSessionBar />
      <RequiredUpdateBanner />
      <div className="flex min-h-0 flex-1">
        <nav aria-label={t('nav.primary')} className="flex w-[208px] shrink-0 flex-col gap-6 px-3 pb-4 pt-5">
          <Wordmark className="px-2" />
          <ul className="flex flex-col gap-0.5">
            {navigation.map(({ to, label, end, icon: Icon }) => (
              <li key={to}>
                <NavLink
                  to={to}
                  end={end}
                  className={({ isActive }) =>
                    joinClasses(
                      'group flex h-9 items-center gap-2.5 rounded-control px-2.5 text-[13.5px] font-medium transition-colors',
                      isActive
                        ? 'active bg-surface text-foreground shadow-sm ring-1 ring-border'
                        : 'text-muted hover:bg-surface-3 hover:text-foreground',
                    )
                  }
                >
                  <Icon className="h-4 w-4 group-[.active]:text-accent" aria-hidden="true" />
                  {t(label)}
                </NavLink>
              </li>
            ))}
          </ul>
          <SidebarFooter />
        </nav>
        <main
          ref={panel}
          className="my-2 mr-2 min-w-0 flex-1 overflow-y-auto rounded-card border border-border bg-surface"
        >
          <PanelWidthProvider value={width}>
            <Outlet />
          </PanelWidthProvider>
        </main>
      </div>
    </div>
  );
}
