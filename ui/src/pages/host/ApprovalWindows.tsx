import type { ReactNode } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { DialogFrame } from '../../components/ConfirmDialog';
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
        <Dialog.Overlay className="fixed inset-0 z-40 bg-[rgba(10,12,16,0.5)]" />
        <DialogFrame>
          <Dialog.Content
            onEscapeKeyDown={(event) => event.preventDefault()}
            onOpenAutoFocus={(event) => event.preventDefault()}
            onInteractOutside={(event) => event.preventDefault()}
            className="w-[min(420px,calc(100vw-32px))] animate-enter"
          >
            <ApprovalPrompt request={request} variant="dialog" Title={DialogTitle} Description={DialogDescription} />
          </Dialog.Content>
        </DialogFrame>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The whole approval window: the prompt while a request waits, the bare surface otherwise.
export function ApprovalWindowPage() {
  const request = useSession((state) => pendingRequest(state.snapshot));
  return <div className="h-full bg-surface">{request ? <ApprovalPrompt request={request} variant="window" /> : null}</div>;
}
