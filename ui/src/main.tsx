import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { AppRoot } from './app/AppRoot';
import { i18n, setUpTranslations } from './i18n';
import { createPageStores, StoresProvider } from './state/stores';
import { ViewerConnectionProvider } from './viewer/context';
import { ViewerConnection } from './viewer/viewerConnection';
import './styles/index.css';

setUpTranslations();

// The page's one viewer connection exists before the stores, which hand it every snapshot.
const viewer = new ViewerConnection();
const stores = createPageStores(viewer);

const root = document.getElementById('root');
if (!root) throw new Error('#root element is missing from index.html');

createRoot(root).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <StoresProvider value={stores}>
        <ViewerConnectionProvider value={viewer}>
          <AppRoot />
        </ViewerConnectionProvider>
      </StoresProvider>
    </I18nextProvider>
  </StrictMode>,
);
