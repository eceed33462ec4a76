// A modal dialog: focus stays inside it and Escape closes it. `Sheet` puts one on a scrim
// that closes it when clicked outside.

import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useFocusTrap } from './useFocusTrap';

interface DialogProps {
  class: string;
  labelledBy: string;
  onClose: () => void;
  closeOnEscape?: boolean;
  children: ComponentChildren;
}

export function Dialog({ class: cls, labelledBy, onClose, closeOnEscape = true, children }: DialogProps) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  return (
    <div
      class={cls}
      role="dialog"
      aria-modal="true"
      aria-labelledby={labelledBy}
      ref={ref}
      onKeyDown={(e) => {
        if (closeOnEscape && e.key === 'Escape') {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      {children}
    </div>
  );
}

export function Sheet(props: DialogProps) {
  return (
    <div class="q-scrim" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <Dialog {...props} />
    </div>
  );
}
