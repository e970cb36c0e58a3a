// The signal strength over the last 8 seconds: a line with a gradient area under it.
import { useEffect, useId, useRef, useState } from 'react';
import styled from 'styled-components';
import { useLocalization } from '../i18n';
import { colorsOf, Text, useMotif } from '../kit';
import { getWifiExperienceSignalColor } from '../wifi/wifiData';
import { CHART_POINTS_COUNT, type SeriesPoint } from './series';

export const CHART_WIDTH = 425;
export const CHART_HEIGHT = 160;
const LABEL_ROOM = 44;
const PLOT_WIDTH = CHART_WIDTH - LABEL_ROOM;
const TICKS = [-20, -40, -60, -80, -100];
const Y_TOP = -20;
const Y_BOTTOM = -100;

const Header = styled.div`
  display: flex;
  justify-content: space-between;
  align-items: center;
  margin-top: 16px;
`;

// The chart gives up height before anything under it leaves the pop-up's panel, down to this.
const MIN_CHART_HEIGHT = 80;

const Root = styled.div`
  display: flex;
  flex-direction: column;
  flex: 0 1 auto;
  min-height: 0;
`;

const Plot = styled.div`
  flex: 0 1 ${CHART_HEIGHT}px;
  height: ${CHART_HEIGHT}px;
  min-height: ${MIN_CHART_HEIGHT}px;
`;

const xOf = (x: number) => ((x - 1) / (CHART_POINTS_COUNT - 1)) * PLOT_WIDTH;
const yOf = (y: number, height = CHART_HEIGHT) => {
  const clamped = Math.min(Y_TOP, Math.max(Y_BOTTOM, y));
  return ((Y_TOP - clamped) / (Y_TOP - Y_BOTTOM)) * (height - 8) + 4;
};

// The plot's drawn height: the view box follows it, so a shorter plot squeezes no text.
function usePlotHeight() {
  const ref = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(CHART_HEIGHT);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => {
      const h = Math.round(entry.contentRect.height);
      if (h > 0) setHeight(h);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, height] as const;
}

// Straight segments through the defined points; a gap (a point without a number) is left open.
export function seriesPaths(series: SeriesPoint[], height = CHART_HEIGHT): { line: string; area: string } {
  const yOfH = (y: number) => yOf(y, height);
  const runs: SeriesPoint[][] = [];
  let run: SeriesPoint[] = [];
  for (const p of series) {
    if (Number.isFinite(p.y)) run.push(p);
    else if (run.length) (runs.push(run), (run = []));
  }
  if (run.length) runs.push(run);
  const bottom = yOfH(Y_BOTTOM).toFixed(1);
  let line = '';
  let area = '';
  for (const r of runs) {
    const pts = r.map((p) => `${xOf(p.x).toFixed(1)},${yOfH(p.y).toFixed(1)}`);
    line += `M${pts.join('L')}`;
    area += `M${xOf(r[0].x).toFixed(1)},${bottom}L${pts.join('L')}L${xOf(r[r.length - 1].x).toFixed(1)},${bottom}Z`;
  }
  return { line, area };
}

export function TraySignalChart({ rssi, series }: { rssi?: number; series: SeriesPoint[] }) {
  const { t } = useLocalization();
  const motif = useMotif();
  const colors = colorsOf(motif);
  const gradient = useId();
  const known = typeof rssi === 'number';
  const valueColor = colors[getWifiExperienceSignalColor(known ? rssi : -100)];
  const [plot, height] = usePlotHeight();
  const { line, area } = seriesPaths(series, height);
  return (
    <Root data-testid="tray-signal-chart">
      <Header>
        <Text bold>{t('SIGNAL_STRENGTH_LABEL')}</Text>
        <Text bold>
          <span data-testid="tray-rssi" style={{ color: valueColor }}>
            {t({ id: 'DBM_VALUE', values: { value: known ? rssi : '--' } })}
          </span>
        </Text>
      </Header>
      <Plot ref={plot}>
        <svg width="100%" height="100%" viewBox={`0 0 ${CHART_WIDTH} ${height}`} preserveAspectRatio="none" style={{ overflow: 'hidden', display: 'block' }}>
          <defs>
            <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
              <stop offset="0" stopColor={colors.uBlue06} stopOpacity={0.45} />
              <stop offset="1" stopColor={colors.uBlue06} stopOpacity={0} />
            </linearGradient>
          </defs>
          {TICKS.map((v) => (
            <g key={v}>
              <line x1={0} x2={PLOT_WIDTH} y1={yOf(v, height)} y2={yOf(v, height)} stroke={colors['desktop-color-neutral-03']} strokeWidth={1} />
              <text x={PLOT_WIDTH + 6} y={yOf(v, height) + 4} fontSize={11} fill={colors.text03}>
                {v === -100 ? 'dBm' : v}
              </text>
            </g>
          ))}
          <path d={area} fill={`url(#${gradient})`} />
          <path data-testid="tray-signal-line" d={line} fill="none" stroke={colors.uBlue06} strokeWidth={1.5} />
        </svg>
      </Plot>
    </Root>
  );
}
