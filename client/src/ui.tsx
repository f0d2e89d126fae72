// Small shared pieces: dialogs, form fields, formatting.
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import { problemsOf } from './errors';

// Open dialogs, innermost last: only the innermost one answers Escape and holds the focus.
const openDialogs: HTMLElement[] = [];

const FOCUSABLE = 'input:not([disabled]),select:not([disabled]),textarea:not([disabled]),button:not([disabled]),a[href],[tabindex]:not([tabindex="-1"])';

export function Dialog(props: {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
  // The children bring their own scrolling body and footer (a form dialog).
  bare?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  useEffect(() => {
    const el = ref.current!;
    const prev = document.activeElement as HTMLElement | null;
    openDialogs.push(el);
    const first = el.querySelector<HTMLElement>('.dialog-body input,.dialog-body select,.dialog-body textarea') ?? el.querySelector<HTMLElement>(FOCUSABLE);
    first?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== el) return;
      if (e.key === 'Escape') {
        // An open list of suggestions under a field closes first; the dialog on the next Escape.
        if ((e.target as Element | null)?.closest?.('[aria-expanded="true"]')) return;
        e.stopPropagation();
        e.preventDefault();
        onClose.current();
      } else if (e.key === 'Tab') {
        // Tab and Shift+Tab go round the dialog's own controls.
        const items = [...el.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((x) => x.offsetParent !== null);
        if (!items.length) return;
        const i = items.indexOf(document.activeElement as HTMLElement);
        const j = i < 0 ? 0 : e.shiftKey ? (i - 1 + items.length) % items.length : (i + 1) % items.length;
        if (i < 0 || (e.shiftKey && i === 0) || (!e.shiftKey && i === items.length - 1)) {
          e.preventDefault();
          items[j].focus();
        }
      }
    };
    // Focus that lands outside (a click on the page behind) comes back into the dialog.
    const onFocus = (e: FocusEvent) => {
      if (openDialogs[openDialogs.length - 1] !== el) return;
      if (e.target instanceof Node && !el.contains(e.target)) el.querySelector<HTMLElement>(FOCUSABLE)?.focus();
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocus);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocus);
      openDialogs.splice(openDialogs.indexOf(el), 1);
      prev?.focus?.();
    };
  }, []);
  return (
    <div class="backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div class={props.wide ? 'dialog wide' : 'dialog'} role="dialog" aria-modal="true" aria-label={props.title} ref={ref}>
        <header>
          <h2>{props.title}</h2>
          <button type="button" class="icon" aria-label="Close" onClick={props.onClose}>
            ×
          </button>
        </header>
        {props.bare ? props.children : <div class="dialog-body">{props.children}</div>}
        {props.footer && <footer>{props.footer}</footer>}
      </div>
    </div>
  );
}

// A dialog around a form: its fields scroll inside while the buttons stay in view; a refused
// save shows each problem next to its field, in the user's terms, until that field is changed.
export interface FormState {
  errors: Record<string, string>;
  formError: string | null;
}
const FormErrors = createContext<Record<string, string>>({});

export function FormDialog(props: {
  title: string;
  onClose: () => void;
  // Sends the form; a thrown error is shown. Resolves when the dialog may close.
  onSubmit: () => Promise<unknown>;
  submit: string;
  // The names of the form's inputs, so the server's problems land beside them.
  fields?: readonly string[];
  onDelete?: () => Promise<unknown>;
  // A note above the buttons, e.g. what saving cannot take back.
  note?: ComponentChildren;
  danger?: boolean;
  wide?: boolean;
  children: ComponentChildren;
}) {
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [formError, setFormError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async (fn: () => Promise<unknown>) => {
    setBusy(true);
    setErrors({});
    setFormError(null);
    try {
      await fn();
    } catch (x) {
      const p = problemsOf(x, props.fields ?? []);
      setErrors(p.fields);
      setFormError(p.form);
      const first = Object.keys(p.fields)[0];
      if (first) document.querySelector<HTMLElement>(`.dialog [name="${first}"]`)?.focus();
    } finally {
      setBusy(false);
    }
  };
  const clearField = (e: Event) => {
    const name = (e.target as HTMLInputElement | null)?.name;
    if (name && errors[name]) {
      const n = { ...errors };
      delete n[name];
      setErrors(n);
    }
  };
  return (
    <Dialog title={props.title} onClose={props.onClose} wide={props.wide} bare>
      <form
        class="dialog-form"
        noValidate
        onInput={clearField}
        onChange={clearField}
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) void run(props.onSubmit);
        }}
      >
        <div class="dialog-body">
          <FormErrors.Provider value={errors}>{props.children}</FormErrors.Provider>
        </div>
        <footer class="dialog-footer">
          {props.note && <div class="dialog-note">{props.note}</div>}
          <FormError text={formError} />
          <div class="actions">
            {props.onDelete && (
              <button type="button" class="danger left" disabled={busy} onClick={() => void run(props.onDelete!)}>
                Delete
              </button>
            )}
            <button type="button" onClick={props.onClose}>
              Cancel
            </button>
            <button class={props.danger ? 'danger-solid' : 'primary'} type="submit" disabled={busy}>
              {props.submit}
            </button>
          </div>
        </footer>
      </form>
    </Dialog>
  );
}

// A labelled input; its hint, or the problem found with it, sits below it, outside the label, so
// the input's name stays the label alone.
export function Field(props: { label: string; children: ComponentChildren; hint?: string; name?: string; class?: string }) {
  const errors = useContext(FormErrors);
  const err = props.name ? errors[props.name] : undefined;
  return (
    <div class={`field${err ? ' invalid' : ''}${props.class ? ` ${props.class}` : ''}`}>
      <label>
        <span>{props.label}</span>
        {props.children}
      </label>
      {err ? (
        <small class="field-error" role="alert">
          {err}
        </small>
      ) : (
        props.hint && <small>{props.hint}</small>
      )}
    </div>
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
