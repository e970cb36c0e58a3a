// A developer's page that shows the kit's components in the motif and language in force, for
// screenshots and for checking the error page (its last button makes a component throw).
import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useRef, useState } from 'react';
import styled from 'styled-components';
import { supportedLanguages, Translation, useLocalization } from '../i18n';
import {
  Alert,
  Avatar,
  Button,
  ButtonIcon,
  ButtonInline,
  ByteValue,
  Card,
  Checkbox,
  Copy,
  Divider,
  EmptyState,
  Heading,
  IconClose,
  IconSearch,
  IconSettings,
  IconWifi,
  IconWifiOff,
  Input,
  Label,
  Legend,
  LoadingIndicator,
  Logo,
  RadioGroup,
  Selector,
  SemanticIndicator,
  SettingsGrid,
  StackedBar,
  Table,
  Tabs,
  Tag,
  Text,
  Tooltip,
  ViewSwitcher,
  kc,
  useToasts,
} from '../kit';
import { DEVICE_ICON_SIZES, DeviceIcon, getIconPath, localZemradbDevices, type DeviceIconSize } from '../zemradb';
import { useMotif } from './UiThemeProvider';

const Page = styled.div`
  height: 100%;
  overflow: auto;
  padding: 24px 32px;
  box-sizing: border-box;
  background: ${(p) => kc(p)['desktop-color-neutral-01']};
`;
const Grid = styled.div`
  display: grid;
  grid-template-columns: repeat(3, minmax(0, 1fr));
  gap: 16px;
  margin-top: 16px;
`;
const Panel = styled(Card)`
  padding: 16px;
  display: flex;
  flex-direction: column;
  gap: 12px;
  align-items: flex-start;
`;

function Thrower(): never {
  throw new Error('kit sampler: a component failed to draw');
}

const ROWS = [
  { ssid: 'Lab Office', rssi: -48, channel: 36 },
  { ssid: 'Guest', rssi: -71, channel: 6 },
  { ssid: 'Attic', rssi: -83, channel: 149 },
];

// Every size of the device picture: the first two cached models' pictures, a picture whose
// file is missing, and the three glyphs.
function DeviceIcons() {
  const [pictures, setPictures] = useState<Array<{ alt: string; src: string }>>([]);
  useEffect(() => {
    let live = true;
    void (async () => {
      const models = [...new Set((await localZemradbDevices()).values())].slice(0, 2);
      const found = await Promise.all(models.map(async (m) => ({ alt: m.product?.name ?? '', src: await getIconPath(m) })));
      const missing = { alt: 'Missing picture', src: await getIconPath('kit-sampler-missing') };
      if (live) setPictures([...found, missing]);
    })();
    return () => {
      live = false;
    };
  }, []);
  const cases = [
    ...pictures.map((p, i) => ({ name: i === pictures.length - 1 ? 'missing' : `picture-${i}`, ...p, isRouter: false })),
    { name: 'corvane', alt: 'Corvane Access Point', src: '', isRouter: false },
    { name: 'router', alt: 'Router', src: '', isRouter: true },
    { name: 'device', alt: 'Printer', src: '', isRouter: false },
  ];
  return (
    <Panel id="sampler-device-icons" data-pictures={pictures.length} style={{ gridColumn: '1 / -1' }}>
      <Heading size="large">DeviceIcon</Heading>
      <DeviceList />
      {(Object.keys(DEVICE_ICON_SIZES) as DeviceIconSize[]).map((size) => (
        <div key={size} style={{ display: 'flex', alignItems: 'center', gap: 16 }}>
          <span style={{ width: 64 }}>
            <Text>{size}</Text>
          </span>
          {cases.map((c) => (
            <span key={c.name} data-case={c.name} data-size={size}>
              <DeviceIcon size={size} src={c.src} alt={c.alt} isRouter={c.isRouter} title={c.alt} showTitle />
            </span>
          ))}
        </div>
      ))}
    </Panel>
  );
}

