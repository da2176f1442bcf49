import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { ArrowDown, Copy, FolderOpen, ScrollText, Search, X } from 'lucide-react';
import { appApi } from '../../bridge/commands';
import { errorText } from '../../bridge/error';
import type { LogTail } from '../../bridge/types';
import { Button } from '../../components/Button';
import { EmptyState, LoadErrorRow, Skeleton } from '../../components/EmptyState';
import { Input } from '../../components/Input';
import { PageContainer, PageHeader } from '../../components/Page';
import { SegmentedControl } from '../../components/SegmentedControl';
import { joinClasses } from '../../components/classes';
import { isImportantLine, lineMatchesSearch, parseLogLine, sameLogTail, type LogLevel, type ParsedLogLine } from './logLines';

const readIntervalMs = 2000;
const followThresholdPx = 48;

type LevelChoice = 'all' | 'important';

const levelColours: Record<LogLevel, string> = {
  TRACE: 'text-subtle',
  DEBUG: 'text-subtle',
  INFO: 'text-muted',
  WARN: 'text-warning',
  ERROR: 'text-danger',
};

export function LogLine({ line }: { line: ParsedLogLine }) {
  if (!line.level) {
    return <div className="whitespace-pre-wrap break-all pl-[9.75rem] pr-4 text-muted">{line.raw}</div>;
  }
  const important = isImportantLine(line);
  return (
    <div
      data-level={line.level}
      className={joinClasses(
        'break-words pl-[9.75rem] pr-4 -indent-[8.75rem]',
        important ? (line.level === 'WARN' ? 'bg-warning-soft/50 text-foreground' : 'bg-danger-soft/60 text-foreground') : 'text-foreground/90',
      )}
    >
      <span className="inline-block w-[4.5rem] indent-0 tabular-nums text-subtle">{line.time ?? ''}</span>{' '}
      <span className={joinClasses('inline-block w-[3.25rem] indent-0 font-semibold', levelColours[line.level])}>{line.level}</span>{' '}
      <span className="text-subtle">{line.area}</span> {line.message}
    </div>
  );
}

// Reads the tail at once and every two seconds while the window is visible.
function useLogTail() {
  const [tail, setTail] = useState<LogTail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  const read = useCallback(() => {
    appApi.readLog().then(
      (next) => {
        if (!live.current) return;
        setTail((previous) => (previous && sameLogTail(previous, next) ? previous : next));
        setError(null);
      },
      (failure) => live.current && setError(errorText(failure)),
    );
  }, []);

  useEffect(() => {
    live.current = true;
    read();
    const timer = window.setInterval(() => {
      if (document.visibilityState === 'visible') read();
    }, readIntervalMs);
    return () => {
      live.current = false;
      window.clearInterval(timer);
    };
  }, [read]);

  return { tail, error, read };
}

export function LogPage() {
  const { t } = useTranslation();
  const { tail, error, read } = useLogTail();
  const [search, setSearch] = useState('');
  const [level, setLevel] = useState<LevelChoice>('all');
  const [follow, setFollow] = useState(true);
  const box = useRef<HTMLDivElement>(null);

  const parsed = useMemo(() => (tail ? tail.lines.map(parseLogLine) : []), [tail]);
  const importantCount = useMemo(() => parsed.filter(isImportantLine).length, [parsed]);
  const shown = useMemo(
    () => parsed.filter((line) => (level === 'all' || isImportantLine(line)) && lineMatchesSearch(line, search)),
    [parsed, level, search],
  );

  useLayoutEffect(() => {
    const element = box.current;
    if (follow && element) element.scrollTop = element.scrollHeight;
  }, [shown, follow]);

  async function copy() {
    try {
      await navigator.clipboard.writeText(shown.map((line) => line.raw).join('\n'));
      toast.success(t('logs.copied', { count: shown.length }));
    } catch {
      toast.error(t('logs.copyFailed'));
    }
  }

  async function openFolder() {
    try {
      await appApi.openLogDir();
    } catch (failure) {
      toast.error(errorText(failure));
    }
  }

  const narrowed = search.trim() !== '' || level === 'important';
  let body;
  if (error) {
    body = <LoadErrorRow text={error} onRetry={read} />;
  } else if (!tail) {
    body = (
      <div className="flex flex-col gap-3">
        <Skeleton className="h-9 w-72" />
        <Skeleton className="h-64" />
      </div>
    );
  } else if (tail.lines.length === 0) {
    body = (
      <EmptyState
        icon={ScrollText}
        title={t('logs.empty')}
        hint={t('logs.emptyHint')}
        framed
      />
    );
  } else {
    body = (
      <>
        <div className="mb-3 flex flex-wrap items-center gap-3">
          <div className="relative w-full max-w-[320px]">
            <Search className="pointer-events-none absolute left-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-subtle" aria-hidden="true" />
            <Input
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              placeholder={t('logs.search')}
              aria-label={t('logs.search')}
              className="h-8 pl-8 pr-8"
            />
            {search ? (
              <button
                type="button"
                aria-label={t('logs.clearSearch')}
                onClick={() => setSearch('')}
                className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-0.5 text-subtle hover:text-foreground"
              >
                <X className="h-3.5 w-3.5" aria-hidden="true" />
              </button>
            ) : null}
          </div>
          <SegmentedControl<LevelChoice>
            label={t('logs.levelLabel')}
            value={level}
            onChange={setLevel}
            options={[
              { value: 'all', label: t('logs.levelAll') },
              { value: 'important', label: t('logs.levelImportant', { count: importantCount }) },
            ]}
          />
          <span data-testid="log-file" className="ml-auto text-[12px] tabular-nums text-muted">
            {tail.file}
            {tail.truncated ? ` · ${t('logs.truncated', { count: tail.lines.length })}` : null}
          </span>
        </div>
        <div className="relative flex min-h-[240px] flex-1 flex-col">
          <div
            ref={box}
            role="log"
            aria-label={t('logs.title')}
            tabIndex={0}
            data-selectable
            onScroll={(event) => {
              const element = event.currentTarget;
              setFollow(element.scrollHeight - element.scrollTop - element.clientHeight < followThresholdPx);
            }}
            className="min-h-[240px] flex-1 overflow-auto rounded-card border border-border py-2 font-mono text-[12px] leading-[1.6]"
          >
            {shown.length === 0 ? (
              <p className="px-4 font-sans text-muted">{t('logs.noMatches')}</p>
            ) : (
              shown.map((line) => <LogLine key={line.index} line={line} />)
            )}
          </div>
          {!follow && shown.length > 0 ? (
            <Button variant="secondary" size="sm" className="absolute bottom-3 right-4 shadow-pop" onClick={() => setFollow(true)}>
              <ArrowDown className="h-4 w-4" aria-hidden="true" />
              {t('logs.toLatest')}
            </Button>
          ) : null}
        </div>
      </>
    );
  }

  return (
    <PageContainer wide className="flex h-full flex-col">
      <PageHeader
        title={t('logs.title')}
        subtitle={t('logs.subtitle')}
        actions={
          <>
            <Button variant="secondary" size="sm" onClick={() => void copy()} disabled={shown.length === 0}>
              <Copy className="h-4 w-4" aria-hidden="true" />
              {t(narrowed ? 'logs.copyShown' : 'logs.copy')}
            </Button>
            <Button variant="ghost" size="sm" onClick={() => void openFolder()}>
              <FolderOpen className="h-4 w-4" aria-hidden="true" />
              {t('logs.openFolder')}
            </Button>
          </>
        }
      />
      {body}
    </PageContainer>
  );
}
