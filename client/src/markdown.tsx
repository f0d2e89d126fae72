// Markdown shown as formatted, sanitised text. The parser and the sanitiser are loaded on first
// use, so the start of the app does not pay for them; until they are there the text shows as is.
// @-mentions of a note become links to the dashboard of what they name.
import { useEffect, useState } from 'preact/hooks';
import { dashboardHref, type DashboardKind } from './dashboardLink';
import './screens.css';

export interface ShownMention {
  type: string;
  id: number;
  text: string;
  name?: string;
  exists?: boolean;
}

type Render = (markdown: string, breaks: boolean) => string;
let renderer: Promise<Render> | null = null;

function loadRenderer(): Promise<Render> {
  renderer ??= Promise.all([import('marked'), import('dompurify')]).then(([{ Marked }, purifyModule]) => {
    // Typed notes keep their line breaks; files wrapped at a fixed width (release notes) flow.
    const withBreaks = new Marked({ gfm: true, breaks: true, async: false });
    const flowing = new Marked({ gfm: true, breaks: false, async: false });
    const purify = purifyModule.default;
    purify.addHook('afterSanitizeAttributes', (node) => {
      // Links out of the app open beside it, never in its place.
      if (node.tagName === 'A' && /^https?:/i.test(node.getAttribute('href') ?? '')) {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
    });
    return (md: string, breaks: boolean) => purify.sanitize((breaks ? withBreaks : flowing).parse(md) as string, { ADD_ATTR: ['target'], FORBID_TAGS: ['style', 'form', 'input', 'button'] });
  });
  return renderer;
}

const BOUNDARY = /[\s([{<"'‘“*_~,.;:!?]/;
const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const DASHBOARDS = new Set<string>(['project', 'employee', 'label', 'epic']);

// Marks each mention's "@text" the way the server claims it (the first free occurrence after a
// boundary), so the marks can be turned into links once the Markdown is rendered.
function markMentions(md: string, mentions: ShownMention[]): { text: string; marks: string[] } {
  const cursor = new Map<string, number>();
  const claims: { at: number; len: number; html: string }[] = [];
  for (const m of mentions) {
    const token = `@${m.text}`;
    let from = cursor.get(m.text) ?? 0;
    let at = -1;
    while ((at = md.indexOf(token, from)) >= 0) {
      if (at === 0 || BOUNDARY.test(md[at - 1])) break;
      from = at + 1;
    }
    if (at < 0) continue;
    cursor.set(m.text, at + token.length);
    if (claims.some((c) => at < c.at + c.len && c.at < at + token.length)) continue;
    const label = escapeHtml(`@${m.name ?? m.text}`);
    const kind = escapeHtml(m.type);
    const html =
      m.exists === false
        ? `<span class="mention gone" title="No longer exists">${label}</span>`
        : DASHBOARDS.has(m.type)
          ? `<a class="mention" data-mention="${kind}" href="${escapeHtml(dashboardHref(m.type as DashboardKind, m.id))}">${label}</a>`
          : `<span class="mention" data-mention="${kind}" title="${kind}">${label}</span>`;
    claims.push({ at, len: token.length, html });
  }
  claims.sort((a, b) => a.at - b.at);
  let out = '';
  let pos = 0;
  const marks: string[] = [];
  for (const c of claims) {
    out += md.slice(pos, c.at) + `\uE000${marks.length}\uE001`;
    marks.push(c.html);
    pos = c.at + c.len;
  }
  return { text: out + md.slice(pos), marks };
}

// Inline code (not code blocks) whose text `linkCode` knows becomes a link to where it points.
function linkInlineCode(html: string, linkCode: (text: string) => string | null): string {
  if (!html.includes('<code')) return html;
  const t = document.createElement('template');
  t.innerHTML = html;
  let changed = false;
  for (const code of t.content.querySelectorAll('code')) {
    if (code.closest('pre, a')) continue;
    const href = linkCode(code.textContent ?? '');
    if (!href) continue;
    const a = document.createElement('a');
    a.className = 'entity-link';
    a.setAttribute('href', href);
    code.replaceWith(a);
    a.appendChild(code);
    changed = true;
  }
  return changed ? t.innerHTML : html;
}

export function Markdown(props: { text: string; mentions?: ShownMention[]; class?: string; breaks?: boolean; linkCode?: (text: string) => string | null }) {
  const [html, setHtml] = useState<string | null>(null);
  const key = JSON.stringify(props.mentions ?? []);
  useEffect(() => {
    let live = true;
    loadRenderer()
      .then((render) => {
        const { text, marks } = markMentions(props.text, props.mentions ?? []);
        const out = render(text, props.breaks !== false).replace(/\uE000(\d+)\uE001/g, (_, i: string) => marks[Number(i)] ?? '');
        if (live) setHtml(props.linkCode ? linkInlineCode(out, props.linkCode) : out);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.text, key, props.linkCode]);
  const cls = `markdown${props.class ? ` ${props.class}` : ''}`;
  if (html === null) return <div class={`${cls} raw`}>{props.text}</div>;
  return (
    <div
      class={cls}
      // Links inside a clickable card go where they point, not to the card's own action.
      onClick={(e) => (e.target as HTMLElement).closest('a') && e.stopPropagation()}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
