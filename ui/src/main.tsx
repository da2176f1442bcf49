import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { AppRoot } from './app/AppRoot';
import { i18n, setUpTranslations } from './i18n';
import type { ViewerSync } from './state/sessionStore';
import { createPageStores, StoresProvider } from './state/stores';
import './styles/index.css';

setUpTranslations();

// The viewer's WebRTC client takes every snapshot here once it exists; until then the session
// store's hand-over goes nowhere.
const viewer: ViewerSync = { sync: () => undefined };
const stores = createPageStores(viewer);

const root = document.getElementById('root');
if (!root) throw new Error('#root element is missing from index.html');

createRoot(root).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <StoresProvider value={stores}>
        <AppRoot />
      </StoresProvider>
    </I18nextProvider>
  </StrictMode>,
);
