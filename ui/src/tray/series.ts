// The pop-up's RSSI series: 200 visible steps, a new point entering at the right every 40 ms.
export const CHART_POINTS_COUNT = 200;
export const CHART_ENTRY_X = CHART_POINTS_COUNT + 4;
export const CHART_SAMPLE_MS = 40;

export interface SeriesPoint {
  x: number;
  y: number;
}

// Every point one step to the left, those before x = 0 dropped, the new one at the entry.
export function setSignalTimeseries(value: number, prevState: SeriesPoint[] | null | undefined): SeriesPoint[] {
  const entry = { x: CHART_ENTRY_X, y: Math.round(value) };
  if (!prevState || prevState.length === 0) return [entry];
  const moved: SeriesPoint[] = [];
  for (const p of prevState) if (p.x - 1 >= 0) moved.push({ x: p.x - 1, y: p.y });
  moved.push(entry);
  return moved;
}
