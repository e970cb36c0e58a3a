import { useState } from 'react';
import styled from 'styled-components';
import { Translation, useLocalization } from '../i18n';
import { Button, Card, Checkbox, Heading, Logo, Text, kc } from '../kit';
import { EULA_URL, PRIVACY_POLICY_URL, TERMS_OF_SERVICE_URL } from './legal';
import { useMotif } from './UiThemeProvider';
import { openExternal } from './window';

const Page = styled.div`
  height: 100%;
  display: flex;
  align-items: center;
  justify-content: center;
  background: ${(p) => kc(p)['desktop-color-neutral-01']};
`;

const WelcomeCard = styled(Card)`
  padding: 35px 28px;
  max-height: 600px;
  overflow: auto;
  width: 520px;
  display: flex;
  flex-direction: column;
  align-items: center;
  gap: 16px;
  text-align: center;
`;

const LegalLink = styled.a`
  font-size: 16px;
  color: ${(p) => kc(p)['desktop-color-ublue-06']};
  cursor: pointer;
  text-decoration: none;
`;

function legalLink(id: string, url: string) {
  return (
    <LegalLink
      id={id}
      role="link"
      tabIndex={0}
      onClick={(e) => {
        // Inside the check box's label: the link must not toggle the box.
        e.preventDefault();
        e.stopPropagation();
        openExternal(url);
      }}
    />
  );
}

export function Welcome({ submitted }: { submitted: () => void }) {
  const { t } = useLocalization();
  const [motif] = useMotif();
  const [agreed, setAgreed] = useState(false);
  return (
    <Page>
      <WelcomeCard id="welcome" data-ready="true">
        <Heading size="xlarge-3">{t('WELCOME_TO_TIVORAN')}</Heading>
        <Text color="secondary">{t('TIVORAN_DESCRIPTION')}</Text>
        <Logo form="roundedSquare" motif={motif} size={180} />
        <div style={{ textAlign: 'start' }}>
          <Checkbox
            id="accept-terms-and-conditions"
            checked={agreed}
            onChange={setAgreed}
            label={
              <Translation
                id="WELCOME_AGREEMENT"
                elements={[
                  legalLink('terms-of-service-link', TERMS_OF_SERVICE_URL),
                  legalLink('privacy-policy-link', PRIVACY_POLICY_URL),
                  legalLink('eula-link', EULA_URL),
                ]}
              />
            }
          />
        </div>
        <Button id="submit-welcome-page" variant="primary" size="large" width={240} disabled={!agreed} onClick={submitted}>
          {t('START_LABEL')}
        </Button>
      </WelcomeCard>
    </Page>
  );
}
