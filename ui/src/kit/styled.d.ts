import 'styled-components';
import type { Motif } from './theme';

declare module 'styled-components' {
  export interface DefaultTheme {
    motif: Motif;
  }
}
