import type { ReactNode } from 'react';
import styled from 'styled-components';
import { Heading, IconTrouble, NAVIGATION_HEIGHT, Text, kc } from '../kit';
import { useMotif } from './UiThemeProvider';

export const ERROR_PADDING = 140;

export interface ErrorContent {
  title: ReactNode;
  description: ReactNode;
}

export const CustomErrorWrapper = styled.div`
  display: flex;
  flex-direction: column;
  align-items: center;
  gap: 12px;
  box-sizing: border-box;
  padding-top: ${ERROR_PADDING}px;
  height: calc(100vh - ${NAVIGATION_HEIGHT}px - ${ERROR_PADDING}px);
  text-align: center;
`;

const Title = styled.div`
  width: 60%;
  text-align: center;
`;

export function ErrorPage({ errorContent, children }: { errorContent: ErrorContent; children?: ReactNode }) {
  const [motif] = useMotif();
  return (
    <CustomErrorWrapper data-testid="error-page">
      <IconTrouble size="header" variant="twoTone" color={kc({ $motif: motif, theme: { motif } }).uBlue02} />
      <Title>
        <Heading size="xlarge-2">{errorContent.title}</Heading>
      </Title>
      <Text color="tertiary">{errorContent.description}</Text>
      {children}
    </CustomErrorWrapper>
  );
}