// A long list of devices with their pictures, for the drawing benchmark: the cached models
// over and over, 500 rows, of which only those in view are drawn.
const DEVICE_LIST_ROWS = 500;
const DEVICE_ROW_HEIGHT = 28;
function DeviceList() {
  const [rows, setRows] = useState<Array<{ name: string; src: string }> | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({ count: rows?.length ?? 0, getScrollElement: () => scroller.current, estimateSize: () => DEVICE_ROW_HEIGHT, overscan: 5 });
  const show = async () => {
    const models = [...new Set((await localZemradbDevices()).values())];
    const pictures = await Promise.all(models.map(async (m) => ({ name: m.product?.name ?? '', src: await getIconPath(m) })));
    setRows(pictures.length ? Array.from({ length: DEVICE_LIST_ROWS }, (_, i) => pictures[i % pictures.length]) : []);
  };
  return (
    <>
      <Button id="sampler-device-list-show" variant="secondary" onClick={() => void show()}>
        {DEVICE_LIST_ROWS}
      </Button>
      {rows ? (
        <div id="sampler-device-list" ref={scroller} data-rows={rows.length} style={{ height: 240, overflow: 'auto', width: '100%' }}>
          <div style={{ height: virtual.getTotalSize(), position: 'relative' }}>
            {virtual.getVirtualItems().map((item) => (
              <div
                key={item.key}
                style={{ position: 'absolute', top: 0, transform: `translateY(${item.start}px)`, display: 'flex', alignItems: 'center', gap: 8, height: DEVICE_ROW_HEIGHT }}
              >
                <DeviceIcon src={rows[item.index].src} alt={rows[item.index].name} />
                <Text>{rows[item.index].name}</Text>
              </div>
            ))}
          </div>
        </div>
      ) : null}
    </>
  );
}

