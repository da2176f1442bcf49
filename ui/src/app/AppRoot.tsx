import { useEffect } from 'react';
import { HashRouter, Route, Routes } from 'react-router-dom';
import { Toaster } from 'sonner';
import { TooltipProvider } from '../components/Tooltip';
import { HistoryPage } from '../pages/history/HistoryPage';
import { HomePage } from '../pages/home/HomePage';
import { ApprovalWindowPage, MainWindowApproval } from '../pages/host/ApprovalWindows';
import { LogPage } from '../pages/logs/LogPage';
import { PreviewPage } from '../pages/preview/PreviewPage';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { ViewerSessionPage } from '../pages/session/ViewerSessionPage';
import { useSettings } from '../state/stores';
import { applyLanguage, applyTheme } from './appearance';
import { LoadingScreen } from './LoadingScreen';
import { MainLayout } from './MainLayout';
import { useBootstrap } from './useBootstrap';

// Fixed once: the native side opens the approval window at this hash.
const isApprovalWindow = window.location.hash.startsWith('#/approval');

function RoutedPages() {
  return (
    <HashRouter>
      <Routes>
        <Route element={<MainLayout />}>
          <Route index element={<HomePage />} />
          <Route path="history" element={<HistoryPage />} />
          <Route path="logs" element={<LogPage />} />
          <Route path="settings" element={<SettingsPage />} />
          <Route path="preview" element={<PreviewPage />} />
        </Route>
        <Route path="session" element={<ViewerSessionPage />} />
        <Route path="approval" element={<ApprovalWindowPage />} />
        <Route path="*" element={null} />
      </Routes>
      {isApprovalWindow ? null : <MainWindowApproval />}
    </HashRouter>
  );
}

export function AppRoot() {
  const bootstrap = useBootstrap();
  const theme = useSettings((state) => state.settings?.theme);
  const language = useSettings((state) => state.settings?.language);

  applyTheme(theme);
  useEffect(() => {
    if (language) applyLanguage(language);
  }, [language]);

  return (
    <TooltipProvider delayDuration={300}>
      {bootstrap.phase === 'ready' ? <RoutedPages /> : <LoadingScreen {...bootstrap} />}
      <Toaster
        position="bottom-right"
        theme={theme ?? 'system'}
        toastOptions={{ style: { fontFamily: 'var(--font-sans)', fontSize: '13px' } }}
      />
    </TooltipProvider>
  );
}
