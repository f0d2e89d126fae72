// Public holidays: the country (and region) whose holidays the Gantt shades, picked from the
// holiday feed's own lists; without the feed the codes are typed.
import { useState } from 'preact/hooks';
import { api, type Answer } from '../api/client';
import { write } from '../store';
import { useLoad } from '../load';

type CodeName = Answer<'/api/holidays/countries', 'get'>['countries'][number];

export function HolidaysSection(props: { country: unknown; subdivision: unknown; onSave: (key: string, value: string) => Promise<void> }) {
  const [country, setCountry] = useState(String(props.country ?? '').trim().toUpperCase());
  const [subdivision, setSubdivision] = useState(String(props.subdivision ?? '').trim().toUpperCase());
  const [result, setResult] = useState<string | null>(null);
  const listing = useLoad(() => api.get('/api/holidays/countries'), [], { quiet: true });
  const countries: CodeName[] | null = listing.data
    ? listing.data.available
      ? [...listing.data.countries].sort((a, b) => a.name.localeCompare(b.name))
      : []
    : listing.error
      ? []
      : null;
  const subdivisions = useLoad(
    async () => (country && countries?.length ? api.get('/api/holidays/subdivisions', { query: { country } }) : null),
    [country, !!countries?.length],
    { quiet: true },
  );
  const regions: CodeName[] | null = subdivisions.loading ? null : subdivisions.data?.available ? subdivisions.data.subdivisions : [];

  const apply = async () => {
    await props.onSave('holiday_country', country.trim().toUpperCase());
    await props.onSave('holiday_subdivision', country ? subdivision.trim().toUpperCase() : '');
    if (!country.trim()) {
      setResult('No public holidays are shaded.');
      return;
    }
    const r = await write(() => api.post('/api/holidays/sync', { body: {} }));
    if (r) {
      const got = r.fetched.map((f) => `${f.year}: ${f.count}`).join(', ');
      const failed = r.failed.map((f) => `${f.year} (${f.error})`).join(', ');
      setResult(
        r.offline
          ? 'The holiday feed cannot be reached from this computer; holidays already stored are still used.'
          : `Fetched ${got || 'nothing'}${failed ? `; failed ${failed}` : ''}.`,
      );
    }
  };
  const listed = !!countries?.length;
  // A stored code the feed no longer lists is still shown, so the picker never hides the setting.
  const countryChoices = listed && country && !countries!.some((c) => c.code === country) ? [{ code: country, name: country }, ...countries!] : countries ?? [];
  const regionChoices = regions && subdivision && !regions.some((r) => r.code === subdivision) ? [{ code: subdivision, name: subdivision }, ...regions] : regions ?? [];
  return (
    <section>
      <h2>Public holidays</h2>
      <p class="muted">
        {listed
          ? 'The Gantt shades the public holidays of the country you pick, and of one of its regions if you like.'
          : 'With a country (ISO code such as DE, optionally a region such as DE-BY) the Gantt shades its public holidays.'}
      </p>
      <div class="row narrow-row">
        {listed ? (
          <select
            aria-label="Holiday country"
            value={country}
            onChange={(e) => {
              setCountry(e.currentTarget.value);
              setSubdivision('');
            }}
          >
            <option value="">No public holidays</option>
            {countryChoices.map((c) => (
              <option key={c.code} value={c.code}>
                {c.name} ({c.code})
              </option>
            ))}
          </select>
        ) : (
          <input aria-label="Holiday country" placeholder="Country, e.g. DE" value={country} onInput={(e) => setCountry(e.currentTarget.value)} />
        )}
        {listed && regions !== null && regionChoices.length > 0 ? (
          <select aria-label="Holiday region" value={subdivision} onChange={(e) => setSubdivision(e.currentTarget.value)}>
            <option value="">The whole country</option>
            {regionChoices.map((r) => (
              <option key={r.code} value={r.code}>
                {r.name && r.name !== r.code ? `${r.name} (${r.code})` : r.code}
              </option>
            ))}
          </select>
        ) : listed ? null : (
          <input aria-label="Holiday region" placeholder="Region, e.g. DE-BY" value={subdivision} onInput={(e) => setSubdivision(e.currentTarget.value)} />
        )}
        <button onClick={apply}>Save and fetch</button>
      </div>
      {result && <p class="muted">{result}</p>}
    </section>
  );
}
