import { toast } from 'sonner';
import { joinClasses } from '../../components/classes';
import { panelBreakpoints, usePanelWidth } from '../../components/panelWidth';
import { useDevice } from '../../state/stores';
import { ConnectForm } from './ConnectForm';
import { DeviceFacts } from './DeviceFacts';
import { OwnIdCard } from './OwnIdCard';
import { RecentConnections } from './RecentConnections';
import { useDial } from './useDial';

export function HomePage() {
  const overview = useDevice((state) => state.overview);
  const dial = useDial();
  const sideBySide = usePanelWidth() >= panelBreakpoints.medium;
  if (!overview) return null;

  async function redial(remoteId: string) {
    const failure = await dial.dial(remoteId);
    if (failure) toast.error(failure);
  }

  return (
    <div className="mx-auto flex w-full max-w-[1040px] flex-col gap-12 px-8 pb-12 pt-8">
      <div className={joinClasses('grid', sideBySide ? 'grid-cols-[1fr_auto_1fr] gap-10' : 'grid-cols-1')}>
        <OwnIdCard overview={overview} />
        {sideBySide ? <div aria-hidden="true" className="w-px bg-border" /> : null}
        <div className={joinClasses(!sideBySide && 'mt-6 border-t border-border pt-6')}>
          <ConnectForm dial={dial} />
        </div>
      </div>
      <RecentConnections onRedial={(id) => void redial(id)} disabled={dial.busy || dial.starting} />
      <DeviceFacts overview={overview} />
    </div>
  );
}
