// The component kit: themed components, icons and design tokens.
import './fonts.css';

export * from './theme';
export * from './tokens';
export * from './motif';
export * from './GlobalStyles';
export * from './Text';
export * from './Button';
export * from './Form';
export * from './Feedback';
export * from './Structure';
export * from './icons';
export * from './Logo';
export * from './Copy';
export * from './toast';
export * from './byteValue';
export * from './useOnKeydown';
