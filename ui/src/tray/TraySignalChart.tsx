// The signal strength over the last 8 seconds: a line with a gradient area under it.
import { useId } from 'react';
import styled from 'styled-components';
import { useLocalization } from '../i18n';
import { colorsOf, Text, useMotif } from '../kit';
import { getWifiExperienceSignalColor } from '../wifi/rules';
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

const xOf = (x: number) => ((x - 1) / (CHART_POINTS_COUNT - 1)) * PLOT_WIDTH;
const yOf = (y: number) => {
  const clamped = Math.min(Y_TOP, Math.max(Y_BOTTOM, y));
  return ((Y_TOP - clamped) / (Y_TOP - Y_BOTTOM)) * (CHART_HEIGHT - 8) + 4;
};

// Straight segments through the defined points; a gap (a point without a number) is left open.
export function seriesPaths(series: SeriesPoint[]): { line: string; area: string } {
  const runs: SeriesPoint[][] = [];
  let run: SeriesPoint[] = [];
  for (const p of series) {
    if (Number.isFinite(p.y)) run.push(p);
    else if (run.length) (runs.push(run), (run = []));
  }
  if (run.length) runs.push(run);
  const bottom = yOf(Y_BOTTOM).toFixed(1);
  let line = '';
  let area = '';
  for (const r of runs) {
    const pts = r.map((p) => `${xOf(p.x).toFixed(1)},${yOf(p.y).toFixed(1)}`);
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
  const { line, area } = seriesPaths(series);
  return (
    <div data-testid="tray-signal-chart">
      <Header>
        <Text bold>{t('SIGNAL_STRENGTH_LABEL')}</Text>
        <Text bold>
          <span data-testid="tray-rssi" style={{ color: valueColor }}>
            {t({ id: 'DBM_VALUE', values: { value: known ? rssi : '--' } })}
          </span>
        </Text>
      </Header>
      <svg width="100%" height={CHART_HEIGHT} viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`} preserveAspectRatio="none" style={{ overflow: 'hidden', display: 'block' }}>
        <defs>
          <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stopColor={colors.uBlue06} stopOpacity={0.45} />
            <stop offset="1" stopColor={colors.uBlue06} stopOpacity={0} />
          </linearGradient>
        </defs>
        {TICKS.map((v) => (
          <g key={v}>
            <line x1={0} x2={PLOT_WIDTH} y1={yOf(v)} y2={yOf(v)} stroke={colors['desktop-color-neutral-03']} strokeWidth={1} />
            <text x={PLOT_WIDTH + 6} y={yOf(v) + 4} fontSize={11} fill={colors.text03}>
              {v === -100 ? 'dBm' : v}
            </text>
          </g>
        ))}
        <path d={area} fill={`url(#${gradient})`} />
        <path data-testid="tray-signal-line" d={line} fill="none" stroke={colors.uBlue06} strokeWidth={1.5} />
      </svg>
    </div>
  );
}
