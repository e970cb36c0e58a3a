import { createGlobalStyle } from 'styled-components';
import { kc } from './motif';
import { MOBILE_WIDTH, typeCss } from './tokens';

// Applied once at the page root.
export const GlobalStyles = createGlobalStyle`
  ::-webkit-scrollbar { width: 14px; height: 14px; }
  ::-webkit-scrollbar-thumb {
    border-radius: 14px;
    border: 4px solid transparent;
    background-clip: content-box;
    min-height: 20px;
    background-color: ${(p) => kc(p).neutral06};
  }
  ::-webkit-scrollbar-track { display: none; }
  ::-webkit-scrollbar-corner { background: transparent; }

  html, body {
    width: 100%;
    height: 100%;
    margin: 0;
    padding: 0;
    overflow: hidden;
    -webkit-font-smoothing: antialiased;
  }
  body {
    ${typeCss('body')}
    color: ${(p) => kc(p)['desktop-color-text-1']};
    background: ${(p) => kc(p)['desktop-color-mainbody-bg']};
  }
  #root { width: 100%; height: 100%; overflow: hidden; position: relative; }

  .kit-icon-actionable:hover { color: #a4a7b5 !important; }

  [data-kit='AccountMenuFooterLinks'] {
    display: flex;
    flex-direction: row;
    gap: 16px;
    justify-content: center;
    align-items: center;
    a { text-decoration: none; cursor: pointer; }
  }

  @media (max-width: ${MOBILE_WIDTH + 300}px) {
    .mobile-hidden { display: none !important; }
  }

  @keyframes moveIcon {
    0% { transform: translate(5px, 0); }
    12.5% { transform: translate(3.54px, 3.54px); }
    25% { transform: translate(0, 5px); }
    37.5% { transform: translate(-3.54px, 3.54px); }
    50% { transform: translate(-5px, 0); }
    62.5% { transform: translate(-3.54px, -3.54px); }
    75% { transform: translate(0, -5px); }
    87.5% { transform: translate(3.54px, -3.54px); }
    100% { transform: translate(5px, 0); }
  }
`;