export default function KitSampler() {
  const { t, language, setLanguage } = useLocalization();
  const [motif, setMotif] = useMotif();
  const toasts = useToasts();
  const [checked, setChecked] = useState(true);
  const [tab, setTab] = useState<'a' | 'b'>('a');
  const [band, setBand] = useState('5');
  const [fail, setFail] = useState(false);
  const speed = new ByteValue(118_750_000, 'bitrate', 'SI', 2);
  return (
    <Page id="kit-sampler" data-ready="true">
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <Logo motif={motif} size={40} />
        <Heading size="xlarge-3">{t('TIVORAN')}</Heading>
        <span style={{ marginInlineStart: 'auto', display: 'flex', gap: 8 }}>
          <Selector
            id="sampler-language"
            width={300}
            value={language}
            options={supportedLanguages(t).map((l) => ({ value: l.id, label: l.label }))}
            onChange={(v) => v && setLanguage(v)}
          />
          <ViewSwitcher
            options={[
              { id: 'light', label: t('THEME_LIGHT') },
              { id: 'dark', label: t('THEME_DARK') },
            ]}
            value={motif}
            onChange={setMotif}
          />
        </span>
      </div>
      <Grid>
        <Panel>
          <Heading size="large">{t('SPEED_TEST')}</Heading>
          <Text>{t('TESTING_INTERNET_SPEEDS')}</Text>
          <Text color="secondary">{t({ id: 'MBPS_VALUE', values: { value: speed.value.toFixed(0) } })}</Text>
          <Text color="tertiary" size="caption">{String(speed)}</Text>
          <StackedBar
            parts={[
              { value: 3, color: kc({ $motif: motif, theme: { motif } })['desktop-color-data-down'] },
              { value: 1, color: kc({ $motif: motif, theme: { motif } })['desktop-color-data-up'] },
            ]}
          />
          <Legend
            items={[
              { label: t('DOWNLOAD_LABEL'), color: kc({ $motif: motif, theme: { motif } })['desktop-color-data-down'] },
              { label: t('UPLOAD_LABEL'), color: kc({ $motif: motif, theme: { motif } })['desktop-color-data-up'] },
            ]}
          />
        </Panel>
        <Panel>
          <Heading size="large">{t('START_SPEED_TEST')}</Heading>
          <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
            <Button variant="primary">{t('START_LABEL')}</Button>
            <Button>{t('CANCEL_LABEL')}</Button>
            <Button variant="danger">{t('REMOVE_LABEL')}</Button>
            <Button variant="primary" disabled>
              {t('SAVE_LABEL')}
            </Button>
          </div>
          <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <ButtonIcon label={t('SETTINGS_LABEL') ?? ''} icon={<IconSettings />} />
            <ButtonInline pending>{t('CONNECTING_PROGRESS_LABEL')}</ButtonInline>
            <Tooltip content={t('COPIED_LABEL')}>
              <Copy text="198.18.0.10" label={t('COPIED_LABEL') ?? ''} copiedLabel={t('COPIED_LABEL')} />
            </Tooltip>
          </div>
          <Tabs
            tabs={[
              { id: 'a', label: t('SSID_SCAN') },
              { id: 'b', label: t('CHANNELS_LABEL') },
            ]}
            value={tab}
            onChange={setTab}
          />
        </Panel>
        <Panel>
          <Heading size="large">{t('SECURITY_LABEL')}</Heading>
          <Input label={t('PASSWORD_LABEL')} type="password" passwordToggle defaultValue="hunter22" width={260} />
          <Input label={t('PLACE_NAME')} error={t('PASSWORD_IS_REQUIRED')} width={260} startIcon={<IconSearch size="medium" />} />
          <Checkbox checked={checked} onChange={setChecked} label={t('SHOW_ALL_DEVICES')} />
        </Panel>
        <Panel>
          <Heading size="large">{t('WIFI_EXPERIENCE')}</Heading>
          <SemanticIndicator type="success">{t('EXCELENT_LABEL')}</SemanticIndicator>
          <SemanticIndicator type="warning">{t('FAIR_LABEL')}</SemanticIndicator>
          <SemanticIndicator type="danger">{t('POOR_LABEL')}</SemanticIndicator>
          <div style={{ display: 'flex', gap: 6 }}>
            <Tag color="primary">{t('YOU')}</Tag>
            <Tag>{t('GATEWAY_LABEL')}</Tag>
            <Tag color="success">{t('ONLINE_LABEL')}</Tag>
            <Tag color="danger" onRemove={() => {}}>
              {t('OFFLINE_LABEL')}
            </Tag>
          </div>
          <RadioGroup
            name="band"
            value={band}
            onChange={setBand}
            items={[
              { id: '2.4', label: t('2.4GHz') },
              { id: '5', label: t('5GHz') },
              { id: '6', label: t('6GHz') },
            ]}
          />
        </Panel>
        <Panel>
          <Heading size="large">{t('ACCESS_POINT')}</Heading>
          <Table
            rowKey={(r) => r.ssid}
            rows={ROWS}
            columns={[
              { id: 'ssid', label: t('SSID_LABEL'), render: (r) => r.ssid, sortValue: (r) => r.ssid },
              { id: 'rssi', label: t('SIGNAL_LABEL'), render: (r) => t({ id: 'DBM_VALUE', values: { value: r.rssi } }), sortValue: (r) => r.rssi },
              { id: 'ch', label: t('CHANNEL_LABEL'), render: (r) => r.channel, sortValue: (r) => r.channel },
            ]}
          />
        </Panel>
        <Panel>
          <Heading size="large">{t('SETTINGS_PAGE')}</Heading>
          <SettingsGrid rows={[{ label: <Label text={t('THEME_LABEL')} />, content: <Text color="secondary">{t(motif === 'dark' ? 'THEME_DARK' : 'THEME_LIGHT')}</Text> }]} />
          <Alert type="warning">{t('TIVORAN_DESKTOP_SERVICE_UNAVAILABLE')}</Alert>
          <Alert type="danger">{t('NETWORK_IS_OFFLINE')}</Alert>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <Avatar name="Ada Lind" />
            <LoadingIndicator />
          </div>
        </Panel>
        <Panel>
          <EmptyState icon={<IconWifiOff size="header" />} title={t('WIFI_IS_DISABLED')} description={<Translation id="NO_WIFI_ERROR" elements={[<a key="l" href="#kit-sampler" />]} />} />
        </Panel>
        <Panel>
          <Heading size="large">{t('DISCOVERY_PAGE')}</Heading>
          <Text>{t({ id: 'FILTER_ALL_COUNT', values: { count: 7 } })}</Text>
          <Text>{t({ id: 'CHANNEL_TITLE_FULL', values: { channel: 36, band: 5, width: 80 } })}</Text>
          <Text>
            <Translation id="LAST_CONNECTED_AGO" elements={[<b key="d">5 min</b>]} />
          </Text>
          <Divider />
          <div style={{ display: 'flex', gap: 8 }}>
            <IconWifi />
            <IconClose actionable />
            <IconSettings transparent />
          </div>
        </Panel>
        <Panel>
          <Heading size="large">{t('REPORT_AN_ISSUE')}</Heading>
          <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
            <Button
              id="sampler-toast"
              onClick={() => toasts.createNotification({ id: 'sampler', type: 'success', title: t('PASSWORD_SAVED'), details: t({ id: 'DOWNLOADED_INTO_FILEDIR', values: { dir: '~/Downloads' } }), progress: 60 })}
            >
              {t('DONE_LABEL')}
            </Button>
            <Button id="sampler-throw" variant="danger" onClick={() => setFail(true)}>
              {t('TIVORAN_DIRECTION_TROUBLE')}
            </Button>
          </div>
          {fail ? <Thrower /> : null}
        </Panel>
        <DeviceIcons />
      </Grid>
    </Page>
  );
}
