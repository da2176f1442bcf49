import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Maximize2, Minimize2, MonitorPlay, Play, ScanLine, Square } from 'lucide-react';
import { appApi, previewApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import type { DisplayInfo } from '../../bridge/types';
import { Button } from '../../components/Button';
import { PageContainer, PageHeader } from '../../components/Page';
import { Select } from '../../components/Select';
import { StatusBadge } from '../../components/StatusBadge';
import { StageScaleControl, useStageFullscreen, type StageScale } from '../../components/stage';
import { joinClasses } from '../../components/classes';
import { panelBreakpoints, usePanelWidth } from '../../components/panelWidth';
import { translate } from '../../i18n';
import { PreviewDecoder } from './PreviewDecoder';
import type { EndReason, PreviewEventMessage, PreviewStats, PreviewStreamInfo } from './previewWire';

export type PreviewPhase = 'idle' | 'starting' | 'live' | 'ended';

export function endReasonText(reason: EndReason): string | null {
  if (reason.kind === 'monitorDisconnected') return translate('preview.monitorDisconnected');
  if (reason.kind === 'error') return reason.message;
  return null;
}

export function chosenDisplay(displays: DisplayInfo[]): string | null {
  return (displays.find((display) => display.isPrimary) ?? displays[0])?.id ?? null;
}

// One line for the log when a run is over: what was shown and how long decoding took. The
// median and the 95th percentile, because a busy computer stalls a few pictures for long.
const keptDecodeTimes = 10_000;

class RunRecord {
  private readonly startedAt = performance.now();
  private pictures = 0;
  private decodeTimes: number[] = [];
  constructor(private readonly info: PreviewStreamInfo) {}
  add(decoder: PreviewDecoder, rendered: number) {
    this.pictures += rendered;
    this.decodeTimes = this.decodeTimes.concat(decoder.takeDecodeTimes()).slice(-keptDecodeTimes);
  }
  line(): string {
    const seconds = (performance.now() - this.startedAt) / 1000;
    const perSecond = seconds > 0 ? this.pictures / seconds : 0;
    const sorted = [...this.decodeTimes].sort((a, b) => a - b);
    const at = (share: number) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))] : 0);
    return (
      `viewer UI: screen check ended: ${this.info.width}x${this.info.height} ${this.info.codec}, ` +
      `${this.pictures} pictures shown in ${seconds.toFixed(1)} s (${perSecond.toFixed(1)} per second), ` +
      `decode ${at(0.5).toFixed(2)} ms per picture (95th percentile ${at(0.95).toFixed(2)} ms)`
    );
  }
}

function StatRow({ label, value, hint }: { label: string; value: string; hint?: string }) {
  return (
    <div title={hint} className="flex items-baseline justify-between gap-3 py-1.5">
      <dt className="text-[13px] text-muted">{label}</dt>
      <dd data-stat={label} className="text-[13px] font-medium tabular-nums">
        {value}
      </dd>
    </div>
  );
}

const dash = '—';

function Figures({ info, stats, shownFps }: { info: PreviewStreamInfo | null; stats: PreviewStats | null; shownFps: number }) {
  const { t } = useTranslation();
  if (!info) return <p className="text-[13px] text-muted">{t('preview.statsEmpty')}</p>;
  const figure = (value: (s: PreviewStats) => string) => (stats ? value(stats) : dash);
  return (
    <>
      <div className="flex min-w-0 items-center gap-2">
        <StatusBadge tone={info.encoder.hardware ? 'signal' : 'warning'}>
          {t(info.encoder.hardware ? 'preview.hardware' : 'preview.software')}
        </StatusBadge>
        <span title={info.encoder.name} className="truncate text-[12.5px] text-muted">
          {info.encoder.name}
        </span>
      </div>
      <dl data-testid="preview-figures" className="divide-y divide-border">
        <StatRow label={t('preview.resolution')} value={`${info.width}×${info.height}`} />
        <StatRow label={t('preview.codec')} value={info.codec} />
        <StatRow label={t('preview.captureFps')} value={figure((s) => s.captureFps.toFixed(0))} hint={t('preview.captureFpsHint')} />
        <StatRow label={t('preview.encodeFps')} value={figure((s) => s.encodeFps.toFixed(0))} />
        <StatRow label={t('preview.shownFps')} value={figure(() => String(Math.round(shownFps)))} />
        <StatRow label={t('preview.bitrate')} value={figure((s) => `${(s.bitrateKbps / 1000).toFixed(1)} Mbit/s`)} />
        <StatRow label={t('preview.latency')} value={figure((s) => `${s.latencyAvgMs.toFixed(1)} ms`)} hint={t('preview.latencyHint')} />
        <StatRow label={t('preview.cpu')} value={figure((s) => `${s.cpuPercent.toFixed(1)} %`)} />
        <StatRow label={t('preview.memory')} value={figure((s) => `${s.memoryMb} MB`)} />
      </dl>
      <p data-selectable className="text-[12px] text-muted">
        {info.gpu}
      </p>
    </>
  );
}

