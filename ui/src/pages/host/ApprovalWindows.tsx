import type { ReactNode } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { useSession } from '../../state/stores';
import { ApprovalPrompt } from './ApprovalPrompt';
import { pendingRequest } from './approvalRules';

const DialogTitle = ({ className, children }: { className?: string; children: ReactNode }) => (
  <Dialog.Title className={className}>{children}</Dialog.Title>
);
const DialogDescription = ({ className, children }: { className?: string; children: ReactNode }) => (
  <Dialog.Description className={className}>{children}</Dialog.Description>
);

// Over any page of the main window, unless the approval window shows this request.
export function MainWindowApproval() {
  const request = useSession((state) => pendingRequest(state.snapshot));
  if (!request || request.approvalInWindow) return null;
  return (
    <Dialog.Root open>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-[rgb(10_12_16/0.5)]" />
        <Dialog.Content
          onEscapeKeyDown={(event) => event.preventDefault()}
          onOpenAutoFocus={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
          className="fixed left-1/2 top-1/2 z-50 w-[min(420px,calc(100vw-32px))] -translate-x-1/2 -translate-y-1/2 animate-enter"
        >
          <ApprovalPrompt request={request} variant="dialog" Title={DialogTitle} Description={DialogDescription} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The whole approval window: the prompt while a request waits, the bare surface otherwise.
export function ApprovalWindowPage() {
  const request = useSession((state) => pendingRequest(state.snapshot));
  return <div className="h-full bg-surface">{request ? <ApprovalPrompt request={request} variant="window" /> : null}</div>;
}
