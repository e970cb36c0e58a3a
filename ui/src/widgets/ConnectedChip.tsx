// The chip that marks the network the computer is connected to.
import type { ReactNode } from 'react';
import styled from 'styled-components';
import { kc, type MotifProps } from '../kit';

const Chip = styled.span<MotifProps>`
  display: inline-block;
  line-height: 16px;
  padding: 0 2px;
  margin-bottom: 2px;
  font-size: 10px;
  font-weight: 700;
  text-transform: uppercase;
  color: ${(p) => kc(p).green06};
  border: 1px solid ${(p) => kc(p).green06};
  border-radius: 4px;
  background: ${(p) => kc(p)['desktop-color-mainbody-bg']};
`;

export function ConnectedChip({ label }: { label: ReactNode }) {
  return <Chip data-kit="ConnectedChip">{label}</Chip>;
}
