import { useState, type ReactElement, type ReactNode } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { Button } from './Button';

export interface ConfirmDialogProps {
  trigger: ReactElement;
  title: ReactNode;
  description: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel: ReactNode;
  onConfirm: () => void;
}

// Centres a dialog without a transform, which the entry animation would override.
export function DialogFrame({ children }: { children: ReactNode }) {
  return <div className="pointer-events-none fixed inset-0 z-50 flex items-center justify-center [&>*]:pointer-events-auto">{children}</div>;
}

// An alert dialog: Escape and Cancel close it without effect; only the confirm button acts.
export function ConfirmDialog({ trigger, title, description, confirmLabel, cancelLabel, onConfirm }: ConfirmDialogProps) {
  const [open, setOpen] = useState(false);
  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Trigger asChild>{trigger}</Dialog.Trigger>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-[rgba(10,12,16,0.5)]" />
        <DialogFrame>
        <Dialog.Content
          role="alertdialog"
          className="w-[min(420px,calc(100vw-32px))] animate-enter rounded-card border border-border bg-surface p-5 shadow-pop"
        >
          <Dialog.Title className="text-[15px] font-semibold">{title}</Dialog.Title>
          <Dialog.Description className="mt-2 text-[13.5px] text-muted">{description}</Dialog.Description>
          <div className="mt-5 flex justify-end gap-2">
            <Dialog.Close asChild>
              <Button variant="secondary">{cancelLabel}</Button>
            </Dialog.Close>
            <Button
              variant="danger"
              onClick={() => {
                setOpen(false);
                onConfirm();
              }}
            >
              {confirmLabel}
            </Button>
          </div>
        </Dialog.Content>
        </DialogFrame>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