export function PreviewPage() {
  const { t } = useTranslation();
  const [displays, setDisplays] = useState<DisplayInfo[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [phase, setPhase] = useState<PreviewPhase>('idle');
  const [info, setInfo] = useState<PreviewStreamInfo | null>(null);
  const [stats, setStats] = useState<PreviewStats | null>(null);
  const [shownFps, setShownFps] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [scale, setScale] = useState<StageScale>('fit');
  const [fullscreen, toggleFullscreen] = useStageFullscreen();
  const canvas = useRef<HTMLCanvasElement>(null);
  const current = useRef<PreviewDecoder | null>(null);
  const record = useRef<RunRecord | null>(null);
  const supported = PreviewDecoder.isSupported();
  const twoColumns = usePanelWidth() >= panelBreakpoints.wide;

  useEffect(() => {
    previewApi.monitors().then(
      (list) => {
        setDisplays(list);
        setChosen((already) => already ?? chosenDisplay(list));
      },
      (failure) => setError(errorText(failure)),
    );
  }, []);

  function finishRun() {
    current.current?.close();
    current.current = null;
    if (record.current) void appApi.logEvent(record.current.line());
    record.current = null;
  }

  // Leaving the page stops the pipeline.
  useEffect(
    () => () => {
      void previewApi.stop().catch(() => undefined);
      finishRun();
    },
    [],
  );

  async function startCheck() {
    if (!canvas.current) return;
    finishRun();
    setError(null);
    setStats(null);
    setInfo(null);
    setShownFps(0);
    setPhase('starting');
    const decoder = new PreviewDecoder(
      canvas.current,
      (message) => setError(t('preview.decodeError', { message })),
      () => void previewApi.requestKeyframe().catch(() => undefined),
    );
    current.current = decoder;
    const onEvent = (message: PreviewEventMessage) => {
      if (current.current !== decoder) return;
      if (message.type === 'stream') {
        setInfo(message.info);
        if (record.current) record.current.add(decoder, 0);
        record.current = new RunRecord(message.info);
        decoder.configure(message.info).then(
          () => current.current === decoder && setPhase('live'),
          (failure) => current.current === decoder && setError(errorText(failure)),
        );
      } else if (message.type === 'stats') {
        const rendered = decoder.takeRendered();
        record.current?.add(decoder, rendered);
        setStats(message.stats);
        setShownFps(rendered);
      } else if (message.type === 'ended') {
        const text = endReasonText(message.reason);
        if (text) setError(text);
        finishRun();
        setPhase('ended');
      }
    };
    try {
      await previewApi.start(chosen, (frame) => current.current === decoder && decoder.push(frame), (event) =>
        onEvent(event as PreviewEventMessage),
      );
    } catch (failure) {
      setError(errorText(failure));
      if (current.current === decoder) finishRun();
      setPhase('ended');
    }
  }

  async function stopCheck() {
    try {
      await previewApi.stop();
    } catch (failure) {
      setError(errorText(failure));
    }
    finishRun();
    setPhase((now) => (now === 'idle' ? now : 'ended'));
  }

  const running = phase === 'starting' || phase === 'live';
  const live = phase === 'live';
  const displayOptions = displays.map((display) => ({
    value: display.id,
    label: `${display.name} · ${display.width}×${display.height}${display.isPrimary ? ` · ${t('preview.primary')}` : ''}`,
  }));
  const actualWidth = info ? info.width / window.devicePixelRatio : undefined;
  const actualHeight = info ? info.height / window.devicePixelRatio : undefined;

  return (
    <PageContainer wide>
      <PageHeader
        title={t('preview.title')}
        subtitle={t('preview.subtitle')}
        actions={
          <>
            {displays.length > 1 && chosen ? (
              <Select label={t('preview.display')} value={chosen} onChange={setChosen} options={displayOptions} className="min-w-[14rem]" />
            ) : null}
            {running ? (
              <Button variant="secondary" onClick={() => void stopCheck()}>
                <Square className="h-4 w-4" aria-hidden="true" />
                {t('preview.stop')}
              </Button>
            ) : (
              <Button onClick={() => void startCheck()} disabled={!supported || displays.length === 0}>
                <Play className="h-4 w-4" aria-hidden="true" />
                {t('preview.start')}
              </Button>
            )}
          </>
        }
      />
      {supported ? null : <p className="mb-3 text-danger">{t('preview.unsupported')}</p>}
      {error ? (
        <p role="alert" className="mb-3 rounded-control bg-danger-soft px-3 py-2 text-[13px] text-danger">
          {error}
        </p>
      ) : null}
      <div className={joinClasses('grid gap-0 overflow-hidden rounded-card border border-border', twoColumns ? 'grid-cols-[minmax(0,1fr)_280px]' : 'grid-cols-1')}>
        <div
          data-testid="preview-stage"
          className={joinClasses(
            'relative flex bg-stage',
            fullscreen ? 'fixed inset-0 z-50' : twoColumns ? 'min-h-[420px]' : 'min-h-[300px]',
            scale === 'actual' ? 'overflow-auto' : 'items-center justify-center',
          )}
        >
          <canvas
            ref={canvas}
            data-testid="preview-canvas"
            className={joinClasses(!live && 'hidden', scale === 'fit' ? 'absolute inset-0 h-full w-full object-contain' : 'shrink-0')}
            style={scale === 'actual' && actualWidth ? { width: actualWidth, height: actualHeight } : undefined}
          />
          {live ? (
            <div className="absolute right-3 top-3 flex items-center gap-1 rounded-control bg-black/60 p-1">
              <StageScaleControl value={scale} onChange={setScale} />
              <Button
                variant="ghost"
                size="icon"
                aria-label={t(fullscreen ? 'preview.exitFullscreen' : 'preview.fullscreen')}
                title={t(fullscreen ? 'preview.exitFullscreen' : 'preview.fullscreen')}
                className="text-white hover:bg-white/10 hover:text-white"
                onClick={() => toggleFullscreen(!fullscreen)}
              >
                {fullscreen ? <Minimize2 className="h-4 w-4" aria-hidden="true" /> : <Maximize2 className="h-4 w-4" aria-hidden="true" />}
              </Button>
            </div>
          ) : (
            <div className="m-auto flex max-w-[40ch] flex-col items-center gap-2 p-6 text-center text-white/80">
              {phase === 'starting' ? (
                <>
                  <ScanLine className="h-8 w-8 animate-pulse" aria-hidden="true" />
                  <p>{t('preview.starting')}</p>
                </>
              ) : (
                <>
                  <MonitorPlay className="h-8 w-8" aria-hidden="true" />
                  <p className="font-medium text-white">{t('preview.emptyTitle')}</p>
                  <p className="text-[13px] text-white/70">{t('preview.emptyHint')}</p>
                </>
              )}
            </div>
          )}
        </div>
        <aside className={joinClasses('flex flex-col gap-3 p-4', twoColumns ? 'border-l border-border' : 'border-t border-border')}>
          <h2 className="text-[14px] font-semibold">{t('preview.statsTitle')}</h2>
          <Figures info={info} stats={stats} shownFps={shownFps} />
        </aside>
      </div>
      <p className="mt-3 text-[12px] text-muted">{t('preview.mirrorNote')}</p>
    </PageContainer>
  );
}
