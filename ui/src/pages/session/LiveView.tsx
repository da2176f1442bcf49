import { useEffect, useRef, useState } from 'react';
import { Check, Eye, Info, LoaderCircle, Maximize, Minimize, MousePointer2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { sessionApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import type { SessionSnapshot } from '../../bridge/types';
import { Button } from '../../components/Button';
import { joinClasses } from '../../components/classes';
import { StageScaleControl, useStageFullscreen, type StageScale } from '../../components/stage';
import { Tooltip } from '../../components/Tooltip';
import { useNow } from '../../components/useNow';
import { displayRemoteId, formatClock } from '../../i18n/format';
import { useViewerConnection, useViewerConnectionState } from '../../viewer/context';
import { RemoteInputCapture } from '../../viewer/remoteInputCapture';
import { ConnectionDetails } from './ConnectionDetails';
import { QualityBars } from './QualityBars';
import { connectionQuality, peerDisplayName } from './sessionRules';
import { ToolbarButton } from './ToolbarButton';
import { useHeaderVisibility } from './useHeaderVisibility';
import { useLiveViewToasts } from './useLiveViewToasts';
import { useVersionMismatch } from './useVersionMismatch';


function Chip({ hint, className, children }: { hint: string; className: string; children: React.ReactNode }) {
  return (
    <Tooltip content={hint} side="bottom">
      <span tabIndex={0} className={joinClasses('items-center gap-1.5 rounded-full bg-white/10 px-2.5 py-1 text-white/85', className)}>
        {children}
      </span>
    </Tooltip>
  );
}

export function LiveView({ snapshot }: { snapshot: SessionSnapshot }) {
  const { t } = useTranslation();
  const viewer = useViewerConnection();
  const { stream, stats, controlAllowed, inputRefused, peerVersion } = useViewerConnectionState();
  const [scale, setScale] = useState<StageScale>('fit');
  // Escape leaves full screen wherever the page gets it; the capture keeps it for the remote side.
  const [fullscreen, changeFullscreen] = useStageFullscreen();
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [pictureMissing, setPictureMissing] = useState(true);
  const [ending, setEnding] = useState(false);
  const stageRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const scaleRef = useRef(scale);
  scaleRef.current = scale;
  const header = useHeaderVisibility(fullscreen, controlAllowed);
  const now = useNow(1000, snapshot.connectedAtMs !== null);

  useLiveViewToasts(controlAllowed, inputRefused);
  useVersionMismatch(snapshot.id, snapshot.connectedAtMs, peerVersion);

  useEffect(() => {
    const video = videoRef.current;
    if (!video || video.srcObject === stream) return;
    video.srcObject = stream;
    setPictureMissing(true);
  }, [stream]);

  useEffect(() => {
    const stage = stageRef.current;
    const video = videoRef.current;
    if (!controlAllowed || !stage || !video) return undefined;
    const capture = new RemoteInputCapture({ stage, video, contain: () => scaleRef.current === 'fit' }, (message) =>
      viewer.sendInput(message),
    );
    stage.focus({ preventScroll: true });
    return () => capture.dispose();
  }, [controlAllowed, viewer]);

  const end = async () => {
    setEnding(true);
    try {
      await sessionApi.end(snapshot.id);
    } catch (failure) {
      toast.error(errorText(failure));
      setEnding(false);
    }
  };

  const level = connectionQuality(stats);
  const name = peerDisplayName(snapshot);
  const remoteId = snapshot.peer.name && snapshot.peer.remoteId ? displayRemoteId(snapshot.peer.remoteId) : '';
  const elapsed = snapshot.connectedAtMs !== null ? formatClock(now - snapshot.connectedAtMs) : '';
  const pictureWidth = stats?.width || videoRef.current?.videoWidth || 0;
  const pictureHeight = stats?.height || videoRef.current?.videoHeight || 0;
  const actualSize =
    scale === 'actual' && pictureWidth > 0
      ? { width: pictureWidth / window.devicePixelRatio, height: pictureHeight / window.devicePixelRatio }
      : undefined;
  const fullscreenLabel = fullscreen
    ? t(controlAllowed ? 'session.viewer.exitFullscreen' : 'preview.exitFullscreen')
    : t('preview.fullscreen');

  return (
    <div className="relative flex h-full flex-col bg-stage" onPointerMove={header.onPointerMove}>
      <header
        onFocus={header.show}
        className={joinClasses(
          'z-10 flex h-11 shrink-0 items-center gap-3 border-b border-white/5 bg-[#121317] px-3 text-[13px] text-white transition-opacity duration-200',
          fullscreen && 'absolute inset-x-0 top-0',
          !header.visible && 'pointer-events-none opacity-0',
        )}
      >
        <QualityBars level={level} stats={stats} />
        <div className="flex min-w-0 flex-1 items-baseline gap-2">
          <span className="truncate font-medium text-white">{name}</span>
          {remoteId && <span className="hidden shrink-0 text-white/55 sm:inline">{remoteId}</span>}
          <span className="shrink-0 tabular-nums text-white/55">{elapsed}</span>
        </div>
        {snapshot.verificationCode && (
          <Chip hint={t('session.verify.hint')} className="hidden lg:flex">
            <span className="text-white/60">{t('session.verify.label')}</span>
            <span className="font-semibold tabular-nums tracking-wide">
              {snapshot.verificationCode}
            </span>
          </Chip>
        )}
        {controlAllowed ? (
          <Chip hint={t('session.viewer.controlHint')} className="hidden md:flex">
            <MousePointer2 className="h-3.5 w-3.5" />
            {t('session.viewer.control')}
          </Chip>
        ) : (
          <Chip hint={t('session.viewer.viewOnlyHint')} className="hidden md:flex">
            <Eye className="h-3.5 w-3.5" />
            {t('session.viewer.viewOnly')}
          </Chip>
        )}
        <StageScaleControl value={scale} onChange={setScale} />
        <ToolbarButton label={t('session.viewer.stats')} pressed={detailsOpen} onClick={() => setDetailsOpen((open) => !open)}>
          <Info className="h-4 w-4" />
        </ToolbarButton>
        <ToolbarButton label={fullscreenLabel} onClick={() => changeFullscreen(!fullscreen)}>
          {fullscreen ? <Minimize className="h-4 w-4" /> : <Maximize className="h-4 w-4" />}
        </ToolbarButton>
        <span className="h-5 w-px bg-white/15" />
        <Button variant="danger" size="sm" disabled={ending} onClick={() => void end()}>
          {t('session.viewer.end')}
        </Button>
      </header>
      <div className="relative min-h-0 flex-1">
        <div
          ref={stageRef}
          tabIndex={controlAllowed ? 0 : -1}
          aria-label={controlAllowed ? t('session.viewer.controlHint') : undefined}
          className={joinClasses(
            'absolute inset-0 bg-stage outline-none',
            scale === 'fit' ? 'overflow-hidden' : 'overflow-auto',
            controlAllowed && 'cursor-default touch-none select-none',
          )}
        >
          <video
            ref={videoRef}
            autoPlay
            muted
            playsInline
            disablePictureInPicture
            onLoadedData={() => setPictureMissing(false)}
            style={actualSize}
            className={scale === 'fit' ? 'h-full w-full object-contain' : 'max-w-none'}
          />
        </div>
        {pictureMissing && (
          <div className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center gap-2 text-white">
            <p className="flex items-center gap-2 font-medium">
              <Check className="h-4 w-4 text-signal" />
              {t('session.viewer.connected')}
            </p>
            <p className="flex items-center gap-2 text-[13px] text-white/70">
              <LoaderCircle className="h-4 w-4 animate-spin" />
              {t('session.viewer.firstPicture')}
            </p>
          </div>
        )}
        {detailsOpen && (
          <ConnectionDetails
            stats={stats}
            code={snapshot.verificationCode}
            peerVersion={peerVersion}
            onClose={() => setDetailsOpen(false)}
          />
        )}
      </div>
    </div>
  );
}
