import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './entry/App';
import { LocalizationProvider } from './i18n';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <LocalizationProvider>
      <App />
    </LocalizationProvider>
  </StrictMode>,
);
