// The English table: the fallback's texts, less the two rows in which the fallback reads
// otherwise.
import { translationEnum } from '../fallback';
import type { TranslationTable } from '../keys';

const table: TranslationTable = {
  ...translationEnum,
  LOCATION_PERMISSIONS_ERROR_WINDOWS: "<element>Allow</element> Tivoran Desktop to access your location to display nearby WiFi networks. Once granted, the list should update within a few seconds. <element>Restart</element> the app if it doesn’t.",
  CONNECT_TO_WIFI: "Please <element>connect</element> to WiFi to view signal information",
};

export default table;
