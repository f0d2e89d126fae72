// Small shared pieces: dialogs, form fields, formatting.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export function Dialog(props: {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const prev = document.activeElement as HTMLElement | null;
    const first = ref.current?.querySelector<HTMLElement>('input,select,textarea,button');
    first?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        props.onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      prev?.focus?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div class="backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div class={props.wide ? 'dialog wide' : 'dialog'} role="dialog" aria-modal="true" aria-label={props.title} ref={ref}>
        <header>
          <h2>{props.title}</h2>
          <button class="icon" aria-label="Close" onClick={props.onClose}>
            ×
          </button>
        </header>
        <div class="dialog-body">{props.children}</div>
        {props.footer && <footer>{props.footer}</footer>}
      </div>
    </div>
  );
}

export function Field(props: { label: string; children: ComponentChildren; hint?: string }) {
  return (
    <label class="field">
      <span>{props.label}</span>
      {props.children}
      {props.hint && <small>{props.hint}</small>}
    </label>
  );
}

// The buttons under a dialog's form: Delete when there is something to delete, Cancel, and submit.
export function FormActions(props: { onDelete?: () => void; onCancel: () => void; submit: string }) {
  return (
    <div class="actions span2">
      {props.onDelete && (
        <button type="button" class="danger left" onClick={props.onDelete}>
          Delete
        </button>
      )}
      <button type="button" onClick={props.onCancel}>
        Cancel
      </button>
      <button class="primary" type="submit">
        {props.submit}
      </button>
    </div>
  );
}

export function FormError(props: { text: string | null }) {
  if (!props.text) return null;
  return (
    <p class="form-error" role="alert">
      {props.text}
    </p>
  );
}

const numberFmt = new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 });
const moneyFmt = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
export const fmtPd = (v: number | null | undefined) => (v === null || v === undefined ? '–' : numberFmt.format(v));
export const fmtMoney = (v: number | null | undefined, currency = '€') =>
  v === null || v === undefined ? '–' : `${moneyFmt.format(v)} ${currency}`;

// A server time stamp in the user's local time; one without a zone is UTC.
export function fmtWhen(iso: string | null | undefined, none = ''): string {
  if (!iso) return none;
  const d = new Date(iso.endsWith('Z') || iso.includes('+') ? iso : `${iso}Z`);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString();
}

export const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function numOrNull(s: string): number | null {
  const t = s.trim();
  if (!t) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}
