import { lazy, Suspense, useEffect } from 'react';
import styled from 'styled-components';
import { useLocalization } from '../i18n';
import { LOADER_TOP_MARGIN, LoadingIndicator, Text } from '../kit';
import { Layout } from '../layout/Layout';
import { log } from '../api/client';
import { locStorage } from '../store/locStorage';
import { useStore } from '../store/Store';
import { calculateNameToIdMap, syncZemradb } from '../zemradb';
import { Welcome } from './Welcome';

export const BUILD_ENVIRONMENT = 'production';
export const TERMS_KEY = 'acceptTermsAndConditions';
export const FIRST_MEANINGFUL_PAINT = 'first-meaningful-paint';

// The kit sampler is a developer's page, reached with #kit-sampler and loaded only then.
const KitSampler = lazy(() => import('./KitSampler'));

const Starting = styled.div`
  margin: ${LOADER_TOP_MARGIN}px auto 0;
  width: 380px;
  display: flex;
  flex-direction: column;
  align-items: center;
  gap: 16px;
`;

function readTermsFlag(): boolean {
  try {
    return locStorage(TERMS_KEY).get() === true;
  } catch {
    return false;
  }
}

export function Main({ openReportModal = () => {} }: { openReportModal?: () => void }) {
  const { t } = useLocalization();
  const [state, dispatch] = useStore();

  useEffect(() => {
    log.info(`Frontend environment is ${BUILD_ENVIRONMENT}`);
    dispatch({ type: 'acceptTermsAndConditions', payload: readTermsFlag() });
    // Runs whether or not the terms are accepted.
    void syncZemradb().then((db) => {
      dispatch({ type: 'zemradb', payload: db });
      dispatch({ type: 'zemradbNames', payload: calculateNameToIdMap(db) });
    });
  }, [dispatch]);

  const decided = state.acceptTermsAndConditions !== null;
  useEffect(() => {
    if (!decided || performance.getEntriesByName(FIRST_MEANINGFUL_PAINT).length) return;
    // The frame after the first commit that shows the terms page or the layout.
    requestAnimationFrame(() => performance.mark(FIRST_MEANINGFUL_PAINT));
  }, [decided]);

  if (window.location.hash === '#kit-sampler') {
    return (
      <Suspense fallback={null}>
        <KitSampler />
      </Suspense>
    );
  }
  if (state.acceptTermsAndConditions === null) {
    return (
      <Starting id="starting">
        <LoadingIndicator />
        <Text bold>{t('STARTING_TIVORAN')}</Text>
      </Starting>
    );
  }
  if (state.acceptTermsAndConditions) return <Layout openReportModal={openReportModal} />;
  return (
    <Welcome
      submitted={() => {
        locStorage(TERMS_KEY).set(true);
        dispatch({ type: 'acceptTermsAndConditions', payload: true });
      }}
    />
  );
}
