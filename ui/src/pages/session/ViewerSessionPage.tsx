import { Navigate } from 'react-router-dom';
import { useSession } from '../../state/stores';
import { LiveView } from './LiveView';
import { SessionProgressCard } from './SessionProgressCard';

// The whole window belongs to the session in which this computer is the viewer.
export function ViewerSessionPage() {
  const snapshot = useSession((state) => state.snapshot);
  if (!snapshot || snapshot.role !== 'viewer') return <Navigate to="/" replace />;
  return snapshot.phase === 'active' ? <LiveView snapshot={snapshot} /> : <SessionProgressCard snapshot={snapshot} />;
}
