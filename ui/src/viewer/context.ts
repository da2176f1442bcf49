import { createContext, useContext, useSyncExternalStore } from 'react';
import type { ViewerConnection, ViewerConnectionState } from './viewerConnection';

const ViewerConnectionContext = createContext<ViewerConnection | null>(null);
export const ViewerConnectionProvider = ViewerConnectionContext.Provider;

export function useViewerConnection(): ViewerConnection {
  const connection = useContext(ViewerConnectionContext);
  if (!connection) throw new Error('the viewer connection is not provided');
  return connection;
}

export function useViewerConnectionState(): ViewerConnectionState {
  const connection = useViewerConnection();
  return useSyncExternalStore(connection.subscribe, connection.getState);
}
